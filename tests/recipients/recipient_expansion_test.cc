// recipient_expansion_test.cc: recipient fields, '+' and '&' distribution
// lists and delivery's iterator, on a real mail tree and routing directory.
#include "recipients/recipient_expansion.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "util/pool.h"
#include "address/address_format.h"
#include "address/address_record.h"
#include "message/header_field_list.h"
#include "recipients/recipient_fixture.h"

namespace vorlick::testing {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

constexpr char kText0[] = "    Could not parse address in distribution list\r\n";
constexpr char kText1[] = "    Not a valid address in distribution list\r\n";
constexpr char kText2[] = "    Illegal nested distribution list\r\n";
constexpr char kText3[] = "    Inexistent distribution list\r\n";
constexpr char kText4[] = "    Could not open distribution list\r\n";

class RecipientExpansionTest : public MailTreeTest {
 protected:
  void list_file(const std::string& name, const std::string& bytes) {
    write_file(mail("PUBLIC/" + name), bytes);
  }

  std::vector<std::string> parse(const char* text, bool report = false) {
    AddressRecord* list = parse_address_list(text, true, report);
    std::vector<std::string> texts = texts_of(list);
    free_address_list(list);
    return texts;
  }

  // Every recipient the iterator yields for `list`, in order.
  static std::vector<std::string> iterate(AddressRecord* list) {
    std::vector<std::string> texts;
    AddressRecord out;
    char buffer[kAddressTextSize];
    for (int more = next_recipient(&out, list, true, false); more == 1;
         more = next_recipient(&out, list, false, false)) {
      texts.push_back(format_address(buffer, &out));
    }
    return texts;
  }
};

using Texts = std::vector<std::string>;

TEST_F(RecipientExpansionTest, PlusListIsMergedIntoTheFieldInCollatingOrder) {
  list_file("STAFF.LST", "CLARK @ HQ, ADAMS @ HQ");
  EXPECT_EQ((Texts{"ADAMS @ HQ", "CLARK @ HQ"}), parse("STAFF, ADAMS @ HQ"));
}

TEST_F(RecipientExpansionTest, AmpersandListIsMarkedAndExpandedAtDelivery) {
  list_file("TEAM.LST", "CLARK @ HQ, ADAMS @ HQ");
  AddressRecord* list = parse_address_list("TEAM, ADAMS @ HQ", true, false);
  ASSERT_EQ((Texts{"ADAMS @ HQ", "TEAM"}), texts_of(list));
  EXPECT_EQ(kMarkDeliveryList, list->next->marks);
  EXPECT_EQ(nullptr, list->next->host);
  const char* first_user = list->user;

  CaptureStdout();
  EXPECT_EQ((Texts{"ADAMS @ HQ", "CLARK @ HQ", "ADAMS @ HQ"}), iterate(list));
  EXPECT_EQ("", GetCapturedStdout());
  // The field's own records were only shown, never taken over.
  EXPECT_EQ(first_user, list->user);
  EXPECT_STREQ("ADAMS", list->user);
  EXPECT_STREQ("HQ", list->host);
  free_address_list(list);
}

TEST_F(RecipientExpansionTest, ListFileSeparatedOnlyByLineBreaks) {
  const std::string lines = "CLARK @ HQ\r\nADAMS @ HQ\r\n";
  list_file("STAFF.LST", lines);
  list_file("TEAM.LST", lines);
  CaptureStdout();
  EXPECT_EQ(Texts{}, parse("STAFF", false));
  EXPECT_EQ("", GetCapturedStdout());
  CaptureStdout();
  EXPECT_EQ(Texts{}, parse("STAFF", true));
  EXPECT_EQ(kText1, GetCapturedStdout());

  AddressRecord* list = parse_address_list("TEAM", true, false);
  CaptureStdout();
  EXPECT_EQ(Texts{}, iterate(list));
  EXPECT_EQ(kText1, GetCapturedStdout());
  free_address_list(list);
}

TEST_F(RecipientExpansionTest, AmpersandListEndingInACommaPrintsText0) {
  list_file("TEAM.LST", "CLARK @ HQ,\r\n");
  AddressRecord* list = parse_address_list("TEAM", true, false);
  CaptureStdout();
  EXPECT_EQ(Texts{"CLARK @ HQ"}, iterate(list));
  EXPECT_EQ(kText0, GetCapturedStdout());
  free_address_list(list);
}

TEST_F(RecipientExpansionTest, NestedListsAreReportedAndSkipped) {
  list_file("STAFF.LST", "CLARK @ HQ, TEAM, BAKER @ HQ");
  CaptureStdout();
  EXPECT_EQ((Texts{"BAKER @ HQ", "CLARK @ HQ"}), parse("STAFF", true));
  EXPECT_EQ("     Illegal nested distribution list: \"TEAM\" \n", GetCapturedStdout());

  list_file("CREW.LST", "CLARK @ HQ, STAFF, BAKER @ HQ");
  AddressRecord* list = parse_address_list("CREW", true, false);
  CaptureStdout();
  EXPECT_EQ((Texts{"CLARK @ HQ", "BAKER @ HQ"}), iterate(list));
  EXPECT_EQ(kText2, GetCapturedStdout());
  free_address_list(list);
}

TEST_F(RecipientExpansionTest, ListsThatCannotBeReadAreReportedAtDelivery) {
  AddressRecord* list = parse_address_list("LOST, SMITH @ NOB", true, false);
  AddressRecord* gone = new_address_record();
  gone->user = pool_copy_text("GONE");
  gone->marks = kMarkDeliveryList;
  gone->next = list;
  CaptureStdout();
  EXPECT_EQ(Texts{"SMITH @ NOB"}, iterate(gone));
  EXPECT_EQ(std::string(kText3) + kText4, GetCapturedStdout());
  free_address_list(gone);
}

TEST_F(RecipientExpansionTest, AliasesAndFaultyAddresses) {
  EXPECT_EQ(Texts{"JONES @ NOBHOST (The boss)"}, parse("BOSS"));
  CaptureStdout();
  EXPECT_EQ(Texts{}, parse("BROKEN", true));
  EXPECT_EQ(kText1, GetCapturedStdout());
  // A faulty address is skipped up to the next comma.
  CaptureStdout();
  EXPECT_EQ((Texts{"JONES @ HQ", "SMITH @ HQ"}), parse("SMITH @ HQ, @X, JONES @ HQ", true));
  EXPECT_EQ(kText1, GetCapturedStdout());
  // Unregistered names are local users with the installation's defaults.
  EXPECT_EQ((Texts{"Admin @ NOBHOST", "nobody @ NOB"}), parse("nobody, Admin"));
}

// A faulty address costs only itself: expansion goes on with the address
// after the comma that ends it, whether the scanner stopped before that
// comma or had already consumed it. In a field value and in a '+' list file
// alike.
TEST_F(RecipientExpansionTest, FaultyAddressSkipsOnlyItself) {
  struct Case {
    const char* text;
    Texts expected;
    int faults;  // text 1 lines
  };
  const Case cases[] = {
      // The scan ends at the comma it consumed (a third local word).
      {"a.b.c @ h, B3 @ Y", {"B3 @ Y"}, 1},
      // The scan stops on an unexpected '@' before the comma.
      {"@@@, B2 @ Y, C2 @ Z", {"B2 @ Y", "C2 @ Z"}, 1},
      // An empty host: the comma after the workgroup is consumed.
      {"x @ .w, B5 @ Y, C5 @ Z", {"B5 @ Y", "C5 @ Z"}, 1},
      // An unclosed comment ends at the comma, and the next scan starts at b.
      {"a @ h (open, b @ k", {"b @ k"}, 1},
      {"A @ X, @@@, B @ Y", {"A @ X", "B @ Y"}, 1},
      // The progress step steps over the comma of an empty address.
      {", B @ Y", {"B @ Y"}, 1},
      {"A @ X, , B @ Y", {"A @ X", "B @ Y"}, 1},
      // No comma after the fault: nothing more to read.
      {"A @ X, a.b.c @ h B @ Y", {"A @ X"}, 1},
      {"a.b.c @ h, d.e.f @ h, C @ Z", {"C @ Z"}, 2},
  };
  std::string ones;
  for (const Case& c : cases) {
    ones.clear();
    for (int i = 0; i < c.faults; ++i) ones += kText1;
    CaptureStdout();
    EXPECT_EQ(c.expected, parse(c.text, true)) << c.text;
    EXPECT_EQ(ones, GetCapturedStdout()) << c.text;
    list_file("STAFF.LST", c.text);
    CaptureStdout();
    EXPECT_EQ(c.expected, parse("STAFF", true)) << "list file: " << c.text;
    EXPECT_EQ(ones, GetCapturedStdout()) << "list file: " << c.text;
  }
}

TEST_F(RecipientExpansionTest, ListFileWindowCtrlZAndMissingFile) {
  struct Case {
    std::string bytes;
    Texts expected;
  };
  const Case cases[] = {
      {std::string(600, ' ') + "CLARK @ HQ", {}},
      {"CLARK @ HQ," + std::string(500, '\n') + "ADAMS @ HQ", {"ADAMS @ HQ", "CLARK @ HQ"}},
      {"CLARK @ HQ\x1A, ADAMS @ HQ", {"CLARK @ HQ"}},
      {"clark\t,\fadams", {"adams @ NOB", "clark @ NOB"}},
  };
  for (const Case& c : cases) {
    list_file("STAFF.LST", c.bytes);
    EXPECT_EQ(c.expected, parse("STAFF")) << c.bytes.size();
  }
  CaptureStdout();
  EXPECT_EQ(Texts{"SMITH @ HQ"}, parse("GHOST, SMITH @ HQ", true));
  EXPECT_EQ("", GetCapturedStdout());
  AddressRecord* none = nullptr;
  EXPECT_EQ(-1, expand_list_file("C:\\NOPE.LST", false, &none));
  EXPECT_EQ(nullptr, none);
}

TEST_F(RecipientExpansionTest, FieldAddressesAndListNames) {
  list_file("STAFF.LST", "CLARK @ HQ, ADAMS @ HQ");
  HeaderField* head = nullptr;
  HeaderField* to = add_field(head, "To", false);
  ASSERT_EQ(1, set_field_value(to, "STAFF, ADAMS @ HQ, JONES"));
  EXPECT_EQ(3, expand_field_addresses(to, true, false));
  EXPECT_EQ((Texts{"ADAMS @ HQ", "CLARK @ HQ", "JONES @ NOB"}), texts_of(to->address_list));
  ASSERT_EQ(1, set_field_value(to, "  "));
  EXPECT_EQ(0, expand_field_addresses(to, true, false));
  EXPECT_EQ(nullptr, to->address_list);
  free_field_list(head);

  EXPECT_TRUE(is_distribution_list("staff"));
  EXPECT_TRUE(is_distribution_list("TEAM"));
  EXPECT_FALSE(is_distribution_list("BOSS"));
  EXPECT_FALSE(is_distribution_list("SMITH"));
  std::filesystem::remove(mail("PUBLIC/NETDIR.TAB"));
  EXPECT_FALSE(is_distribution_list("STAFF"));
}

// The batch ordering must give exactly what merging the records one at a
// time gives: order, duplicates and which of them is kept.
TEST_F(RecipientExpansionTest, LargeListsMatchTheRecordByRecordMerge) {
  std::mt19937 random(1986);
  const char* users[] = {"SMITH", "smith", "SMITHSONA", "smithsonb", "ADAMS", "Clark",
                         "baker", "ZED",   "\x82T",     "ET",        "A",     "AA"};
  const char* hosts[] = {"HQ", "hq", "MAIN", "NOB"};
  const char* tails[] = {"", " . EAST", " . east", " . WEST"};
  std::string file;
  std::vector<std::string> addresses;
  for (int i = 0; i < 3000; ++i) {
    std::string address =
        std::string(users[random() % 12]) + " @ " + hosts[random() % 4] + tails[random() % 4];
    if (random() % 5 == 0) address += " (member " + std::to_string(i) + ")";
    addresses.push_back(address);
    file += address + (i % 7 == 0 ? ",\r\n" : ", ");
  }
  list_file("STAFF.LST", file);

  AddressRecord* reference = nullptr;
  for (const std::string& address : addresses) {
    AddressRecord* record = new_address_record();
    const char* cursor = address.c_str();
    ASSERT_EQ(0, scan_address(cursor, record)) << address;
    complete_address(record);
    reference = merge_address_lists(reference, record);
  }
  Texts expected = texts_of(reference);
  free_address_list(reference);
  ASSERT_LT(expected.size(), addresses.size());  // there were duplicates

  EXPECT_EQ(expected, parse("STAFF"));

  // The same records given in a field, without lookups.
  std::string field;
  for (const std::string& address : addresses) field += address + ", ";
  AddressRecord* list = parse_address_list(field.c_str(), false, false);
  EXPECT_EQ(expected, texts_of(list));
  free_address_list(list);
}

TEST(BlankLineBreaks, EveryBreakBecomesABlank) {
  char text[] =
      "a\rb\nc\fd\te\x1A"
      "f\vg";
  blank_line_breaks(text);
  EXPECT_STREQ("a b c d e f\vg", text);
}

}  // namespace
}  // namespace vorlick::testing
