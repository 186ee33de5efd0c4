// header_field_list_test.cc: lookups, additions, values, removal and release
// of header field lists, and the field table with its attribute codes.
#include "message/header_field_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "util/pool.h"
#include "message/field_table.h"

#include "message_test_support.h"

namespace vorlick::testing {
namespace {

class FieldListTest : public MessageTest {
 protected:
  // The list goes first because the base class then checks that all pool blocks are back. Tests
  // that have already freed the list leave head_ null, which free_field_list() must accept.
  void TearDown() override {
    free_field_list(head_);
    MessageTest::TearDown();
  }
  // A null value leaves the field without one, whereas "" is stored as a value. For a name already
  // in the list this returns the existing field and overwrites its value. The check is an EXPECT
  // because an ASSERT cannot be used in a function that returns a value.
  HeaderField* add(const char* name, const char* value, bool at_front = false) {
    HeaderField* field = add_field(head_, name, at_front);
    EXPECT_NE(field, nullptr);
    if (value != nullptr) {
      EXPECT_EQ(set_field_value(field, value), 1);
    }
    return field;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (HeaderField* f = head_; f != nullptr; f = f->next) out.push_back(f->name);
    return out;
  }

  HeaderField* head_ = nullptr;
};

// Digits in front of the name asked for are skipped, whatever they are: 242 and 99 both lead to
// the same field. The rest must match in full, so one letter more or one less finds nothing.
TEST_F(FieldListTest, LookupIgnoresCaseAndLeadingDigits) {
  HeaderField* send_to = add(kFieldSendTo, "X");
  add("Subject", "S");
  EXPECT_EQ(find_field(head_, "242send-TO"), send_to);
  EXPECT_EQ(find_field(head_, "Send-to"), send_to);
  EXPECT_EQ(find_field(head_, "99SEND-TO"), send_to);
  EXPECT_EQ(find_field(head_, "Send-tox"), nullptr);
  EXPECT_EQ(find_field(head_, "Send-t"), nullptr);
  EXPECT_EQ(find_field(static_cast<HeaderField*>(nullptr), "Send-to"), nullptr);
  // A failed lookup can go straight into field_is_blank(), which treats a missing field as blank.
  EXPECT_TRUE(field_is_blank(find_field(head_, "From")));
}

TEST_F(FieldListTest, LookupFindsTheFirstOfRepeatedNames) {
  // A file may repeat a field; only the first is ever found.
  HeaderField* first = add("To", "A");
  // add_field() never makes a second field of the same name, so the repeat is built by hand. Both
  // the field and its name come from the pool, because once linked behind the first it is released
  // with the list in TearDown.
  HeaderField* second = static_cast<HeaderField*>(pool_alloc_zeroed(sizeof(HeaderField), 1));
  new (second) HeaderField{};
  second->name = pool_copy_text("TO");
  first->next = second;
  EXPECT_EQ(find_field(head_, "to"), first);
  EXPECT_EQ(add_field(head_, "To", false), first);
}

// Both the code 2300 and the wish for the front are ignored when the name is already there. The
// field keeps code 0000, its value and its place behind "From".
TEST_F(FieldListTest, AddingAnExistingFieldLeavesItAlone) {
  add("From", "F");
  HeaderField* sender = add("Sender", "S");  // created without digits: code 0000
  HeaderField* found = add_field(head_, kFieldSender, true);
  EXPECT_EQ(found, sender);
  EXPECT_EQ(std::string(found->attribute_code, 4), "0000");
  EXPECT_STREQ(found->value, "S");
  EXPECT_EQ(names(), (std::vector<std::string>{"From", "Sender"}));
}

TEST_F(FieldListTest, AddingCreatesAtFrontOrEndWithTheNamesCode) {
  // In an empty list the end is also the front, so the new field becomes the head.
  HeaderField* date = add_field(head_, kFieldDate, false);
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(head_, date);
  EXPECT_EQ(date->next, nullptr);
  EXPECT_EQ(std::string(date->attribute_code, 4), "0000");
  EXPECT_EQ(date->value, nullptr);

  // "230Sender" is split up: the name is stored without its digits, and the code is 2300, the
  // missing fourth place filled with 0. The length 4 is given when the code is read, so no
  // terminator is relied on.
  HeaderField* sender = add_field(head_, kFieldSender, true);
  ASSERT_NE(sender, nullptr);
  EXPECT_EQ(head_, sender);
  EXPECT_STREQ(sender->name, "Sender");
  EXPECT_EQ(std::string(sender->attribute_code, 4), "2300");

  // Leading zeros count as digits of the code: "001Keywords" gives 0010, not 1000.
  HeaderField* keywords = add_field(head_, kFieldKeywords, false);
  ASSERT_NE(keywords, nullptr);
  EXPECT_EQ(std::string(keywords->attribute_code, 4), "0010");
  EXPECT_EQ(names(), (std::vector<std::string>{"Sender", "Date", "Keywords"}));
}

TEST_F(FieldListTest, SettingValues) {
  EXPECT_EQ(set_field_value(nullptr, "x"), 0);
  // A null value is no error, yet the result is 0: 1 is returned only when a text has been stored.
  EXPECT_EQ(set_field_value(add_field(head_, "Missing", false), nullptr), 0);

  HeaderField* to = add("To", "ADAMS");
  // Set directly on the field, which already holds a value, to produce a state with both. The next
  // call can then show that storing a value drops the list. The user text comes from the pool
  // because it is released along with the record.
  to->address_list = new_address_record();
  ASSERT_NE(to->address_list, nullptr);
  to->address_list->user = pool_copy_text("ADAMS");

  // The value and the address list are alternatives: a new value drops it.
  EXPECT_EQ(set_field_value(to, "CLARK"), 1);
  EXPECT_STREQ(to->value, "CLARK");
  EXPECT_EQ(to->address_list, nullptr);

  // A field may be given its own value again.
  EXPECT_EQ(set_field_value(to, to->value), 1);
  EXPECT_STREQ(to->value, "CLARK");

  to->address_list = new_address_record();
  // Clearing drops the value "CLARK" as well as the address list, and still returns 0.
  EXPECT_EQ(set_field_value(to, nullptr), 0);
  EXPECT_EQ(to->value, nullptr);
  EXPECT_EQ(to->address_list, nullptr);
}

TEST_F(FieldListTest, BlankFields) {
  EXPECT_TRUE(field_is_blank(nullptr));
  HeaderField* empty = add("Subject", "");
  EXPECT_TRUE(field_is_blank(empty));
  HeaderField* listed = add("To", nullptr);
  // The field takes the record over; it is released with the list and not by the test.
  set_field_addresses(listed, new_address_record());
  EXPECT_TRUE(field_is_blank(listed));  // an address list is not a value
  EXPECT_FALSE(field_is_blank(add("From", "F")));
}

// A field is removed by its address, not its name. The second argument is a reference to a
// pointer, and what it holds afterwards depends on whether that pointer is a plain variable or a
// link of the list itself.
TEST_F(FieldListTest, RemovingByIdentity) {
  HeaderField* a = add("A", "1");
  HeaderField* b = add("B", "2");
  add("C", "3");

  HeaderField* other_head = nullptr;
  // Has the same name as the second field but belongs to another list, so a search by name would
  // remove the wrong one. Result 0 leaves both the pointer and the list untouched.
  HeaderField* stranger = add_field(other_head, "B", false);
  HeaderField* place = stranger;
  EXPECT_EQ(remove_field(head_, place), 0);
  EXPECT_EQ(place, stranger);
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));
  free_field_list(other_head);
  EXPECT_EQ(other_head, nullptr);

  // A copy of the pointer outside the list: it ends up null, not at "C", so it cannot be used to
  // walk on.
  place = b;
  EXPECT_EQ(remove_field(head_, place), 1);
  EXPECT_EQ(place, nullptr);
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "C"}));

  // The place may be the predecessor's link: it then holds the next field.
  EXPECT_EQ(remove_field(head_, a->next), 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"A"}));
  add("D", "4");
  // Or the head itself: the rest of the list stays.
  EXPECT_EQ(remove_field(head_, head_), 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"D"}));

  HeaderField* none = nullptr;
  EXPECT_EQ(remove_field(head_, none), 0);
}

// Covers each kind of block a list can own here: fields, a value, two chained address records and
// their texts.
TEST_F(FieldListTest, ReleasingTheWholeList) {
  add("A", "1");
  HeaderField* to = add("To", nullptr);
  AddressRecord* r = new_address_record();
  r->user = pool_copy_text("ADAMS");
  r->comment = pool_copy_text("Jo");
  r->next = new_address_record();
  set_field_addresses(to, r);
  free_field_list(head_);
  EXPECT_EQ(head_, nullptr);
  // TearDown checks that every block came back.
}

TEST_F(FieldListTest, MemoryExhaustionLeavesTheListAsItWas) {
  // Must come before the reset, since blocks of the old pool cannot be given back to the new one.
  free_field_list(head_);
  pool_reset(32 * 1024);
  add("Subject", "kept");
  // Takes 16-byte blocks from the small pool until none is left. The vector itself lives on the
  // ordinary heap and so does not disturb the count.
  std::vector<void*> hoard;
  while (void* block = pool_alloc(16)) hoard.push_back(block);

  EXPECT_EQ(add_field(head_, "To", false), nullptr);
  EXPECT_EQ(names(), (std::vector<std::string>{"Subject"}));
  // A failed set returns 0 and leaves the field in the list without a value: the old text "kept"
  // is gone, and the caller cannot fall back on it.
  EXPECT_EQ(set_field_value(head_, "a longer replacement"), 0);
  EXPECT_EQ(head_->value, nullptr);
  EXPECT_NE(find_field(head_, "subject"), nullptr);

  // Once the hoard and the list are returned nothing may remain in use, so a block left over from
  // the failed add or set would show here.
  for (void* block : hoard) pool_release(block);
  free_field_list(head_);
  EXPECT_EQ(pool_units_in_use(), 0u);
}

// Compares the text at each index, digits and letter case included. Names are not unique once
// digits are set aside or even as written: "Form" stands at 11 and 49, "Action" at 17 and 57, so
// an index cannot be replaced by a search for the name.
TEST(FieldTable, HoldsTheSixtyFourNamesInOrder) {
  const std::vector<std::string> expected = {"20MCB",
                                             "22MCB-size",
                                             "22MCB-type",
                                             "20MCB-options",
                                             "200Application-name",
                                             "cc",
                                             "Ret-message",
                                             "21Date-delivered",
                                             "21Date-received",
                                             "Net-acknowledgement",
                                             "Re-sent-by",
                                             "Form",
                                             "Date",
                                             "From",
                                             "To",
                                             "Copies-to",
                                             "Subject",
                                             "Action",
                                             "Possibility",
                                             "Message-id",
                                             "Conversation-id",
                                             "In-reply-to",
                                             "Attachment-name",
                                             "020Attachment-type",
                                             "Attachment",
                                             "Attachment-claimed-as",
                                             "Net-attachment",
                                             "22Error-report",
                                             "Via-host",
                                             "Attachment-discarded-on",
                                             "Attachment-path",
                                             "Form-type",
                                             "220Message-type",
                                             "200Message-discard",
                                             "200Attachment-import",
                                             "242Send-to",
                                             "230Sender",
                                             "Allow",
                                             "Prohibit",
                                             "210Alert-date",
                                             "Complete-by",
                                             "010New-complete-by",
                                             "Respond-by",
                                             "210O-ZTK-I-will-complete-by",
                                             "210O-ZTK-I-will-respond-by",
                                             "210O-ZTK-report-by",
                                             "210O-ZTK-I-will-report-by",
                                             "200O-ZTK-move",
                                             "001Keywords",
                                             "Form",
                                             "Re",
                                             "Domain",
                                             "Tags",
                                             "Commit-date",
                                             "Specifics",
                                             "End",
                                             "Time-record-id",
                                             "Action",
                                             "Alert-id",
                                             "Message-sequence",
                                             "O-KD-pvt-dir",
                                             "O-KD-prn",
                                             "O-KD-pg",
                                             "200Submission-report"};
  // Stops the test on a different size, because the loop would otherwise read past the end of the
  // expected names.
  ASSERT_EQ(kFieldTableSize, 64);
  for (int i = 0; i < kFieldTableSize; ++i) EXPECT_EQ(kFieldTable[i], expected[i]) << i;
}

// Each of the first four characters gives one place of the code: a digit is copied, and anything
// else, or the end of the name, gives 0. So "2a3b" yields 2030, though its proper name starts at
// the "a". A fifth digit is left out of the code but also skipped in the name, as "12345X" shows
// with 1234 and "X".
TEST(FieldTable, AttributeCodeRule) {
  struct Case {
    const char* name;
    const char* code;
    const char* proper;
  } cases[] = {
      {"230Sender", "2300", "Sender"},
      {"20MCB-options", "2000", "MCB-options"},
      {"001Keywords", "0010", "Keywords"},
      {"To", "0000", "To"},
      {"010New-complete-by", "0100", "New-complete-by"},
      {"242Send-to", "2420", "Send-to"},
      {"12345X", "1234", "X"},
      {"1", "1000", ""},
      {"", "0000", ""},
      {"2a3b", "2030", "a3b"},
  };
  for (const Case& c : cases) {
    // Exactly four characters with no room for a terminator, so the length has to be given when it
    // is turned into a string.
    char code[4];
    field_attribute_code(c.name, code);
    EXPECT_EQ(std::string(code, 4), c.code) << c.name;
    EXPECT_STREQ(field_name_proper(c.name), c.proper) << c.name;
  }
}

}  // namespace
}  // namespace vorlick::testing
