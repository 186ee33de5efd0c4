// text.h: character classes, case rules, collation and small text routines
// for the code page 437 text that the mail system stores.
//
// Every lookup indexes the tables with the unsigned byte value. Nothing here
// allocates or prints; all work is in place or in the caller's buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlick {

// Character classes of code page 437: each is true when the byte belongs
// to its class in the table.
[[nodiscard]] bool is_upper(char c);            // ASCII and national capitals
[[nodiscard]] bool is_lower(char c);            // ASCII and national small letters
[[nodiscard]] bool is_letter(char c);           // upper or lower
[[nodiscard]] bool is_digit(char c);            // '0' to '9'
[[nodiscard]] bool is_space(char c);            // 09 0A 0C 0D 20; not 0B
[[nodiscard]] bool is_punct(char c);            // 20-2F 3A-40 5B-60 7B-7E 9B-9F A8-FF
[[nodiscard]] bool is_hex_digit(char c);        // '0'-'9', 'A'-'F', 'a'-'f'
[[nodiscard]] bool is_letter_or_digit(char c);  // a letter or a digit

// The character raised by the text rules: an ASCII small letter less 0x20,
// a national one through the case pairs, anything else unchanged.
[[nodiscard]] char upper_char(char c);
// The character lowered by the text rules: an ASCII capital plus 0x20, a
// national one through the case pairs, anything else unchanged.
[[nodiscard]] char lower_char(char c);

// True for a byte of either column of the national case pairs (NUL is not).
[[nodiscard]] bool is_national_letter(char c);
// The upper-case partner of a non-ASCII lower-case letter (first pair that
// holds it), else the byte itself.
[[nodiscard]] char national_upper(char c);
// The lower-case partner of a non-ASCII upper-case letter (first pair that
// holds it in its upper column), else the byte itself; never given ASCII
// letters, since that column also holds plain vowels.
[[nodiscard]] char national_lower(char c);
// Raises every lower-case letter of `text` in place; returns `text`.
char* upper_text(char* text);
// Lowers every upper-case letter of `text` in place; returns `text`.
char* lower_text(char* text);
// True when both texts have the same length and agree once every
// upper-case letter (ASCII and national) is lowered.
[[nodiscard]] bool same_text_nocase(const char* a, const char* b);
// The difference of the two bytes' places in the collating alphabet when
// both are non-zero and in it, else the difference of their byte values.
[[nodiscard]] int collate_char(char a, char b);
// Compares at most n characters in collating order, letter case ignored
// (a shorter text sorts first); negative, zero or positive.
[[nodiscard]] int collate_compare(const char* a, const char* b, size_t n);
// True when `text` is an abbreviation of `keyword`: all of its leading
// capitals, then any run of its following letters, case ignored.
[[nodiscard]] bool keyword_matches(const char* text, const char* keyword);
// Removes white space at both ends of `text` in place; returns `text`.
char* trim_text(char* text);
// Fills the n bytes of a fixed field with at most n - 1 characters of
// `source` and zeros after them (n of 0 touches nothing); a longer source is
// cut without notice, as fixed fields require.
void copy_bounded(char* destination, const char* source, size_t n);
// Copies `source` with its terminator, unbounded (the caller has measured
// the room), and returns the place of that terminator for the next append.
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
