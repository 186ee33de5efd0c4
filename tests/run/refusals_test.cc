// refusals_test.cc: nothing is refused in silence. Every recipient a run
// does not serve gets one line on standard error, with or without -V and
// -Q, and so does a name that no user of this host bears and that travels to
// the host's alias; a run that found message files ends with its summary
// line, and one that found none prints nothing new.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_test_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

const std::string kMsg1 = "vorlick: I:\\NOB\\MAIL\\PEV\\MSG1: ";

using Refusals = ProcessTest;

TEST_F(Refusals, EachRecipientNotServedIsToldOnStandardError) {
  struct Case {
    const char* what;
    std::vector<std::string> header;
    std::string line;  // after "vorlick: MSG1's path: "; {mail} is the mail tree's host path
  };
  const Case cases[] = {
      {"no mailbox folder",
       {"From: SMITH", "To: KIRK"},
       "KIRK @ NOB not served: reason 53 (no mailbox folder): the folder "
       "I:\\NOB\\MAIL\\USERS\\KIRK\\INBOX (host path {mail}/USERS/KIRK/INBOX) is missing; refused "
       "for good; make it, or run vorlick --check --create\n"},
      {"no parcel folder",
       {"From: SMITH", "To: JONES", "Attachment-name: C:\\DATA.TXT"},
       "JONES @ NOB not served: reason 52 (no parcel folder): the folder "
       "I:\\NOB\\MAIL\\USERS\\JONES\\IPARCEL (host path {mail}/USERS/JONES/IPARCEL) is missing; "
       "refused for good; make it, or run vorlick --check --create\n"},
      {"unknown user",
       {"From: SMITH", "To: NOBODY @ NOBHOST"},
       "NOBODY @ NOBHOST not served: reason 101 (unknown user): the routing directory has no "
       "user NOBODY; refused for good\n"},
      {"Admin at the alias",
       {"From: SMITH", "To: ADMIN @ NOB"},
       "ADMIN @ NOB not served: reason 19 (Admin at the host's alias): Admin is addressed at the "
       "host's name, not its alias; refused for good\n"},
      {"a mistyped name travels to the alias",
       {"From: SMITH", "To: CAORL"},
       "CAORL @ NOB is no user of this host: queued for the host's alias NOB in "
       "I:\\NOB\\MAIL\\OUT\\ (host path {mail}/OUT); check the name with vorlick-netdir query\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-F"}, std::vector<std::string>{"-V", "-Q"}}) {
      SCOPED_TRACE(args[0]);
      // KIRK's mail goes to his application's folder, which is missing.
      MailTree tree("1991-06-05 10:00:00", std::string(kRoutingDescription) + "user KIRK INBOX\n");
      write_file(tree.root() + "/c/DATA.TXT", "data");
      tree.post("MSG1", message(c.header, "Hi.\n"));
      RunResult run = tree.run(args);
      std::string expected = c.line;
      for (size_t at; (at = expected.find("{mail}")) != std::string::npos;) {
        expected.replace(at, 6, tree.mail());
      }
      // Refused for good, or sent on: the message is sealed all the same.
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(without_duration(run.err), kMsg1 + expected + summary_line(1, 1, 0, 0));
      EXPECT_EQ(tree.files("PEV"), args[0] == "-V" ? std::vector<std::string>{"MSG1.ANS"}
                                                   : std::vector<std::string>{});
    }
  }
}

TEST_F(Refusals, ACopyThatCannotBeWrittenTellsWhyAndWhere) {
  // Too little room: no host call failed, the free space says it.
  MailTree full;
  full.post("MSG1", message({"From: SMITH", "To: JONES"}, "Hi.\n"));
  full.set_free_space(10000);
  RunResult run = full.run({"-F"});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.out, "    Could not create message file\r\n");
  EXPECT_EQ(without_duration(run.err),
            kMsg1 +
                "JONES @ NOB not served: reason 130 (copy not written): in "
                "I:\\NOB\\MAIL\\USERS\\JONES\\ (host path " +
                full.mail("USERS/JONES") +
                "): 10000 bytes free, more than 10000 needed; kept for the next run\n" +
                summary_line(1, 0, 1, 0));

  // The queue folder is gone: the host's own reason, with its host path.
  MailTree gone;
  gone.post("MSG1", message({"From: SMITH", "To: KIM @ FARHOST"}, "Hi.\n"));
  std::filesystem::remove_all(gone.mail("OUT"));
  run = gone.run({"-F"});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.out, "    Could not create message file\r\n");
  EXPECT_EQ(without_duration(run.err),
            kMsg1 +
                "KIM @ FARHOST not served: reason 130 (copy not written): in I:\\NOB\\MAIL\\OUT\\ "
                "(host path " +
                gone.mail("OUT") + "): open folder: No such file or directory (host path " +
                gone.mail("OUT") + "); kept for the next run\n" + summary_line(1, 0, 1, 0));
}

TEST_F(Refusals, TheSummaryCountsWhatBecameOfEachMessage) {
  MailTree tree;
  tree.post("MSG1", message({"From: SMITH", "To: JONES"}, "Hi.\n"));
  tree.post("MSG2", "not a message\n");
  tree.post("MSG3", message({"From: SMITH", "To: JONES, KIM @ FARHOST"}, "Hi.\n"));
  std::filesystem::remove_all(tree.mail("OUT"));
  for (const char* verbose : {"-F", "-V"}) {
    SCOPED_TRACE(verbose);
    RunResult run = tree.run({verbose});
    EXPECT_EQ(run.exit_code, 255);
    std::string err = without_duration(run.err);
    // The summary is the last line; before it MSG3's refusal and, once the
    // whole post directory is sealed, MSG2's failure.
    const std::string summary =
        std::string(verbose) == "-F" ? summary_line(3, 1, 1, 1) : summary_line(1, 0, 1, 0);
    ASSERT_GE(err.size(), summary.size());
    EXPECT_EQ(err.substr(err.size() - summary.size()), summary);
    EXPECT_EQ(err.find("vorlick: I:\\NOB\\MAIL\\PEV\\MSG3: KIM @ FARHOST not served: reason 130"),
              0u);
    const size_t failed =
        err.find("vorlick: I:\\NOB\\MAIL\\PEV\\MSG2 (host path " + tree.pev("MSG2") +
                 "): failed: its first line is no format mark (\"PEV-64\"): "
                 "no message file; renamed MSG2.BAD\n");
    EXPECT_EQ(failed != std::string::npos, std::string(verbose) == "-F") << err;
  }
}

TEST_F(Refusals, ARunThatFindsNothingPrintsNothingNew) {
  MailTree tree;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-F"}, std::vector<std::string>{"-V"},
        std::vector<std::string>{"-Q"}}) {
    RunResult run = tree.run(args);
    EXPECT_EQ(run.exit_code, 1) << args[0];
    EXPECT_EQ(run.err, "") << args[0];
  }
}

}  // namespace
}  // namespace vorlick::testing
