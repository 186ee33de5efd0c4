// tools_test.cc: the companion commands as their users meet them: --help
// and --version, faults named "PROGRAM: PATH: reason", a table that is not
// one, vorlick-netdir query, vorlick-show --body, reason numbers with their
// meaning, a folder listed one copy a line, every time in one form (UTC,
// by the station's TZ), and header texts that could drive a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "run/run_test_support.h"

#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

// The commands run as children of the test, with its environment.
using Tools = ProcessTest;

RunResult netdir(const std::vector<std::string>& args) {
  return run_program(program_path("vorlick-netdir"), args);
}
// vorlick-show under the tree's station, as its runs see the clock and TZ.
RunResult show_in(const MailTree& tree, const std::vector<std::string>& args,
                  const Environment& env = {}) {
  return run_program(program_path("vorlick-show"), args, tree.environment(env), tree.root());
}

// Serves twice: as the start of the --help text, and in full after the fault line when the command
// line is wrong. A change to the tool's usage has to be made here too.
const char kNetdirUsage[] =
    "Usage: vorlick-netdir build [--utf8] DESCRIPTION.txt NETDIR.TAB\n"
    "       vorlick-netdir dump [--utf8] NETDIR.TAB [DESCRIPTION.txt]\n"
    "       vorlick-netdir query [--utf8] NETDIR.TAB NAME\n"
    "       vorlick-netdir --help | --version\n";
const char kShowUsage[] =
    "Usage: vorlick-show [--body] FILE|FOLDER...\n"
    "       vorlick-show --queue [--json] [POST-DIRECTORY]\n";

TEST_F(Tools, HelpAndVersion) {
  struct Case {
    const char* program;
    std::string usage;
  };
  for (const Case& c : {Case{"vorlick-netdir", kNetdirUsage}, Case{"vorlick-show", kShowUsage}}) {
    RunResult version = run_program(program_path(c.program), {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, std::string(c.program) + " 1.13\n");
    EXPECT_EQ(version.err, "");
    RunResult help = run_program(program_path(c.program), {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    // Compares just the start, since help may go on. The usage of vorlick-show does not mention
    // --version, so for that program the next check also proves that help says more than the
    // usage.
    EXPECT_EQ(help.out.substr(0, c.usage.size()), c.usage);
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    EXPECT_EQ(help.err, "");
  }
  // Every program names the one release.
  EXPECT_EQ(run_program(program_path("vorlick"), {"--version"}).out, "vorlick 1.13\n");
}

TEST_F(Tools, UnknownCommandsAndOptionsAreNamed) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {"vorlick-netdir",
       {"biuld", "a", "b"},
       "vorlick-netdir: unknown command 'biuld' (build, dump or query)\n"},
      {"vorlick-netdir", {"dump", "-x", "a"}, "vorlick-netdir: unknown option '-x'\n"},
      {"vorlick-netdir",
       {"build", "a"},
       "vorlick-netdir: build takes DESCRIPTION.txt and NETDIR.TAB\n"},
      {"vorlick-netdir", {}, "vorlick-netdir: a command is required: build, dump or query\n"},
      {"vorlick-show", {"-x"}, "vorlick-show: unknown option '-x'\n"},
      {"vorlick-show", {"--bdy", "F"}, "vorlick-show: unknown option '--bdy'\n"},
      {"vorlick-show", {}, "vorlick-show: name at least one file or folder\n"},
  };
  for (const Case& c : cases) {
    RunResult run = run_program(program_path(c.program), c.args);
    EXPECT_EQ(run.exit_code, 2) << c.first_line;
    EXPECT_EQ(run.out, "");
    // The name becomes a std::string first because == between two char pointers would compare
    // addresses, not text.
    std::string usage = std::string(c.program) == "vorlick-show" ? kShowUsage : kNetdirUsage;
    EXPECT_EQ(run.err, c.first_line + usage);
  }
}

TEST_F(Tools, UnreadableFilesAndFoldersAreNamedWithTheReason) {
  TempDir dir;
  // A valid description, so that the build into the folder NO, which does not exist, can fail for
  // its output path alone.
  write_file(dir / "netdir.txt", "host H - - NOBNAAAABC\n");
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string err;
  };
  // The dump of netdir.txt has two faults: an input of 22 bytes, less than one record, and an
  // output folder that does not exist. The message names the input, so that is checked before the
  // output matters. In the expected texts / binds tighter than +, so the path is joined before the
  // message is put together.
  const Case cases[] = {
      {"vorlick-netdir",
       {"dump", dir.path()},
       "vorlick-netdir: " + dir.path() + ": Is a directory\n"},
      {"vorlick-netdir",
       {"dump", dir / "NONE.TAB"},
       "vorlick-netdir: " + dir / "NONE.TAB" + ": No such file or directory\n"},
      {"vorlick-netdir",
       {"query", dir / "NONE.TAB", "X"},
       "vorlick-netdir: " + dir / "NONE.TAB" + ": No such file or directory\n"},
      {"vorlick-netdir",
       {"build", dir.path(), dir / "T.TAB"},
       "vorlick-netdir: " + dir.path() + ": Is a directory\n"},
      {"vorlick-netdir",
       {"build", dir / "netdir.txt", dir / "NO/T.TAB"},
       "vorlick-netdir: " + dir / "NO/T.TAB" + ": No such file or directory\n"},
      {"vorlick-netdir",
       {"dump", dir / "netdir.txt", dir / "NO/out.txt"},
       "vorlick-netdir: " + dir / "netdir.txt" +
           ": not a routing directory table (shorter than one record of 128 bytes)\n"},
      {"vorlick-show",
       {dir / "NONE"},
       "vorlick-show: " + dir / "NONE" + ": No such file or directory\n"},
      {"vorlick-show",
       {dir / "NO/"},
       "vorlick-show: " + dir / "NO/" + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    RunResult run = run_program(program_path(c.program), c.args);
    EXPECT_EQ(run.exit_code, 1) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.err, c.err);
  }
  // One case names T.TAB as its output, with a folder as the description; the failed build must
  // not leave even an empty table.
  EXPECT_FALSE(file_exists(dir / "T.TAB"));
}

TEST_F(Tools, DumpRefusesWhatIsNoTable) {
  TempDir dir;
  // Longer than a record, but its first record is no host record.
  write_file(dir / "notes.txt", std::string(300, 'x'));
  // 300 bytes are enough for the length check of 128, so the refusal has to come from the content
  // of the first record.
  RunResult run = netdir({"dump", dir / "notes.txt"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "vorlick-netdir: " + dir / "notes.txt" +
                         ": not a routing directory table (its first record is no host record, "
                         "00h 1Ah)\n");
  EXPECT_EQ(netdir({"query", dir / "notes.txt", "SMITH"}).err, run.err);
}

TEST_F(Tools, QueryPrintsTheEntriesOfAName) {
  TempDir dir;
  // The added line gives SMITH a name entry beside the user entry, so that one query has two
  // entries to print, the user first.
  write_file(dir / "netdir.txt", kRoutingDescription + std::string("name SMITH smith@hq\n"));
  ASSERT_EQ(netdir({"build", dir / "netdir.txt", dir / "NETDIR.TAB"}).exit_code, 0);
  struct Case {
    const char* name;
    int exit_code;
    std::string out;
  };
  // Lookup ignores case, but the output keeps the stored spelling: "boss" prints BOSS.
  // JONESXXXXXTRA is searched as JONESXXXX, which has no entry.
  const Case cases[] = {
      {"boss", 0, "name BOSS SMITH\ndescription The boss\n"},
      {"Smith", 0, "user SMITH\nname SMITH smith@hq\n"},
      {"TEAM", 0, "name TEAM &TEAM.LST\n"},
      {"JONESXXXXXTRA", 1, ""},  // cut to 9 characters, as the program cuts it
      {"NOBODY", 1, ""},
  };
  for (const Case& c : cases) {
    RunResult run = netdir({"query", dir / "NETDIR.TAB", c.name});
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
    // A name without an entry is told by exit code 1 alone; it is no fault, so standard error
    // stays empty.
    EXPECT_EQ(run.err, "") << c.name;
  }
}

TEST_F(Tools, ShowListsAFolderAndPrintsBodiesAndReasons) {
  MailTree tree;
  tree.post("MSG1",
            message({"From: SMITH", "To: JONES, NOBODY @ NOBHOST, KIM @ FARHOST", "Subject: Hi"},
                    "Hello all.\n"));
  ASSERT_EQ(tree.run({"-Q"}).exit_code, 0);

  // The outbound queue, one line a copy, as mailq lists it.
  std::vector<std::string> queued = tree.files("OUT");
  ASSERT_EQ(queued.size(), 1u);
  std::string copy = read_file(tree.mail("OUT/" + queued[0]));
  char line[256];
  std::snprintf(line, sizeof line, "%-12s %8zu  %-20s  %-22s %-28s %s\n", queued[0].c_str(),
                copy.size(), "1991-06-05 10:00:01Z", "SMITH", "KIM @ FARHOST", "-");
  RunResult listing = show_in(tree, {tree.mail("OUT")});
  EXPECT_EQ(listing.exit_code, 0) << listing.err;
  EXPECT_EQ(listing.out, "== " + tree.mail("OUT") +
                             " ==\n"
                             "NAME             SIZE  QUEUED                SENDER                 "
                             "RECIPIENT                    ATTACHMENT\n" +
                             line + "-- 1 file\n");

  // A mailbox: its copy's own Date (" 5-Jun-91 10:00:01"), in the same form,
  // Sender and Send-to.
  std::vector<std::string> local = tree.files("USERS/JONES");
  ASSERT_EQ(local.size(), 1u);
  RunResult mailbox = show_in(tree, {tree.mail("USERS/JONES")});
  EXPECT_NE(mailbox.out.find(local[0]), std::string::npos);
  EXPECT_NE(mailbox.out.find(
                "  1991-06-05 10:00:01Z  SMITH                  JONES @ NOB                  -\n"),
            std::string::npos)
      << mailbox.out;

  // The report, its reason numbers explained, and with --body its body.
  RunResult report = show_in(tree, {"--body", tree.pev("MSG1.ANS")});
  EXPECT_EQ(report.exit_code, 0);
  EXPECT_NE(report.out.find("Error-report: 1\n      = 1 some recipients were not served\n"),
            std::string::npos)
      << report.out;
  EXPECT_NE(report.out.find("Submission-report: 0, 0, 101\n      = 0 served; 0 served; 101 unknown "
                            "user\n"),
            std::string::npos)
      << report.out;
  EXPECT_NE(report.out.find("Body: 11 bytes\nHello all.\n"), std::string::npos) << report.out;
  EXPECT_EQ(show_in(tree, {tree.pev("MSG1.ANS")}).out.find("Hello all."), std::string::npos);
}

TEST_F(Tools, ShowGivesEveryTimeInUtc) {
  // A station five hours west of UTC: its clock's 10:00 is 15:00Z, and the
  // queue time, the Date and the identifiers all say so.
  MailTree tree;
  const Environment west = {{"TZ", "EST5"}};
  tree.post("MSG1", message({"From: SMITH", "To: JONES, KIM @ FARHOST"}, "Hi.\n"));
  ASSERT_EQ(tree.run({}, west).exit_code, 0);
  ASSERT_EQ(tree.files("OUT").size(), 1u);
  const std::string out_copy = tree.mail("OUT/" + tree.files("OUT")[0]);
  RunResult outbound = show_in(tree, {out_copy}, west);
  EXPECT_EQ(outbound.exit_code, 0) << outbound.err;
  EXPECT_NE(outbound.out.find("  queued                1991-06-05 15:00:01Z (day "),
            std::string::npos)
      << outbound.out;
  EXPECT_NE(outbound.out.find("(time 1991-06-05 15:00:00Z, type 1 message"), std::string::npos)
      << outbound.out;
  RunResult listing = show_in(tree, {tree.mail("OUT"), tree.mail("USERS/JONES")}, west);
  EXPECT_EQ(listing.exit_code, 0) << listing.err;
  size_t first = listing.out.find("  1991-06-05 15:00:01Z  SMITH ");
  EXPECT_NE(first, std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("  1991-06-05 15:00:01Z  SMITH ", first + 1), std::string::npos)
      << listing.out;
  // Seen from UTC the same copy was queued five hours earlier by its digits.
  EXPECT_NE(show_in(tree, {out_copy}).out.find("  queued                1991-06-05 10:00:01Z"),
            std::string::npos);
}

TEST_F(Tools, ShowEscapesWhatAFileHolds) {
  MailTree tree;
  // A local copy whose header and body carry escape sequences, a bell and
  // bytes above 7Eh; its Date is one the program's parser rejects.
  const std::string copy = written_header({"Date: 31-Foo-86", "From: EVIL\x1b]0;owned\x07",
                                           "Subject: \xff\x9b"
                                           "2J"}) +
                           "line one\r\n\x1b[2Jcleared\n";
  write_file(tree.mail("USERS/JONES/0000ABCD"), copy);
  RunResult listing = show_in(tree, {tree.mail("USERS/JONES")});
  EXPECT_EQ(listing.exit_code, 0) << listing.err;
  char line[256];
  std::snprintf(line, sizeof line, "%-12s %8zu  %-20s  %-22s %-28s %s\n", "0000ABCD", copy.size(),
                "(bad Date)", "EVIL\\033]0;owned\\007", "-", "-");
  EXPECT_NE(listing.out.find(line), std::string::npos) << listing.out;
  RunResult body = show_in(tree, {"--body", tree.mail("USERS/JONES/0000ABCD")});
  EXPECT_EQ(body.exit_code, 0) << body.err;
  EXPECT_NE(body.out.find("  Subject: \\377\\2332J\n"), std::string::npos) << body.out;
  EXPECT_NE(body.out.find("line one\n\\033[2Jcleared\n"), std::string::npos) << body.out;
  for (char c : listing.out + body.out) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace vorlick::testing
