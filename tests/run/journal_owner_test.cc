// journal_owner_test.cc: a journal steers a run only when the run's own
// account wrote it. One that another account owns, that others may write,
// that has a second name, or that is no plain file is set aside unread with
// one line, and its message is sealed as one without a journal: every
// recipient gets the mail (a second copy at worst), nothing is deleted on
// its word, no message is failed by it. And the journal's own records find
// a recipient by who it is, so that a list that yields its members only on
// a later run moves nobody's record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "journal_support.h"
#include "run_test_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using JournalOwner = ProcessTest;

const std::string kMail = "I:\\NOB\\MAIL\\";
constexpr uid_t kOtherAccount = 12345;

// A journal for the waiting message VICTIM that claims SMITH served by a
// copy no file bears, marked in place, and its wait begun in 1970.
std::string claiming_journal(const MailTree& tree) {
  const std::string smith = recipient_key(0, 0, "SMITH @ NOB");
  const std::string who = smith.substr(smith.rfind('\t') + 1);
  return framed_journal({
      journal_first_record(tree.pev("VICTIM"), kJournalFormatVersion),
      "N\tC\t0\t0\tL\t" + who + "\t" + kMail + "USERS\\SMITH\\\t99999990",
      "+\t" + smith,
      "T\t1",
  });
}

TEST_F(JournalOwner, AJournalThatIsNotTheRunsOwnIsSetAsideAndTheMailStillGoes) {
  struct Case {
    const char* name;
    std::function<void(const MailTree&, const std::string& journal)> plant;
    const char* why;
  } cases[] = {
      {"another account's",
       [](const MailTree&, const std::string& path) {
         ASSERT_EQ(chown(path.c_str(), kOtherAccount, kOtherAccount), 0);
       },
       "it is not the run's (owner uid 12345, mode 0600"},
      {"writable by the group",
       [](const MailTree&, const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0660), 0); },
       "it may be written by others (owner root, mode 0660"},
      {"a second name",
       [](const MailTree& tree, const std::string& path) {
         fs::create_hard_link(path, tree.root() + "/c/ELSEWHERE");
       },
       "it has another name (owner root, mode 0600"},
      {"a link to a journal",
       [](const MailTree& tree, const std::string& path) {
         fs::rename(path, tree.root() + "/c/REAL");
         fs::create_symlink(tree.root() + "/c/REAL", path);
       },
       "it is no plain file (owner root, mode 0777"},
      {"a FIFO",
       [](const MailTree&, const std::string& path) {
         fs::remove(path);
         ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
       },
       "it is no plain file (owner root, mode 0600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailTree tree;
    tree.post("VICTIM", message({"From: JONES", "To: SMITH"}, "For Smith.\n"));
    const std::string journal = tree.pev(".VICTIM.journal");
    write_file(journal, claiming_journal(tree));
    ASSERT_EQ(chmod(journal.c_str(), 0600), 0);
    c.plant(tree, journal);
    RunResult run = tree.run({});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(tree.files("PEV"), Names{}) << run.err;
    EXPECT_EQ(tree.files("USERS/SMITH").size(), 1u);  // its copy
    EXPECT_NE(run.err.find("vorlick: " + kMail +
                           "PEV\\.VICTIM.journal: journal set aside, not "
                           "read: " +
                           c.why),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("; removed\n"), std::string::npos) << run.err;
  }
}

TEST_F(JournalOwner, AnotherAccountsJournalFailsNoMessageAndDeletesNoParcel) {
  // Its wait begun in 1970 and a parcel of JONES's named as never copied:
  // a kept message waits on, the parcel stays.
  MailTree tree;
  make_dirs(tree.mail("USERS/JONES/IPARCEL"));
  write_file(tree.mail("USERS/JONES/IPARCEL/23456789"), "JONES's parcel");
  write_file(tree.mail("USERS/JONES/12345678"), "A copy naming 23456789");
  tree.post("VICTIM", message({"From: SMITH", "To: JONES, KIM @ FARHOST"}, "Hi.\n"));
  fs::remove_all(tree.mail("OUT"));  // KIM's copy cannot be made: kept
  const std::string jones = kMail + "USERS\\JONES\\";
  const std::string key = recipient_key(0, 0, "JONES @ NOB");
  const std::string who = key.substr(key.rfind('\t') + 1);
  const std::string journal = tree.pev(".VICTIM.journal");
  write_file(journal,
             framed_journal({
                 journal_first_record(tree.pev("VICTIM"), kJournalFormatVersion),
                 "N\tP\t0\t0\tL\t" + who + "\t" + jones + "IPARCEL\\\t23456789",
                 "F\tP\t" + key + "\t" + origin_of(tree.mail("USERS/JONES/IPARCEL/23456789")),
                 "N\tC\t0\t0\tL\t" + who + "\t" + jones + "\t-",
                 "T\t1",
             }));
  ASSERT_EQ(chown(journal.c_str(), kOtherAccount, kOtherAccount), 0);
  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 255) << run.err;
  EXPECT_EQ(tree.files("PEV"), (Names{".VICTIM.journal", "VICTIM"})) << run.err;
  EXPECT_EQ(run.err.find("failed for good"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(tree.mail("USERS/JONES/IPARCEL/23456789")), "JONES's parcel");
  // The journal now there is the run's own.
  struct stat st {};
  ASSERT_EQ(stat(journal.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(JournalOwner, AWaitIsNeverCountedFromBeforeTheMessageFileWasBorn) {
  // The run's own journal, but a first-kept time of 1970 for a message
  // posted a moment ago, on the real clock.
  MailTree tree;
  tree.station().clock_start = std::nullopt;
  tree.write_station();
  tree.post("MSG1", message({"From: SMITH", "To: KIM @ FARHOST"}, "Hi.\n"));
  fs::remove_all(tree.mail("OUT"));
  write_file(
      tree.pev(".MSG1.journal"),
      framed_journal({journal_first_record(tree.pev("MSG1"), kJournalFormatVersion), "T\t1"}));
  ASSERT_EQ(chmod(tree.pev(".MSG1.journal").c_str(), 0600), 0);
  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 255) << run.err;
  EXPECT_EQ(tree.files("PEV"), (Names{".MSG1.journal", "MSG1"})) << run.err;
  EXPECT_EQ(run.err.find("failed for good"), std::string::npos) << run.err;
}

// The copies of a folder whose body ends with `tail`.
size_t copies_ending(const MailTree& tree, const std::string& folder, const std::string& tail) {
  size_t count = 0;
  for (const std::string& copy : tree.contents(folder)) {
    if (copy.ends_with(tail)) ++count;
  }
  return count;
}

TEST_F(JournalOwner, AListReadOnlyByALaterRunServesEveryRecipientOnce) {
  struct Case {
    const char* name;
    const char* list;
    std::string file;  // below the tree's root
  } cases[] = {
      {"a + list", "STAFF", "c/STAFF.LST"},
      {"a & list", "TEAM", "fs1/sys/NOB/MAIL/PUBLIC/TEAM.LST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailTree tree;
    make_dirs(tree.root() + "/c");
    const std::string body = "To all.\n";
    tree.post(
        "MSG1",
        message({"From: SMITH", std::string("To: JONES, ") + c.list + ", ZED @ FARHOST"}, body));
    RunResult first = tree.run({});  // the list file is not there yet
    EXPECT_EQ(first.exit_code, 255) << first.out;
    ASSERT_EQ(tree.files("PEV"), (Names{".MSG1.journal", "MSG1"}));
    EXPECT_EQ(copies_ending(tree, "USERS/JONES", body), 1u);
    EXPECT_EQ(copies_ending(tree, "OUT", body), 1u);
    write_file(tree.root() + "/" + c.file, "ADMIN, LEE\n");
    RunResult second = tree.run({});
    EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_EQ(tree.files("PEV"), Names{});
    for (const char* user : {"USERS/JONES", "USERS/ADMIN", "USERS/LEE"}) {
      EXPECT_EQ(copies_ending(tree, user, body), 1u) << user;
    }
    EXPECT_EQ(copies_ending(tree, "OUT", body), 1u);  // ZED's, once
  }
}

TEST_F(JournalOwner, AParcelWhoseCopyLiesInAnApplicationFolderStays) {
  // The run's own journal, damaged: the parcel's copy recorded as never
  // made, though the copy lies in JONES's NOTES folder and names it.
  MailTree tree;
  make_dirs(tree.mail("USERS/JONES/IPARCEL"));
  make_dirs(tree.mail("USERS/JONES/NOTES"));
  write_file(tree.mail("USERS/JONES/IPARCEL/23456789"), "JONES's parcel");
  write_file(tree.mail("USERS/JONES/NOTES/12345678"),
             "\x03\n2100Attachment: 23456789\n\nThe copy.\n");
  make_dirs(tree.mail("PEV"));
  const std::string key = recipient_key(0, 0, "JONES . NOTES @ NOB");
  const std::string who = key.substr(key.rfind('\t') + 1);
  const std::string jones = kMail + "USERS\\JONES\\";
  std::vector<std::string> records = {
      "VORLICK-JOURNAL\t4\t10\t00000000000000aa\t1\t1",
      "N\tP\t0\t0\tL\t" + who + "\t" + jones + "IPARCEL\\\t23456789",
      "F\tP\t" + key + "\t" + origin_of(tree.mail("USERS/JONES/IPARCEL/23456789")),
      "N\tC\t0\t0\tL\t" + who + "\t" + jones + "\t-",
  };
  // The journal of a message that is gone: the next run clears it.
  write_file(tree.pev(".GONE.journal"), framed_journal(records));
  ASSERT_EQ(chmod(tree.pev(".GONE.journal").c_str(), 0600), 0);
  tree.post("MSG2", message({"From: SMITH", "To: LEE"}, "Another.\n"));
  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(tree.files("PEV"), Names{});
  EXPECT_EQ(read_file(tree.mail("USERS/JONES/IPARCEL/23456789")), "JONES's parcel");
}

}  // namespace
}  // namespace vorlick::testing
