// address_record_test.cc: the address scanner over the edge cases of the
// text syntax (flags, members, cursor), the release of records and their
// completion with the installation's defaults.
#include "address/address_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "address_test_support.h"
#include "toolkit/toolkit.h"

namespace vorlick::testing {
namespace {

// Feeds address texts to the scanner and compares its flags, the filled record and the place where
// the cursor stops. ScanCase rows hold the expected values and one loop runs them all; further
// tests scan a whole list, clear a record and scan with an exhausted pool. CompleteTest sets fixed
// host values and checks which absent members are filled from them. Records come from the pool, so
// each test releases its own before the base's check for blocks left behind.
struct ScanCase {
  std::string text;
  uint16_t flags;
  AddressView record;
  std::string rest;  // the text from the cursor on after the scan
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// In the expected records a member left out must be null, while "" means present but empty: "a @
// h." gives an empty workgroup along with its flag. After a missing user, the user member takes
// text from the offending character on and the scan steps over that character, so "@hq" leaves
// "hq" at the cursor. A comma that ends an address is consumed, and `rest` starts behind it.
std::vector<ScanCase> scan_cases() {
  const std::string nine = "xxxxxxxxx";
  // Nine times ten characters. Adding ".abc" reaches the limit of 94 exactly, and the d of ".abcd"
  // is lost. With ".a.b" the tail stands at 92 after ".a", so the second dot is dropped but the b
  // still goes in, giving ".ab" and the flag.
  const std::string ninety = repeat("." + nine, 9);  // a tail of 90 characters
  return {
      // Words, parts and the word at.
      {"ADMIN @ HQ . EAST", 0, {.user = "ADMIN", .host = "HQ", .workgroup = "EAST"}, ""},
      {"smith.notes at hq (Jo Smith) <x>, next",
       0,
       {.user = "smith",
        .application = "notes",
        .host = "hq",
        .comment = "Jo Smith",
        .angled_text = "x"},
       " next"},
      {"ADMIN AT\tHQ", 0, {.user = "ADMIN", .host = "HQ"}, ""},
      {"a-b$c#d @ h-1 . 2", 0, {.user = "a-b$c#d", .host = "h-1", .workgroup = "2"}, ""},
      {"M\x81ller@Z\x9Arich", 0, {.user = "M\x81ller", .host = "Z\x9Arich"}, ""},
      {"  a  ,  b", 0, {.user = "a"}, "  b"},
      {"a (no host) {b}", 0, {.user = "a", .comment = "no host", .braced_text = "b"}, ""},
      {"a @ h) b", 0, {.user = "a", .host = "h"}, " b"},
      {"a @ h} b", 0, {.user = "a", .host = "h"}, " b"},
      {"a @ h.w.x.y", 0, {.user = "a", .host = "h", .workgroup = "w", .host_tail = ".x.y"}, ""},
      {"a @ h . w . x . y",
       0,
       {.user = "a", .host = "h", .workgroup = "w", .host_tail = ".x.y"},
       ""},
      // Faults of the local part.
      {"a.b.c @ h", kScanLocalTooManyWords, {.user = "a", .application = "b", .host = "h"}, ""},
      {"@hq", kScanUserEmpty | kScanUnexpected, {.user = "@hq"}, "hq"},
      {", b", kScanUserEmpty | kScanUnexpected, {.user = ", b"}, "b"},
      {"a. @ h", kScanLocalDotNoWord, {.user = "a", .application = "@ h", .host = "h"}, ""},
      // Faults of the host part.
      {"a @ ", kScanHostEmpty, {.user = "a", .host = ""}, ""},
      {"a @ h.", kScanHostDotNoWord, {.user = "a", .host = "h", .workgroup = ""}, ""},
      {"a at hq x", kScanUnexpected, {.user = "a", .host = "hq"}, "x"},
      {"a atHQ", kScanUnexpected, {.user = "a"}, "atHQ"},
      {"a at", kScanUnexpected, {.user = "a"}, "at"},
      {"a @ h \"x\"", kScanUnexpected, {.user = "a", .host = "h"}, "\"x\""},
      // The host tail limit: 94 characters, a '.' only below 92.
      {"a @ h.w" + ninety + ".abc",
       0,
       {.user = "a", .host = "h", .workgroup = "w", .host_tail = ninety + ".abc"},
       ""},
      {"a @ h.w" + ninety + ".abcd",
       kScanHostTailTooLong,
       {.user = "a", .host = "h", .workgroup = "w", .host_tail = ninety + ".abc"},
       ""},
      {"a @ h.w" + ninety + ".a.b",
       kScanHostTailTooLong,
       {.user = "a", .host = "h", .workgroup = "w", .host_tail = ninety + ".ab"},
       ""},
      // Bracketed parts.
      {"a @ h (a (b) c)", 0, {.user = "a", .host = "h", .comment = "a (b) c"}, ""},
      {"a @ h ( a  b  )", 0, {.user = "a", .host = "h", .comment = "a b "}, ""},
      {"a @ h (\tx\t\t y)", 0, {.user = "a", .host = "h", .comment = "x\ty"}, ""},
      {"a @ h ()", 0, {.user = "a", .host = "h", .comment = ""}, ""},
      {"a @ h (x <y> {z)", 0, {.user = "a", .host = "h", .comment = "x <y> {z"}, ""},
      {"a @ h (one) (two), b", 0, {.user = "a", .host = "h", .comment = "two"}, " b"},
      {"a @ h <x> {y} (z)",
       0,
       {.user = "a", .host = "h", .comment = "z", .angled_text = "x", .braced_text = "y"},
       ""},
      {"a @ h (open, b @ k",
       kScanParenOpen,
       {.user = "a", .host = "h", .comment = "open"},
       " b @ k"},
      {"a @ h {x", kScanBraceOpen, {.user = "a", .host = "h", .braced_text = "x"}, ""},
      {"a @ h <x , y", kScanAngleOpen, {.user = "a", .host = "h", .angled_text = "x "}, " y"},
      {"a @ h (x\r\ny), z", kScanParenOpen, {.user = "a", .host = "h", .comment = "x\r\ny)"}, " z"},
      {"a @ h (x\x1Ay)", kScanParenOpen, {.user = "a", .host = "h", .comment = "x\x1Ay)"}, ""},
      {"a @ h (" + std::string(100, 'c'),
       kScanParenOpen,
       {.user = "a", .host = "h", .comment = std::string(79, 'c')},
       ""},
      // Nesting: twenty levels close, a twenty-first leaves the part open.
      {"a @ h " + std::string(20, '(') + "x" + std::string(20, ')'),
       0,
       {.user = "a", .host = "h", .comment = std::string(19, '(') + "x" + std::string(19, ')')},
       ""},
      {"a @ h (" + std::string(20, '(') + "x" + std::string(21, ')') + ", b",
       kScanParenOpen,
       {.user = "a", .host = "h", .comment = std::string(20, '(') + "x" + std::string(21, ')')},
       " b"},
      // The comma after an unclosed part is looked for from the innermost
      // open bracket on.
      {"a @ h (p, (q, r", kScanParenOpen, {.user = "a", .host = "h", .comment = "p"}, " r"},
  };
}

// Adds nothing to the base: these tests set no host values and need just its clean-up and its pool
// check.
class ScanTest : public AddressTest {};

TEST_F(ScanTest, EdgeCasesOfTheTextSyntax) {
  for (const ScanCase& c : scan_cases()) {
    AddressRecord* record = new_address_record();
    // The cursor points into the case's own text, which has to outlive the scan and the comparison
    // of the rest.
    const char* cursor = c.text.c_str();
    uint16_t flags = scan_address(cursor, record);
    // Names the input in each failure below; the printer escapes control characters and high
    // bytes, which would be unreadable if written raw.
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(view_of(record), c.record);
    EXPECT_EQ(std::string(cursor), c.rest);
    free_address_list(record);
  }
}

TEST_F(ScanTest, NothingLeftChangesNeitherCursorNorRecord) {
  // White space alone counts as nothing left, and so does the empty text.
  for (const std::string text : {"", "   ", " \t\r\n\f "}) {
    AddressRecord* record = new_address_record();
    const char* cursor = text.c_str();
    EXPECT_EQ(scan_address(cursor, record), kScanNothingLeft);
    // Compares pointers, not contents: even the leading white space must not have been skipped.
    EXPECT_EQ(cursor, text.c_str());
    EXPECT_EQ(view_of(record), AddressView{});
    free_address_list(record);
  }
}

TEST_F(ScanTest, ScansAListAddressByAddress) {
  std::string text = "ADAMS @ HQ, baker (B), , @x, clark.mail at hub";
  std::vector<std::pair<uint16_t, Text>> seen;
  char* buffer = text.data();
  char* cursor = buffer;  // the char* form of the scanner
  // The bound ends the test with a failed comparison, not an endless loop, if the cursor should
  // stop advancing.
  for (int guard = 0; guard < 10; ++guard) {
    AddressRecord* record = new_address_record();
    uint16_t flags = scan_address(cursor, record);
    if (flags == kScanNothingLeft) {
      // The record is made before the scan can tell that the list has ended, so this last unused
      // one must be released too.
      free_address_list(record);
      break;
    }
    // The user is copied into a string here because the next statement releases the record that
    // holds it.
    seen.emplace_back(flags, text_of(record->user));
    free_address_list(record);
  }
  // Four entries result, not five: the comma with no user before it is stepped over as the faulty
  // character, and the "@x" behind it is then read as the host of the same address.
  EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, Text>>{
                      {0, "ADAMS"},
                      {0, "baker"},
                      {kScanUserEmpty, ", @x, clar"},  // then the host x
                      {0, "clark"},
                  }));
}

TEST_F(ScanTest, ClearingKeepsLinkAndMarks) {
  AddressRecord* second = make_record(std::string("B"));
  AddressRecord* first = make_record(AddressView{.user = "A",
                                                 .application = "p",
                                                 .host = "h",
                                                 .workgroup = "w",
                                                 .host_tail = ".t",
                                                 .comment = "c",
                                                 .angled_text = "a",
                                                 .braced_text = "b"});
  first->next = second;
  first->marks = kMarkDeliveryList;
  // Clearing empties the eight text members while the record stays in its list, so a record can be
  // scanned into again without losing what follows it.
  clear_address(first);
  EXPECT_EQ(view_of(first), AddressView{});
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(first->marks, kMarkDeliveryList);
  // Frees both records, as the link to the second survived the clearing, and sets the caller's
  // pointer to null.
  free_address_list(first);
  EXPECT_EQ(first, nullptr);
}

// Gives every test the same local values. Name and alias differ, so a result shows which of the
// two was used.
class CompleteTest : public AddressTest {
 protected:
  void SetUp() override {
    AddressTest::SetUp();
    set_hosts("HQ", "HQALIAS", "EAST", "XYZNBCDEFG");
  }
  // Completes a record and returns its members as copied values, so the record can be released
  // before the caller looks at them.
  AddressView complete(AddressView v) {
    AddressRecord* r = make_record(v);
    EXPECT_EQ(complete_address(r), 0);
    AddressView out = view_of(r);
    free_address_list(r);
    return out;
  }
};

TEST_F(CompleteTest, FillsTheHostPart) {
  // The user Admin gets the host name and smith gets the alias. The match ignores letter case, as
  // "aDMIN" shows, and the user's own spelling is kept.
  EXPECT_EQ(complete({.user = "Admin"}),
            (AddressView{.user = "Admin", .host = "HQ", .workgroup = "EAST"}));
  EXPECT_EQ(complete({.user = "aDMIN"}).host, "HQ");
  EXPECT_EQ(complete({.user = "smith"}).host, "HQALIAS");
  // "BCDEFG" is the installation code from its fifth character on. As a host it stands for the
  // local one in either letter case and is replaced by name or alias; with one more letter,
  // "BCDEFGX", it is an ordinary host and stays.
  EXPECT_EQ(complete({.user = "smith", .host = "bcdefg"}).host, "HQALIAS");
  EXPECT_EQ(complete({.user = "Admin", .host = "BCDEFG"}).host, "HQ");
  EXPECT_EQ(complete({.user = "smith", .host = "BCDEFGX"}).host, "BCDEFGX");
  // A foreign host is left alone, but an absent workgroup is still filled with the local one.
  EXPECT_EQ(complete({.user = "smith", .host = "OTHER"}),
            (AddressView{.user = "smith", .host = "OTHER", .workgroup = "EAST"}));
  EXPECT_EQ(complete({.user = "smith", .host = "OTHER", .workgroup = "WEST"}).workgroup, "WEST");
  // The workgroup here is empty, not absent, and therefore is not filled; the other members must
  // come back unchanged as well.
  AddressView kept{.user = "smith",
                   .application = "app",
                   .host = "H",
                   .workgroup = "",
                   .host_tail = ".T",
                   .comment = "c",
                   .angled_text = "a",
                   .braced_text = "b"};
  EXPECT_EQ(complete(kept), kept);
}

TEST_F(CompleteTest, NoWorkgroupWithoutALocalOne) {
  set_hosts("HQ", "HQALIAS", "", "XYZNBCDEFG");
  // An empty local workgroup leaves the member null; it is not set to an empty text.
  EXPECT_EQ(complete({.user = "smith"}), (AddressView{.user = "smith", .host = "HQALIAS"}));
}

TEST_F(ScanTest, MemoryExhaustionLeavesMembersAbsent) {
  // The base's station has a simulated clock: the out-of-memory signal
  // takes no time.
  pool_reset(32 * 1024);
  uint64_t base = pool_units_in_use();
  // The record is allocated while there is still room, so that what fails later is the copying of
  // its members.
  AddressRecord* record = new_address_record();
  ASSERT_NE(record, nullptr);
  // Keeps every block until the pool returns null; they are needed again to give the memory back.
  std::vector<void*> hoard;
  while (void* block = pool_alloc(8)) hoard.push_back(block);
  const char* text = "smith.notes @ hq . east (Jo) <x>";
  const char* cursor = text;
  // The flags report faults of the text, not of memory: the scan returns 0 and runs to the end,
  // and a caller sees the shortage in the null members alone.
  EXPECT_EQ(scan_address(cursor, record), 0);
  EXPECT_EQ(view_of(record), AddressView{});
  EXPECT_EQ(*cursor, '\0');
  for (void* block : hoard) pool_release(block);
  free_address_list(record);
  // Equal use before and after shows that the scan kept no block it failed to attach to the
  // record.
  EXPECT_EQ(pool_units_in_use(), base);
}

}  // namespace
}  // namespace vorlick::testing
