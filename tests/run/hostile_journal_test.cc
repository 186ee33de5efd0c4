// hostile_journal_test.cc: a delivery journal is input that anyone who can
// post a message could have written, or that damage cut short: it licenses
// nothing by itself. A planted journal deletes nothing that is not its own,
// a journal that lost a copy's name costs no parcel and serves nobody
// twice, a new message of an old one's name and start is delivered, and a
// recorded value that is no value sealing makes is made afresh.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "journal_support.h"
#include "run_test_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

using Names = std::vector<std::string>;
using HostileJournal = ProcessTest;

const std::string kMail = "I:\\NOB\\MAIL\\";

// A file made to look old, so that no grace keeps a sweep off it.
void write_old_file(const std::string& path, const std::string& bytes) {
  write_file(path, bytes);
  struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
}

// The copies of a folder whose body ends with `tail`.
size_t copies_ending(const MailTree& tree, const std::string& folder, const std::string& tail) {
  size_t count = 0;
  for (const std::string& copy : tree.contents(folder)) {
    if (copy.size() >= tail.size() &&
        copy.compare(copy.size() - tail.size(), tail.size(), tail) == 0)
      ++count;
  }
  return count;
}

TEST_F(HostileJournal, APlantedJournalDeletesNothingThatIsNotItsOwn) {
  MailTree tree;
  make_dirs(tree.mail("USERS/SMITH/IPARCEL"));
  // What a planted journal would like deleted: a delivered copy, another
  // recipient's parcel, the routing directory, a file outside the mail
  // tree, a waiting message, and a hidden file in a folder no delivery
  // writes to.
  write_file(tree.mail("USERS/SMITH/12345678"), "a delivered copy");
  write_file(tree.mail("USERS/SMITH/IPARCEL/23456789"), "SMITH's parcel");
  write_file(tree.root() + "/c/PRECIOUS.TXT", "precious");
  write_old_file(tree.mail("PUBLIC/.34567890"), "not a pending copy");
  const std::string netdir = read_file(tree.mail("PUBLIC/NETDIR.TAB"));
  tree.post("MSG2", message({"From: SMITH", "To: JONES"}, "Waiting.\n"));
  const std::string smith = kMail + "USERS\\SMITH\\";
  const std::vector<std::string> records = {
      // A parcel in a mailbox (with the copy's true origin), files that no
      // unique name has, folders delivery never writes to, a way up and out.
      "N\tP\t0\t0\tL\t0000ABCD\t" + smith + "\t12345678",
      "F\tP\t0\t0\t" + origin_of(tree.mail("USERS/SMITH/12345678")),
      "N\tC\t0\t0\tL\t0000ABCD\t" + smith + "\t99999990",
      "N\tP\t0\t1\tL\t0000ABCD\t" + kMail + "PUBLIC\\\tNETDIR.TAB",
      "N\tP\t0\t2\tL\t0000ABCD\tC:\\\tPRECIOUS.TXT",
      "N\tP\t0\t3\tL\t0000ABCD\t" + kMail + "PEV\\\tMSG2",
      "N\tP\t0\t4\tL\t0000ABCD\t" + smith + "..\\..\\PUBLIC\\\t12345678",
      "I\tC\t0\t5\tL\t0000ABCD\t" + kMail + "PUBLIC\\",
      // A parcel in a parcel folder, whose copy never came, but whose
      // recorded origin is not the file's.
      "N\tP\t0\t6\tL\t0000ABCD\t" + smith + "IPARCEL\\\t23456789",
      "F\tP\t0\t6\t1\t1",
      "N\tC\t0\t6\tL\t0000ABCD\t" + smith + "\t99999991",
  };
  std::vector<std::string> gone = {"VORLICK-JOURNAL\t2\t10\t00000000000000aa\t1\t1"};
  gone.insert(gone.end(), records.begin(), records.end());
  write_file(tree.pev(".GONE.journal"), framed_journal(gone));
  // And a journal beside the waiting message that says its recipient was
  // served, though it was written for another file.
  write_file(tree.pev(".MSG2.journal"),
             framed_journal({"VORLICK-JOURNAL\t2\t10\t00000000000000aa\t1\t1",
                             "N\tC\t0\t0\tL\t0000ABCD\t" + kMail + "USERS\\JONES\\\t99999992",
                             "+\t0\t0"}));

  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(tree.files("PEV"), Names{});
  EXPECT_EQ(tree.files("USERS/SMITH"), (Names{"12345678", "IPARCEL"}));
  EXPECT_EQ(tree.files("USERS/SMITH/IPARCEL"), Names{"23456789"});
  EXPECT_EQ(read_file(tree.mail("PUBLIC/NETDIR.TAB")), netdir);
  EXPECT_EQ(read_file(tree.root() + "/c/PRECIOUS.TXT"), "precious");
  EXPECT_TRUE(std::filesystem::exists(tree.mail("PUBLIC/.34567890")));
  EXPECT_EQ(copies_ending(tree, "USERS/JONES", "Waiting.\n"), 1u);
  // Told once, for the journal.
  EXPECT_EQ(without_duration(run.err),
            "vorlick: " + kMail +
                "PEV\\.GONE.journal: 7 journal records ignored: they name no file this program "
                "makes for the message\n" +
                summary_line(1, 1, 0, 0));
}

// A message with an attachment for JONES (served) and KIM @ FARHOST, whose
// parcel folder is missing (131, may pass): kept, with its journal.
struct KeptWithParcel {
  MailTree tree;
  std::string jones_copy;
  std::string jones_parcel;
  KeptWithParcel() {
    make_dirs(tree.mail("USERS/JONES/IPARCEL"));
    std::filesystem::remove_all(tree.mail("PARCEL"));
    write_file(tree.root() + "/c/DATA.TXT", "the attachment\n");
    tree.post("MSG1",
              message({"From: SMITH", "To: JONES, KIM @ FARHOST", "Attachment-name: C:\\DATA.TXT"},
                      "With a parcel.\n"));
    RunResult first = tree.run({});
    EXPECT_EQ(first.exit_code, 255) << first.out;
    EXPECT_EQ(tree.files("PEV"), (Names{".MSG1.journal", "MSG1"}));
    for (const std::string& name : tree.files("USERS/JONES")) {
      if (name != "IPARCEL") jones_copy = name;
    }
    Names parcels = tree.files("USERS/JONES/IPARCEL");
    EXPECT_EQ(parcels.size(), 1u);
    if (!parcels.empty()) jones_parcel = parcels[0];
  }
};

TEST_F(HostileJournal, ACopyWhoseNameRecordWasLostKeepsItsParcelAndIsNotServedTwice) {
  for (bool message_gone : {false, true}) {
    SCOPED_TRACE(message_gone ? "message gone" : "message kept");
    KeptWithParcel kept;
    MailTree& tree = kept.tree;
    // The journal cut in JONES's copy record, after its intent: what a
    // damaged journal may hold, whose record of the copy's name is lost.
    std::vector<std::string> records = journal_records(read_file(tree.pev(".MSG1.journal")));
    auto named = std::find_if(records.begin(), records.end(),
                              [](const std::string& r) { return r.rfind("N\tC\t0\t0\t", 0) == 0; });
    ASSERT_NE(named, records.end());
    records.erase(named, records.end());
    std::string framed = framed_journal(records);
    framed += std::string("\x20\x00\x00\x00garbled", 11);  // a torn record behind
    write_file(tree.pev(".MSG1.journal"), framed);
    if (message_gone) std::filesystem::remove(tree.pev("MSG1"));
    make_dirs(tree.mail("PARCEL"));

    RunResult again = tree.run({});
    EXPECT_EQ(again.exit_code, message_gone ? 1 : 0) << again.out << again.err;
    EXPECT_EQ(tree.files("PEV"), Names{});
    EXPECT_EQ(tree.files("USERS/JONES"), (Names{kept.jones_copy, "IPARCEL"}));
    EXPECT_EQ(tree.files("USERS/JONES/IPARCEL"), Names{kept.jones_parcel});
    EXPECT_EQ(tree.files("OUT").size(), message_gone ? 0u : 1u);
    EXPECT_EQ(tree.files("PARCEL").size(), message_gone ? 0u : 1u);
  }
}

TEST_F(HostileJournal, ANewMessageOfTheSameNameAndStartIsDelivered) {
  MailTree tree;
  const std::string start(5000, 'a');
  tree.post("MSG1", message({"From: SMITH", "To: JONES, KIM @ FARHOST"}, start + "OLD\n"));
  std::filesystem::remove_all(tree.mail("OUT"));  // KIM's copy cannot be made: 130
  RunResult first = tree.run({});
  EXPECT_EQ(first.exit_code, 255);
  ASSERT_EQ(tree.files("PEV"), (Names{".MSG1.journal", "MSG1"}));
  // Another message of that name, size and first 4 KiB takes its place.
  write_file(tree.pev("MSG1.new"),
             message({"From: SMITH", "To: JONES, KIM @ FARHOST"}, start + "NEW\n"));
  std::filesystem::rename(tree.pev("MSG1.new"), tree.pev("MSG1"));
  make_dirs(tree.mail("OUT"));
  RunResult second = tree.run({});
  EXPECT_EQ(second.exit_code, 0) << second.out;
  EXPECT_EQ(tree.files("PEV"), Names{});
  EXPECT_EQ(copies_ending(tree, "USERS/JONES", "OLD\n"), 1u);
  EXPECT_EQ(copies_ending(tree, "USERS/JONES", "NEW\n"), 1u);
  EXPECT_EQ(copies_ending(tree, "OUT", "NEW\n"), 1u);
}

TEST_F(HostileJournal, AJournalLargerThanAnyRunWritesIsSetAsideUnread) {
  struct Case {
    const char* name;
    off_t size;
  } cases[] = {
      {"past the bound", off_t{300} << 20},
      {"past what a DOS file pointer reaches", off_t{64} << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailTree tree;
    tree.post("MSG1", message({"From: SMITH", "To: JONES"}, "Hi.\n"));
    // Whole records for this very file at its start, a hole behind them.
    const std::string planted = "1234567812345678";
    write_file(tree.pev(".MSG1.journal"), framed_journal({journal_first_record(tree.pev("MSG1")),
                                                          "E\tMessage-id\t" + planted}));
    ASSERT_EQ(truncate(tree.pev(".MSG1.journal").c_str(), c.size), 0);
    write_file(tree.pev(".GONE.journal"), "");
    ASSERT_EQ(truncate(tree.pev(".GONE.journal").c_str(), c.size), 0);
    RunResult run = tree.run({});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(tree.files("PEV"), Names{});
    EXPECT_EQ(field_value(tree.only("USERS/JONES"), "Message-id"), kFirstMessageId);
  }
}

// A file is reused for journal after journal, and a crash can leave in a
// journal's tail a block another journal held: records framed for another
// journal never count as this one's, though they check as frames. An older
// program's journal, which salts nothing, is still read.
TEST_F(HostileJournal, RecordsOfAnotherJournalInTheFileAreNotRead) {
  const std::string planted = "1234567812345678";
  struct Case {
    const char* name;
    bool older_format;
    uint32_t salt;  // 0: as this journal frames them
    bool taken;
  } cases[] = {
      {"this journal's records", false, 0, true},
      {"another journal's records behind this one's first", false, 0x5EED5EEDu, false},
      {"unsalted records behind a first record that salts", false, 0, false},
      {"an older program's journal", true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailTree tree;
    tree.post("MSG1", message({"From: SMITH", "To: JONES"}, "Hi.\n"));
    std::string first = journal_first_record(tree.pev("MSG1"));
    const std::string version = std::string(kJournalMagic) + "\t3\t";
    ASSERT_TRUE(first.starts_with(version));
    if (c.older_format) first.replace(0, version.size(), std::string(kJournalMagic) + "\t2\t");
    const std::string value = "E\tMessage-id\t" + planted;
    std::string bytes = framed_journal({first, value});
    if (c.salt != 0) {
      bytes = framed_journal({first}) + framed_journal({value}, c.salt);
    } else if (!c.taken) {
      char record[kJournalMaxRecord];
      uint32_t size =
          frame_journal_record(value.data(), static_cast<uint32_t>(value.size()), 0, record);
      bytes = framed_journal({first}) + std::string(record, size);
    }
    write_file(tree.pev(".MSG1.journal"), bytes);
    RunResult run = tree.run({});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(tree.files("PEV"), Names{});
    EXPECT_EQ(field_value(tree.only("USERS/JONES"), "Message-id"),
              c.taken ? planted : kFirstMessageId);
  }
}

TEST_F(HostileJournal, ARecordedValueThatSealingWouldNotMakeIsMadeAfresh) {
  MailTree tree;
  tree.post("MSG1", message({"From: SMITH", "To: JONES, LEE"}, "Hi.\n"));
  write_file(
      tree.pev(".MSG1.journal"),
      framed_journal({journal_first_record(tree.pev("MSG1")), "E\tDate\tnot a date",
                      "E\tVia-host\tno dot", "E\tMessage-id\tZZZZ", "E\tConversation-id\t0000"}));
  RunResult run = tree.run({"-Q"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(tree.files("PEV"), Names{"MSG1.ANS"});
  const std::string copy = tree.only("USERS/JONES");
  EXPECT_EQ(field_value(copy, "Date"), " 5-Jun-91 10:00:01");
  EXPECT_EQ(field_value(copy, "Via-host"), "NOBHOST.NOB");
  EXPECT_EQ(field_value(copy, "Message-id"), kFirstMessageId);
  EXPECT_EQ(field_value(copy, "Conversation-id"), kFirstConversationId);
}

}  // namespace
}  // namespace vorlick::testing
