// report_file_test.cc: the ".ANS" reports that -Q writes beside the
// message files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_test_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

using Names = std::vector<std::string>;

const std::string kMid = std::string("Message-id: ") + kFirstMessageId;
const std::string kCid = std::string("Conversation-id: ") + kFirstConversationId;

using Report = ProcessTest;

TEST_F(Report, ASealedMessageIsAnsweredWithOutcomeZero) {
  MailTree tree;
  tree.post("MSG1", message({"From: SMITH", "To: JONES"}, "Hi.\n"));
  ASSERT_EQ(tree.run({"-Q", "-T"}).exit_code, 0);
  EXPECT_EQ(tree.files("PEV"), Names{"MSG1.ANS"});
  EXPECT_EQ(read_file(tree.pev("MSG1.ANS")),
            written_header({"2200Error-report: 0", "2300Sender: SMITH", "From: SMITH", "To: JONES",
                            kMid, kCid, "Date:  5-Jun-91 10:00:01"}) +
                "Hi.\n");
  EXPECT_EQ(tree.files("USERS/JONES").size(), 1u);
}

TEST_F(Report, WithoutTheSwitchThereIsNoReport) {
  MailTree tree;
  tree.post("MSG1", message({"From: SMITH", "To: JONES"}, "Hi.\n"));
  tree.post("MSG2", message({"From: SMITH", "To: JONES", "Message-id: x"}, "Hi.\n"));
  EXPECT_EQ(tree.run({}).exit_code, 255);
  EXPECT_EQ(tree.files("PEV"), Names{"MSG2.BAD"});
}

TEST_F(Report, ListsEveryRecipientWhenOneWasNotServed) {
  // SMITH's NOTES folder is missing and the options do not ask for the
  // folders to be checked, so his copy cannot be created (130); JONES's is.
  MailTree tree;
  tree.post("MSG1",
            message({"From: SMITH", "To: SMITH.NOTES, JONES", "MCB-options: NNYNP"}, "Hi.\n"));
  RunResult run = tree.run({"-Q", "-T"});
  // A copy that could not be written may be later: the message is kept
  // (with its journal) and the run counts it as failed.
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.out, "    Could not create message file\r\n");
  EXPECT_EQ(tree.files("PEV"), (Names{".MSG1.journal", "MSG1", "MSG1.ANS"}));
  EXPECT_EQ(tree.files("USERS/JONES").size(), 1u);
  EXPECT_EQ(read_file(tree.pev("MSG1.ANS")),
            written_header({"2200Error-report: 1", "2420Send-to: JONES @ NOB, SMITH . NOTES @ NOB",
                            "2000Submission-report: 0, 130", "2300Sender: SMITH", "From: SMITH",
                            "To: SMITH.NOTES, JONES", "MCB-options: NNYNP", kMid, kCid,
                            "Date:  5-Jun-91 10:00:01"}) +
                "Hi.\n");

  // Once the folder is there, a later run serves SMITH alone, deletes the
  // message and replaces the report.
  make_dirs(tree.mail("USERS/SMITH/NOTES"));
  RunResult later = tree.run({"-Q", "-T"});
  EXPECT_EQ(later.exit_code, 0) << later.out;
  EXPECT_EQ(tree.files("PEV"), Names{"MSG1.ANS"});
  EXPECT_EQ(tree.files("USERS/JONES").size(), 1u);
  EXPECT_EQ(tree.files("USERS/SMITH/NOTES").size(), 1u);
  EXPECT_EQ(read_file(tree.pev("MSG1.ANS")),
            written_header({"2200Error-report: 0", "2300Sender: SMITH", "From: SMITH",
                            "To: SMITH.NOTES, JONES", "MCB-options: NNYNP", kMid, kCid,
                            "Date:  5-Jun-91 10:00:01"}) +
                "Hi.\n");
}

TEST_F(Report, DropsTheSendToAndErrorReportOfAnEarlierReport) {
  MailTree tree;
  tree.post("MSG1", message({"From: SMITH", "Error-report: 1", "To: JONES", "Send-to: JONES",
                             "200Submission-report: 101"},
                            "Hi.\n"));
  ASSERT_EQ(tree.run({"-Q", "-T"}).exit_code, 0);
  EXPECT_EQ(read_file(tree.pev("MSG1.ANS")),
            written_header({"2200Error-report: 0", "2300Sender: SMITH", "From: SMITH", "To: JONES",
                            "2000Submission-report: 101", kMid, kCid, "Date:  5-Jun-91 10:00:01"}) +
                "Hi.\n");
}

TEST_F(Report, TheBodyEndsBeforeAByte26) {
  MailTree tree;
  tree.post("MSG1", message({"From: SMITH", "To: JONES"},
                            "Before.\n\x1a"
                            "After.\n"));
  ASSERT_EQ(tree.run({"-Q", "-T"}).exit_code, 0);
  const std::string report = read_file(tree.pev("MSG1.ANS"));
  EXPECT_EQ(report.substr(report.size() - 10), "\n\nBefore.\n");
  const std::string copy = tree.only("USERS/JONES");
  EXPECT_EQ(copy.substr(copy.size() - 10), "\n\nBefore.\n");
}

TEST_F(Report, ALaterRunReplacesTheReport) {
  MailTree tree;
  tree.post("MSG1", message({"From: SMITH", "To: JONES", "Message-id: x"}, "First.\n"));
  EXPECT_EQ(tree.run({"-Q"}).exit_code, 255);
  tree.post("MSG1", message({"From: SMITH", "To: JONES"}, "Second.\n"));
  EXPECT_EQ(tree.run({"-Q", "-T"}).exit_code, 0);
  const std::string report = read_file(tree.pev("MSG1.ANS"));
  EXPECT_EQ(report.rfind("\x03\n2200Error-report: 0\n", 0), 0u) << report;
  EXPECT_NE(report.find("Second.\n"), std::string::npos);
  // Nothing half-made stays behind: no pending file beside the report.
  EXPECT_EQ(tree.files("PEV"), (Names{"MSG1.ANS", "MSG1.BAD"}));
}

}  // namespace
}  // namespace vorlick::testing
