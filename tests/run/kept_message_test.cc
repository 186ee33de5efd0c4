// kept_message_test.cc: a message of which some recipient was not served,
// for a cause that may pass, stays in the post directory under its own name
// for a later run, however many others were served; one whose recipients
// can never be served is disposed of as sealed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "journal_support.h"
#include "run_test_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

using Names = std::vector<std::string>;

const std::string kMid = std::string("Message-id: ") + kFirstMessageId;
const std::string kCid = std::string("Conversation-id: ") + kFirstConversationId;

using KeptMessage = ProcessTest;

TEST_F(KeptMessage, NoFreeSpaceKeepsTheMessageUntilThereIs) {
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

TEST_F(KeptMessage, IsKeptWithoutAReportToo) {
  MailTree tree;
  tree.post("MSG1", message({"From: SMITH", "To: JONES, LEE"}, "Hi.\n"));
  tree.set_free_space(0);
  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.out, "    Could not create message file\r\n    Could not create message file\r\n");
  EXPECT_EQ(tree.files("PEV"), (Names{".MSG1.journal", "MSG1"}));
}

TEST_F(KeptMessage, AnUnknownUserIsNoCauseToKeepIt) {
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

TEST_F(KeptMessage, ACopyThatMayYetBeWrittenKeepsTheMessageWhateverWasServed) {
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

TEST_F(KeptMessage, AFolderInTheJournalsPlaceIsSetAsideAndCostsASecondCopyAtWorst) {
  // A folder of the journal's name is no journal a run wrote: anyone who can
  // post could have made it, so it is set aside, and the message is sealed
  // as one without a journal rather than wait for ever. JONES, whom the
  // lost journal had served, gets the message again; nobody goes without.
  MailTree tree;
  tree.post("MSG1",
            message({"From: SMITH", "To: JONES, SMITH.NOTES", "MCB-options: NNYNP"}, "Hi.\n"));
  EXPECT_EQ(tree.run({"-T"}).exit_code, 255);
  const std::string journal = tree.pev(".MSG1.journal");
  std::filesystem::remove(journal);
  make_dirs(journal);
  make_dirs(tree.mail("USERS/SMITH/NOTES"));
  RunResult run = tree.run({"-T"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("vorlick: I:\\NOB\\MAIL\\PEV\\.MSG1.journal: journal set aside, not "
                         "read: it is no plain file"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("; left in place\n"), std::string::npos) << run.err;
  EXPECT_EQ(tree.files("USERS/JONES").size(), 2u);
  EXPECT_EQ(tree.files("USERS/SMITH/NOTES").size(), 1u);
  EXPECT_EQ(tree.files("PEV"), (Names{".MSG1.journal"}));  // the folder, for the operator
}

TEST_F(KeptMessage, ALaterMessageOfTheSameNameIsNotTakenForTheKeptOne) {
  // MSG1 reached JONES and is kept for SMITH's NOTES folder; then the file
  // is replaced by another message of that name. Its journal is not the new
  // message's: JONES gets the new one as well.
  MailTree tree;
  tree.post("MSG1",
            message({"From: SMITH", "To: JONES, SMITH.NOTES", "MCB-options: NNYNP"}, "First.\n"));
  EXPECT_EQ(tree.run({"-T"}).exit_code, 255);
  EXPECT_EQ(tree.files("PEV"), (Names{".MSG1.journal", "MSG1"}));
  tree.post("MSG1",
            message({"From: SMITH", "To: JONES, SMITH.NOTES", "MCB-options: NNYNP"}, "Second.\n"));
  make_dirs(tree.mail("USERS/SMITH/NOTES"));
  EXPECT_EQ(tree.run({"-T"}).exit_code, 0);
  std::vector<std::string> bodies;
  for (const std::string& copy : tree.contents("USERS/JONES")) {
    bodies.push_back(copy.substr(copy.find("\n\n") + 2));
  }
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (Names{"First.\n", "Second.\n"}));
  EXPECT_EQ(tree.files("USERS/SMITH/NOTES").size(), 1u);
  EXPECT_TRUE(tree.files("PEV").empty());
}

TEST_F(KeptMessage, WhatAKilledRunLeftIsClearedByTheNextRun) {
  // A run killed after it sealed GONE (deleted) but before it removed the
  // journal, and with a parcel whose copy it never published: the journal
  // names both. A run that it did not kill would have removed them; the
  // next run does, and a report it never finished, once nobody holds it.
  MailTree tree;
  make_dirs(tree.mail("USERS/JONES/IPARCEL"));
  write_file(tree.mail("USERS/JONES/IPARCEL/12340000"), "orphan");
  write_file(tree.mail("USERS/JONES/.56780000"), "half a copy");
  // The other recipient's copy was published; its parcel stays.
  write_file(tree.mail("USERS/JONES/IPARCEL/99990000"), "named");
  write_file(tree.mail("USERS/JONES/77770000"), "a copy");
  const std::string box = "I:\\NOB\\MAIL\\USERS\\JONES\\";
  write_file(tree.pev(".GONE.journal"),
             framed_journal({
                 "VORLICK-JOURNAL\t2\t10\t00000000000000aa\t1\t1",
                 "E\tDate\t 5-Jun-91 10:00:01",
                 "N\tP\t0\t0\tL\t0000ABCD\t" + box + "IPARCEL\\\t12340000",
                 "N\tC\t0\t0\tL\t0000ABCD\t" + box + "\t56780000",
                 "F\tP\t0\t0\t" + origin_of(tree.mail("USERS/JONES/IPARCEL/12340000")),
                 "N\tP\t0\t1\tL\t0000ABCE\t" + box + "IPARCEL\\\t99990000",
                 "N\tC\t0\t1\tL\t0000ABCE\t" + box + "\t77770000",
                 "F\tP\t0\t1\t" + origin_of(tree.mail("USERS/JONES/IPARCEL/99990000")),
                 "+\t0\t1",
             }));
  write_file(tree.pev(".OLD.ANS"), "half a report");
  struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, tree.pev(".OLD.ANS").c_str(), long_ago, 0), 0);
  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 1);  // nothing to seal
  EXPECT_TRUE(tree.files("PEV").empty());
  EXPECT_EQ(tree.files("USERS/JONES/IPARCEL"), Names{"99990000"});
  EXPECT_EQ(tree.files("USERS/JONES"), (Names{"77770000", "IPARCEL"}));
}

TEST_F(KeptMessage, AParcelThatCannotBeMadeOrFilledKeepsTheMessage) {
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

namespace vorlick::testing {
namespace {

TEST_F(KeptMessage, ACopyPublishedWithOthersIsServedEvenOnceTakenAway) {
  // The copies of a field are published together and marked so after: a
  // later run does not give JONES the message again, though JONES has taken
  // the copy away meanwhile.
  MailTree tree;
  tree.post("MSG1", message({"From: SMITH", "To: JONES, LEE, SMITH"}, "Hi.\n"));
  std::filesystem::remove_all(tree.mail("USERS/SMITH"));
  RunResult first = tree.run({});
  EXPECT_EQ(first.exit_code, 255);
  EXPECT_EQ(first.out, "    Could not create message file\r\n");
  ASSERT_EQ(tree.files("PEV"), (Names{".MSG1.journal", "MSG1"}));
  std::vector<std::string> records = journal_records(read_file(tree.pev(".MSG1.journal")));
  EXPECT_NE(std::find(records.begin(), records.end(), "+\t" + recipient_key(0, 0, "JONES @ NOB")),
            records.end());
  EXPECT_NE(std::find(records.begin(), records.end(), "+\t" + recipient_key(0, 0, "LEE @ NOB")),
            records.end());
  ASSERT_EQ(tree.files("USERS/JONES").size(), 1u);
  std::filesystem::remove(tree.mail("USERS/JONES/" + tree.files("USERS/JONES")[0]));
  make_dirs(tree.mail("USERS/SMITH"));
  RunResult second = tree.run({});
  EXPECT_EQ(second.exit_code, 0) << second.out;
  EXPECT_TRUE(tree.files("PEV").empty());
  EXPECT_TRUE(tree.files("USERS/JONES").empty());
  EXPECT_EQ(tree.files("USERS/LEE").size(), 1u);
  EXPECT_EQ(tree.files("USERS/SMITH").size(), 1u);
}

}  // namespace
}  // namespace vorlick::testing

namespace vorlick::testing {
namespace {

TEST_F(KeptMessage, AMessageThatWaitsLongerThanTheQueueLifetimeIsFailedForGood) {
  struct Case {
    const char* name;
    std::optional<std::string> lifetime;
    const char* second_run;  // the simulated clock of the run after the first
    bool expired;
    const char* waited;
    const char* limit;
  } cases[] = {
      {"4 days of the default 5", std::nullopt, "1991-06-09 10:00:00", false, "", ""},
      {"6 days of the default 5", std::nullopt, "1991-06-11 11:00:00", true, "6 days", "5 days"},
      {"2 hours of a set 1 hour", "1h", "1991-06-05 12:30:00", true, "2 h", "1 h"},
      {"an hour of a set 1 day", "1d", "1991-06-05 11:00:00", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailTree tree;
    tree.station().queue_lifetime = c.lifetime;
    tree.write_station();
    tree.post("MSG1", message({"From: SMITH", "To: JONES, KIM @ FARHOST"}, "Hi.\n"));
    std::filesystem::remove_all(tree.mail("OUT"));  // KIM's copy cannot be made: 130
    RunResult first = tree.run({"-Q"});
    EXPECT_EQ(first.exit_code, 255);
    ASSERT_EQ(tree.files("PEV"), (Names{".MSG1.journal", "MSG1", "MSG1.ANS"}));
    tree.station().clock_start = c.second_run;
    tree.write_station();
    RunResult second = tree.run({"-Q"});
    EXPECT_EQ(second.exit_code, 255);
    // JONES was served once; the report lists KIM with 130 either way.
    EXPECT_EQ(tree.files("USERS/JONES").size(), 1u);
    EXPECT_NE(read_file(tree.pev("MSG1.ANS")).find("\n2000Submission-report: 0, 130\n"),
              std::string::npos);
    if (c.expired) {
      EXPECT_EQ(tree.files("PEV"), (Names{"MSG1.ANS", "MSG1.BAD"}));
      EXPECT_NE(second.err.find(std::string("vorlick: I:\\NOB\\MAIL\\PEV\\MSG1 has waited ") +
                                c.waited + ", longer than the queue's lifetime of " + c.limit +
                                ": failed for good, renamed .BAD; 1 recipient never served\n"),
                std::string::npos)
          << second.err;
    } else {
      EXPECT_EQ(tree.files("PEV"), (Names{".MSG1.journal", "MSG1", "MSG1.ANS"}));
      EXPECT_EQ(second.err.find("failed for good"), std::string::npos) << second.err;
    }
  }
}

}  // namespace
}  // namespace vorlick::testing
