// operator_lines_test.cc: what the operator is told without -V. Every
// message file that fails is named on standard error with its host path,
// its reason and where it is now; a list file's faulty line is named with
// its file, its line and the message; a -F that names nothing says so; and
// `vorlick --check` finds what a run would trip on in the post directory
// and the list files before it bites.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_test_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

using OperatorLines = ProcessTest;

const std::string kPev = "I:\\NOB\\MAIL\\PEV\\";

// "I:\NOB\MAIL\PEV\NAME (host path ...)".
std::string named(const MailTree& tree, const std::string& name) {
  return kPev + name + " (host path " + tree.pev(name) + ")";
}

TEST_F(OperatorLines, EveryMessageThatFailsIsNamedWithItsReasonAndWhereItIsNow) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"ATT", message({"From: SMITH", "To: JONES", "Attachment-name: C:\\NOPE.TXT"}, "Hi.\n"),
       "reason 21 (\"Attachment-name\" names no file)"},
      {"NOCOLON", message({"From: SMITH", "To JONES"}, "Hi.\n"),
       "reason 3 (no \"To\" and no \"Send-to\" field)"},
      {"BADID", message({"From: SMITH", "To: JONES", "Message-id: not-one"}, "Hi.\n"),
       "reason 22 (\"Message-id\" is no identifier)"},
      {"NOMARK", "From: SMITH\nTo: JONES\n\nHi.\n",
       "its first line is no format mark (\"PEV-64\"): no message file"},
      {"NOEND", "PEV-64\nFrom: SMITH\nTo: JONES\n",
       "its header has no end (an empty line) or no field line"},
  };
  MailTree tree;
  for (const Case& c : cases) tree.post(c.name, c.bytes);
  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.out, "");  // standard output is what it was: nothing without -V
  for (const Case& c : cases) {
    EXPECT_NE(run.err.find("vorlick: " + named(tree, c.name) + ": failed: " + c.why + "; renamed " +
                           c.name + ".BAD\n"),
              std::string::npos)
        << c.name << "\n"
        << run.err;
  }
}

TEST_F(OperatorLines, AMessageThatAnotherProgramHoldsIsNamedAndLeftInPlace) {
  MailTree tree;
  tree.post("HELD", message({"From: SMITH", "To: JONES"}, "Hi.\n"));
  // A lock over part of the file: no run's claim, which covers it whole.
  int fd = open(tree.pev("HELD").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 4;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  RunResult run = tree.run({});
  close(fd);
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_NE(run.err.find("vorlick: " + named(tree, "HELD") +
                         ": failed: another program holds a lock on it; left in place\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(tree.files("PEV"), std::vector<std::string>{"HELD"});
}

TEST_F(OperatorLines, AListFileLineThatIsNoAddressIsNamedByARunAndByTheCheck) {
  struct Case {
    const char* list;
    std::string file;  // host path of the list file
    std::string dos;   // as the run names it
  } cases[] = {
      {"STAFF", "/c/STAFF.LST", "STAFF.LST"},
      {"TEAM", "/fs1/sys/NOB/MAIL/PUBLIC/TEAM.LST", "I:\\NOB\\MAIL\\PUBLIC\\TEAM.LST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    MailTree tree;
    make_dirs(tree.root() + "/c");
    // One address a line, the second without its comma.
    write_file(tree.root() + c.file, "JONES,\nLEE ADMIN\n, SMITH\n");
    tree.post("MSG1", message({"From: SMITH", std::string("To: ") + c.list}, "To all.\n"));
    const std::string line = " (host path " + tree.root() + c.file + "), line 2: \"LEE ADMIN\": ";
    RunResult run = tree.run({});
    EXPECT_NE(run.err.find("vorlick: " + kPev + "MSG1: list file " + c.dos + line +
                           "not a valid address; passed over\n"),
              std::string::npos)
        << run.err;
    RunResult check = tree.run({"--check"});
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_NE(check.out.find(std::string("vorlick: list ") + c.list + " (" +
                             (c.list[0] == 'S' ? "+" : "&") + c.list + ".LST): the list file " +
                             c.dos + line + "not a valid address; a run passes it over"),
              std::string::npos)
        << check.out;
  }
}

TEST_F(OperatorLines, APostPathThatNamesNothingIsToldAndOneWithoutMailIsNot) {
  MailTree tree;
  RunResult misspelt = tree.run({"-Fnosuch"});
  EXPECT_EQ(misspelt.exit_code, 1);
  EXPECT_EQ(misspelt.err, "vorlick: -Fnosuch names nothing: the file nosuch (host path " +
                              tree.root() +
                              "/c/nosuch) does not exist; no message file was sealed\n");
  RunResult empty = tree.run({"-FI:\\NOB\\MAIL\\PEV\\*."});
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.err, "");
}

TEST_F(OperatorLines, TheCheckFindsWhatARunWouldTripOnInThePostDirectory) {
  MailTree tree;
  for (const char* name : {"note.txt", "message-1", "LONGNAME123", "GOOD"}) {
    tree.post(name, message({"From: SMITH", "To: JONES"}, "Hi.\n"));
  }
  write_file(tree.pev(".OLD.journal"), "x");
  ASSERT_EQ(chown(tree.pev(".OLD.journal").c_str(), 12345, 12345), 0);
  RunResult check = tree.run({"--check"});
  EXPECT_EQ(check.exit_code, 1);
  const std::string never = " in the post directory is never taken by a run: ";
  for (const auto& [name, why] : std::vector<std::pair<std::string, std::string>>{
           {"note.txt", "the post pattern *. takes only names without an extension"},
           {"message-1", "its name is no DOS name"},
           {"LONGNAME123", "its name is no DOS name"}}) {
    EXPECT_NE(check.out.find("vorlick: the file " + tree.mail("PEV") + "/" + name + never + why),
              std::string::npos)
        << name << "\n"
        << check.out;
  }
  EXPECT_EQ(check.out.find("PEV/GOOD"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("vorlick: the journal " + kPev + ".OLD.journal (host path " +
                           tree.pev(".OLD.journal") +
                           ") is not the run's own (it belongs to uid 12345, not to the run's "
                           "account): every run sets it aside unread"),
            std::string::npos)
      << check.out;

  // A post directory of another account with the sticky bit: a run could
  // move none of the posters' files once sealed.
  ASSERT_EQ(chown(tree.mail("PEV").c_str(), 12345, 12345), 0);
  ASSERT_EQ(chmod(tree.mail("PEV").c_str(), 01777), 0);
  RunResult sticky = tree.run({"--check"});
  EXPECT_NE(sticky.out.find("vorlick: the post directory " + kPev + " (host path " +
                            tree.mail("PEV") + ") has the sticky bit (mode 1777)"),
            std::string::npos)
      << sticky.out;
  EXPECT_NE(sticky.out.find("chmod -t " + tree.mail("PEV") + "\n"), std::string::npos);
}

TEST_F(OperatorLines, TheCheckMakesThePublicFolderToo) {
  MailTree tree;
  std::filesystem::remove_all(tree.mail("PUBLIC"));
  RunResult check = tree.run({"--check", "--create"});
  EXPECT_EQ(check.exit_code, 1);  // the routing directory and the lock file are still missing
  EXPECT_TRUE(std::filesystem::is_directory(tree.mail("PUBLIC"))) << check.out;
}

}  // namespace
}  // namespace vorlick::testing
