// command_line_test.cc: the switches, the banner and usage, the post
// pattern, the -O and -A checks and the exit codes of whole runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "run_test_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

// One local recipient and no attachment, so a sealed post adds exactly one file to USERS/JONES;
// the tests below count deliveries by that.
const std::string kToJones = message({"From: SMITH", "To: JONES", "Subject: Hello"}, "Hi.\n");
// The first line of a verbose run that has no post path of its own. The trailing "*." is the DOS
// pattern for names without an extension.
const std::string kPevPattern = "PEVsealing: I:\\NOB\\MAIL\\PEV\\*.\n";

using CommandLine = ProcessTest;

TEST_F(CommandLine, NoArgumentsSealsEveryMessageQuietly) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  tree.post("MSG2", kToJones);
  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 0);
  // The summary goes to standard error, so standard output can be compared with an empty string
  // even though two messages were sealed.
  EXPECT_EQ(run.out, "");
  // Only the summary: nothing was refused.
  EXPECT_EQ(without_duration(run.err), summary_line(2, 2, 0, 0));
  EXPECT_TRUE(tree.files("PEV").empty());
  EXPECT_EQ(tree.files("USERS/JONES").size(), 2u);
}

// With no arguments and nothing to seal, the run shows how it is used and ends with 1. Compare the
// next test, where a single switch is enough to suppress the banner.
TEST_F(CommandLine, NoArgumentsAndNoMessageShowTheBanner) {
  MailTree tree;
  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, kBanner);
  EXPECT_EQ(run.err, "");
}

TEST_F(CommandLine, ArgumentsAndNoMessageReportOnlyWithVerbose) {
  MailTree tree;
  RunResult quiet = tree.run({"-Q"});
  EXPECT_EQ(quiet.exit_code, 1);
  EXPECT_EQ(quiet.out, "");
  RunResult verbose = tree.run({"-V"});
  EXPECT_EQ(verbose.exit_code, 1);
  // Finding nothing is reported on standard output, after the pattern that was searched; the exit
  // code is 1 with or without -V.
  EXPECT_EQ(verbose.out, kPevPattern + "Error 51: No files found for PEVsealing!\n\n");
  EXPECT_EQ(verbose.err, "");
}

TEST_F(CommandLine, VerboseSealingShowsProgress) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  RunResult run = tree.run({"-V"});
  EXPECT_EQ(run.exit_code, 0);
  // The name is indented by four spaces, followed by eight, and ended by a carriage return without
  // a line feed, so the next text overwrites it on a screen. For MSG1 that is 4 + 4 + 8 = 16
  // columns, just the length of "Done PEVsealing!".
  EXPECT_EQ(run.out, kPevPattern + "    MSG1        \rDone PEVsealing!\n");
}

TEST_F(CommandLine, AnInvalidSwitchShowsItsLetterAndTheBanner) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  // The cases are a bad letter alone, one after two valid letters, one in lower case, which is
  // echoed as typed, and a second dash, which is read as a letter. In "-VqX" the V has no visible
  // effect: the output is the banner alone, without the "PEVsealing:" line.
  for (auto [argument, letter] : {std::pair{"-X", 'X'}, {"-VqX", 'X'}, {"-x", 'x'}, {"-T-", '-'}}) {
    RunResult run = tree.run({argument});
    EXPECT_EQ(run.exit_code, 255) << argument;
    EXPECT_EQ(run.err, std::string("\aInvalid switch: '") + letter + "'\n\n") << argument;
    EXPECT_EQ(run.out, kBanner) << argument;
  }
  // The message is still in place after four refused runs, which is also why they can share one
  // tree.
  EXPECT_EQ(tree.files("PEV"), std::vector<std::string>{"MSG1"});
}

TEST_F(CommandLine, OutpathWithoutAttpathIsRefusedBeforeStartUp) {
  // The clock is not set: a start-up check would end the run with 52.
  MailTree tree("1980-01-01 00:00:00");
  const std::string expected =
      "\aInvalid switch combination:\n    -O and -A switches must appear together\n\n";
  // The third case pairs a real -O with an empty -A. An empty value counts as not given, so this
  // is again an -O on its own. The refusal is printed although -V is absent.
  for (auto args : {std::vector<std::string>{"-OC:\\OUT"}, {"-AC:\\OUT"}, {"-OC:\\OUT", "-A"}}) {
    RunResult run = tree.run(args);
    EXPECT_EQ(run.exit_code, 255) << args[0];
    EXPECT_EQ(run.err, expected) << args[0];
    EXPECT_EQ(run.out, "") << args[0];
  }
}

TEST_F(CommandLine, EmptyOutpathAndAttpathAreNoSwitches) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  // Both values are empty, so the pair check passes and the copy goes to the mailbox as if neither
  // switch had been given.
  RunResult run = tree.run({"-O", "-A"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(without_duration(run.err), summary_line(1, 1, 0, 0));
  EXPECT_EQ(tree.files("USERS/JONES").size(), 1u);
}

TEST_F(CommandLine, LettersInEitherCaseMayShareAnArgument) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  RunResult run = tree.run({"-tqv"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kPevPattern + "    MSG1        \rDone PEVsealing!\n");
  EXPECT_TRUE(file_exists(tree.pev("MSG1.ANS")));  // -q
  std::string copy = tree.only("USERS/JONES");
  EXPECT_EQ(copy.find("MCB-options"), std::string::npos);  // -t
}

TEST_F(CommandLine, TheFirstArgumentWithoutADashEndsTheSwitches) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  // POST is not taken as a post path, since MSG1 is still sealed from the default directory. The
  // switches behind it are not read either: -V prints no progress and -X does not end the run with
  // 255.
  RunResult run = tree.run({"POST", "-V", "-X"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(without_duration(run.err),
            "vorlick: arguments ignored: POST -V -X (the switches end at the first argument that "
            "does not begin with '-')\n" +
                summary_line(1, 1, 0, 0));
  EXPECT_TRUE(tree.files("PEV").empty());
}

TEST_F(CommandLine, PostpathNamesADirectoryOrAPattern) {
  MailTree tree;
  make_dirs(tree.root() + "/c/POST");
  write_file(tree.root() + "/c/POST/MSG1", kToJones);
  write_file(tree.root() + "/c/POST/NOTE.MSG", kToJones);

  // The -V needs an argument of its own here, because -F would take it as part of the pattern.
  RunResult pattern = tree.run({"-FC:\\POST\\*.MSG", "-V"});
  EXPECT_EQ(pattern.exit_code, 0);
  EXPECT_EQ(pattern.out, "PEVsealing: C:\\POST\\*.MSG\n    NOTE.MSG        \rDone PEVsealing!\n");
  // MSG1 has no extension, so "*.MSG" leaves it for the second run.
  EXPECT_EQ(list_dir(tree.root() + "/c/POST"), std::vector<std::string>{"MSG1"});

  // A value switch takes the rest of its argument; letters before it count.
  RunResult directory = tree.run({"-VFC:\\POST"});
  EXPECT_EQ(directory.exit_code, 0);
  // A path that names a directory gets "\*." appended, which selects MSG1.
  EXPECT_EQ(directory.out, "PEVsealing: C:\\POST\\*.\n    MSG1        \rDone PEVsealing!\n");
  EXPECT_TRUE(list_dir(tree.root() + "/c/POST").empty());
  EXPECT_EQ(tree.files("USERS/JONES").size(), 2u);
}

TEST_F(CommandLine, APostpathOfADriveAloneNamesItsDirectory) {
  // A path ending in a separator gets only "*." added, and a forward slash becomes a backslash
  // while the letter case stays. "C:" gets no backslash, so it means the current directory of the
  // drive, which is its root here.
  for (auto [postpath, pattern] :
       {std::pair{"C:\\", "C:\\*."}, {"c:/", "c:\\*."}, {"C:", "C:*."}}) {
    MailTree tree;
    write_file(tree.root() + "/c/MSG1", kToJones);
    RunResult run = tree.run({std::string("-F") + postpath, "-V"});
    EXPECT_EQ(run.exit_code, 0) << postpath;
    EXPECT_EQ(run.out,
              std::string("PEVsealing: ") + pattern + "\n    MSG1        \rDone PEVsealing!\n")
        << postpath;
    EXPECT_EQ(tree.files("USERS/JONES").size(), 1u) << postpath;
  }
}

TEST_F(CommandLine, ARelativePostpathIsMadeAbsolute) {
  MailTree tree;
  make_dirs(tree.root() + "/c/POST");
  // POST is completed with the current drive and directory, giving C:\POST. That directory exists
  // but is empty, so the run ends with 1; a missing one gives 50, as
  // ABadPostPatternEndsTheRunWith50 shows.
  RunResult run = tree.run({"-FPOST", "-V"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "PEVsealing: C:\\POST\\*.\nError 51: No files found for PEVsealing!\n\n");
}

TEST_F(CommandLine, TheLaterOfTwoValuesCounts) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  // The empty second -F cancels the first and brings back the default pattern. Had the first value
  // counted, its missing directory would have ended the run with 50.
  RunResult run = tree.run({"-FC:\\NOPE\\*.", "-F", "-V"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kPevPattern + "    MSG1        \rDone PEVsealing!\n");
}

TEST_F(CommandLine, ABadPostPatternEndsTheRunWith50) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  RunResult verbose = tree.run({"-FC:\\NOPE\\*.", "-V"});
  EXPECT_EQ(verbose.exit_code, 50);
  EXPECT_EQ(verbose.out, " Bad file name: C:\\NOPE\\*.\n");
  RunResult quiet = tree.run({"-FC:\\NOPE\\*."});
  EXPECT_EQ(quiet.exit_code, 50);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(tree.files("PEV"), std::vector<std::string>{"MSG1"});
}

TEST_F(CommandLine, ABadOutputDirectoryEndsTheRunWith50) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  make_dirs(tree.root() + "/c/ATT");
  // Each run has one bad path beside the existing C:\ATT, so -O and -A are checked separately. The
  // path is reported without its trailing backslash.
  RunResult out = tree.run({"-OC:\\NOPE\\", "-AC:\\ATT", "-V"});
  EXPECT_EQ(out.exit_code, 50);
  EXPECT_EQ(out.out, " Bad path name: C:\\NOPE\n");
  RunResult att = tree.run({"-OC:\\ATT", "-AC:\\NOPE", "-V"});
  EXPECT_EQ(att.exit_code, 50);
  EXPECT_EQ(att.out, " Bad path name: C:\\NOPE\n");
  // Neither run touched the message: the output directories are checked before sealing starts.
  EXPECT_EQ(tree.files("PEV"), std::vector<std::string>{"MSG1"});
}

TEST_F(CommandLine, ADriveAloneIsAnOutputDirectory) {
  for (const char* drive : {"C:", "C:\\"}) {
    MailTree tree;
    tree.post("MSG1", kToJones);
    RunResult run = tree.run({std::string("-O") + drive, std::string("-A") + drive});
    EXPECT_EQ(run.exit_code, 0) << drive;
    EXPECT_TRUE(tree.files("USERS/JONES").empty()) << drive;
    // C: stands at its root, so both land there; station.toml is the host's.
    std::vector<std::string> names = list_dir(tree.root() + "/c");
    // The single file is the one recipient's copy.
    EXPECT_EQ(names.size(), 1u) << drive;
  }
}

TEST_F(CommandLine, OutputDirectoriesReceiveEveryCopy) {
  MailTree tree;
  make_dirs(tree.root() + "/c/OUT");
  make_dirs(tree.root() + "/c/ATT");
  // One local and one remote recipient: without -O the copies would go to a mailbox and to the
  // outbound queue, so the checks below cover both routes.
  tree.post("MSG1", message({"From: SMITH", "To: JONES, KIM @ FARHOST"}, "Hi.\n"));
  RunResult run = tree.run({"-Oc:\\out\\", "-AC:\\ATT"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(list_dir(tree.root() + "/c/OUT").size(), 2u);
  EXPECT_TRUE(tree.files("USERS/JONES").empty());
  // This is the queue folder OUT of the mail tree, not the C:\OUT that received the copies.
  EXPECT_TRUE(tree.files("OUT").empty());
}

TEST_F(CommandLine, SwitchValuesOverSeventySevenCharactersAreRefused) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  // "C:\" is 3 characters and the name 75, which makes 78, one more than the 77 allowed.
  const std::string deep = "C:\\" + std::string(75, 'D');  // 78 characters
  RunResult post = tree.run({"-F" + deep, "-V"});
  EXPECT_EQ(post.exit_code, 50);
  EXPECT_EQ(post.out, " Bad file name: " + deep + "\n");
  // The other switch of the pair names the root of C:, which is accepted, so the refusal concerns
  // the long value. The last run swaps the roles and, without -V, reports by exit code alone.
  RunResult out = tree.run({"-O" + deep, "-AC:\\", "-V"});
  EXPECT_EQ(out.exit_code, 50);
  EXPECT_EQ(out.out, " Bad path name: " + deep + "\n");
  RunResult att = tree.run({"-OC:\\", "-A" + deep});
  EXPECT_EQ(att.exit_code, 50);
  EXPECT_EQ(att.out, "");
  EXPECT_EQ(tree.files("PEV"), std::vector<std::string>{"MSG1"});
}

TEST_F(CommandLine, AStartUpFailureEndsTheRunWith52) {
  // A date months after the first day of 1980 is still taken as a clock that was not set.
  MailTree tree("1980-06-01 00:00:00");
  tree.post("MSG1", kToJones);
  RunResult verbose = tree.run({"-V"});
  EXPECT_EQ(verbose.exit_code, 52);
  EXPECT_EQ(verbose.out, "    Please set clock");
  RunResult quiet = tree.run({});
  EXPECT_EQ(quiet.exit_code, 52);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(tree.files("PEV"), std::vector<std::string>{"MSG1"});
}

TEST_F(CommandLine, AMissingRoutingDirectoryEndsTheRunWith52) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  // The tree belongs to this test alone, so its table can be deleted without affecting others. The
  // refusal comes at start-up, hence 52.
  std::remove((tree.mail("PUBLIC/NETDIR.TAB")).c_str());
  RunResult run = tree.run({"-V"});
  EXPECT_EQ(run.exit_code, 52);
  EXPECT_EQ(run.out, "    Can't find Routing Directory. ");
}

TEST_F(CommandLine, ARefusedStationFileEndsTheRunWith52) {
  MailTree tree;
  write_file(tree.root() + "/bad.toml", "[station]\ncolour = \"blue\"\n");
  // The extra environment entry points this run at the bad file instead of the tree's own station
  // file.
  RunResult run = tree.run({"-V"}, {{"VORLICK_STATION", tree.root() + "/bad.toml"}});
  EXPECT_EQ(run.exit_code, 52);
  EXPECT_EQ(run.out, "");
  // The complaint goes to standard error, and only the file's name is looked for because the
  // folder before it differs from run to run.
  EXPECT_NE(run.err.find("bad.toml"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace vorlick::testing
