// control_record_test.cc: the queue control record, byte for byte, on the
// simulated clock of a test station.
#include "seal/control_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "address/address_record.h"

#include "toolkit/process_state.h"
#include "toolkit/toolkit.h"

namespace vorlick {
namespace {

class ControlRecordTest : public testing::ProcessTest {
 protected:
  // Call this before filling or stamping a record: the queue time comes from the clock of the
  // installed station.
  void at(const std::string& clock) { install(testing::standard_station(dir_.path(), clock)); }
};

// The width is passed on to the string, so zero bytes are kept and the padding of a field is
// compared too.
std::string field(const QueueControlRecord& record, size_t offset, size_t width) {
  return std::string(reinterpret_cast<const char*>(record.bytes + offset), width);
}

// An address record over texts it keeps itself; a null text stays absent.
class Party {
 public:
  Party(const char* user, const char* application, const char* host, const char* workgroup) {
    record_.user = keep(0, user);
    record_.application = keep(1, application);
    record_.host = keep(2, host);
    record_.workgroup = keep(3, workgroup);
  }
  // record_ points into texts_, so a copied Party would hold pointers to the texts of the other
  // object.
  Party(const Party&) = delete;
  Party& operator=(const Party&) = delete;
  const AddressRecord& record() const { return record_; }

 private:
  // A null text gives a null pointer, but "" gives a pointer to an empty text, so a test can tell
  // an absent part from an empty one.
  char* keep(int slot, const char* text) {
    if (text == nullptr) return nullptr;
    texts_[slot] = text;
    return texts_[slot].data();
  }
  std::string texts_[4];
  AddressRecord record_;
};

// Fills up with zero bytes: a width of 9 leaves room for 8 characters and a closing zero.
std::string padded(const std::string& text, size_t width) {
  std::string result = text;
  result.resize(width, '\0');
  return result;
}

TEST_F(ControlRecordTest, RemoteCopyWithoutAttachmentIsByteExact) {
  at("1986-12-27 21:27:05");
  QueueControlRecord record;
  // Filled with a value other than zero first, so that a byte fill_control_record fails to write
  // shows up in the comparison.
  memset(record.bytes, 0xEE, sizeof record.bytes);
  Party sender("JONES", nullptr, "MAIN", nullptr);
  Party recipient("SMITH", nullptr, "HQ", "EAST");
  fill_control_record(&record, sender.record(), recipient.record(),
                      {.attachment_name = "", .mcb_flags = 0x50, .message_id = "A1B2C3D4E5F60718"});
  uint8_t expected[128] = {};
  memcpy(expected + 0, "JONES", 5);
  memcpy(expected + 9, "MAIN", 4);
  memcpy(expected + 18, "HQ", 2);
  memcpy(expected + 27, "SMITH", 5);
  // The day number goes low byte first: 3283 is 0CD3h, hence D3 0C. The time 21:27:05 follows in
  // BCD, one byte each for hour, minute and second.
  expected[50] = 0xD3;
  expected[51] = 0x0C;
  expected[52] = 0x21;
  expected[53] = 0x27;
  expected[54] = 0x05;
  expected[57] = 0xD0;
  // The flags 50h with 80h added. The test below that has neither a recipient workgroup nor a
  // message identifier expects plain 50h.
  expected[58] = 1;
  // 1 for this copy without an attachment; the next test, which has one, expects 0.
  expected[61] = 0x38;
  expected[62] = 0x40;
  memcpy(expected + 64, "A1B2C3D4E5F60718", 16);
  memcpy(expected + 90, "EAST", 4);
  expected[120] = 1;
  EXPECT_EQ(0, memcmp(expected, record.bytes, 128));
}

// Every text here is longer than its field and must lose its tail without touching the next field
// or the closing zero.
TEST_F(ControlRecordTest, TextsAreCutToTheirFields) {
  at("1991-06-05 10:00:00");
  QueueControlRecord record;
  Party sender("SENDERNAMEX", "APPLICATIONS", "HOSTNAMEXX", "WORKGROUPX");
  Party recipient("RECIPIENTXY", "RAPPLICATION", "RHOSTNAMEX", "RWORKGROUP");
  fill_control_record(&record, sender.record(), recipient.record(),
                      {.attachment_name = "ABCDEFGH.TXTXYZ",
                       .mcb_flags = 0,
                       .sixth_option = true,
                       .message_id = "0123456789ABCDEF99"});
  EXPECT_EQ(padded("SENDERNA", 9), field(record, 0, 9));
  EXPECT_EQ(padded("HOSTNAME", 9), field(record, 9, 9));
  EXPECT_EQ(padded("RHOSTNAM", 9), field(record, 18, 9));
  EXPECT_EQ(padded("RECIPIEN", 9), field(record, 27, 9));
  // This field is 14 bytes wide, so 13 of the 15 characters remain.
  EXPECT_EQ(padded("ABCDEFGH.TXTX", 14), field(record, 36, 14));
  EXPECT_EQ(0, record.bytes[58]);
  EXPECT_EQ(1, record.bytes[63]);
  EXPECT_EQ(padded("0123456789ABCDEF", 17), field(record, 64, 17));
  EXPECT_EQ(padded("APPLICAT", 9), field(record, 81, 9));
  EXPECT_EQ(padded("RWORKGRO", 9), field(record, 90, 9));
  EXPECT_EQ(padded("RAPPLICA", 9), field(record, 99, 9));
  EXPECT_EQ(padded("WORKGROU", 9), field(record, 110, 9));
  EXPECT_EQ(0x80, record.bytes[57]);
  // The reserved bytes stay zero.
  for (size_t offset : {55u, 56u, 59u, 60u, 108u, 109u, 119u, 121u, 127u})
    EXPECT_EQ(0, record.bytes[offset]) << offset;
}

// The sender's application is empty and takes FORMS at offset 81; the recipient's own NOTES at
// offset 99 must not be overwritten.
TEST_F(ControlRecordTest, ApplicationNameFillsOnlyEmptyApplications) {
  at("1991-06-05 10:00:00");
  QueueControlRecord record;
  Party sender("JONES", "", "MAIN", nullptr);
  Party recipient("SMITH", "NOTES", "HQ", nullptr);
  fill_control_record(&record, sender.record(), recipient.record(),
                      {.mcb_flags = 0x50, .message_id = "", .application_name = "FORMS"});
  EXPECT_EQ(padded("FORMS", 9), field(record, 81, 9));
  EXPECT_EQ(padded("NOTES", 9), field(record, 99, 9));
  EXPECT_EQ(padded("", 9), field(record, 90, 9));
  EXPECT_EQ(0x50, record.bytes[57]);
  EXPECT_EQ(padded("", 17), field(record, 64, 17));
}

// The station's clock starts no earlier than 1980; the first day of the
// count itself is checked with the day numbers below.
TEST_F(ControlRecordTest, QueueTimeAtMidnight) {
  at("1980-01-01 00:00:00");
  // Starts as FFh so that the zeros expected for midnight must really be written.
  uint8_t stamp[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  stamp_queue_time(stamp);
  // Day 731 is 02DBh, stored low byte first.
  const uint8_t expected[5] = {0xDB, 0x02, 0x00, 0x00, 0x00};
  EXPECT_EQ(0, memcmp(expected, stamp, 5));
}

// These functions work on their arguments alone, so no station is installed.
TEST(ControlRecordDates, DayNumbersAndBcd) {
  struct Case {
    int year, month, day;
    uint16_t number;
  };
  // The count begins with 1, not 0. Two years of 365 days put the first day of 1980 at 731, and
  // the step from 8095 to 8096 shows that 2000 has a leap day.
  for (const Case& c : {Case{1978, 1, 1, 1}, Case{1980, 1, 1, 731}, Case{1986, 12, 27, 3283},
                        Case{2000, 2, 29, 8095}, Case{2000, 3, 1, 8096}, Case{1978, 12, 31, 365}}) {
    EXPECT_EQ(c.number, queue_day_number(c.year, c.month, c.day)) << c.year << "-" << c.month;
    int y = 0, m = 0, d = 0;
    // The way back must give the same date, so both directions are held to one table.
    queue_date_of(c.number, &y, &m, &d);
    EXPECT_EQ(c.year, y);
    EXPECT_EQ(c.month, m);
    EXPECT_EQ(c.day, d);
  }
  // Each decimal digit takes four bits: 23 becomes 23h, which is 35. Two digits fill the byte, so
  // 99 is the largest value that fits.
  EXPECT_EQ(0x23, to_bcd(23));
  EXPECT_EQ(0x09, to_bcd(9));
  EXPECT_EQ(0x00, to_bcd(0));
  EXPECT_EQ(0x99, to_bcd(99));
}

}  // namespace
}  // namespace vorlick
