// address_format_test.cc: the text form of addresses, address equality, the
// ordered merge without duplicates and the one-pass ordering of many records.
#include "address/address_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "address_test_support.h"

namespace vorlick::testing {
namespace {

// Builds small address records, runs them through the formatter, the equality test and the list
// merge, and checks the resulting texts and record pointers. The fixtures take their helpers from
// AddressTest, whose process base restores the host values and fails a test that leaves pool
// blocks behind, so a test must free the lists it ends up owning. FormatTest turns one record into
// text, SameTest compares a pair in both directions, and MergeTest checks merged lists and chains,
// the larger ones against a plain quadratic model. Host values must be set before a comparison
// that depends on the local workgroup.
class FormatTest : public AddressTest {
 protected:
  // Makes a record, formats it and releases it, so a case needs no clean-up of its own. The text
  // is copied into a string before the buffer goes out of scope.
  std::string format(const AddressView& v) {
    AddressRecord* r = make_record(v);
    char buffer[kAddressTextSize];
    // With the buffer full of '#', an expected empty text or a terminator has to be written by the
    // formatter; it cannot come from zeros that happened to be there.
    std::memset(buffer, '#', sizeof buffer);
    std::string text = format_address(buffer, r);
    free_address_list(r);
    return text;
  }
};

// Presence, not length, decides whether a piece is written: an empty application still gives "A .
// ", and an empty host with an empty comment gives "u @  ()". The host tail brings its own dot, so
// it follows the workgroup, or the host when there is no workgroup, without a separator.
TEST_F(FormatTest, PiecesAndSeparators) {
  struct Case {
    AddressView record;
    std::string text;
  } cases[] = {
      {{.user = "A"}, "A"},
      {{.user = "A", .application = ""}, "A . "},
      {{.user = "SMITH",
        .application = "NOTES",
        .host = "HQ",
        .workgroup = "EAST",
        .comment = "Jo"},
       "SMITH . NOTES @ HQ . EAST (Jo)"},
      {{.user = "A", .host = "H", .workgroup = "W", .host_tail = ".X.Y"}, "A @ H . W.X.Y"},
      {{.user = "A", .host = "H", .host_tail = ".X"}, "A @ H.X"},
      {{.user = "u", .host = "h", .comment = "c", .angled_text = "a", .braced_text = "b"},
       "u @ h (c) <a> {b}"},
      {{.user = "u", .host = "", .comment = ""}, "u @  ()"},
      // Without a host the bracketed parts are not written.
      {{.user = "u", .workgroup = "w", .comment = "c", .angled_text = "a"}, "u"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(format(c.record), c.text) << c.record;
}

// The text may hold 254 characters. A piece is written whole, with its separator, or not at all,
// and the first one that does not fit ends the text.
TEST_F(FormatTest, LengthBudgetCutsAtAPieceBoundary) {
  // The angled and braced parts would still fit after the 17 characters written, but they are
  // dropped too because the comment ahead of them did not fit.
  EXPECT_EQ(format({.user = "SMITH",
                    .host = "HQ",
                    .workgroup = "EAST",
                    .comment = std::string(300, 'c'),
                    .angled_text = "a",
                    .braced_text = "b"}),
            "SMITH @ HQ . EAST");
  std::string u254(254, 'u');
  EXPECT_EQ(format({.user = u254, .host = "H"}), u254);
  // A user of 255 characters is one too long, and the short host behind it is not written either,
  // which leaves an empty text.
  EXPECT_EQ(format({.user = std::string(255, 'u'), .host = "H"}), "");
  std::string u250(250, 'u');
  // The separator counts: 250 + 3 for " @ " + 1 for the host is exactly 254. With the host "HH" in
  // the next case the sum is 255, so host and workgroup both go.
  EXPECT_EQ(format({.user = u250, .host = "H"}), u250 + " @ H");
  EXPECT_EQ(format({.user = u250, .host = "HH", .workgroup = "W"}), u250);
  // The tail costs no separator: 248 + 4 + 2 = 254 fits, one more does not.
  std::string u248(248, 'u');
  EXPECT_EQ(format({.user = u248, .host = "H", .host_tail = ".X"}), u248 + " @ H.X");
  // Here the tail makes 248 + 4 + 3 = 255 and is left out, while the host before it stays.
  EXPECT_EQ(format({.user = u248, .host = "H", .host_tail = ".XY", .comment = ""}), u248 + " @ H");
  // The comment brings the text to 5 + 2 + 240 + 1 = 248 characters; the angled part needs 9 more
  // with its space and brackets, and 257 is over the limit.
  EXPECT_EQ(
      format({.user = "u", .host = "h", .comment = std::string(240, 'c'), .angled_text = "xyzabc"}),
      "u @ h (" + std::string(240, 'c') + ")");
}

class SameTest : public AddressTest {
 protected:
  // Compares in both orders, since equality must not depend on which record comes first, then
  // releases both records.
  bool same(const AddressView& a, const AddressView& b) {
    AddressRecord* x = make_record(a);
    AddressRecord* y = make_record(b);
    bool result = same_address(x, y);
    EXPECT_EQ(result, same_address(y, x));
    free_address_list(x);
    free_address_list(y);
    return result;
  }
};

TEST_F(SameTest, ComparesUserHostApplicationAndWorkgroup) {
  // The local workgroup must be EAST here: the cases without a workgroup, or with an empty one,
  // are expected to equal "EAST" and to differ from "WEST".
  set_hosts("HQ", "HQA", "EAST", "XYZNBCDEFG");
  struct Case {
    AddressView a, b;
    bool same;
  } cases[] = {
      {{.user = "SMITHSON"}, {.user = "smithsonian"}, true},
      {{.user = "SMITH"}, {.user = "SMITHSON"}, false},
      {{.user = "M\x81LLER"}, {.user = "M\x9ALLER"}, false},  // only ASCII case is ignored
      {{.user = "a", .host = "HQ"}, {.user = "A", .host = "hq"}, true},
      {{.user = "a", .host = "HQ"}, {.user = "a"}, false},
      {{.host = "HQ"}, {.host = "HQ"}, true},
      {{.host = "HQ"}, {.user = "", .host = "HQ"}, false},
      {{.user = "a", .host = "HOSTNAMEX"}, {.user = "a", .host = "hostnamey"}, true},
      {{.user = "a"}, {.user = "a", .application = ""}, true},
      {{.user = "a"}, {.user = "a", .application = "N"}, false},
      {{.user = "a", .application = "notes"}, {.user = "a", .application = "NOTES"}, true},
      {{.user = "a", .workgroup = "EAST"}, {.user = "a"}, true},
      {{.user = "a", .workgroup = "east"}, {.user = "a", .workgroup = ""}, true},
      {{.user = "a", .workgroup = "WEST"}, {.user = "a"}, false},
      {{.user = "a", .host = "h", .host_tail = ".x", .comment = "c", .angled_text = "z"},
       {.user = "a", .host = "h", .braced_text = "b"},
       true},
  };
  // User and host count to their eighth character, so SMITHSON equals smithsonian, yet SMITH is no
  // match for SMITHSON. An absent application equals an empty one, but an absent user differs from
  // an empty one and an absent host from the local host's name. Tail, comment, angled and braced
  // text play no part.
  for (const Case& c : cases) EXPECT_EQ(same(c.a, c.b), c.same) << c.a << "/ " << c.b;
  AddressRecord* r = make_record(std::string("x"));
  EXPECT_TRUE(same_address(r, r));
  free_address_list(r);
}

TEST_F(SameTest, EmptyWorkgroupStandsForTheLocalOne) {
  // With WEST as the local workgroup the two outcomes are the reverse of those in the test above,
  // which shows that the value is read from the host values and is not fixed.
  set_hosts("HQ", "HQA", "WEST", "XYZNBCDEFG");
  EXPECT_FALSE(same({.user = "a", .workgroup = "EAST"}, {.user = "a"}));
  EXPECT_TRUE(same({.user = "a", .workgroup = "WEST"}, {.user = "a"}));
}

class MergeTest : public AddressTest {
 protected:
  // "USER @ HOST" texts of a list, in order.
  static std::vector<std::string> texts(AddressRecord* head) {
    std::vector<std::string> out;
    // One buffer serves the whole list, because each text is copied into `out` before the next
    // call overwrites it.
    char buffer[kAddressTextSize];
    for (; head != nullptr; head = head->next) out.push_back(format_address(buffer, head));
    return out;
  }
  // Builds the records in reading order and links them unsorted, so a test must write its entries
  // in the order the merge expects. An entry with {} as host has no host, and its text is the user
  // alone.
  static AddressRecord* list(const std::vector<std::pair<Text, Text>>& entries) {
    std::vector<AddressRecord*> records;
    for (const auto& [user, host] : entries) records.push_back(make_record(user, host));
    return make_list(records);
  }
};

TEST_F(MergeTest, MergesInCollatingOrder) {
  AddressRecord* first = list({{"ADAMS", {}}, {"CLARK", {}}});
  AddressRecord* second = list({{"BAKER", {}}});
  AddressRecord* merged = merge_address_lists(first, second);
  // The second list is passed by reference and handed over: its head is null afterwards, and its
  // records belong to the merged list or have been released.
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(texts(merged), (std::vector<std::string>{"ADAMS", "BAKER", "CLARK"}));
  // Letter case is ignored, so "apple" falls between ADAMS and BAKER. Byte 82 collates before 'v',
  // which puts "e\x82x" ahead of "Eve"; by plain byte value it would come after.
  AddressRecord* more = list({{"apple", {}}, {"e\x82x", {}}, {"Zeta", {}}});
  AddressRecord* other = list({{"Eve", {}}, {"fig", {}}});
  merged = merge_address_lists(merged, more);
  merged = merge_address_lists(merged, other);
  EXPECT_EQ(texts(merged), (std::vector<std::string>{"ADAMS", "apple", "BAKER", "CLARK", "e\x82x",
                                                     "Eve", "fig", "Zeta"}));
  free_address_list(merged);
}

TEST_F(MergeTest, KeepsTheFirstListsRecordOfADuplicate) {
  AddressRecord* first = list({{"ADAMS", "HQ"}});
  // The survivor is checked by its pointer, as the two addresses are equal and their texts would
  // not prove which record was kept.
  AddressRecord* kept = first;
  AddressRecord* second = list({{"adams", "hq"}});
  AddressRecord* merged = merge_address_lists(first, second);
  ASSERT_EQ(records_of(merged), std::vector<AddressRecord*>{kept});
  free_address_list(merged);  // TearDown checks the other record was released
}

TEST_F(MergeTest, ADuplicateCannotSlipPastAnEqualRecordOfTheFirstList) {
  // The list A @ Y, A @ X merged into A @ X: the first list's A @ X leaves
  // the front before the second's reaches it, and must still be its match.
  AddressRecord* first = list({{"A", "X"}});
  AddressRecord* kept = first;
  // Both users are equal, so this list counts as ordered although Y stands before X; hosts take no
  // part in the order.
  AddressRecord* second = list({{"A", "Y"}, {"A", "X"}});
  AddressRecord* y = second;
  AddressRecord* merged = merge_address_lists(first, second);
  EXPECT_EQ(records_of(merged), (std::vector<AddressRecord*>{kept, y}));
  EXPECT_EQ(texts(merged), (std::vector<std::string>{"A @ X", "A @ Y"}));
  free_address_list(merged);

  // And the other way round: A @ X merged into A @ Y, A @ X.
  first = list({{"A", "Y"}, {"A", "X"}});
  // The pointers are saved before the merge, which may relink the records of the list.
  std::vector<AddressRecord*> original = records_of(first);
  second = list({{"A", "X"}});
  merged = merge_address_lists(first, second);
  EXPECT_EQ(records_of(merged), original);
  free_address_list(merged);
}

TEST_F(MergeTest, EqualUsersKeepTheFirstListAheadAndEachListsOrder) {
  AddressRecord* first = list({{"A", "1"}, {"A", "2"}, {"B", "1"}});
  AddressRecord* second = list({{"a", "3"}, {"a", "0"}, {"a", "2"}, {"b", "1"}, {"C", {}}});
  AddressRecord* merged = merge_address_lists(first, second);
  // Hosts stay in list order within a user: 1 and 2 from the first list, then 3 and 0 from the
  // second. The second list's "a @ 2" and "b @ 1" repeat records of the first and are dropped.
  EXPECT_EQ(texts(merged),
            (std::vector<std::string>{"A @ 1", "A @ 2", "a @ 3", "a @ 0", "B @ 1", "C"}));
  free_address_list(merged);
}

TEST_F(MergeTest, EmptyLists) {
  // A null literal cannot be bound as the second argument, which is taken by reference, so an
  // empty second list needs a variable.
  AddressRecord* none = nullptr;
  EXPECT_EQ(merge_address_lists(nullptr, none), nullptr);
  AddressRecord* first = list({{"A", {}}});
  EXPECT_EQ(merge_address_lists(first, none), first);
  AddressRecord* second = list({{"B", {}}});
  AddressRecord* only = second;
  AddressRecord* merged = merge_address_lists(nullptr, second);
  EXPECT_EQ(merged, only);
  EXPECT_EQ(second, nullptr);
  free_address_list(merged);
  free_address_list(first);
}

// What merging every record in arrival order into a growing list must give:
// of equal addresses the first one met, in stable collating order of users.
std::vector<int> expected_order(const std::vector<AddressRecord*>& records) {
  std::vector<int> kept;
  for (int i = 0; i < static_cast<int>(records.size()); ++i) {
    bool duplicate = false;
    // A record is compared with those already kept, which makes the earliest of a group of equal
    // addresses its survivor.
    for (int k : kept) duplicate = duplicate || same_address(records[k], records[i]);
    if (!duplicate) kept.push_back(i);
  }
  // The sort must be stable: users that collate equal, such as "adams" and "ADAMS", have to stay
  // in arrival order.
  std::stable_sort(kept.begin(), kept.end(),
                   [&](int a, int b) { return collate_users(records[a], records[b]) < 0; });
  return kept;
}

// Turns a list into the places its records had on arrival. Only pointer values are compared, so
// entries of `records` that a merge has released are not read. A pointer that is not found yields
// records.size(), which no expected order contains.
std::vector<int> positions(AddressRecord* head, const std::vector<AddressRecord*>& records) {
  std::vector<int> out;
  for (; head != nullptr; head = head->next) {
    out.push_back(
        static_cast<int>(std::find(records.begin(), records.end(), head) - records.begin()));
  }
  return out;
}

// Records over few users and hosts, so that duplicates and long runs of one
// user are common.
std::vector<AddressRecord*> generated_records(int count, int users, int hosts, uint32_t seed) {
  static const char* const kUsers[] = {"adams",     "ADAMS", "Baker",  "clark", "M\x81ller",
                                       "M\x9Aller", "zed",   "e\x82x", "eve",   "smithsonian"};
  std::vector<AddressRecord*> records;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat after a short period, so the choices are taken
    // from bit 8 upwards.
    uint32_t r = seed >> 8;
    AddressView v;
    v.user = kUsers[r % users];
    v.host = "H" + std::to_string((r / 16) % hosts);
    if (r & 0x10000) v.application = "app";
    // Absent, empty and EAST are three spellings of one workgroup while EAST is the local one,
    // which adds duplicates that differ in their members.
    if (r & 0x20000) v.workgroup = (r & 0x40000) ? "EAST" : "";
    records.push_back(make_record(v));
  }
  return records;
}

TEST_F(MergeTest, OrderingAChainEqualsMergingOneRecordAtATime) {
  set_hosts("HQ", "HQA", "EAST", "XYZNBCDEFG");
  // Two users means "adams" and "ADAMS", one single run to the collation. With 600 hosts, each
  // with or without the application, at most 1200 of those 3000 records are distinct.
  for (auto [count, users, hosts] : {std::tuple{40, 10, 3}, {400, 3, 40}, {3000, 2, 600}}) {
    std::vector<AddressRecord*> records = generated_records(count, users, hosts, 7u + count);
    // The model has to run before any merge, since merging releases the duplicates it reads.
    std::vector<int> expected = expected_order(records);

    // One at a time through merge_address_lists (n squared: small sizes).
    if (count <= 400) {
      AddressRecord* grown = nullptr;
      for (AddressRecord* r : records) {
        // The merge nulls its second argument, so it gets a variable of its own for each record.
        AddressRecord* single = r;
        grown = merge_address_lists(grown, single);
      }
      EXPECT_EQ(positions(grown, records), expected) << count;
      free_address_list(grown);
    } else {
      for (AddressRecord* r : records) free_address_list(r);
    }

    // In one pass over the gathered chain.
    records = generated_records(count, users, hosts, 7u + count);
    AddressChain chain;
    for (AddressRecord* r : records) chain_append(chain, r);
    AddressRecord* ordered = chain_order(chain);
    EXPECT_EQ(chain.head, nullptr);
    EXPECT_EQ(positions(ordered, records), expected) << count;
    free_address_list(ordered);
  }
}

TEST_F(MergeTest, MergingLongRunsOfOneUser) {
  // Two ordered lists of 60 records of one user with every third host in
  // both; the merge sorts the run to find the duplicates.
  std::vector<AddressRecord*> all;
  AddressChain a, b;
  for (int i = 0; i < 60; ++i) {
    all.push_back(make_record(std::string("A"), "H" + std::to_string(i)));
    chain_append(a, all.back());
  }
  for (int i = 0; i < 60; ++i) {
    // Hosts run h0, h3 and so on to h177; the 20 up to h57 are also in the first list, which
    // leaves 120 - 20 = 100 records.
    all.push_back(make_record(std::string("a"), "h" + std::to_string(i * 3)));
    chain_append(b, all.back());
  }
  // `all` holds list a and then list b, so its arrival order matches the merge's rule that the
  // first list goes ahead.
  std::vector<int> expected = expected_order(all);
  AddressRecord* merged = merge_address_lists(a.head, b.head);
  EXPECT_EQ(positions(merged, all), expected);
  EXPECT_EQ(records_of(merged).size(), 100u);
  free_address_list(merged);
}

TEST_F(MergeTest, ChainsTakeWholeListsAndCanBeDropped) {
  AddressChain chain;
  // Appending an empty list is allowed and adds nothing.
  chain_append(chain, nullptr);
  chain_append(chain, list({{"C", {}}, {"D", {}}}));
  chain_append(chain, list({{"B", {}}}));
  chain_append(chain, list({{"A", {}}, {"c", {}}}));
  AddressRecord* ordered = chain_order(chain);
  EXPECT_EQ(texts(ordered), (std::vector<std::string>{"A", "B", "C", "D"}));
  free_address_list(ordered);
  // Ordering left the chain empty, so it can be filled again without being set up anew.
  chain_append(chain, list({{"X", {}}, {"Y", {}}}));
  chain_free(chain);
  EXPECT_EQ(chain.head, nullptr);
  EXPECT_EQ(order_address_list(nullptr), nullptr);
}

TEST_F(MergeTest, OrdersAHundredThousandRecords) {
  // Distinct users in descending order, each met twice: the chain is
  // ordered in n log n and every second copy released.
  AddressChain chain;
  const int count = 100000;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = count - 1; i >= 0; --i) {
      // "U" with seven digits and the terminator fills the nine bytes. The eight characters are
      // all within the compared length, so distinct numbers stay distinct users, and the leading
      // zeros make text order equal number order.
      char user[9];
      std::snprintf(user, sizeof user, "U%07d", i);
      chain_append(chain, make_record(std::string(user), std::string("HQ")));
    }
  }
  AddressRecord* ordered = chain_order(chain);
  int n = 0;
  char expected[16];  // room for any int, so the format cannot be cut
  for (AddressRecord* r = ordered; r != nullptr; r = r->next, ++n) {
    std::snprintf(expected, sizeof expected, "U%07d", n);
    if (std::strcmp(r->user, expected) != 0) {
      ADD_FAILURE() << "record " << n << " is " << r->user;
      // One wrong place would shift those behind it, so the walk stops at the first mismatch
      // instead of reporting thousands.
      break;
    }
  }
  EXPECT_EQ(n, count);
  free_address_list(ordered);
}

}  // namespace
}  // namespace vorlick::testing
