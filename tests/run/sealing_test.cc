// sealing_test.cc: the envelope that sealing completes, as the copies and
// reports of whole runs show it: identifiers, application defaults, the
// reasons of a failing message, and the recipient fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_test_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

using Names = std::vector<std::string>;

using Sealing = ProcessTest;

// A run without arguments fills in what the message lacks. The whole copy is compared as one text,
// so order counts too: Send-to and Sender go in front of the given lines, the identifiers,
// defaults and date behind them. In kFirstMessageId the start time stands low byte first (20 B6 4C
// 28 for 284CB620h), followed by type 01 and host 12h, which is 18.
TEST_F(Sealing, AddsIdentifiersDefaultsSenderAndDate) {
  MailTree tree;
  tree.post("MSG1", message({"From: SMITH", "To: JONES", "Subject: Hello"}, "Hi there.\n"));
  RunResult run = tree.run({});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  // Both identifiers at the end of the header, with the same time and host
  // number, types 1 and 2; the one clock reading pauses about a second.
  EXPECT_EQ(tree.only("USERS/JONES"), written_header({
                                          "2420Send-to: JONES @ NOB",
                                          "2300Sender: SMITH",
                                          "From: SMITH",
                                          "To: JONES",
                                          "Subject: Hello",
                                          std::string("Message-id: ") + kFirstMessageId,
                                          std::string("Conversation-id: ") + kFirstConversationId,
                                          "2000MCB-options: NNYNA",
                                          "2200MCB-type: 0",
                                          "Via-host: NOBHOST.NOB",
                                          "Date:  5-Jun-91 10:00:01",
                                      }) + "Hi there.\n");
}

// With -T the three default fields, MCB-options, MCB-type and Via-host, stay out. Sender, both
// identifiers and the date are still added, so they do not depend on that option.
TEST_F(Sealing, WithoutApplicationDefaultsNoFieldIsFilledIn) {
  MailTree tree;
  tree.post("MSG1", message({"From: SMITH", "To: JONES"}, "Hi.\n"));
  ASSERT_EQ(tree.run({"-T"}).exit_code, 0);
  EXPECT_EQ(tree.only("USERS/JONES"), written_header({
                                          "2420Send-to: JONES @ NOB",
                                          "2300Sender: SMITH",
                                          "From: SMITH",
                                          "To: JONES",
                                          std::string("Message-id: ") + kFirstMessageId,
                                          std::string("Conversation-id: ") + kFirstConversationId,
                                          "Date:  5-Jun-91 10:00:01",
                                      }) + "Hi.\n");
}

// Given fields keep their place and their text: MCB-options and MCB-type get no 2000 or 2200 in
// front, and the date keeps its 04 where the program's own date has a space before the day. Behind
// the given lines only the Conversation-id is added.
TEST_F(Sealing, FieldsGivenAreKept) {
  MailTree tree;
  tree.post("MSG1", message({"From: SMITH", "To: JONES", "Message-id: C3B2A12501120000",
                             "MCB-options: YNYNA", "MCB-type: 3", "Via-host: ELSEWHERE",
                             "Application-name: MEMO", "Date: 04-Jun-91 09:00:00"},
                            "Hi.\n"));
  // The defaults are on here, so a given field that was overlooked would show up as a second line
  // in the copy.
  ASSERT_EQ(tree.run({}).exit_code, 0);
  // A given Message-id without a Conversation-id: the conversation gets a
  // time of its own from the clock.
  EXPECT_EQ(tree.only("USERS/JONES"), written_header({
                                          "2420Send-to: JONES @ NOB",
                                          "2300Sender: SMITH",
                                          "From: SMITH",
                                          "To: JONES",
                                          "Message-id: C3B2A12501120000",
                                          "MCB-options: YNYNA",
                                          "MCB-type: 3",
                                          "Via-host: ELSEWHERE",
                                          "Application-name: MEMO",
                                          "Date: 04-Jun-91 09:00:00",
                                          std::string("Conversation-id: ") + kFirstConversationId,
                                      }) + "Hi.\n");
}

// An In-reply-to field keeps the program from making a Conversation-id, while the Message-id is
// made as usual. The 16 digits may stand in angle brackets.
TEST_F(Sealing, AnAnswerGetsNoConversationIdOfItsOwn) {
  MailTree tree;
  tree.post("MSG1",
            message({"From: SMITH", "To: JONES", "In-reply-to: <C3B2A12501120000>"}, "Yes.\n"));
  ASSERT_EQ(tree.run({"-T"}).exit_code, 0);
  // only() fails the test when there is not exactly one copy. Without that, the search for an
  // absent Conversation-id would also succeed on an empty text.
  std::string copy = tree.only("USERS/JONES");
  EXPECT_NE(copy.find(std::string("Message-id: ") + kFirstMessageId), std::string::npos);
  EXPECT_EQ(copy.find("Conversation-id"), std::string::npos);
}

// A message that fails: no copy, the file under its ".BAD" name, and a
// report headed by the reason.
struct Failure {
  // Printed with a failed expectation, since all cases run inside one test.
  const char* name;
  std::vector<std::string> header;
  int reason;
  std::vector<std::string> report;  // the report's header lines
};

// A report holds what sealing had added when it gave up, so the table also pins down how far each
// failure gets. A bad Message-id comes before any addition; a bad Conversation-id leaves a new
// Message-id but no defaults; a bad In-reply-to has the defaults but no Conversation-id; the later
// cases have all of them. None of the reports has a Sender or Date line.
TEST_F(Sealing, EachFailureHasItsReason) {
  const std::string mid = std::string("Message-id: ") + kFirstMessageId;
  const std::string cid = std::string("Conversation-id: ") + kFirstConversationId;
  const std::vector<std::string> defaults = {"2000MCB-options: NNYNA", "2200MCB-type: 0",
                                             "Via-host: NOBHOST.NOB"};
  // The list comes in by value, so the lambda appends to a copy of its own. The defaults go last
  // because they follow the identifiers in a written header.
  auto with_defaults = [&](std::vector<std::string> lines) {
    lines.insert(lines.end(), defaults.begin(), defaults.end());
    return lines;
  };
  // A missing To is reason 3 even with a good Copies-to, while a To without an address is 2, be it
  // empty or "@@@". A Send-to of just a comma is 2 as well, although To names JONES, because
  // Send-to replaces To. The empty To and the comma-only Send-to are gone from the report, but
  // "To: @@@" stays. The bad Conversation-id has 14 digits instead of 16.
  const Failure failures[] = {
      {"bad Message-id",
       {"From: SMITH", "To: JONES", "Message-id: 0123"},
       22,
       {"2200Error-report: 22", "From: SMITH", "To: JONES", "Message-id: 0123"}},
      {"bad Conversation-id",
       {"From: SMITH", "To: JONES", "Conversation-id: <C3B2A125011200>"},
       255,
       {"2200Error-report: 255", "From: SMITH", "To: JONES", "Conversation-id: <C3B2A125011200>",
        mid}},
      {"bad In-reply-to",
       {"From: SMITH", "To: JONES", "In-reply-to: yesterday's note"},
       23,
       with_defaults({"2200Error-report: 23", "From: SMITH", "To: JONES",
                      "In-reply-to: yesterday's note", mid})},
      {"missing attachment",
       {"From: SMITH", "To: JONES", "Attachment-name: C:\\NOFILE.TXT"},
       21,
       with_defaults({"2200Error-report: 21", "From: SMITH", "To: JONES",
                      "Attachment-name: C:\\NOFILE.TXT", mid, cid})},
      {"no To",
       {"From: SMITH", "Copies-to: JONES"},
       3,
       with_defaults({"2200Error-report: 3", "From: SMITH", "Copies-to: JONES", mid, cid})},
      {"empty To",
       {"From: SMITH", "To:"},
       2,
       with_defaults({"2200Error-report: 2", "From: SMITH", mid, cid})},
      {"no address in To",
       {"From: SMITH", "To: @@@"},
       2,
       with_defaults({"2200Error-report: 2", "From: SMITH", "To: @@@", mid, cid})},
      {"empty Send-to",
       {"From: SMITH", "To: JONES", "Send-to: ,"},
       2,
       with_defaults({"2200Error-report: 2", "From: SMITH", "To: JONES", mid, cid})},
  };
  for (const Failure& failure : failures) {
    // A new tree for each case restarts the clock, which is why one pair of identifiers fits all
    // the reports, and keeps the files of one case out of the next.
    MailTree tree;
    const std::string original = message(failure.header, "Body.\n");
    tree.post("MSG1", original);
    RunResult run = tree.run({"-Q"});
    // The exit code is 255 whatever the reason; the reason's number stands in the first field of
    // the report.
    EXPECT_EQ(run.exit_code, 255) << failure.name;
    // The exact list also shows that MSG1 is gone under its old name and that no pending file is
    // left, since files() includes hidden names.
    EXPECT_EQ(tree.files("PEV"), (Names{"MSG1.ANS", "MSG1.BAD"})) << failure.name;
    // The renamed file must still have the bytes that were posted, without the fields that the
    // report gained.
    EXPECT_EQ(read_file(tree.pev("MSG1.BAD")), original) << failure.name;
    EXPECT_EQ(read_file(tree.pev("MSG1.ANS")), written_header(failure.report) + "Body.\n")
        << failure.name;
    EXPECT_TRUE(tree.files("USERS/JONES").empty()) << failure.name;
  }
}

// Send-to alone decides who is served; To, Copies-to and cc are merely carried along in the copy.
// The field is rewritten where it stood, as "LEE @ NOB" and without 2420, not put at the top as
// for a message that has none.
TEST_F(Sealing, SendToReplacesToCopiesToAndCc) {
  MailTree tree;
  tree.post("MSG1",
            message({"From: SMITH", "To: JONES", "Copies-to: ADMIN", "cc: SMITH", "Send-to: LEE"},
                    "Hi.\n"));
  ASSERT_EQ(tree.run({"-T"}).exit_code, 0);
  EXPECT_TRUE(tree.files("USERS/JONES").empty());
  EXPECT_TRUE(tree.files("USERS/ADMIN").empty());
  EXPECT_TRUE(tree.files("USERS/SMITH").empty());
  // The copy's own Send-to field takes the place of the one it had.
  EXPECT_EQ(tree.only("USERS/LEE"), written_header({
                                        "2300Sender: SMITH",
                                        "From: SMITH",
                                        "To: JONES",
                                        "Copies-to: ADMIN",
                                        "cc: SMITH",
                                        "Send-to: LEE @ NOB",
                                        std::string("Message-id: ") + kFirstMessageId,
                                        std::string("Conversation-id: ") + kFirstConversationId,
                                        "Date:  5-Jun-91 10:00:01",
                                    }) + "Hi.\n");
}

// Three fields lead to four copies: a comma separates the addresses within a field, and the sender
// is served too because cc names SMITH.
TEST_F(Sealing, ToCopiesToAndCcAreAllServed) {
  MailTree tree;
  tree.post("MSG1",
            message({"From: SMITH", "To: JONES", "Copies-to: ADMIN, LEE", "cc: SMITH"}, "Hi.\n"));
  ASSERT_EQ(tree.run({}).exit_code, 0);
  for (const char* user : {"JONES", "ADMIN", "LEE", "SMITH"}) {
    // Exactly one file each, so a user served twice fails the test just as one left out does.
    EXPECT_EQ(tree.files(std::string("USERS/") + user).size(), 1u) << user;
  }
}

TEST_F(Sealing, RemoteRecipientsAndListsAreExpanded) {
  MailTree tree;
  // The routing description gives STAFF as +STAFF.LST and TEAM as &TEAM.LST; the first list lies
  // on the station's C: drive, the second in PUBLIC. One ends with a line end and the other does
  // not, and both must be read.
  write_file(tree.root() + "/c/STAFF.LST", "SMITH, LEE\n");
  write_file(tree.mail("PUBLIC/TEAM.LST"), "ADMIN, KIM @ FARHOST");
  tree.post("MSG1", message({"From: SMITH", "To: STAFF, TEAM, BOSS, JONES @ FARHOST"}, "Hi.\n"));
  RunResult run = tree.run({});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  // Without options, a run that serves everybody prints nothing.
  EXPECT_EQ(run.out, "");
  // SMITH once (as BOSS and through STAFF), LEE; ADMIN through TEAM.
  EXPECT_EQ(tree.files("USERS/SMITH").size(), 1u);
  EXPECT_EQ(tree.files("USERS/LEE").size(), 1u);
  EXPECT_EQ(tree.files("USERS/ADMIN").size(), 1u);
  // KIM and JONES at FARHOST travel on, each behind a control record.
  std::vector<std::string> queued = tree.contents("OUT");
  // Each remote recipient gets a queue file of its own, even though both are at the same host.
  ASSERT_EQ(queued.size(), 2u);
  // The control record fills bytes 0 to 127, so the header's mark line starts at offset 128. For a
  // copy shorter than that, substr throws and the test fails.
  for (const std::string& copy : queued) EXPECT_EQ(copy.substr(128, 2), "\x03\n");
}

TEST_F(Sealing, AnAttachmentTravelsAsAParcel) {
  MailTree tree;
  // The folder is made before the run because the parcel is expected inside it.
  make_dirs(tree.mail("USERS/JONES/IPARCEL"));
  write_file(tree.root() + "/c/REPORT.TXT", "The figures.\n");
  tree.post("MSG1", message({"From: SMITH", "To: JONES", "Attachment-name: C:\\REPORT.TXT"},
                            "See the attachment.\n"));
  ASSERT_EQ(tree.run({}).exit_code, 0);
  EXPECT_EQ(tree.only("USERS/JONES/IPARCEL"), "The figures.\n");
  // IPARCEL lies within this folder, but only() passes over sub-folders and counts just the copy.
  std::string copy = tree.only("USERS/JONES");
  EXPECT_NE(copy.find("Attachment-name: REPORT.TXT\n"), std::string::npos) << copy;
}

}  // namespace
}  // namespace vorlick::testing
