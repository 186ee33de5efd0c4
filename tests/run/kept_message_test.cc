// kept_message_test.cc: a message of which some recipient was not served,
// for a cause that may pass, stays in the post directory under its own name
// for a later run, however many others were served; one whose recipients
// can never be served is disposed of as sealed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_test_support.h"

namespace vorlick::testing {
namespace {

using Names = std::vector<std::string>;

const std::string kMid = std::string("Message-id: ") + kFirstMessageId;
const std::string kCid = std::string("Conversation-id: ") + kFirstConversationId;

TEST(KeptMessage, NoFreeSpaceKeepsTheMessageUntilThereIs) {
  MailTree tree;
  const std::string original = message({"From: SMITH", "To: JONES"}, "Hi.\n");
  tree.post("MSG1", original);
  tree.set_free_space(10000);  // more than this must be free
  RunResult full = tree.run({"-Q", "-T", "-V"});
  EXPECT_EQ(full.exit_code, 255);
  EXPECT_EQ(full.out,
            "PEVsealing: I:\\NOB\\MAIL\\PEV\\*.\n"
            "    MSG1        \r"
            "    Could not create message file\r\n"
            " Kept for the next run, 0 served, 1 to retry: I:\\NOB\\MAIL\\PEV\\MSG1 \n");
  // The journal beside it, committed: what the next run needs to know.
  EXPECT_EQ(tree.files("PEV"), (Names{".MSG1.journal", "MSG1", "MSG1.ANS"}));
  EXPECT_EQ(read_file(tree.pev("MSG1")), original);
  EXPECT_TRUE(tree.files("USERS/JONES").empty());
  EXPECT_EQ(read_file(tree.pev("MSG1.ANS")),
            written_header({"2200Error-report: 1", "2420Send-to: JONES @ NOB",
                            "2000Submission-report: 130", "2300Sender: SMITH", "From: SMITH",
                            "To: JONES", kMid, kCid, "Date:  5-Jun-91 10:00:01"}) +
                "Hi.\n");

  tree.set_free_space(10001);
  RunResult later = tree.run({"-Q", "-T"});
  EXPECT_EQ(later.exit_code, 0);
  EXPECT_EQ(later.out, "");
  EXPECT_EQ(tree.files("PEV"), Names{"MSG1.ANS"});
  EXPECT_EQ(tree.files("USERS/JONES").size(), 1u);
  EXPECT_EQ(read_file(tree.pev("MSG1.ANS")),
            written_header({"2200Error-report: 0", "2300Sender: SMITH", "From: SMITH", "To: JONES",
                            kMid, kCid, "Date:  5-Jun-91 10:00:01"}) +
                "Hi.\n");
}

TEST(KeptMessage, IsKeptWithoutAReportToo) {
  MailTree tree;
  tree.post("MSG1", message({"From: SMITH", "To: JONES, LEE"}, "Hi.\n"));
  tree.set_free_space(0);
  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.out, "    Could not create message file\r\n    Could not create message file\r\n");
  EXPECT_EQ(tree.files("PEV"), (Names{".MSG1.journal", "MSG1"}));
}

TEST(KeptMessage, AnUnknownUserIsNoCauseToKeepIt) {
  // A user of this host's name without a routing directory entry can never
  // be served: the report tells so, and the message is done with.
  MailTree tree;
  tree.post("MSG1", message({"From: SMITH", "To: NOBODY @ NOBHOST"}, "Hi.\n"));
  RunResult run = tree.run({"-Q", "-T"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(tree.files("PEV"), Names{"MSG1.ANS"});
  EXPECT_EQ(read_file(tree.pev("MSG1.ANS")),
            written_header({"2200Error-report: 1", "2420Send-to: NOBODY @ NOBHOST",
                            "2000Submission-report: 101", "2300Sender: SMITH", "From: SMITH",
                            "To: NOBODY @ NOBHOST", kMid, kCid}) +
                "Hi.\n");
}

TEST(KeptMessage, ACopyThatMayYetBeWrittenKeepsTheMessageWhateverWasServed) {
  // ADMIN at the alias (19) can never be served; SMITH's missing NOTES
  // folder (130) may be there later; JONES's copy is written. The message
  // stays for a later run, which serves SMITH alone: JONES gets no second
  // copy, and ADMIN's refusal stays final.
  MailTree tree;
  tree.post("MSG1", message({"From: SMITH", "To: ADMIN @ NOB", "Copies-to: SMITH.NOTES",
                             "cc: JONES", "MCB-options: NNYNP"},
                            "Hi.\n"));
  RunResult run = tree.run({"-Q", "-T", "-V"});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_NE(
      run.out.find(" Kept for the next run, 1 served, 1 to retry: I:\\NOB\\MAIL\\PEV\\MSG1 \n"),
      std::string::npos)
      << run.out;
  EXPECT_EQ(tree.files("PEV"), (Names{".MSG1.journal", "MSG1", "MSG1.ANS"}));
  EXPECT_EQ(tree.files("USERS/JONES").size(), 1u);
  std::string report = read_file(tree.pev("MSG1.ANS"));
  EXPECT_NE(report.find("\n2000Submission-report: 19, 130, 0\n"), std::string::npos) << report;

  make_dirs(tree.mail("USERS/SMITH/NOTES"));
  RunResult later = tree.run({"-Q", "-T"});
  EXPECT_EQ(later.exit_code, 0);
  EXPECT_EQ(tree.files("PEV"), Names{"MSG1.ANS"});
  EXPECT_EQ(tree.files("USERS/JONES").size(), 1u);
  EXPECT_EQ(tree.files("USERS/SMITH/NOTES").size(), 1u);
  report = read_file(tree.pev("MSG1.ANS"));
  EXPECT_NE(report.find("\n2000Submission-report: 19, 0, 0\n"), std::string::npos) << report;
}

TEST(KeptMessage, AParcelThatCannotBeMadeOrFilledKeepsTheMessage) {
  struct Case {
    const char* name;
    const char* to;
    int reason;
    bool kept;
  } cases[] = {
      // The outbound parcel folder is missing: the parcel cannot be created.
      {"parcel not created", "KIM @ FARHOST", 131, true},
      // Twice the attachment's size is not below the free space.
      {"parcel not copied", "JONES", 105, true},
      // LEE has no IPARCEL folder: that will not pass by itself.
      {"no parcel folder", "LEE", 52, false},
  };
  for (const Case& c : cases) {
    MailTree tree;
    make_dirs(tree.mail("USERS/JONES/IPARCEL"));
    std::filesystem::remove(tree.mail("PARCEL"));
    write_file(tree.root() + "/c/DATA.TXT", std::string(15000, 'd'));
    tree.set_free_space(20000);
    const std::string original = message(
        {"From: SMITH", std::string("To: ") + c.to, "Attachment-name: C:\\DATA.TXT"}, "Hi.\n");
    tree.post("MSG1", original);
    RunResult run = tree.run({"-Q", "-T"});
    EXPECT_EQ(run.exit_code, c.kept ? 255 : 0) << c.name;
    EXPECT_EQ(tree.files("PEV"),
              (c.kept ? Names{".MSG1.journal", "MSG1", "MSG1.ANS"} : Names{"MSG1.ANS"}))
        << c.name;
    EXPECT_NE(read_file(tree.pev("MSG1.ANS"))
                  .find("\n2000Submission-report: " + std::to_string(c.reason) + "\n"),
              std::string::npos)
        << c.name;
    EXPECT_TRUE(tree.files("OUT").empty()) << c.name;
    EXPECT_TRUE(tree.contents("USERS/JONES").empty()) << c.name;
    EXPECT_TRUE(tree.files("USERS/JONES/IPARCEL").empty()) << c.name;
  }
}

}  // namespace
}  // namespace vorlick::testing
