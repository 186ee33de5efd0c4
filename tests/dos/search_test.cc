// search_test.cc: DOS 8.3 wildcard matching and directory searches over host
// folders (snapshot, visible names, attributes, search slots).
#include <algorithm>
#include <filesystem>
#include <map>

#include "dos_fixture.h"

namespace dos_test {
namespace {

// One row of the matching table: a pattern, a DOS name and whether the two must match.
struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

// Name and extension are matched as separate fields. A star fills only its own field, so "*"
// refuses "MSG1.BAD" while "*.*" accepts "MSG1" with its empty extension. What follows a star
// within a field is ignored, so "M*X" takes "MAILBOY". A question mark also matches past the end
// of a field, so "MSG?" takes "MSG" but not "MSG12".
TEST(Match83, FollowsDosFieldMatching) {
  const MatchCase cases[] = {
      {"*.", "MSG1", true},
      {"*.", "MSG1.BAD", false},
      {"*", "MSG1", true},
      {"*", "MSG1.BAD", false},
      {"*.*", "MSG1", true},
      {"*.*", "MSG1.BAD", true},
      {"*.BAD", "MSG1.BAD", true},
      {"*.BAD", "MSG1", false},
      {"*.bad", "msg1.Bad", true},
      {"MSG?", "MSG1", true},
      {"MSG?", "MSG", true},
      {"MSG?", "MSG12", false},
      {"MSG??.*", "MSG1.X", true},
      {"M*", "MAILBOX", true},
      {"M*X", "MAILBOY", true},
      {"*.A?", "F.A", true},
      {"*.A?", "F.AB", true},
      {"*.A?", "F.ABC", false},
      {"?", "", true},
      {"ABC", "ABCD", false},
      {"ABC.", "ABC", true},
      {"NETDIR.TAB", "NETDIR.TAB", true},
      {"NETDIR.TAB", "NETDIR.TAX", false},
      {"*.???", "A", true},
      {"????????.???", "ABCDEFGH.IJK", true},
      {"ABCDEFGHIJ.TXT", "ABCDEFGH.TXT", true},  // fields cut at 8 and 3
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(dos::match_8_3(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

class SearchTest : public DosTest {
 protected:
  // Runs a search to its end and returns the names sorted. The final result code is dropped, so a
  // bad path and an empty match look alike here; tests that care call find_first themselves.
  std::vector<std::string> Find(const char* pattern, uint8_t attributes = 0) {
    std::vector<std::string> names;
    dos::FindData data;
    int result = dos::find_first(pattern, attributes, &data);
    while (result == dos::kOk) {
      names.push_back(data.name);
      result = dos::find_next(&data);
    }
    // Holds also when find_first fails at once: a search that yields nothing must not leave a slot
    // number behind.
    EXPECT_EQ(data.search, -1);
    // The host's folder order is not fixed, so names are sorted before comparison.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SearchTest, ExtensionPatternsAndInvisibleNames) {
  write_file(c("pev/msg1"), "a");
  write_file(c("pev/MSG1.BAD"), "b");
  // From here the names do not fit 8.3: a name field over eight characters, an extension over
  // three, a second dot, or nothing before the dot.
  write_file(c("pev/a long name"), "c");
  write_file(c("pev/toolongname"), "d");
  write_file(c("pev/x.toolong"), "e");
  write_file(c("pev/two.dots.x"), "f");
  write_file(c("pev/.hidden"), "g");
  make_dirs(c("pev/sub"));
  using Names = std::vector<std::string>;
  EXPECT_EQ(Find("C:\\PEV\\*."), (Names{"MSG1"}));
  EXPECT_EQ(Find("C:\\PEV\\*.*"), (Names{"MSG1", "MSG1.BAD"}));
  // The directory attribute adds SUB to the files. The hidden attribute does not bring in .hidden,
  // whose name has no DOS form.
  EXPECT_EQ(Find("C:\\pev\\*.*", dos::kAttrDirectory | dos::kAttrHidden),
            (Names{"MSG1", "MSG1.BAD", "SUB"}));
  EXPECT_EQ(Find("C:\\PEV\\*.BAD"), (Names{"MSG1.BAD"}));
  EXPECT_EQ(Find("C:\\PEV\\NONE.*"), Names{});
  ASSERT_EQ(dos::change_directory("C:\\PEV"), dos::kOk);
  EXPECT_EQ(Find("*."), (Names{"MSG1"}));
  EXPECT_EQ(Find("C:*.BAD"), (Names{"MSG1.BAD"}));
  dos::FindData data;
  EXPECT_EQ(dos::find_first("C:\\NONE\\*.*", 0, &data), dos::kPathNotFound);
  EXPECT_EQ(dos::find_first("Q:\\*.*", 0, &data), dos::kInvalidDrive);
}

TEST_F(SearchTest, ReportsSizeAttributesAndTheReachableSpelling) {
  write_file(c("d/Mixed.Txt"), "12345");
  write_file(c("d/dup"), "lower");
  write_file(c("d/DUP"), "upper!");
  dos::FindData data;
  ASSERT_EQ(dos::find_first("C:\\D\\MIXED.TXT", 0, &data), dos::kOk);
  EXPECT_STREQ(data.name, "MIXED.TXT");
  EXPECT_EQ(data.size, 5u);
  EXPECT_EQ(data.attributes, 0);
  EXPECT_NE(data.date, 0);
  EXPECT_EQ(dos::find_next(&data), dos::kNoMoreFiles);
  // Two host spellings of one DOS name are one entry: the one DUP opens.
  ASSERT_EQ(dos::find_first("C:\\D\\DUP", 0, &data), dos::kOk);
  // The two files differ in length, 5 bytes against 6, so the size tells which spelling was found.
  EXPECT_EQ(data.size, 6u);
  EXPECT_EQ(dos::find_next(&data), dos::kNoMoreFiles);
}

// A name listed as the host spells it (and no other way) is opened as
// listed only: once that spelling is gone the file the search met is gone,
// even where a file of another spelling has come since. Any other name is
// found case-blind as ever.
TEST_F(SearchTest, ANameListedExactlyIsOpenedAsListedOnly) {
  write_file(c("d/EXACT"), "e");
  write_file(c("d/lower"), "l");
  write_file(c("d/dup"), "lower");
  write_file(c("d/DUP"), "upper!");
  std::map<std::string, bool> exact;
  dos::FindData data;
  for (int r = dos::find_first("C:\\D\\*.*", 0, &data); r == dos::kOk; r = dos::find_next(&data)) {
    exact[data.name] = data.exact;
  }
  EXPECT_EQ(exact,
            (std::map<std::string, bool>{{"DUP", false}, {"EXACT", true}, {"LOWER", false}}));

  const int listed = dos::kAccessRead | dos::kDenyNone | dos::kListedName;
  dos::Handle handle = dos::kNoHandle;
  ASSERT_EQ(dos::open_file("C:\\D\\EXACT", listed, &handle), dos::kOk);
  EXPECT_EQ(dos::close_file(handle), dos::kOk);
  std::filesystem::remove(c("d/EXACT"));
  write_file(c("d/exact"), "a file of another spelling, come since");
  EXPECT_EQ(dos::open_file("C:\\D\\EXACT", listed, &handle), dos::kFileNotFound);
  ASSERT_EQ(dos::open_file("C:\\D\\EXACT", dos::kAccessRead | dos::kDenyNone, &handle), dos::kOk);
  EXPECT_EQ(dos::close_file(handle), dos::kOk);
}

// Names alone: the same plain files as a search for them, links to files
// among them and a link that leads out of the drive not, with no size.
TEST_F(SearchTest, PlainNamesAreThoseASearchListsWithoutTheirLooks) {
  write_file(c("pev/msg1"), "12345");
  write_file(c("pev/MSG2"), "x");
  make_dirs(c("pev/sub"));
  std::filesystem::create_symlink("MSG2", c("pev/link"));
  std::filesystem::create_symlink("/etc/hostname", c("pev/outside"));
  std::vector<std::string> names;
  dos::FindData data;
  for (int r = dos::find_plain_names("C:\\PEV\\*.*", &data); r == dos::kOk;
       r = dos::find_next(&data)) {
    names.push_back(data.name);
    if (std::string(data.name) == "MSG1") {
      EXPECT_EQ(data.size, 0u);
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, Find("C:\\PEV\\*.*"));
  EXPECT_EQ(names, (std::vector<std::string>{"LINK", "MSG1", "MSG2"}));
}

TEST_F(SearchTest, ListsTheEntriesPresentWhenTheSearchBegan) {
  for (const char* name : {"A", "B", "C"}) write_file(c("pev/") + name, name);
  dos::FindData data;
  ASSERT_EQ(dos::find_first("C:\\PEV\\*.*", 0, &data), dos::kOk);
  // find_first already delivers an entry, which must be kept before the find_next loop.
  std::vector<std::string> names{data.name};
  // Files written and renamed meanwhile (reports, .BAD files) are not met.
  for (const char* name : {"D", "E.ANS", "F.BAD"}) {
    ASSERT_EQ(dos_write((std::string("C:\\PEV\\") + name).c_str(), "x"), dos::kOk);
  }
  while (dos::find_next(&data) == dos::kOk) names.push_back(data.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(SearchTest, SearchesHoldSlotsThatEndOrCloseIndependently) {
  write_file(c("one/x1"), "");
  write_file(c("one/x2"), "");
  write_file(c("two/y1"), "");
  write_file(c("two/y2"), "");
  dos::FindData outer, inner;
  ASSERT_EQ(dos::find_first("C:\\ONE\\*.*", 0, &outer), dos::kOk);
  ASSERT_EQ(dos::find_first("C:\\TWO\\*.*", 0, &inner), dos::kOk);
  EXPECT_NE(outer.search, inner.search);
  EXPECT_EQ(dos::find_next(&inner), dos::kOk);
  EXPECT_EQ(dos::find_next(&inner), dos::kNoMoreFiles);
  EXPECT_EQ(dos::find_next(&outer), dos::kOk);  // the other search goes on
  // Either x1 or x2 may come second, so only the letter shared by folder ONE is checked.
  EXPECT_EQ(outer.name[0], 'X');
  // Both files have been met but the end has not been reported, so the slot is still held until
  // this close.
  dos::find_close(&outer);
  EXPECT_EQ(outer.search, -1);
  EXPECT_EQ(dos::find_next(&outer), dos::kNoMoreFiles);
  dos::find_close(&outer);  // harmless twice
  // Searches abandoned without a close do not exhaust the table.
  for (int i = 0; i < 200; ++i) {
    // Folder ONE has two files, so each of these searches is dropped with an entry still to come.
    dos::FindData abandoned;
    ASSERT_EQ(dos::find_first("C:\\ONE\\*.*", 0, &abandoned), dos::kOk);
  }
}

}  // namespace
}  // namespace dos_test
