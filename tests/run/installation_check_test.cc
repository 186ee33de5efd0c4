// installation_check_test.cc: vorlick --check on trees that lack each kind
// of folder and file, and --check --create making the folders, run as the
// real program; a local user whose folders the check made getting the
// mail that was refused before; and runs on a tree whose identifier record
// is no file the run may write, with what --check says of it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "run_test_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

using InstallationCheck = ProcessTest;

// The tests' routing directory with a user whose default application is
// INBOX.
const std::string kRouting = std::string(kRoutingDescription) + "user KIM INBOX\n";
const char* const kUsers[] = {"ADMIN", "JONES", "KIM", "LEE", "SMITH"};

// A tree in which the check finds nothing: every user's mailbox and parcel
// folder, KIM's INBOX, and both list files.
void complete(const MailTree& tree) {
  for (const char* user : kUsers) make_dirs(tree.mail(std::string("USERS/") + user + "/IPARCEL"));
  make_dirs(tree.mail("USERS/KIM/INBOX"));
  write_file(tree.root() + "/c/STAFF.LST", "JONES, LEE\n");
  write_file(tree.mail("PUBLIC/TEAM.LST"), "ADMIN, LEE\n");
}

// "I:\NOB\MAIL\<dos> (host path <mail>/<host>)"
std::string where(const MailTree& tree, const std::string& dos, const std::string& host) {
  return "I:\\NOB\\MAIL\\" + dos + " (host path " + tree.mail(host) + ")";
}

std::string missing(const MailTree& tree, const std::string& dos, const std::string& host,
                    const std::string& role) {
  return "vorlick: missing folder " + where(tree, dos, host) + ": " + role +
         "; make it, or run vorlick --check --create\n";
}

std::string made(const MailTree& tree, const std::string& dos, const std::string& host,
                 const std::string& role) {
  return "vorlick: made folder " + where(tree, dos, host) + ": " + role + "\n";
}

const std::string kSound = "vorlick: the installation is sound (5 local users, 2 lists)\n";

TEST_F(InstallationCheck, ASoundTreeSaysSo) {
  MailTree tree("1991-06-05 10:00:00", kRouting);
  complete(tree);
  RunResult check = tree.run({"--check"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_EQ(check.out, kSound);
  EXPECT_EQ(check.err, "");
  // It only looked: no probe or other file is left behind.
  EXPECT_EQ(tree.files("OUT"), std::vector<std::string>{});
  EXPECT_EQ(tree.files("PEV"), std::vector<std::string>{});
  EXPECT_EQ(tree.files("USERS/KIM"), (std::vector<std::string>{"INBOX", "IPARCEL"}));
}

// Each kind of folder missing: what --check says, what --create makes, and
// that the tree is sound afterwards.
TEST_F(InstallationCheck, EachMissingFolderIsNamedAndMade) {
  struct Case {
    std::vector<std::string> removed;  // below NOB/MAIL
    // dos path, host path, role and consequence, for each finding in order
    std::vector<std::vector<std::string>> folders;
  };
  const std::string queue = "copies for other hosts cannot be written and their messages wait";
  const Case cases[] = {
      {{"PEV"},
       {{"PEV", "PEV", "the post directory, where mail applications leave their messages",
         "every run ends with 50"}}},
      {{"OUT"}, {{"OUT", "OUT", "the outbound queue", queue}}},
      {{"PARCEL"},
       {{"PARCEL", "PARCEL", "the parcels of the outbound queue",
         "attachments for other hosts cannot be written and their messages wait"}}},
      {{"USERS/JONES"},
       {{"USERS\\JONES", "USERS/JONES", "the mailbox of local user JONES",
         "mail for JONES cannot be delivered"},
        {"USERS\\JONES\\IPARCEL", "USERS/JONES/IPARCEL", "the parcels of local user JONES",
         "an attachment for JONES is refused for good (reason 52)"}}},
      {{"USERS/SMITH/IPARCEL"},
       {{"USERS\\SMITH\\IPARCEL", "USERS/SMITH/IPARCEL", "the parcels of local user SMITH",
         "an attachment for SMITH is refused for good (reason 52)"}}},
      {{"USERS/KIM/INBOX"},
       {{"USERS\\KIM\\INBOX", "USERS/KIM/INBOX",
         "the folder of INBOX, the default application of KIM",
         "mail for KIM is refused for good (reason 53)"}}},
      {{"PEV", "USERS/LEE"},
       {{"PEV", "PEV", "the post directory, where mail applications leave their messages",
         "every run ends with 50"},
        {"USERS\\LEE", "USERS/LEE", "the mailbox of local user LEE",
         "mail for LEE cannot be delivered"},
        {"USERS\\LEE\\IPARCEL", "USERS/LEE/IPARCEL", "the parcels of local user LEE",
         "an attachment for LEE is refused for good (reason 52)"}}},
  };
  for (const Case& c : cases) {
    MailTree tree("1991-06-05 10:00:00", kRouting);
    complete(tree);
    for (const std::string& folder : c.removed) std::filesystem::remove_all(tree.mail(folder));
    std::string said;
    std::string done;
    for (const std::vector<std::string>& f : c.folders) {
      said += missing(tree, f[0], f[1], f[2] + "; without it " + f[3]);
      done += made(tree, f[0], f[1], f[2]);
    }
    size_t count = c.folders.size();
    std::string faults = std::to_string(count) + (count == 1 ? " fault" : " faults");
    RunResult check = tree.run({"--check"});
    EXPECT_EQ(check.exit_code, 1) << c.removed[0];
    EXPECT_EQ(check.out, said + "vorlick: " + faults + " (5 local users, 2 lists)\n");
    EXPECT_EQ(check.err, "");
    for (const std::vector<std::string>& f : c.folders) {
      EXPECT_FALSE(file_exists(tree.mail(f[1]))) << "--check alone made " << f[1];
    }

    RunResult create = tree.run({"--create", "--check"});
    EXPECT_EQ(create.exit_code, 0) << c.removed[0];
    std::string folders = std::to_string(count) + (count == 1 ? " folder made" : " folders made");
    EXPECT_EQ(create.out, done + "vorlick: the installation is sound (5 local users, 2 lists, " +
                              folders + ")\n");
    for (const std::vector<std::string>& f : c.folders) {
      EXPECT_TRUE(std::filesystem::is_directory(tree.mail(f[1]))) << f[1];
    }
    RunResult again = tree.run({"--check"});
    EXPECT_EQ(again.exit_code, 0) << c.removed[0];
    EXPECT_EQ(again.out, kSound);
  }
}

// A tree with none of the folders below NOB/MAIL but PUBLIC: --create makes
// them all, parents before children.
TEST_F(InstallationCheck, CreateMakesAWholeTree) {
  MailTree tree("1991-06-05 10:00:00", kRouting);
  complete(tree);
  for (const char* folder : {"PEV", "OUT", "PARCEL", "USERS"}) {
    std::filesystem::remove_all(tree.mail(folder));
  }
  RunResult create = tree.run({"--check", "--create"});
  EXPECT_EQ(create.exit_code, 0) << create.out;
  EXPECT_NE(create.out.find("vorlick: made folder " + where(tree, "USERS", "USERS") +
                            ": the folder of the local users' mailboxes\n"),
            std::string::npos)
      << create.out;
  EXPECT_NE(create.out.find("(5 local users, 2 lists, 15 folders made)\n"), std::string::npos)
      << create.out;
  EXPECT_EQ(tree.files("USERS"),
            (std::vector<std::string>{"ADMIN", "JONES", "KIM", "LEE", "SMITH"}));
  EXPECT_EQ(tree.files("USERS/KIM"), (std::vector<std::string>{"INBOX", "IPARCEL"}));
  EXPECT_EQ(tree.run({"--check"}).out, kSound);
}

// What is no folder: --create does not make it, and says what to do.
TEST_F(InstallationCheck, FilesAreNamedWithWhatToDo) {
  struct Case {
    std::string name;
    std::string removed;  // host path below the tree's root
    std::string line;     // the finding, after "vorlick: "
    std::string counts;   // of the closing line
  };
  MailTree probe("1991-06-05 10:00:00", kRouting);
  const std::string origin =
      "; the mail directory I:\\NOB\\MAIL\\ comes from RZ (unset: SYS:), mapped to I:\\";
  auto cases = [&](const MailTree& tree) {
    return std::vector<Case>{
        {"lock file", tree.mail("PUBLIC/NOB.LCK"),
         "could not initialise network locking: lock file I:\\NOB\\MAIL\\PUBLIC\\NOB.LCK (host "
         "path " +
             tree.mail("PUBLIC/NOB.LCK") + "): file not found" + origin +
             "; make it (empty will do): : > " + tree.mail("PUBLIC/NOB.LCK") +
             "; every run ends with 52 meanwhile",
         "5 local users, 2 lists"},
        {"routing directory", tree.mail("PUBLIC/NETDIR.TAB"),
         "cannot find the routing directory I:\\NOB\\MAIL\\PUBLIC\\NETDIR.TAB (host path " +
             tree.mail("PUBLIC/NETDIR.TAB") + "): file not found" + origin +
             "; build it: vorlick-netdir build netdir.txt " + tree.mail("PUBLIC/NETDIR.TAB") +
             "; every run ends with 52 meanwhile, and no user can be checked",
         "0 local users, 0 lists"},
        {"+ list", tree.root() + "/c/STAFF.LST",
         "list STAFF (+STAFF.LST): the list file STAFF.LST (host path " + tree.root() +
             "/c/STAFF.LST) does not open: file not found; its members get no mail; write the "
             "file (addresses separated by commas), or take the name out of the routing "
             "directory",
         "5 local users, 2 lists"},
        {"& list", tree.mail("PUBLIC/TEAM.LST"),
         "list TEAM (&TEAM.LST): the list file TEAM.LST (host path " + tree.root() +
             "/c/TEAM.LST) or I:\\NOB\\MAIL\\PUBLIC\\TEAM.LST (host path " +
             tree.mail("PUBLIC/TEAM.LST") +
             ") does not open: file not found; its members get no mail; write the file "
             "(addresses separated by commas), or take the name out of the routing directory",
         "5 local users, 2 lists"},
    };
  };
  for (size_t i = 0; i < cases(probe).size(); ++i) {
    MailTree tree("1991-06-05 10:00:00", kRouting);
    complete(tree);
    const Case c = cases(tree)[i];
    std::filesystem::remove(c.removed);
    RunResult check = tree.run({"--check"});
    EXPECT_EQ(check.exit_code, 1) << c.name;
    EXPECT_EQ(check.out, "vorlick: " + c.line + "\nvorlick: 1 fault (" + c.counts + ")\n");
    RunResult create = tree.run({"--check", "--create"});
    EXPECT_EQ(create.exit_code, 1) << c.name;
    EXPECT_EQ(create.out,
              "vorlick: " + c.line + "\nvorlick: 1 fault (" + c.counts + ", 0 folders made)\n");
    EXPECT_FALSE(file_exists(c.removed)) << c.name;
  }
}

TEST_F(InstallationCheck, AFileWhereAFolderBelongs) {
  MailTree tree("1991-06-05 10:00:00", kRouting);
  complete(tree);
  std::filesystem::remove_all(tree.mail("OUT"));
  write_file(tree.mail("OUT"), "not a folder");
  for (const char* create : {"", "--create"}) {
    std::vector<std::string> args = {"--check"};
    if (create[0] != '\0') args.push_back(create);
    RunResult check = tree.run(args);
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_EQ(check.out.substr(0, check.out.find('\n') + 1),
              "vorlick: not a folder: " + where(tree, "OUT", "OUT") +
                  " is a file, where the outbound queue should be; move the file away, then "
                  "make it, or run vorlick --check --create\n");
  }
  EXPECT_EQ(read_file(tree.mail("OUT")), "not a folder");
}

TEST_F(InstallationCheck, TheMailRootAndTheStationComeFirst) {
  MailTree tree("1991-06-05 10:00:00", kRouting);
  RunResult unmapped = tree.run({"--check"}, {{"RZ", "FS1/SYS:NO\\SUCH"}});
  EXPECT_EQ(unmapped.exit_code, 1);
  EXPECT_EQ(unmapped.out,
            "vorlick: cannot map the mail tree RZ=FS1/SYS:NO\\SUCH: folder " + tree.root() +
                "/fs1/sys/NO/SUCH does not exist (or no drive letter from I: to Z: is free)\n"
                "vorlick: 1 fault (0 local users, 0 lists)\n");
  write_file(tree.root() + "/station.toml", "[station]\nbogus = 1\n");
  RunResult refused = tree.run({"--check"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out.rfind("vorlick: station file ", 0), 0u) << refused.out;
  EXPECT_NE(refused.out.find("\nvorlick: 1 fault: the station file was refused\n"),
            std::string::npos)
      << refused.out;
}

TEST_F(InstallationCheck, OnlyCreateGoesWithCheck) {
  MailTree tree;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--create"}, "vorlick: --create goes only with --check\n"},
      {{"--check", "-V"},
       "vorlick: '-V' does not go with --check: the check takes no argument but --create\n"},
      {{"-Q", "--check"},
       "vorlick: '-Q' does not go with --check: the check takes no argument but --create\n"},
      {{"--check", "POST"},
       "vorlick: 'POST' does not go with --check: the check takes no argument but --create\n"},
      {{"--check", "--verbose"},
       "vorlick: unknown option '--verbose' (vorlick --help lists the switches)\n"},
  };
  for (const Case& c : cases) {
    RunResult run = tree.run(c.args);
    EXPECT_EQ(run.exit_code, 255) << c.args[0];
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  // After the switches end it is an ignored argument, as ever; a letter that
  // is no switch comes first.
  RunResult ignored = tree.run({"-V", "POST", "--check"});
  EXPECT_EQ(ignored.exit_code, 1);
  EXPECT_EQ(ignored.out.rfind("PEVsealing: ", 0), 0u) << ignored.out;
  RunResult invalid = tree.run({"-X", "--check"});
  EXPECT_EQ(invalid.exit_code, 255);
  EXPECT_EQ(invalid.err, "\aInvalid switch: 'X'\n\n");
}

// The user whose INBOX nothing made: refused for good (53) until the check
// makes it, then served.
TEST_F(InstallationCheck, AUserRefusedForAMissingFolderIsServedOnceMade) {
  MailTree tree("1991-06-05 10:00:00", kRouting);
  complete(tree);
  std::filesystem::remove_all(tree.mail("USERS/KIM"));
  const std::string mail = message({"From: SMITH", "To: KIM", "Subject: Hello"}, "Hi.\n");
  tree.post("MSG1", mail);
  RunResult refused = tree.run({"-Q"});
  EXPECT_EQ(refused.exit_code, 0);
  EXPECT_NE(read_file(tree.pev("MSG1.ANS")).find("\n2000Submission-report: 53\n"),
            std::string::npos);
  std::remove(tree.pev("MSG1.ANS").c_str());

  RunResult create = tree.run({"--check", "--create"});
  EXPECT_EQ(create.exit_code, 0) << create.out;
  tree.post("MSG2", mail);
  RunResult served = tree.run({"-Q"});
  EXPECT_EQ(served.exit_code, 0);
  EXPECT_EQ(field_value(tree.only("USERS/KIM/INBOX"), "Subject"), "Hello");
}

// --- The identifier record -------------------------------------------------

// Every Message-id and Conversation-id of JONES's copies of messages from
// the `first`th on.
std::vector<std::string> identifiers_of_jones(const MailTree& tree, int first = 0) {
  std::vector<std::string> ids;
  for (const std::string& copy : tree.contents("USERS/JONES")) {
    const size_t body = copy.find("\n\nMessage ");
    if (body == std::string::npos || std::stoi(copy.substr(body + 10)) < first) continue;
    ids.push_back(field_value(copy, "Message-id"));
    ids.push_back(field_value(copy, "Conversation-id"));
  }
  return ids;
}

void post_to_jones(const MailTree& tree, int first, int count) {
  for (int n = first; n < first + count; ++n) {
    tree.post("M" + std::to_string(n),
              message({"From: SMITH", "To: JONES"}, "Message " + std::to_string(n) + "\n"));
  }
}

struct RecordCase {
  const char* name;
  void (*spoil)(const MailTree& tree);  // what becomes of the record after a first run
  std::string why;                      // the run's reason, as its line says it
  bool read;  // the time it holds is still read (else it is lost with the record)
};

const std::string kRecord = "PUBLIC/.identifier-time";

const RecordCase kRecordCases[] = {
    {"symbolic link",
     [](const MailTree& tree) {
       std::filesystem::rename(tree.mail(kRecord), tree.root() + "/elsewhere");
       std::filesystem::create_symlink(tree.root() + "/elsewhere", tree.mail(kRecord));
     },
     "it is no plain file (a link, a folder or a device, which the run never follows or opens)",
     false},
    {"link to /dev/zero",
     [](const MailTree& tree) {
       std::filesystem::remove(tree.mail(kRecord));
       std::filesystem::create_symlink("/dev/zero", tree.mail(kRecord));
     },
     "it is no plain file (a link, a folder or a device, which the run never follows or opens)",
     false},
    {"FIFO",
     [](const MailTree& tree) {
       std::filesystem::remove(tree.mail(kRecord));
       ASSERT_EQ(mkfifo(tree.mail(kRecord).c_str(), 0600), 0);
     },
     "it is no plain file (a link, a folder or a device, which the run never follows or opens)",
     false},
    {"folder",
     [](const MailTree& tree) {
       std::filesystem::remove(tree.mail(kRecord));
       make_dirs(tree.mail(kRecord));
     },
     "it is no plain file (a link, a folder or a device, which the run never follows or opens)",
     false},
    {"another account's",
     [](const MailTree& tree) { ASSERT_EQ(chown(tree.mail(kRecord).c_str(), 12345, 12345), 0); },
     "it belongs to uid 12345, not to the run's account", true},
    {"writable by others",
     [](const MailTree& tree) { ASSERT_EQ(chmod(tree.mail(kRecord).c_str(), 0666), 0); },
     "other accounts may write it (mode 0666)", true},
    {"read-only",
     [](const MailTree& tree) { ASSERT_EQ(chmod(tree.mail(kRecord).c_str(), 0400), 0); },
     "it is read-only (mode 0400)", true},
};

// The run's account, as its lines name it.
std::string account() {
  const struct passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(geteuid());
}

std::string record_line(const MailTree& tree, const std::string& why) {
  return "vorlick: identifier record I:\\NOB\\MAIL\\PUBLIC\\.identifier-time (host path " +
         tree.mail(kRecord) + "): " + why +
         "; new identifiers follow the time it holds, if any, and are kept from repeating after "
         "the clock steps back by the spare I:\\NOB\\MAIL\\PUBLIC\\.identifier-time.spare (host "
         "path " +
         tree.mail(kRecord + ".spare") +
         ") instead; remove the record, and the next run (account " + account() +
         ") makes it anew\n";
}

// Each run starts the station's clock at 10:00:00 again: every run after
// the first is on a clock that stepped back. A record the run may not
// write is never written, and the spare keeps the identifiers from
// repeating; the line comes once a run.
TEST_F(InstallationCheck, ARecordTheRunMayNotWriteNeverRepeatsIdentifiers) {
  for (const RecordCase& c : kRecordCases) {
    MailTree tree("1991-06-05 10:00:00", kRouting);
    complete(tree);
    post_to_jones(tree, 0, 2);
    ASSERT_EQ(tree.run({}).exit_code, 0) << c.name;
    c.spoil(tree);
    const std::string table = read_file(tree.mail("PUBLIC/NETDIR.TAB"));
    struct stat before {};
    ASSERT_EQ(lstat(tree.mail(kRecord).c_str(), &before), 0);
    for (int round = 1; round <= 2; ++round) {
      post_to_jones(tree, 2 * round, 2);
      RunResult run = tree.run({});
      EXPECT_EQ(run.exit_code, 0) << c.name << ": " << run.err;
      EXPECT_EQ(without_duration(run.err), record_line(tree, c.why) + summary_line(2, 2, 0, 0))
          << c.name;
    }
    // Those of the first run are lost with a record that cannot be read.
    const std::vector<std::string> ids = identifiers_of_jones(tree, c.read ? 0 : 2);
    EXPECT_EQ(ids.size(), c.read ? 12u : 8u) << c.name;
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << c.name;
    // Nothing was written through the record, nor in its place.
    EXPECT_EQ(read_file(tree.mail("PUBLIC/NETDIR.TAB")), table) << c.name;
    struct stat after {};
    ASSERT_EQ(lstat(tree.mail(kRecord).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << c.name;
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << c.name;

    // --check says so, and what to do; once it is done the run says
    // nothing, and the spare still keeps the identifiers apart.
    RunResult check = tree.run({"--check"});
    EXPECT_EQ(check.exit_code, 1) << c.name;
    EXPECT_EQ(check.out,
              "vorlick: identifier record I:\\NOB\\MAIL\\PUBLIC\\.identifier-time (host path " +
                  tree.mail(kRecord) + "): " + c.why +
                  "; the run may not use it to keep new identifiers from repeating after the "
                  "clock steps back; remove it (rm -d " +
                  tree.mail(kRecord) + "), and the next run (account " + account() +
                  ") makes it anew\nvorlick: 1 fault (5 local users, 2 lists)\n")
        << c.name;
    ASSERT_EQ(std::system(("rm -d " + tree.mail(kRecord)).c_str()), 0) << c.name;
    post_to_jones(tree, 6, 1);
    RunResult mended = tree.run({});
    EXPECT_EQ(mended.exit_code, 0) << c.name;
    EXPECT_EQ(without_duration(mended.err), summary_line(1, 1, 0, 0)) << c.name;
    const std::vector<std::string> all = identifiers_of_jones(tree, c.read ? 0 : 2);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), ids.size() + 2) << c.name;
    EXPECT_EQ(tree.run({"--check"}).exit_code, 0) << c.name;
  }
}

// A record with a second name (a restore by cp -al, or a hard link to the
// routing directory) is never written through it: the record is made anew
// under its own name, once, with the time it held, and the other name keeps
// its file byte for byte.
TEST_F(InstallationCheck, AHardLinkedRecordIsMadeAnewAndTheOtherNameKeepsItsFile) {
  for (const bool to_table : {true, false}) {
    MailTree tree("1991-06-05 10:00:00", kRouting);
    complete(tree);
    post_to_jones(tree, 0, 2);
    ASSERT_EQ(tree.run({}).exit_code, 0);
    const std::string other =
        to_table ? tree.mail("PUBLIC/NETDIR.TAB") : tree.root() + "/saved.identifier-time";
    if (to_table) {
      std::filesystem::remove(tree.mail(kRecord));
      std::filesystem::create_hard_link(other, tree.mail(kRecord));
    } else {
      std::filesystem::create_hard_link(tree.mail(kRecord), other);
    }
    const std::string kept = read_file(other);
    for (int round = 1; round <= 2; ++round) {
      post_to_jones(tree, 2 * round, 2);
      RunResult run = tree.run({});
      EXPECT_EQ(run.exit_code, 0) << to_table << ": " << run.err;
      const std::string line =
          "vorlick: identifier record I:\\NOB\\MAIL\\PUBLIC\\.identifier-time (host path " +
          tree.mail(kRecord) +
          "): it has 2 names (a hard link), so that writing it would change the file of another "
          "name; the record is made anew under that name for the run's account (" +
          account() + "), with the time it held, if any\n";
      EXPECT_EQ(without_duration(run.err), (round == 1 ? line : "") + summary_line(2, 2, 0, 0))
          << to_table;
    }
    EXPECT_EQ(read_file(other), kept) << to_table;
    EXPECT_EQ(std::filesystem::hard_link_count(tree.mail(kRecord)), 1u) << to_table;
    // The time a restored record held still counts; the routing directory's
    // bytes are no record, and so the first run's times are lost with them.
    const std::vector<std::string> ids = identifiers_of_jones(tree, to_table ? 2 : 0);
    EXPECT_EQ(ids.size(), to_table ? 8u : 12u) << to_table;
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << to_table;
    EXPECT_EQ(tree.files("PUBLIC"),
              (std::vector<std::string>{".identifier-time", "NETDIR.TAB", "NOB.LCK", "TEAM.LST"}));
    EXPECT_EQ(tree.run({}).exit_code, 1);  // nothing to seal, and no start-up failure
    EXPECT_EQ(tree.run({"--check"}).out, kSound) << to_table;
  }
}

// With neither the record nor its spare to write, a run that would make an
// identifier from the clock ends (52) before it makes one, and the message
// waits.
TEST_F(InstallationCheck, NoRecordToWriteEndsTheRunBeforeItsFirstIdentifier) {
  MailTree tree("1991-06-05 10:00:00", kRouting);
  complete(tree);
  make_dirs(tree.mail(kRecord));
  std::filesystem::create_symlink("/dev/zero", tree.mail(kRecord + ".spare"));
  const std::string posted = message({"From: SMITH", "To: JONES"}, "Hi.\n");
  tree.post("MSG1", posted);
  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 52);
  const std::string no_plain =
      "it is no plain file (a link, a folder or a device, which the run never follows or opens)";
  EXPECT_EQ(without_duration(run.err),
            "vorlick: identifier record I:\\NOB\\MAIL\\PUBLIC\\.identifier-time (host path " +
                tree.mail(kRecord) + "): " + no_plain +
                "; and its spare I:\\NOB\\MAIL\\PUBLIC\\.identifier-time.spare (host path " +
                tree.mail(kRecord + ".spare") + "): " + no_plain +
                "; without a record of its own a clock that stepped back would repeat "
                "identifiers, so the run ends (52) before it makes one; remove both, and the "
                "next run (account " +
                account() + ") makes them anew\n");
  EXPECT_EQ(tree.contents("USERS/JONES"), std::vector<std::string>{});
  EXPECT_EQ(read_file(tree.pev("MSG1")), posted);
  RunResult check = tree.run({"--check"});
  EXPECT_NE(check.out.find("vorlick: 2 faults"), std::string::npos) << check.out;
}

}  // namespace
}  // namespace vorlick::testing
