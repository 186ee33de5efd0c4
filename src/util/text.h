// text.h: character classes, case rules, collation and small text routines
// for the code page 437 text that the mail system stores.
//
// Every lookup indexes the tables with the unsigned byte value. Nothing here
// allocates or prints; all work is in place or in the caller's buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlick {

// Character classes (tables of code page 437).
bool is_upper(char c);
bool is_lower(char c);
bool is_letter(char c);  // upper or lower
bool is_digit(char c);
bool is_space(char c);  // 09 0A 0C 0D 20; not 0B
bool is_punct(char c);
bool is_hex_digit(char c);
bool is_letter_or_digit(char c);

// One character raised or lowered by the text rules (ASCII letters by 0x20,
// national letters through the case pairs; everything else unchanged).
char upper_char(char c);
char lower_char(char c);

bool is_national_letter(char c);
char national_upper(char c);
char national_lower(char c);
char* upper_text(char* text);
char* lower_text(char* text);
bool same_text_nocase(const char* a, const char* b);
int collate_char(char a, char b);
int collate_compare(const char* a, const char* b, size_t n);
bool keyword_matches(const char* text, const char* keyword);
char* trim_text(char* text);
void copy_bounded(char* destination, const char* source, size_t n);
char* copy_to_end(char* destination, const char* source);

// Appends to the text in `buffer`, a buffer of `size` bytes, the first
// `most` characters of `source` (all of them by default), and always leaves
// the buffer terminated. True when they all fit; false when the text was cut
// at size - 1 characters, or when the first `size` bytes hold no terminator
// (the buffer is then left as it was). This is the one place where a fixed
// buffer's bound is checked.
[[nodiscard]] bool append_bounded(char* buffer, size_t size, const char* source,
                                  size_t most = SIZE_MAX);
// As append_bounded, into an emptied buffer.
[[nodiscard]] inline bool assign_bounded(char* buffer, size_t size, const char* source,
                                         size_t most = SIZE_MAX) {
  if (size == 0) return false;
  buffer[0] = 0;
  return append_bounded(buffer, size, source, most);
}

}  // namespace vorlick
