// text_test.cc: character classes, case pairs, the collating order, the
// keyword abbreviation test and the small text routines.
#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace vorlick {
namespace {

// Lets the tests name bytes above 0x7F by number; as a char such a byte may be negative, and the
// text routines have to cope with that.
char b(int value) { return static_cast<char>(value); }

TEST(TextClasses, EdgesOfTheTable) {
  // The vertical tab is not a space here, unlike in the C library's isspace; trim_text relies on
  // the same rule below.
  EXPECT_FALSE(is_space(b(0x0B)));
  for (int c : {0x09, 0x0A, 0x0C, 0x0D, 0x20}) EXPECT_TRUE(is_space(b(c))) << c;
  EXPECT_TRUE(is_punct(b(0x9B)));
  EXPECT_FALSE(is_letter(b(0x9B)));
  EXPECT_TRUE(is_upper(b(0xA5)));
  EXPECT_TRUE(is_lower(b(0xA4)));
  EXPECT_TRUE(is_upper(b(0x80)));
  EXPECT_TRUE(is_lower(b(0x81)));
  EXPECT_TRUE(is_upper(b(0x92)));
  EXPECT_TRUE(is_lower(b(0x91)));
  // The classes overlap: the blank is both a space and punctuation.
  EXPECT_TRUE(is_punct(b(0x20)));
  EXPECT_TRUE(is_punct(b(0xFF)));
  EXPECT_TRUE(is_hex_digit('f'));
  EXPECT_FALSE(is_hex_digit('g'));
  EXPECT_TRUE(is_letter_or_digit('7'));
  // Bytes of no class at all.
  for (int c : {0x00, 0x08, 0x0B, 0x0E, 0x1F, 0x7F, 0xA6, 0xA7}) {
    const char x = b(c);
    EXPECT_FALSE(is_upper(x) || is_lower(x) || is_digit(x) || is_space(x) || is_punct(x) ||
                 is_hex_digit(x))
        << c;
  }
}

TEST(TextClasses, CountsOfEachClass) {
  int upper = 0, lower = 0, punct = 0, hex = 0;
  for (int c = 0; c < 256; c++) {
    upper += is_upper(b(c));
    lower += is_lower(b(c));
    punct += is_punct(b(c));
    hex += is_hex_digit(b(c));
  }
  // Each sum lists the runs of the class in byte order. Upper case comes to 34 and lower case to
  // 51, together the 85 letters of the collating alphabet below. Punctuation comes to 126, with
  // the blank among its first 16, and the hex digits are 10 + 6 + 6 = 22.
  EXPECT_EQ(upper, 26 + 1 + 3 + 1 + 2 + 1);
  EXPECT_EQ(lower, 26 + 13 + 1 + 6 + 5);
  EXPECT_EQ(punct, 16 + 7 + 6 + 4 + 5 + 88);
  EXPECT_EQ(hex, 22);
}

TEST(TextCase, NationalPairsFirstMatchWins) {
  // Raising and lowering are not inverses: 0x90 lowers to 0x82, but 0x82 raises to plain E, so a
  // round trip loses the accent.
  EXPECT_EQ(national_upper(b(0x82)), b(0x45));  // e-acute raises to plain E
  EXPECT_EQ(national_lower(b(0x90)), b(0x82));  // E-acute lowers to e-acute
  EXPECT_EQ(national_upper(b(0x81)), b(0x9A));
  EXPECT_EQ(national_lower(b(0x9A)), b(0x81));
  EXPECT_EQ(national_upper(b(0xA4)), b(0xA5));
  EXPECT_EQ(national_lower(b(0x80)), b(0x87));
  EXPECT_EQ(national_upper(b(0x9B)), b(0x9B));  // not in the pairs
  EXPECT_TRUE(is_national_letter(b(0x87)));
  EXPECT_TRUE(is_national_letter(b(0x90)));
  EXPECT_FALSE(is_national_letter(b(0x9B)));
  EXPECT_FALSE(is_national_letter(0));

  // A writable array, because both routines change the text in place.
  char text[] = "M\x81ller \x82t\x90 abc\x9B";
  EXPECT_STREQ(upper_text(text), "M\x9ALLER ET\x90 ABC\x9B");
  // This works on the text already raised: 0x82 had become E and now comes back as a plain e,
  // while 0x90, left alone before, lowers to 0x82.
  EXPECT_STREQ(lower_text(text), "m\x81ller et\x82 abc\x9B");
  EXPECT_EQ(upper_char(b(0x85)), 'A');
  EXPECT_EQ(lower_char(b(0x8E)), b(0x84));
  EXPECT_EQ(upper_char('1'), '1');
}

TEST(TextCase, SameTextNocase) {
  EXPECT_TRUE(same_text_nocase("Smith", "sMITH"));
  EXPECT_TRUE(same_text_nocase("M\x9Aller", "m\x81LLER"));
  EXPECT_TRUE(same_text_nocase("", ""));
  EXPECT_FALSE(same_text_nocase("Smith", "Smithson"));
  EXPECT_FALSE(same_text_nocase("Smithson", "Smith"));
  // Both of these raise to E, so a comparison of raised texts would call them equal. The result
  // must be false.
  EXPECT_FALSE(same_text_nocase("e", "\x82"));
}

// Reduces a comparison to -1, 0 or 1, because the table below fixes the order of two texts and not
// the size of the result.
int sign(int value) { return (value > 0) - (value < 0); }

TEST(TextCollation, Order) {
  struct Case {
    const char* a;
    const char* b;
    // The most characters compared. With 8, SMITHSON equals the start of smithsonian; with 9, its
    // terminator meets the i and sorts first.
    size_t n;
    int expected;
  };
  const Case cases[] = {
      {"ABC", "abd", 80, -1},
      {"Zeta", "apple", 80, 1},
      {"e", "\x82", 80, -1},  // e-acute after e ...
      {"\x82", "f", 80, -1},  // ... and before f
      {"SMITH", "SMITHSON", 80, -1},
      {"SMITHSON", "smithsonian", 8, 0},
      {"SMITHSON", "smithsonian", 9, -1},
      {"\x90", "\x82", 80, 0},  // E-acute lowers to e-acute
      {"A", "\x8E", 80, -1},    // A-umlaut directly after A
      {"\x8E", "B", 80, -1},
      {"N", "\xA5", 80, -1},
      {"\xA5", "O", 80, -1},
      {"z", "\x9B", 80, -1},  // outside the alphabet: byte order
      {"1", "a", 80, -1},
      {"same", "SAME", 80, 0},
      {"abc", "abd", 2, 0},
      {"", "", 5, 0},
      {"x", "y", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(collate_compare(c.a, c.b, c.n)), c.expected) << c.a << " / " << c.b;
    // Swapping the texts must turn the sign round, and equal texts must stay at 0.
    EXPECT_EQ(sign(collate_compare(c.b, c.a, c.n)), -c.expected) << c.b << " / " << c.a;
  }
}

TEST(TextCollation, AlphabetPlacesAndByteFallback) {
  const char* alphabet =
      "\x41\x8E\x8F\x92\x42\x43\x80\x44\x45\x90\x46\x47\x48\x49\x4A\x4B\x4C\x4D\x4E\xA5\x4F\x99"
      "\x50\x51\x52\x53\x54\x55\x9A\x56\x57\x58\x59\x5A\x61\xA0\x85\x84\x83\x86\x91\x62\x63\x87"
      "\x64\x65\x82\x8A\x89\x88\x66\x67\x68\x69\xA1\x8D\x8B\x8C\x6A\x6B\x6C\x6D\x6E\xA4\x6F\xA2"
      "\x95\x94\x93\x70\x71\x72\x73\x74\x75\xA3\x97\x81\x96\x76\x77\x78\x79\x98\x7A";
  // Guards the loop below, which relies on 85 places.
  ASSERT_EQ(std::string(alphabet).size(), 85u);
  // Neighbours must differ by exactly one place, which the sign alone would not show. Case is not
  // folded here: all capitals come before the small letters.
  for (int i = 0; i + 1 < 85; i++) EXPECT_EQ(collate_char(alphabet[i], alphabet[i + 1]), -1) << i;
  // Both are letters of the alphabet, so the result is the difference of their places: 84 - 0.
  EXPECT_EQ(collate_char('z', 'A'), 84);
  EXPECT_EQ(collate_char('A', 0), 0x41);  // the terminator sorts first
  EXPECT_EQ(collate_char('!', 'A'), 0x21 - 0x41);
  EXPECT_EQ(collate_char(b(0xE1), 'a'), 0xE1 - 0x61);  // unsigned bytes
}

TEST(TextKeyword, Abbreviations) {
  // The capitals of the keyword are the shortest form accepted, here three letters. Whatever is
  // typed beyond them must follow the rest of the word, in either case.
  for (const char* text : {"tod", "TODA", "today", "ToDaY"})
    EXPECT_TRUE(keyword_matches(text, "TODay")) << text;
  // These are too short, longer than the keyword, empty, or wrong in the third letter.
  for (const char* text : {"to", "todays", "", "tox", "t"})
    EXPECT_FALSE(keyword_matches(text, "TODay")) << text;
  EXPECT_TRUE(keyword_matches("y", "Yesterday"));
  EXPECT_TRUE(keyword_matches("noo", "NOOn"));
  EXPECT_FALSE(keyword_matches("no", "NOOn"));
  // Having the three required letters is not enough: the sixth letter is o where the keyword has
  // r.
  EXPECT_FALSE(keyword_matches("tomorow", "TOMorrow"));
}

TEST(TextRoutines, TrimAndCopies) {
  char text[] = " \t\r\n  FS1/SYS:NOB \x0C ";
  EXPECT_STREQ(trim_text(text), "FS1/SYS:NOB");
  char vertical[] =
      "\x0B"
      "x\x0B";
  EXPECT_STREQ(trim_text(vertical),
               "\x0B"
               "x\x0B");
  char blank[] = "   ";
  EXPECT_STREQ(trim_text(blank), "");

  char field[6];
  // Filled with q so that a byte the copy leaves untouched can be told from a zero it wrote.
  std::memset(field, 'q', sizeof field);
  copy_bounded(field, "ABCDEFGH", sizeof field);
  // Six bytes hold five characters and the terminator, so F, G and H are cut off.
  EXPECT_EQ(std::string(field, sizeof field), std::string("ABCDE\0", 6));
  std::memset(field, 'q', sizeof field);
  copy_bounded(field, "AB", sizeof field);
  // A short text is padded with zeros to the full size, so no old bytes stay behind it.
  EXPECT_EQ(std::string(field, sizeof field), std::string("AB\0\0\0\0", 6));

  char path[32];
  char* end = copy_to_end(path, "F:\\NOB");
  end = copy_to_end(end, "\\MAIL");
  EXPECT_STREQ(path, "F:\\NOB\\MAIL");
  // The result points at the terminator, so the next copy goes on from there without searching: 6
  // characters and then 5 make 11.
  EXPECT_EQ(end, path + 11);
  EXPECT_EQ(*end, 0);
}

TEST(TextRoutines, BoundedAppendFitsOrCutsAtTheBound) {
  struct Case {
    const char* before;
    const char* source;
    // The most characters taken from the source, whatever the room in the buffer.
    size_t most;
    // False only when the buffer's bound cuts the text, not when most does. AB and CDEF with most
    // 3 give ABCDE and fit; with most 4 the F finds no room, so the text is the same but the
    // result is false.
    bool fits;
    const char* after;
  };
  // Into a buffer of 6 bytes: at most 5 characters.
  for (const Case& c : {
           Case{"AB", "CDE", SIZE_MAX, true, "ABCDE"},
           Case{"AB", "CDEF", SIZE_MAX, false, "ABCDE"},
           Case{"AB", "CDEF", 2, true, "ABCD"},
           Case{"AB", "CDEF", 3, true, "ABCDE"},
           Case{"AB", "CDEF", 4, false, "ABCDE"},
           Case{"ABCDE", "", SIZE_MAX, true, "ABCDE"},
           Case{"ABCDE", "F", SIZE_MAX, false, "ABCDE"},
           Case{"", "", 0, true, ""},
       }) {
    // Two bytes larger than the size passed below, so a write beyond the bound lands in memory the
    // test can look at.
    char buffer[8];
    std::memset(buffer, 'q', sizeof buffer);
    std::strcpy(buffer, c.before);
    EXPECT_EQ(append_bounded(buffer, 6, c.source, c.most), c.fits) << c.before << "+" << c.source;
    EXPECT_STREQ(buffer, c.after) << c.before << "+" << c.source;
    EXPECT_EQ(buffer[7], 'q');  // nothing written past the bound
  }
}

TEST(TextRoutines, BoundedAppendLeavesAnUnterminatedBufferAlone) {
  // No terminator within its four bytes, so the append finds no end to add to. It refuses even an
  // empty source and writes nothing.
  char buffer[4] = {'W', 'X', 'Y', 'Z'};
  EXPECT_FALSE(append_bounded(buffer, sizeof buffer, ""));
  EXPECT_EQ(std::string(buffer, sizeof buffer), "WXYZ");
  // With a size of 0 there is no room even for a terminator, so nothing is written.
  EXPECT_FALSE(assign_bounded(buffer, 0, "A"));
  EXPECT_EQ(std::string(buffer, sizeof buffer), "WXYZ");
  EXPECT_TRUE(assign_bounded(buffer, sizeof buffer, "ABC"));
  EXPECT_STREQ(buffer, "ABC");
  // Three characters and the terminator fill the four bytes, so the D is cut off and the result
  // says so.
  EXPECT_FALSE(assign_bounded(buffer, sizeof buffer, "ABCD"));
  EXPECT_STREQ(buffer, "ABC");
}

}  // namespace
}  // namespace vorlick
