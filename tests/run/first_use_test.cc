// first_use_test.cc: what a newcomer meets first: --help and --version, the
// line on standard error that every exit 50 and 52 leaves, the warning for
// arguments that the switches leave unread, and the workstation's DOS
// environment (the station's [environment] table, a host MAIL of a login).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "run_test_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

// Addressed to one local user, so a run that seals it leaves PEV empty and a single copy in
// USERS/JONES.
const std::string kToJones = message({"From: SMITH", "To: JONES", "Subject: Hello"}, "Hi.\n");
// The whole standard output of a -V run that finds MSG1 and nothing else. The name is padded to 12
// columns and ends in a carriage return, so "Done PEVsealing!" overwrites it on a screen. It also
// names the default post directory, so a match proves that no other directory was used.
const std::string kSealed =
    "PEVsealing: I:\\NOB\\MAIL\\PEV\\*.\n    MSG1        \rDone PEVsealing!\n";
// Where the tests' mail directory comes from: RZ unset, SYS: mapped to I:.
const std::string kOrigin =
    "the mail directory I:\\NOB\\MAIL\\ comes from RZ (unset: SYS:), mapped to I:\\";

using FirstUse = ProcessTest;

// MSG1 is posted first and looked for at the end: had one of these runs gone on to seal, PEV would
// be empty.
TEST_F(FirstUse, HelpAndVersion) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  // Arguments are read from left to right. In the third list --help answers before -X is reached,
  // so the invalid letter does no harm; the next test has the two the other way round.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-V", "--help"}, {"-tq", "--help", "-X"}}) {
    RunResult help = tree.run(args);
    EXPECT_EQ(help.exit_code, 0) << args[0];
    // sizeof counts the closing NUL, hence the - 1; only the start of the help text must equal the
    // banner.
    EXPECT_EQ(help.out.substr(0, sizeof kBanner - 1), kBanner) << args[0];
    EXPECT_NE(help.out.find("\n  -V            print progress and the texts of failures\n"),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("(-FC:\\POST, quoted for the\nshell: '-FC:\\POST')"), std::string::npos)
        << help.out;
    EXPECT_EQ(help.err, "");
  }
  RunResult version = tree.run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "vorlick 1.13\n");
  EXPECT_EQ(version.err, "");
  // Neither sealed anything.
  EXPECT_EQ(tree.files("PEV"), std::vector<std::string>{"MSG1"});
}

// What comes first decides: an invalid letter ends the run before --help is seen, and a plain
// argument ends the switches, so that --help after it is never obeyed.
TEST_F(FirstUse, SingleLetterSwitchesComeBeforeLongOptions) {
  MailTree tree;
  // An invalid letter before --help is the invalid switch, as ever.
  RunResult invalid = tree.run({"-X", "--help"});
  EXPECT_EQ(invalid.exit_code, 255);
  EXPECT_EQ(invalid.out, kBanner);
  EXPECT_EQ(invalid.err, "\aInvalid switch: 'X'\n\n");
  // After the first plain argument --help is ignored with the rest.
  tree.post("MSG1", kToJones);
  // POST is not taken as a directory. The run seals the default one, which the empty PEV below
  // shows; without -V its standard output stays empty.
  RunResult ignored = tree.run({"POST", "--help"});
  EXPECT_EQ(ignored.exit_code, 0);
  EXPECT_EQ(ignored.out, "");
  EXPECT_TRUE(tree.files("PEV").empty());
}

// Unlike an invalid letter, an unknown long option prints no banner, though both end with 255. The
// valid -V before it does not let the run start, so MSG1 stays.
TEST_F(FirstUse, AnUnknownOptionIsNamed) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  RunResult run = tree.run({"-V", "--verbose"});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "vorlick: unknown option '--verbose' (vorlick --help lists the switches)\n");
  EXPECT_EQ(tree.files("PEV"), std::vector<std::string>{"MSG1"});
}

TEST_F(FirstUse, AValueApartFromItsLetterIsWarnedOf) {
  struct Case {
    std::vector<std::string> args;
    std::string warning;
  };
  // Each warning quotes the ignored arguments for a shell and then gives the command line with
  // every value joined to its letter. -A has nothing to quote and stays bare. In the last case F
  // is the final letter of -VF, so the value joins the whole group, and the apostrophe in it's is
  // written as '\'' (close the quotes, an escaped apostrophe, open them again).
  const Case cases[] = {
      {{"-V", "-F", "C:\\TEST"},
       "vorlick: arguments ignored: 'C:\\TEST' (the switches end at the first argument that does "
       "not begin with '-'); a value goes in the same argument as its letter: vorlick -V "
       "'-FC:\\TEST'\n"},
      {{"-V", "-O", "C:\\OUTX", "-A", "C:\\ATT"},
       "vorlick: arguments ignored: 'C:\\OUTX' -A 'C:\\ATT' (the switches end at the first "
       "argument that does not begin with '-'); a value goes in the same argument as its letter: "
       "vorlick -V '-OC:\\OUTX' '-AC:\\ATT'\n"},
      {{"-VF", "it's"},
       "vorlick: arguments ignored: 'it'\\''s' (the switches end at the first argument that does "
       "not begin with '-'); a value goes in the same argument as its letter: vorlick "
       "'-VFit'\\''s'\n"},
  };
  // A new tree for each case, because the run seals MSG1 and the next case needs it in place
  // again.
  for (const Case& c : cases) {
    MailTree tree;
    tree.post("MSG1", kToJones);
    RunResult run = tree.run(c.args);
    // The run itself is as the switches say: the default post directory.
    EXPECT_EQ(run.exit_code, 0) << c.args[1];
    EXPECT_EQ(run.out, kSealed) << c.args[1];
    // The warning comes before the summary. The duration differs from run to run, so it is taken
    // out before the exact comparison.
    EXPECT_EQ(without_duration(run.err), c.warning + summary_line(1, 1, 0, 0));
  }
}

TEST_F(FirstUse, ABadPostPatternSaysWhy) {
  struct Case {
    std::vector<std::string> args;
    std::string line;  // after "vorlick: bad post pattern "
  };
  // One tree serves all the cases: no run gets past its bad pattern, so MSG1 is still there for
  // the check at the end.
  MailTree tree;
  tree.post("MSG1", kToJones);
  // The host folder behind drive C:, as the messages show it.
  const std::string c = tree.root() + "/c";
  // 3 characters of drive and root plus 75 make 78, over the limit of 76. The host path in the
  // message holds only the first 8 letters, the length of a DOS name.
  const std::string deep = "C:\\" + std::string(75, 'D');
  const Case cases[] = {
      {{"-FC:\\NOPE\\*.MSG"},
       "C:\\NOPE\\*.MSG (host path " + c + "/NOPE/*.MSG): the folder C:\\NOPE\\ (host path " + c +
           "/NOPE) does not exist; it comes from -F"},
      {{"-FQ:\\POST\\*."}, "Q:\\POST\\*.: drive Q: is not in use; it comes from -F"},
      {{"-FC:\\NUL"},
       "C:\\NUL (host path " + c +
           "/NUL): it is no DOS file name or pattern (8.3 names; no device "
           "names); it comes from -F"},
      {{"-F" + deep},
       deep + " (host path " + c + "/" + std::string(8, 'D') +
           "): it is longer than 76 characters; it comes from -F"},
  };
  for (const Case& k : cases) {
    // Passes only the first argument along with -V, so a case with more than one would need this
    // line changed.
    RunResult verbose = tree.run({k.args[0], "-V"});
    EXPECT_EQ(verbose.exit_code, 50) << k.args[0];
    // The length of " Bad file name: ", 16 characters; the rest of the verbose line is not
    // compared.
    EXPECT_EQ(verbose.out.substr(0, 16), " Bad file name: ");
    EXPECT_EQ(verbose.err, "vorlick: bad post pattern " + k.line + "\n");
    RunResult quiet = tree.run(k.args);
    EXPECT_EQ(quiet.exit_code, 50);
    EXPECT_EQ(quiet.out, "");
    // The line on standard error does not depend on -V; only the DOS text on standard output does.
    EXPECT_EQ(quiet.err, verbose.err);
  }
  EXPECT_EQ(tree.files("PEV"), std::vector<std::string>{"MSG1"});
}

TEST_F(FirstUse, AMissingPostDirectoryNamesTheVariableBehindIt) {
  MailTree tree;
  // This removes a folder only while it is empty, so nothing may be posted in this tree
  // beforehand.
  std::filesystem::remove(tree.mail("PEV"));
  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 50);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "vorlick: bad post pattern I:\\NOB\\MAIL\\PEV\\*. (host path " +
                         tree.mail("PEV/*.") + "): the folder I:\\NOB\\MAIL\\PEV\\ (host path " +
                         tree.mail("PEV") +
                         ") does not exist; it is PEV\\ of the mail directory; " + kOrigin + "\n");
  // MAIL names the same directory that RZ led to, so only the stated origin changes. The value is
  // shown as it was set, without the closing backslash that the directory itself is given.
  RunResult mail = tree.run({}, {{"MAIL", "I:\\NOB\\MAIL"}});
  EXPECT_EQ(mail.exit_code, 50);
  EXPECT_NE(mail.err.find("; the mail directory I:\\NOB\\MAIL\\ comes from MAIL=I:\\NOB\\MAIL\n"),
            std::string::npos)
      << mail.err;
}

TEST_F(FirstUse, ABadOutputDirectorySaysWhy) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  make_dirs(tree.root() + "/c/ATT");
  // C:\ATT exists, so -O is the only bad directory here, and in the second run -A is. The message
  // drops the backslash that closes C:\NOPE\.
  RunResult out = tree.run({"-OC:\\NOPE\\", "-AC:\\ATT"});
  EXPECT_EQ(out.exit_code, 50);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, "vorlick: bad -O directory C:\\NOPE (host path " + tree.root() +
                         "/c/NOPE): no such folder\n");
  RunResult att = tree.run({"-OC:\\ATT", "-AQ:\\ATT", "-V"});
  EXPECT_EQ(att.exit_code, 50);
  EXPECT_EQ(att.out, " Bad path name: Q:\\ATT\n");
  EXPECT_EQ(att.err, "vorlick: bad -A directory Q:\\ATT: drive Q: is not in use\n");
  EXPECT_EQ(tree.files("PEV"), std::vector<std::string>{"MSG1"});
}

TEST_F(FirstUse, EveryStartUpFailureLeavesALineOnStandardError) {
  struct Case {
    const char* what;
    std::string verbose_out;  // exactly as before, and only with -V
    std::string err;
  };
  // The cases share this tree and run in order. A file moved aside for one case must be put back
  // before a case that expects another failure.
  MailTree tree;
  tree.post("MSG1", kToJones);
  const std::string lock = tree.mail("PUBLIC/NOB.LCK");
  const std::string table = tree.mail("PUBLIC/NETDIR.TAB");
  // Runs each case twice in the same environment. Both runs must end with 52 and leave the same
  // line on standard error; the DOS text may appear only in the run with -V.
  auto check = [&](const Case& c, const std::map<std::string, std::optional<std::string>>& env) {
    RunResult verbose = tree.run({"-V"}, env);
    EXPECT_EQ(verbose.exit_code, 52) << c.what;
    EXPECT_EQ(verbose.out, c.verbose_out) << c.what;
    EXPECT_EQ(verbose.err, c.err) << c.what;
    RunResult quiet = tree.run({}, env);
    EXPECT_EQ(quiet.exit_code, 52) << c.what;
    EXPECT_EQ(quiet.out, "") << c.what;
    EXPECT_EQ(quiet.err, c.err) << c.what;
  };
  // A bad MAILBOX gives the same DOS text as a bad RZ, so only the line on standard error tells
  // these first four cases apart.
  check({"mailbox", "    Can't run with invalid RZ setting! ",
         "vorlick: invalid MAILBOX=BOX: the mailbox directory must begin with a drive letter and "
         "':' (C:\\TOVAL\\BOX)\n"},
        {{"MAILBOX", "BOX"}});
  check({"rz", "    Can't run with invalid RZ setting! ",
         "vorlick: cannot map the mail tree RZ=FS9/SYS:NOB: file server FS9 is not in the "
         "station\n"},
        {{"RZ", "FS9/SYS:NOB"}});
  check({"rz folder", "    Can't run with invalid RZ setting! ",
         "vorlick: cannot map the mail tree RZ=SYS:NOPE: folder " + tree.root() +
             "/fs1/sys/NOPE does not exist (or no drive letter from I: to Z: is free)\n"},
        {{"RZ", "SYS:NOPE"}});
  check({"rz drive", "    Can't run with invalid RZ setting! ",
         "vorlick: cannot map the mail tree RZ=C:\\NOB: drive C: is no drive mapped to a file "
         "server, or the folder on it does not exist\n"},
        {{"RZ", "C:\\NOB"}});

  // Moved aside, not deleted, so that the real lock file can come back for the cases after this
  // one.
  std::rename(lock.c_str(), (lock + ".x").c_str());
  check({"lock", "    Could not initialize Local Area Net. ",
         "vorlick: could not initialise network locking: lock file "
         "I:\\NOB\\MAIL\\PUBLIC\\NOB.LCK (host path " +
             lock + "): file not found; " + kOrigin + "\n"},
        {});
  // I:\WRONG holds no routing directory either, yet the next case reports the lock file: locking
  // is set up before the table is looked for.
  std::rename((lock + ".x").c_str(), lock.c_str());
  // A mail directory that is not there at all: the line still says where.
  check({"mail", "    Could not initialize Local Area Net. ",
         "vorlick: could not initialise network locking: lock file "
         "I:\\WRONG\\PUBLIC\\NOB.LCK (host path " +
             tree.root() +
             "/fs1/sys/WRONG/PUBLIC/NOB.LCK): folder not found; the mail directory I:\\WRONG\\ "
             "comes from MAIL=I:\\WRONG\n"},
        {{"MAIL", "I:\\WRONG"}});

  std::rename(table.c_str(), (table + ".x").c_str());
  check({"table", "    Can't find Routing Directory. ",
         "vorlick: cannot find the routing directory I:\\NOB\\MAIL\\PUBLIC\\NETDIR.TAB (host "
         "path " +
             table + "): file not found; " + kOrigin + "\n"},
        {});
  // Written where the real table was, which still waits under its .x name. Its first two bytes are
  // letters, not the 00h 1Ah mark.
  write_file(table, "not a table");
  check({"bad table", "    Can't find Routing Directory. ",
         "vorlick: cannot find the routing directory I:\\NOB\\MAIL\\PUBLIC\\NETDIR.TAB (host "
         "path " +
             table + "): its first record is no host record (00h 1Ah); " + kOrigin + "\n"},
        {});
  // The rename replaces the bad table with the real one in a single step.
  std::rename((table + ".x").c_str(), table.c_str());
  EXPECT_EQ(tree.files("PEV"), std::vector<std::string>{"MSG1"});
}

TEST_F(FirstUse, AStationWithoutTheShellIsNamed) {
  MailTree tree;
  tree.station().shell = false;
  // A run reads the station from its file, so a change to station() has no effect until it is
  // written.
  tree.write_station();
  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 52);
  EXPECT_EQ(run.err,
            "vorlick: cannot map the mail tree SYS: of the default server (RZ unset): the station "
            "has no NetWare shell (shell = false)\n");
  // The missing shell is reported ahead of the drive: with a shell, this same RZ value is refused
  // because C: is not mapped to a file server.
  RunResult drive = tree.run({}, {{"RZ", "C:\\NOB"}});
  EXPECT_EQ(drive.exit_code, 52);
  EXPECT_EQ(drive.err,
            "vorlick: cannot map the mail tree RZ=C:\\NOB: the station has no NetWare shell "
            "(shell = false)\n");
}

TEST_F(FirstUse, AnUnsetClockIsNamed) {
  // Any day of 1980 counts as an unset clock, not just its first; the year must be 1981 or later.
  MailTree tree("1980-06-01 00:00:00");
  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 52);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "vorlick: clock not set: the date is 1980-06-01; a year after 1980 is needed (the "
            "host's clock, or [clock] start of the station file)\n");
}

TEST_F(FirstUse, ARefusedStationFileIsNamedByTheProgram) {
  MailTree tree;
  write_file(tree.root() + "/bad.toml", "[station]\ncolour = \"blue\"\n");
  // Only this run is pointed at the bad file; the tree's own station.toml stays as it was.
  RunResult run = tree.run({}, {{"VORLICK_STATION", tree.root() + "/bad.toml"}});
  EXPECT_EQ(run.exit_code, 52);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "vorlick: station file " + tree.root() +
                         "/bad.toml: unknown key \"colour\" in [station]\n");
}

TEST_F(FirstUse, AHostMailSpoolIsNotTheMailDirectory) {
  // A Debian login (pam_mail) sets MAIL to the user's spool.
  MailTree tree;
  tree.post("MSG1", kToJones);
  // A host path is passed over and the default directory used, as kSealed shows. A DOS path that
  // leads nowhere, such as I:\WRONG, is taken at its word and ends the run with 52.
  RunResult run = tree.run({"-V"}, {{"MAIL", "/var/mail/root"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kSealed);
  EXPECT_EQ(without_duration(run.err), summary_line(1, 1, 0, 0));
  EXPECT_EQ(tree.files("USERS/JONES").size(), 1u);
}

TEST_F(FirstUse, TheStationsEnvironmentTableIsTheWholeEnvironment) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  // The host's variables are not read beside the table.
  tree.station().extra = "[environment]\nRZ = \"FS1/SYS:\"\n";
  tree.write_station();
  // RZ=FS9/SYS: or MAILBOX=BOX from the host would end the run with 52, so exit code 0 shows that
  // the table hides them.
  RunResult run = tree.run({"-V"}, {{"RZ", "FS9/SYS:"}, {"MAILBOX", "BOX"}, {"MAIL", "C:\\X"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kSealed);
  // What the table says is what the program sees.
  tree.post("MSG2", kToJones);
  // Replaces the whole table, so RZ is unset again and MAILBOX is the only variable the program
  // sees.
  tree.station().extra = "[environment]\nMAILBOX = \"BOX\"\n";
  tree.write_station();
  RunResult mailbox = tree.run({});
  EXPECT_EQ(mailbox.exit_code, 52);
  EXPECT_EQ(mailbox.err,
            "vorlick: invalid MAILBOX=BOX: the mailbox directory must begin with a drive letter "
            "and ':' (C:\\TOVAL\\BOX)\n");
  // Four backslashes here are two in the file, which TOML reads as one. MAIL is a valid entry; TZ
  // alone gets the station file refused.
  tree.station().extra = "[environment]\nMAIL = \"I:\\\\NOB\\\\MAIL\"\nTZ = \"UTC\"\n";
  tree.write_station();
  RunResult unknown = tree.run({});
  EXPECT_EQ(unknown.exit_code, 52);
  EXPECT_EQ(unknown.err, "vorlick: station file " + tree.root() +
                             "/station.toml: unknown key \"TZ\" in [environment]\n");
  // A bare 5 is a TOML integer. It is refused by its type, not converted to text.
  tree.station().extra = "[environment]\nRZ = 5\n";
  tree.write_station();
  EXPECT_EQ(tree.run({}).err, "vorlick: station file " + tree.root() +
                                  "/station.toml: [environment] RZ must be a text\n");
}

}  // namespace
}  // namespace vorlick::testing
