// delivery_fixture.h: delivering a message on a real mail tree, as sealing
// would: the message file is read with the program's reader, the recipient
// field expanded with lookups, and deliver_recipients called in this
// process; the copies, parcels and printed texts are read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "util/stream.h"
#include "message/header_field_list.h"
#include "message/message_reader.h"
#include "recipients/recipient_expansion.h"
#include "recipients/recipient_fixture.h"
#include "seal/delivery.h"
#include "seal/output_file.h"

namespace vorlick::testing {

struct Outcome {
  int result = 0;
  uint16_t message_reason = 0;
  std::vector<std::pair<std::string, uint16_t>> statuses;  // address text, reason
  std::string out;                                         // what was printed
};

class DeliveryTest : public MailTreeTest {
 protected:
  void TearDown() override {
    release();
    MailTreeTest::TearDown();
  }

  void release_files() override { release(); }

  void release() {
    free_field_list(head_);
    if (stream_ != nullptr) (void)stream_close(stream_);  // (void): only read
    stream_ = nullptr;
    release_recipient_statuses(&status_);
    status_ = RecipientStatus{};
  }

  // Writes `message` as C:\POST\MSG and reads its header; the stream stays
  // at the first byte of the body.
  void read_message(const std::string& message) {
    release();
    make_dirs(dir_ / "c/POST");
    write_file(dir_ / "c/POST/MSG", message);
    stream_ = stream_open("C:\\POST\\MSG", dos::kAccessRead);
    ASSERT_NE(nullptr, stream_);
    ASSERT_EQ(kHeaderRead, read_message_header(stream_, head_));
  }

  // Delivers to `field` of the message read last, as sealing does.
  Outcome deliver_field(const char* field = "To", int32_t minimum = 10000) {
    HeaderField* recipients = find_field(head_, field);
    expand_field_addresses(recipients, true, false);
    Outcome outcome;
    ::testing::internal::CaptureStdout();
    outcome.result = deliver_recipients(recipients, &head_, stream_, 1, minimum, true, &status_);
    outcome.out = ::testing::internal::GetCapturedStdout();
    outcome.message_reason = status_.reason;
    for (const RecipientStatus* s = status_.next; s != nullptr; s = s->next) {
      outcome.statuses.emplace_back(s->address != nullptr ? s->address : "(none)", s->reason);
    }
    return outcome;
  }

  Outcome deliver(const std::string& message, const char* field = "To", int32_t minimum = 10000) {
    read_message(message);
    if (::testing::Test::HasFatalFailure()) return {};
    return deliver_field(field, minimum);
  }

  // The one file in a folder of the tree (fails the test unless there is
  // exactly one), as its bytes.
  std::string only_file(const std::string& host_dir) {
    std::vector<std::string> files = files_in(host_dir);
    EXPECT_EQ(1u, files.size()) << host_dir;
    if (files.size() != 1) return "";
    return read_file(host_dir + "/" + files[0]);
  }

  // A field's value in the header as delivery left it ("" when missing).
  std::string value_of(const char* name) const {
    const HeaderField* field = find_field(head_, name);
    return field != nullptr && field->value != nullptr ? field->value : "";
  }

  HeaderField* head_ = nullptr;
  Stream* stream_ = nullptr;
  RecipientStatus status_;
};

// A message with the given header lines (each without its line end) and
// body, in the PEV syntax.
inline std::string message_text(const std::vector<std::string>& lines, const std::string& body) {
  std::string text = "\x03\n";
  for (const std::string& line : lines) text += line + "\n";
  return text + "\n" + body;
}

}  // namespace vorlick::testing
