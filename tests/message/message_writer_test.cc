// message_writer_test.cc: the bytes of a written header, the folding of
// address lists, and reading a written header back.
#include "message/message_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/faults.h"
#include "util/pool.h"
#include "message/field_table.h"
#include "message/message_reader.h"

#include "message_test_support.h"

namespace vorlick::testing {
namespace {

class WriterTest : public MessageTest {
 protected:
  void TearDown() override {
    free_field_list(head_);
    MessageTest::TearDown();
  }

  // Writes the header of head_ into a new file and returns its bytes.
  std::string write(int expected_result = 1) {
    dos::Handle handle = dos::kNoHandle;
    EXPECT_EQ(dos::create_file(dos_path("OUT.TXT").c_str(), 0, &handle), dos::kOk);
    Stream* stream = stream_attach(handle, true);
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(write_message_header(head_, stream), expected_result);
    const int closed = stream_close(stream);
    if (expected_result == 1) {
      EXPECT_EQ(closed, 0);
    }
    return read_file(host_path("OUT.TXT"));
  }

  HeaderField* field(const char* name, const char* value) {
    HeaderField* f = add_field(head_, name, false);
    EXPECT_NE(f, nullptr);
    if (value != nullptr) {
      EXPECT_EQ(set_field_value(f, value), 1);
    }
    return f;
  }

  // An address list of users of the given text lengths, each at host H.
  static AddressRecord* addresses(const std::vector<int>& lengths) {
    AddressRecord* head = nullptr;
    AddressRecord** tail = &head;
    char letter = 'A';
    for (int length : lengths) {
      AddressRecord* r = new_address_record();
      r->user = pool_copy_text(std::string(length - 4, letter++).c_str());
      r->host = pool_copy_text("H");
      *tail = r;
      tail = &r->next;
    }
    return head;
  }
  static std::string text(int length, int index) {
    return std::string(length - 4, static_cast<char>('A' + index)) + " @ H";
  }

  HeaderField* head_ = nullptr;
};

TEST_F(WriterTest, EmptyListIsTheMarkLineAndTheEmptyLine) {
  EXPECT_EQ(write(), std::string("\x03\n\n"));
}

TEST_F(WriterTest, CodesNamesAndValues) {
  field(kFieldSubject, "Hello  there \t");
  field(kFieldNewCompleteBy, "1-Jan-92");
  field(kFieldSender, "ADMIN @ HQ");
  field(kFieldDate, nullptr);  // no value, no list: left out
  field(kFieldRe, "");         // empty value: left out
  field(kFieldKeywords, "k");
  // A code left zero-filled by hand counts as 0000.
  std::memset(field("Hand", "h")->attribute_code, 0, kAttributeCodeLength);
  EXPECT_EQ(write(), std::string("\x03\n"
                                 "Subject: Hello  there \t\n"
                                 "0100New-complete-by: 1-Jan-92\n"
                                 "2300Sender: ADMIN @ HQ\n"
                                 "0010Keywords: k\n"
                                 "Hand: h\n"
                                 "\n"));
}

TEST_F(WriterTest, AnAddressListStandsInForAnEmptyValue) {
  HeaderField* to = field(kFieldTo, "");
  set_field_addresses(to, addresses({10, 6}));
  HeaderField* cc = field(kFieldCc, "given value");
  set_field_addresses(cc, addresses({8}));  // a value wins over the list
  EXPECT_EQ(write(), "\x03\nTo: " + text(10, 0) + ", " + text(6, 1) + "\ncc: given value\n\n");
}

TEST_F(WriterTest, FoldsBeforeTheAddressThatPassesColumn260) {
  // Running length: "To" + 2 = 4; each address adds 50 and each ", " 2.
  // The fifth address would reach 262 and starts a continuation line, which
  // counts from 1 (without the address after the break); the tenth would
  // reach 261 and breaks again.
  set_field_addresses(field(kFieldTo, nullptr), addresses(std::vector<int>(10, 50)));
  std::string expected = "\x03\nTo: ";
  for (int i = 0; i < 10; ++i) {
    if (i == 4 || i == 9) expected += "\n ";
    expected += text(50, i);
    if (i < 9) expected += ", ";
  }
  expected += "\n\n";
  EXPECT_EQ(write(), expected);
}

TEST_F(WriterTest, TheWrittenCodeCountsTowardsTheFold) {
  // Four addresses of 62: 4 + 4 * 62 + 6 = 258 fits after "To", but after
  // "2420Send-to" (13) the fourth reaches 267.
  set_field_addresses(field(kFieldTo, nullptr), addresses({62, 62, 62, 62}));
  set_field_addresses(field(kFieldSendTo, nullptr), addresses({62, 62, 62, 62}));
  std::string plain = text(62, 0) + ", " + text(62, 1) + ", " + text(62, 2) + ", ";
  EXPECT_EQ(write(), "\x03\nTo: " + plain + text(62, 3) + "\n2420Send-to: " + plain + "\n " +
                         text(62, 3) + "\n\n");
}

TEST_F(WriterTest, ReadsBackToTheSameFields) {
  field(kFieldMcbOptions, "X");
  field(kFieldSubject, "a  b\tc ");
  field("Odd-name", "v");
  set_field_addresses(field(kFieldTo, nullptr), addresses(std::vector<int>(6, 50)));
  field(kFieldSubmissionReport, "yes");
  std::string bytes = write();

  Stream* stream = open_bytes(bytes + "BODY");
  ASSERT_NE(stream, nullptr);
  HeaderField* back = nullptr;
  ASSERT_EQ(read_message_header(stream, back), kHeaderRead);
  EXPECT_EQ(stream_getc(stream), 'B');
  EXPECT_EQ(stream_close(stream), 0);
  // A fold comes back as ", " and the continuation's blank: two spaces.
  std::string to;
  for (int i = 0; i < 6; ++i) to += (i == 0 ? "" : i == 4 ? ",  " : ", ") + text(50, i);
  EXPECT_EQ(view_fields(back), (std::vector<FieldView>{
                                   {"MCB-options", "2000", "X"},
                                   {"Subject", "0000", "a  b\tc "},
                                   {"Odd-name", "0000", "v"},
                                   {"To", "0000", to},
                                   {"Submission-report", "2000", "yes"},
                               }));
  free_field_list(back);
}

TEST_F(WriterTest, AFailedWriteIsReported) {
  field(kFieldSubject, std::string(2000, 's').c_str());
  Stream* stream = stream_attach(dos::kNoHandle, true);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(write_message_header(head_, stream), 0);
  stream_abandon(stream);
}

TEST_F(WriterTest, AHeaderLeftInTheBufferGoesOutWithTheBodyInOneWrite) {
  field(kFieldFrom, "SMITH");
  field(kFieldSubject, "Lunch");
  const std::string header = write();
  dos::Handle handle = dos::kNoHandle;
  ASSERT_EQ(dos::create_file(dos_path("ONE.TXT").c_str(), 0, &handle), dos::kOk);
  Stream* stream = stream_attach(handle, true, 0);
  ASSERT_NE(stream, nullptr);
  const uint64_t writes = dos::calls_made(dos::FaultKind::kWrite);
  EXPECT_EQ(write_message_header(head_, stream, false), 1);
  EXPECT_EQ(stream_puts(stream, "Body\n"), 5u);
  EXPECT_EQ(stream_close(stream), 0);
  EXPECT_EQ(dos::calls_made(dos::FaultKind::kWrite) - writes, 1u);
  EXPECT_EQ(read_file(host_path("ONE.TXT")), header + "Body\n");
}

TEST_F(WriterTest, AHeaderLeftInTheBufferReportsItsFailureLater) {
  field(kFieldFrom, "SMITH");
  Stream* stream = stream_attach(dos::kNoHandle, true);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(write_message_header(head_, stream, false), 1);  // nothing went out yet
  EXPECT_EQ(stream_flush(stream), -1);
  EXPECT_TRUE(stream_error(stream));
  stream_abandon(stream);

  // A header larger than the buffer goes out in part at once: that part's
  // failure is the writer's.
  field(kFieldSubject, std::string(2 * kStreamBuffer, 's').c_str());
  stream = stream_attach(dos::kNoHandle, true);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(write_message_header(head_, stream, false), 0);
  stream_abandon(stream);
}

}  // namespace
}  // namespace vorlick::testing
