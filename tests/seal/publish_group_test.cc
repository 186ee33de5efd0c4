// publish_group_test.cc: the copies of a recipient field published
// together: a copy that fails at its publication is told in its turn and
// leaves nothing, parcel included, and the data of all the copies is flushed
// before any name goes in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/faults.h"
#include "seal/delivery.h"
#include "seal/delivery_fixture.h"

namespace vorlick::testing {
namespace {

using Statuses = std::vector<std::pair<std::string, uint16_t>>;

class PublishGroupTest : public DeliveryTest {
 protected:
  void SetUp() override {
    DeliveryTest::SetUp();
    dos::reset_faults();
  }
  void TearDown() override {
    dos::reset_faults();
    DeliveryTest::TearDown();
  }
};

TEST_F(PublishGroupTest, ACopyThatFailsAtItsPublicationIsToldInItsTurn) {
  // JONES's copy waits with its parcel; SMITH has no IPARCEL, and says so.
  // The line of JONES's failed publication comes first, as JONES did.
  make_dirs(dir_ / "c/APP");
  write_file(dir_ / "c/APP/REPORT.DOC", "attached");
  make_dirs(mail("USERS/JONES/IPARCEL"));
  dos::fail_call(dos::FaultKind::kRename, 2, dos::kWriteFault);  // the parcel's is the first
  Outcome outcome = deliver(message_text(
      {"From: JONES @ MAIN", "To: SMITH, JONES", "Attachment-name: C:\\APP\\REPORT.DOC"}, "x"));
  EXPECT_EQ(0, outcome.result);
  EXPECT_EQ("    Could not create message file\r\n    Could not create attachment file\r\n",
            outcome.out);
  EXPECT_EQ((Statuses{{"JONES @ NOB", 130}, {"SMITH @ NOB", 52}}), outcome.statuses);
  EXPECT_TRUE(files_in(mail("USERS/JONES")).empty());
  EXPECT_TRUE(files_in(mail("USERS/JONES/IPARCEL")).empty());
  EXPECT_TRUE(files_in(mail("USERS/SMITH")).empty());
}

TEST_F(PublishGroupTest, EveryCopysDataIsFlushedBeforeAnyNameGoesInPlace) {
  // The second flush is the second copy's data, not the first copy's
  // folder: only the second copy fails, and nothing of it is left.
  dos::fail_call(dos::FaultKind::kCommit, 2, dos::kWriteFault);
  Outcome outcome =
      deliver(message_text({"From: JONES @ MAIN", "To: SMITH, JONES, ZED @ HQ"}, "x"));
  EXPECT_EQ(2, outcome.result);
  EXPECT_EQ("    Could not create message file\r\n", outcome.out);
  ASSERT_EQ(3u, outcome.statuses.size());
  EXPECT_EQ(0, outcome.statuses[0].second);
  EXPECT_EQ(130, outcome.statuses[1].second);
  EXPECT_EQ(0, outcome.statuses[2].second);
  size_t copies = files_in(mail("USERS/SMITH")).size() + files_in(mail("USERS/JONES")).size() +
                  files_in(mail("OUT")).size();
  EXPECT_EQ(2u, copies);
  // Three data flushes, then one per folder.
  EXPECT_EQ(dos::calls_made(dos::FaultKind::kCommit), 5u);
}

// The visible names of a host folder (pending files are hidden).
std::vector<std::string> visible_files(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : list_dir(folder)) {
    if (name[0] != '.') names.push_back(name);
  }
  return names;
}

TEST_F(PublishGroupTest, ACarriedCopyThatFailsIsToldBeforeTheNextMessagesLines) {
  // With carrying, SMITH's copy of the first message is still pending when
  // its delivery returns. The second message's first line publishes it
  // first: its publication fails, and its line comes before the second
  // message's own; the failure counts for the first message's owner.
  make_dirs(dir_ / "c/APP");
  write_file(dir_ / "c/APP/REPORT.DOC", "attached");
  set_copy_carrying(true);
  set_carry_owner(3);
  Outcome first = deliver(message_text({"From: JONES @ MAIN", "To: SMITH"}, "one"));
  EXPECT_EQ(1, first.result);
  EXPECT_EQ("", first.out);
  EXPECT_TRUE(visible_files(mail("USERS/SMITH")).empty());
  dos::fail_call(dos::FaultKind::kRename, 1, dos::kWriteFault);
  set_carry_owner(4);
  // SMITH has no IPARCEL folder: the second message says so at once.
  Outcome second = deliver(message_text(
      {"From: JONES @ MAIN", "To: SMITH", "Attachment-name: C:\\APP\\REPORT.DOC"}, "two"));
  EXPECT_EQ(0, second.result);
  EXPECT_EQ("    Could not create message file\r\n    Could not create attachment file\r\n",
            second.out);
  EXPECT_EQ((Statuses{{"SMITH @ NOB", 52}}), second.statuses);
  EXPECT_EQ(1, take_carried_failures(3));
  EXPECT_EQ(0, take_carried_failures(4));
  set_copy_carrying(false);
  EXPECT_TRUE(list_dir(mail("USERS/SMITH")).empty());  // nothing pending is left either
}

TEST_F(PublishGroupTest, ACarriedCopyLeavesItsMessagesStatusesAlone) {
  // A message's status chain is given back when its sealing ends, before
  // its carried copies are published: a failure then is counted for the
  // owner and written into no status entry.
  set_copy_carrying(true);
  set_carry_owner(5);
  Outcome outcome = deliver(message_text({"From: JONES @ MAIN", "To: SMITH, JONES"}, "x"));
  EXPECT_EQ(2, outcome.result);
  dos::fail_call(dos::FaultKind::kRename, 2, dos::kWriteFault);  // the second copy's
  ::testing::internal::CaptureStdout();
  publish_carried_copies();
  EXPECT_EQ("    Could not create message file\r\n", ::testing::internal::GetCapturedStdout());
  ASSERT_NE(status_.next, nullptr);
  ASSERT_NE(status_.next->next, nullptr);
  EXPECT_EQ(0, status_.next->reason);
  EXPECT_EQ(0, status_.next->next->reason);
  EXPECT_EQ(1, take_carried_failures(5));
  set_copy_carrying(false);
  // One copy in place, nothing of the other left.
  EXPECT_EQ(1u, list_dir(mail("USERS/SMITH")).size() + list_dir(mail("USERS/JONES")).size());
  EXPECT_EQ(1u,
            visible_files(mail("USERS/SMITH")).size() + visible_files(mail("USERS/JONES")).size());
}

}  // namespace
}  // namespace vorlick::testing
