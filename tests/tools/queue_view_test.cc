// queue_view_test.cc: vorlick-show --queue as an operator meets it, on a
// post directory that a real run left: a message kept with its journal (one
// recipient served, two waiting with 130), a .BAD file, a report, a message
// not tried yet; journals planted as others could leave them (damaged,
// foreign, a folder); more recipients waiting than are listed; names and
// Send-to texts that JSON must escape; and a view that reads only.
//
// Ages are made testable by giving the files and the simulated clock times
// in the past of the two-unit ages that the view shows, each at least half a
// minute from a change of its shown value.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run/journal_support.h"
#include "run/run_test_support.h"

#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

using QueueView = ProcessTest;
using Names = std::vector<std::string>;

constexpr int64_t kMinute = 60, kHour = 3600, kDay = 86400;

RunResult show(const std::vector<std::string>& args, const std::string& cwd = ".") {
  return run_program(program_path("vorlick-show"), args, {}, cwd);
}

// The station clock's text for `seconds` since 1970 (the station's clock is
// UTC).
std::string clock_text(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm utc = {};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

// Gives the file at `path` the modification time `ago` seconds before now.
void age_file(const std::string& path, int64_t ago) {
  struct timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(time(nullptr) - ago);
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The value of "age_seconds" in each JSON line, replaced by AGE.
std::vector<int64_t> take_ages(std::string* lines) {
  std::vector<int64_t> ages;
  const std::string key = "\"age_seconds\":";
  for (size_t at = lines->find(key); at != std::string::npos; at = lines->find(key, at)) {
    at += key.size();
    size_t end = lines->find(',', at);
    ages.push_back(std::stoll(lines->substr(at, end - at)));
    lines->replace(at, end - at, "AGE");
  }
  return ages;
}

// Every file of the post directory (hidden ones too) and its bytes.
std::map<std::string, std::string> snapshot(const MailTree& tree) {
  std::map<std::string, std::string> files;
  for (const std::string& name : tree.files("PEV")) files[name] = read_file(tree.pev(name));
  return files;
}

std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

TEST_F(QueueView, ListsWhatWaitsAndWhy) {
  // The run keeps MSG1 with a clock 2 days and 30 minutes back: its wait,
  // counted from when it was first kept, shows as 2d00h.
  const int64_t start = static_cast<int64_t>(time(nullptr)) - 2 * kDay - 30 * kMinute;
  MailTree tree(clock_text(start));
  const std::string msg1 =
      message({"From: SMITH", "To: JONES, KIM @ FARHOST, LEE @ FAR2", "Subject: Hi"}, "Hello.\n");
  tree.post("MSG1", msg1);
  tree.post("JUNK", "garbage\n");                 // no message header: refused, renamed .BAD
  std::filesystem::remove_all(tree.mail("OUT"));  // KIM's and LEE's copies fail with 130
  ASSERT_EQ(tree.run({"-Q"}).exit_code, 255);
  ASSERT_EQ(tree.files("PEV"), (Names{".MSG1.journal", "JUNK.BAD", "MSG1", "MSG1.ANS"}));
  const std::string fresh = message({"From: SMITH", "To: JONES"}, "Later.\n");
  tree.post("NEW", fresh);
  // Files that no run takes or leaves are not listed.
  write_file(tree.pev("NOTE.TXT"), "notes\n");
  write_file(tree.pev("verylongname"), "x\n");
  std::filesystem::create_directory(tree.pev("SUB"));
  age_file(tree.pev("JUNK.BAD"), kHour + 2 * kMinute + 30);
  age_file(tree.pev("MSG1.ANS"), kDay + 5 * kHour + 30 * kMinute);
  age_file(tree.pev("NEW"), 3 * kHour + 30);
  const auto before = snapshot(tree);
  const size_t msg1_ans = read_file(tree.pev("MSG1.ANS")).size();

  const std::string heading = "NAME             SIZE        AGE SINCE    SERVED WAITING  DETAIL\n";
  char lines[4][256];
  std::snprintf(lines[0], sizeof lines[0],
                "JUNK.BAD     %8zu      1h02m modified      -       -  %s\n",
                std::string("garbage\n").size(), "refused, or failed for good");
  std::snprintf(lines[1], sizeof lines[1],
                "MSG1         %8zu      2d00h kept          1       2  %s\n", msg1.size(),
                "KIM @ FARHOST: 130 copy not written; LEE @ FAR2: 130 copy not written");
  std::snprintf(lines[2], sizeof lines[2],
                "MSG1.ANS     %8zu      1d05h modified      -       -  %s\n", msg1_ans,
                "Error-report: 1 some recipients were not served");
  std::snprintf(lines[3], sizeof lines[3],
                "NEW          %8zu      3h00m modified      -       -  %s\n", fresh.size(),
                "(no journal)");
  RunResult text = show({"--queue", tree.mail("PEV")});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.err, "");
  std::string expected = "== " + tree.mail("PEV") + " ==\n" + heading;
  for (const char* line : lines) expected += line;
  EXPECT_EQ(text.out, expected + "-- 2 waiting, 1 bad, 1 report\n");

  // The same as JSON lines; the ages in seconds are checked apart.
  RunResult json = show({"--queue", "--json", tree.mail("PEV")});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.err, "");
  std::vector<int64_t> ages = take_ages(&json.out);
  const std::string some = "\"outcome\":1,\"meaning\":\"some recipients were not served\"}\n";
  EXPECT_EQ(json.out,
            "{\"kind\":\"bad\",\"name\":\"JUNK.BAD\",\"size\":8,\"age_seconds\":AGE,"
            "\"age_from\":\"modified\"}\n"
            "{\"kind\":\"message\",\"name\":\"MSG1\",\"size\":" +
                std::to_string(msg1.size()) +
                ",\"age_seconds\":AGE,\"age_from\":\"kept\",\"journal\":\"found\","
                "\"damaged\":false,\"served\":1,\"waiting_count\":2,\"waiting\":["
                "{\"send_to\":\"KIM @ FARHOST\",\"reason\":130,\"meaning\":\"copy not written\"},"
                "{\"send_to\":\"LEE @ FAR2\",\"reason\":130,\"meaning\":\"copy not written\"}]}\n"
                "{\"kind\":\"report\",\"name\":\"MSG1.ANS\",\"size\":" +
                std::to_string(msg1_ans) + ",\"age_seconds\":AGE,\"age_from\":\"modified\"," +
                some +
                "{\"kind\":\"message\",\"name\":\"NEW\",\"size\":" + std::to_string(fresh.size()) +
                ",\"age_seconds\":AGE,\"age_from\":\"modified\",\"journal\":\"none\","
                "\"damaged\":false,\"served\":0,\"waiting_count\":0,\"waiting\":[]}\n");
  ASSERT_EQ(ages.size(), 4u);
  const int64_t kept_from = 2 * kDay + 30 * kMinute;  // less the few seconds the run took
  const int64_t expected_ages[] = {kHour + 2 * kMinute + 30, kept_from,
                                   kDay + 5 * kHour + 30 * kMinute, 3 * kHour + 30};
  for (size_t i = 0; i < ages.size(); ++i) {
    EXPECT_GE(ages[i], expected_ages[i] - 10) << i;
    EXPECT_LE(ages[i], expected_ages[i] + 25) << i;
  }

  // Nothing was written, renamed or removed; the next run still finds its
  // journal and serves the waiting ones.
  EXPECT_EQ(snapshot(tree), before);
  EXPECT_TRUE(std::filesystem::create_directory(tree.mail("OUT")));
  ASSERT_EQ(tree.run({}).exit_code, 0);
  EXPECT_EQ(tree.files("OUT").size(), 2u);
  EXPECT_EQ(tree.files("USERS/JONES").size(), 2u);  // MSG1's once, NEW's
}

TEST_F(QueueView, TellsJournalsThatCannotBeBelievedAndEscapesJson) {
  MailTree tree;
  const std::string body = message({"From: SMITH", "To: KIM @ FARHOST"}, "Hi.\n");
  // MSG2: a journal whose waiting recipient's text holds a quote and a
  // backslash, with a tail that does not check.
  tree.post("MSG2", body);
  write_file(tree.pev(".MSG2.journal"),
             framed_journal({journal_first_record(tree.pev("MSG2")),
                             "X\t0\t1\t130\tO\"BRIEN\\CO @ FAR", "X\t0\t2\t131\tKIM @ FARHOST"}) +
                 "torn");
  // MSG3: bytes that are no journal; MSG4: a folder of the journal's name.
  tree.post("MSG3", body);
  write_file(tree.pev(".MSG3.journal"), "not a journal at all\n");
  tree.post("MSG4", body);
  std::filesystem::create_directory(tree.pev(".MSG4.journal"));
  // Names that DOS takes but JSON must escape: a byte of no UTF-8 sequence
  // and a character in UTF-8.
  tree.post("CAF\xC9", body);
  tree.post("CAF\xC3\x89", body);
  for (const std::string& name : tree.files("PEV")) age_file(tree.pev(name), 2 * kHour + 30);

  RunResult text = show({"--queue", tree.mail("PEV")});
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_EQ(text.err, "vorlick-show: " + tree.pev(".MSG4.journal") + ": Is a directory\n");
  const std::string size = std::to_string(body.size());
  const std::string row = std::string(8 - size.size(), ' ') + size + "      2h00m modified ";
  EXPECT_EQ(text.out,
            "== " + tree.mail("PEV") + " ==\n" +
                "NAME             SIZE        AGE SINCE    SERVED WAITING  DETAIL\n" +
                padded("CAF\xC3\x89", 12) + " " + row + "     -       -  (no journal)\n" +
                padded("CAF\xC9", 12) + " " + row + "     -       -  (no journal)\n" +
                "MSG2         " + row +
                "     0       2  O\"BRIEN\\CO @ FAR: 130 copy not written; KIM @ FARHOST: 131 "
                "parcel not created (journal damaged)\n" +
                "MSG3         " + row + "     -       -  (no journal this program wrote)\n" +
                "MSG4         " + row + "     -       -  (journal unreadable)\n" +
                "-- 5 waiting, 0 bad, 0 reports\n");

  RunResult json = show({"--queue", "--json", tree.mail("PEV")});
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_EQ(json.err, text.err);
  take_ages(&json.out);
  const std::string tail = "\"size\":" + size + ",\"age_seconds\":AGE,\"age_from\":\"modified\",";
  const std::string none = "\"damaged\":false,\"served\":0,\"waiting_count\":0,\"waiting\":[]}\n";
  EXPECT_EQ(json.out,
            "{\"kind\":\"message\",\"name\":\"CAF\xC3\x89\"," + tail + "\"journal\":\"none\"," +
                none + "{\"kind\":\"message\",\"name\":\"CAF\\u00c9\"," + tail +
                "\"journal\":\"none\"," + none + "{\"kind\":\"message\",\"name\":\"MSG2\"," + tail +
                "\"journal\":\"found\",\"damaged\":true,\"served\":0,\"waiting_count\":2,"
                "\"waiting\":[{\"send_to\":\"O\\\"BRIEN\\\\CO @ FAR\",\"reason\":130,"
                "\"meaning\":\"copy not written\"},{\"send_to\":\"KIM @ FARHOST\",\"reason\":131,"
                "\"meaning\":\"parcel not created\"}]}\n"
                "{\"kind\":\"message\",\"name\":\"MSG3\"," +
                tail + "\"journal\":\"foreign\"," + none +
                "{\"kind\":\"message\",\"name\":\"MSG4\"," + tail + "\"journal\":\"unreadable\"," +
                none);
}

TEST_F(QueueView, CountsEveryWaitingRecipientAndListsTheFirst64) {
  MailTree tree;
  tree.post("BIG", message({"From: SMITH", "To: KIM @ FARHOST"}, "Hi.\n"));
  // Kept 3 hours ago by its journal's record; 66 recipients wait, the last
  // reason of one given twice counting.
  std::vector<std::string> records = {journal_first_record(tree.pev("BIG")),
                                      "T\t" + std::to_string(time(nullptr) - 3 * kHour - 30)};
  for (int i = 1; i <= 66; ++i) {
    records.push_back("X\t0\t" + std::to_string(i) + "\t130\tU" + std::to_string(i) + " @ FAR");
  }
  records.push_back("X\t0\t1\t131\tU1 @ FAR");
  write_file(tree.pev(".BIG.journal"), framed_journal(records));

  RunResult text = show({"--queue", tree.mail("PEV")});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  std::string detail = "U1 @ FAR: 131 parcel not created";
  for (int i = 2; i <= 64; ++i)
    detail += "; U" + std::to_string(i) + " @ FAR: 130 copy not written";
  const std::string size = std::to_string(read_file(tree.pev("BIG")).size());
  EXPECT_EQ(text.out, "== " + tree.mail("PEV") + " ==\n" +
                          "NAME             SIZE        AGE SINCE    SERVED WAITING  DETAIL\n" +
                          "BIG          " + std::string(8 - size.size(), ' ') + size +
                          "      3h00m kept          0      66  " + detail +
                          "; and 2 more\n-- 1 waiting, 0 bad, 0 reports\n");

  RunResult json = show({"--queue", "--json", tree.mail("PEV")});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_NE(json.out.find("\"age_from\":\"kept\",\"journal\":\"found\",\"damaged\":false,"
                          "\"served\":0,\"waiting_count\":66,\"waiting\":[{\"send_to\":\"U1 @ "
                          "FAR\",\"reason\":131,"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("{\"send_to\":\"U64 @ FAR\",\"reason\":130,\"meaning\":\"copy not "
                          "written\"}]}\n"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(json.out.find("U65"), std::string::npos);
}

TEST_F(QueueView, FindsTheDefaultPostDirectoryAndNamesAFolderItCannotRead) {
  MailTree tree;
  // From the volume's folder, NOB/MAIL/PEV is the post directory.
  const std::string volume = tree.root() + "/fs1/sys";
  RunResult empty = show({"--queue"}, volume);
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out,
            "== NOB/MAIL/PEV ==\n"
            "NAME             SIZE        AGE SINCE    SERVED WAITING  DETAIL\n"
            "-- 0 waiting, 0 bad, 0 reports\n");
  RunResult json = show({"--queue", "--json"}, volume);
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.out, "");

  struct Case {
    std::vector<std::string> args;
    std::string cwd;
    std::string err;
  };
  const Case cases[] = {
      {{"--queue"}, tree.root(), "vorlick-show: NOB/MAIL/PEV: No such file or directory\n"},
      {{"--queue", "--json", tree.mail("NONE")},
       ".",
       "vorlick-show: " + tree.mail("NONE") + ": No such file or directory\n"},
      {{"--queue", tree.mail("PUBLIC/NOB.LCK")},
       ".",
       "vorlick-show: " + tree.mail("PUBLIC/NOB.LCK") + ": Not a directory\n"},
  };
  for (const Case& c : cases) {
    RunResult run = show(c.args, c.cwd);
    EXPECT_EQ(run.exit_code, 1) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(QueueView, RefusesOptionsThatDoNotGoWithIt) {
  const std::string usage =
      "Usage: vorlick-show [--body] FILE|FOLDER...\n"
      "       vorlick-show --queue [--json] [POST-DIRECTORY]\n";
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"--json", "F"}, "vorlick-show: --json goes with --queue\n"},
      {{"--queue", "--body"}, "vorlick-show: --body does not go with --queue\n"},
      {{"--queue", "A", "B"}, "vorlick-show: --queue takes one post directory\n"},
  };
  for (const Case& c : cases) {
    RunResult run = show(c.args);
    EXPECT_EQ(run.exit_code, 2) << c.first_line;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.first_line + usage);
  }
}

}  // namespace
}  // namespace vorlick::testing
