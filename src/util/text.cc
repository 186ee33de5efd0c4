// text.cc: character classes, case rules, collation and small text routines
// for code page 437 text.
//
// Relies on nothing but its own tables. Every table lookup takes the
// unsigned byte value, since char is signed on the host. Nothing here fails:
// results are truth values, comparisons or the caller's own buffers.
#include "util/text.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace vorlick {
namespace {

enum ClassBit : uint8_t {
  kUpper = 0x01,
  kLower = 0x02,
  kDigit = 0x04,
  kSpace = 0x08,
  kPunct = 0x10,
  kHex = 0x20,
};

constexpr void mark(std::array<uint8_t, 256>& table, int from, int to, uint8_t bits) {
  for (int c = from; c <= to; c++) table[c] |= bits;
}

constexpr std::array<uint8_t, 256> make_classes() {
  std::array<uint8_t, 256> t{};
  mark(t, 0x41, 0x5A, kUpper);
  mark(t, 0x80, 0x80, kUpper);
  mark(t, 0x8E, 0x90, kUpper);
  mark(t, 0x92, 0x92, kUpper);
  mark(t, 0x99, 0x9A, kUpper);
  mark(t, 0xA5, 0xA5, kUpper);
  mark(t, 0x61, 0x7A, kLower);
  mark(t, 0x81, 0x8D, kLower);
  mark(t, 0x91, 0x91, kLower);
  mark(t, 0x93, 0x98, kLower);
  mark(t, 0xA0, 0xA4, kLower);
  mark(t, 0x30, 0x39, kDigit);
  mark(t, 0x09, 0x0A, kSpace);
  mark(t, 0x0C, 0x0D, kSpace);
  mark(t, 0x20, 0x20, kSpace);
  mark(t, 0x20, 0x2F, kPunct);
  mark(t, 0x3A, 0x40, kPunct);
  mark(t, 0x5B, 0x60, kPunct);
  mark(t, 0x7B, 0x7E, kPunct);
  mark(t, 0x9B, 0x9F, kPunct);
  mark(t, 0xA8, 0xFF, kPunct);
  mark(t, 0x30, 0x39, kHex);
  mark(t, 0x41, 0x46, kHex);
  mark(t, 0x61, 0x66, kHex);
  return t;
}

constexpr std::array<uint8_t, 256> kClasses = make_classes();

// National case pairs, searched in this order: the first match wins (0x82
// is raised to plain E by the first pair, and 0x90 lowered to 0x82 by the
// last).
struct CasePair {
  uint8_t lower;
  uint8_t upper;
};
constexpr CasePair kCasePairs[] = {
    {0x81, 0x9A}, {0x82, 0x45}, {0x83, 0x41}, {0x84, 0x8E}, {0x85, 0x41}, {0x86, 0x8F},
    {0x87, 0x80}, {0x88, 0x45}, {0x89, 0x45}, {0x8A, 0x45}, {0x8B, 0x49}, {0x8C, 0x49},
    {0x8D, 0x49}, {0x91, 0x92}, {0x93, 0x4F}, {0x94, 0x99}, {0x95, 0x4F}, {0x96, 0x55},
    {0x97, 0x55}, {0x98, 0x59}, {0xA0, 0x41}, {0xA1, 0x49}, {0xA2, 0x4F}, {0xA3, 0x55},
    {0xA4, 0xA5}, {0x82, 0x90},
};

// The collating alphabet: each national letter directly after its base.
constexpr uint8_t kAlphabet[] = {
    0x41, 0x8E, 0x8F, 0x92, 0x42, 0x43, 0x80, 0x44, 0x45, 0x90, 0x46, 0x47, 0x48, 0x49, 0x4A,
    0x4B, 0x4C, 0x4D, 0x4E, 0xA5, 0x4F, 0x99, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x9A, 0x56,
    0x57, 0x58, 0x59, 0x5A, 0x61, 0xA0, 0x85, 0x84, 0x83, 0x86, 0x91, 0x62, 0x63, 0x87, 0x64,
    0x65, 0x82, 0x8A, 0x89, 0x88, 0x66, 0x67, 0x68, 0x69, 0xA1, 0x8D, 0x8B, 0x8C, 0x6A, 0x6B,
    0x6C, 0x6D, 0x6E, 0xA4, 0x6F, 0xA2, 0x95, 0x94, 0x93, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75,
    0xA3, 0x97, 0x81, 0x96, 0x76, 0x77, 0x78, 0x79, 0x98, 0x7A,
};
static_assert(sizeof(kAlphabet) == 85);

// Place of each byte in the alphabet, -1 for bytes outside it.
constexpr std::array<int16_t, 256> make_places() {
  std::array<int16_t, 256> places{};
  for (auto& place : places) place = -1;
  for (int i = 0; i < static_cast<int>(sizeof(kAlphabet)); i++) places[kAlphabet[i]] = int16_t(i);
  return places;
}
constexpr std::array<int16_t, 256> kPlaces = make_places();

uint8_t byte(char c) { return static_cast<uint8_t>(c); }
char to_char(uint8_t b) { return static_cast<char>(b); }
bool has(char c, uint8_t bits) { return (kClasses[byte(c)] & bits) != 0; }
bool is_ascii(char c) { return byte(c) < 0x80; }

// Lowered as collation and case-blind comparison see it.
char fold_lower(char c) {
  if (is_ascii(c) && is_upper(c)) return to_char(byte(c) + 0x20);
  if (is_upper(c)) return national_lower(c);
  return c;
}

}  // namespace

bool is_upper(char c) { return has(c, kUpper); }
bool is_lower(char c) { return has(c, kLower); }
bool is_letter(char c) { return has(c, kUpper | kLower); }
bool is_digit(char c) { return has(c, kDigit); }
bool is_space(char c) { return has(c, kSpace); }
bool is_punct(char c) { return has(c, kPunct); }
bool is_hex_digit(char c) { return has(c, kHex); }
bool is_letter_or_digit(char c) { return has(c, kUpper | kLower | kDigit); }

char upper_char(char c) {
  if (!is_lower(c)) return c;
  return is_ascii(c) ? to_char(byte(c) - 0x20) : national_upper(c);
}

char lower_char(char c) { return fold_lower(c); }

bool is_national_letter(char c) {
  if (c == 0) return false;
  for (const CasePair& pair : kCasePairs)
    if (pair.lower == byte(c) || pair.upper == byte(c)) return true;
  return false;
}

char national_upper(char c) {
  for (const CasePair& pair : kCasePairs)
    if (pair.lower == byte(c)) return to_char(pair.upper);
  return c;
}

char national_lower(char c) {
  for (const CasePair& pair : kCasePairs)
    if (pair.upper == byte(c)) return to_char(pair.lower);
  return c;
}

char* upper_text(char* text) {
  for (char* p = text; *p != 0; p++) *p = upper_char(*p);
  return text;
}

char* lower_text(char* text) {
  for (char* p = text; *p != 0; p++) *p = fold_lower(*p);
  return text;
}

bool same_text_nocase(const char* a, const char* b) {
  for (;; a++, b++) {
    if (fold_lower(*a) != fold_lower(*b)) return false;
    if (*a == 0) return true;
  }
}

int collate_char(char a, char b) {
  if (a != 0 && b != 0 && kPlaces[byte(a)] >= 0 && kPlaces[byte(b)] >= 0)
    return kPlaces[byte(a)] - kPlaces[byte(b)];
  return static_cast<int>(byte(a)) - static_cast<int>(byte(b));
}

int collate_compare(const char* a, const char* b, size_t n) {
  for (size_t compared = 0; compared < n; a++, b++) {
    const char x = fold_lower(*a);
    const char y = fold_lower(*b);
    if (x != y) return collate_char(x, y);
    compared++;
    if (x == 0) break;
  }
  return 0;
}

bool keyword_matches(const char* text, const char* keyword) {
  // The keyword's capitalised head must all be there.
  while (is_upper(*keyword)) {
    if (fold_lower(*text) != fold_lower(*keyword)) return false;
    text++;
    keyword++;
  }
  // Then as much of its tail as the text goes on with, in order.
  while (*text != 0) {
    if (*keyword == 0 || fold_lower(*text) != fold_lower(*keyword)) return false;
    text++;
    keyword++;
  }
  return true;
}

char* trim_text(char* text) {
  size_t length = std::strlen(text);
  while (length > 0 && is_space(text[length - 1])) length--;
  text[length] = 0;
  size_t start = 0;
  while (is_space(text[start])) start++;
  if (start > 0) std::memmove(text, text + start, length - start + 1);
  return text;
}

void copy_bounded(char* destination, const char* source, size_t n) {
  if (n == 0) return;
  size_t i = 0;
  for (; i + 1 < n && source[i] != 0; i++) destination[i] = source[i];
  for (; i < n; i++) destination[i] = 0;
}

char* copy_to_end(char* destination, const char* source) {
  while ((*destination = *source) != 0) {
    destination++;
    source++;
  }
  return destination;
}

bool append_bounded(char* buffer, size_t size, const char* source, size_t most) {
  size_t length = 0;
  while (length < size && buffer[length] != 0) length++;
  if (length == size) return false;
  for (size_t i = 0; i < most && source[i] != 0; i++) {
    if (length + 1 == size) {
      buffer[length] = 0;
      return false;
    }
    buffer[length++] = source[i];
  }
  buffer[length] = 0;
  return true;
}

}  // namespace vorlick
