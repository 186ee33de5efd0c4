// publish_group_test.cc: the copies of a recipient field published
// together: a copy that fails at its publication is told in its turn and
// leaves nothing, parcel included, and the data of all the copies is flushed
// before any name goes in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/faults.h"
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

}  // namespace
}  // namespace vorlick::testing
