// queue_view_test.cc: vorlick-show --queue as an operator meets it, on a
// post directory that a real run left: a message kept with its journal (one
// recipient served, two waiting with 130), a .BAD file, a report, a message
// not tried yet; the files no run takes, and why; journals planted as others
// could leave them (damaged, foreign, a folder, a Send-to that would drive a
// terminal); more recipients waiting than are listed; names and Send-to
// texts that the table and JSON must escape; the post directory found as a
// run finds it; and a view that reads only.
//
// Ages are made testable by giving the files and the simulated clock times
// in the past of the two-unit ages that the view shows, each at least half a
// minute from a change of its shown value.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run/journal_support.h"
#include "run/run_test_support.h"

#include "../../tools/show/text_escape.h"
#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

using QueueView = ProcessTest;
using Names = std::vector<std::string>;

constexpr int64_t kMinute = 60, kHour = 3600, kDay = 86400;

// The built-in station and no mail setting, unless `env` says otherwise.
RunResult show(const std::vector<std::string>& args, const std::string& cwd = ".",
               const Environment& env = {}) {
  Environment all = {{"VORLICK_STATION", std::nullopt},
                     {"RZ", std::nullopt},
                     {"MAIL", std::nullopt},
                     {"MAILBOX", std::nullopt},
                     {"TZ", std::nullopt}};
  for (const auto& [name, value] : env) all[name] = value;
  return run_program(program_path("vorlick-show"), args, all, cwd);
}

// vorlick-show run where and as the tree's runs of vorlick are run.
RunResult show_as_run(const MailTree& tree, const std::vector<std::string>& args,
                      const Environment& env = {}) {
  return run_program(program_path("vorlick-show"), args, tree.environment(env), tree.root());
}

const char kHeading[] = "NAME             SIZE        AGE SINCE    SERVED WAITING  DETAIL\n";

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
  // A folder is no file: not listed.
  std::filesystem::create_directory(tree.pev("SUB"));
  age_file(tree.pev("JUNK.BAD"), kHour + 2 * kMinute + 30);
  age_file(tree.pev("MSG1.ANS"), kDay + 5 * kHour + 30 * kMinute);
  age_file(tree.pev("NEW"), 3 * kHour + 30);
  const auto before = snapshot(tree);
  const size_t msg1_ans = read_file(tree.pev("MSG1.ANS")).size();

  const std::string heading = kHeading;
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
  EXPECT_EQ(text.out, expected + "-- 2 waiting, 1 bad, 1 report, 0 never taken\n");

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

TEST_F(QueueView, TellsJournalsThatCannotBeBelievedAndEscapesWhatFilesHold) {
  MailTree tree;
  const std::string body = message({"From: SMITH", "To: KIM @ FARHOST"}, "Hi.\n");
  // MSG2: a journal whose waiting recipient's text holds a quote and a
  // backslash, with a tail that does not check.
  tree.post("MSG2", body);
  write_file(tree.pev(".MSG2.journal"),
             framed_journal({journal_first_record(tree.pev("MSG2")),
                             "X\t0\t1\t130\tO\"BRIEN\\CO @ FAR", "X\t0\t2\t131\tKIM @ FARHOST"}) +
                 "torn");
  // MSG3: bytes that are no journal; MSG4: a folder of the journal's name,
  // which a run sets aside as it sets aside any journal that is not its own
  // file.
  tree.post("MSG3", body);
  write_file(tree.pev(".MSG3.journal"), "not a journal at all\n");
  tree.post("MSG4", body);
  std::filesystem::create_directory(tree.pev(".MSG4.journal"));
  // MSG5: a planted journal whose Send-to would end the line, turn the
  // terminal red and put bytes of no character set on it.
  tree.post("MSG5", body);
  write_file(tree.pev(".MSG5.journal"),
             framed_journal({journal_first_record(tree.pev("MSG5")),
                             "X\t0\t1\t130\tEVIL\nFAKE LINE\x1b[31mRED\x1b[0m\xff\xff @ FAR"}));
  // Names that DOS takes (code page 437 bytes): a box corner, and two bytes
  // that would be UTF-8 elsewhere.
  tree.post("CAF\xC9", body);
  tree.post("CAF\xC3\x89", body);
  for (const std::string& name : tree.files("PEV")) age_file(tree.pev(name), 2 * kHour + 30);

  RunResult text = show({"--queue", tree.mail("PEV")});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_EQ(text.err, "");
  const std::string size = std::to_string(body.size());
  const std::string row = std::string(8 - size.size(), ' ') + size + "      2h00m modified ";
  EXPECT_EQ(text.out,
            "== " + tree.mail("PEV") + " ==\n" + kHeading + "CAF\\303\\211  " + row +
                "     -       -  (no journal)\n" + "CAF\\311      " + row +
                "     -       -  (no journal)\n" + "MSG2         " + row +
                "     0       2  O\"BRIEN\\\\CO @ FAR: 130 copy not written; KIM @ FARHOST: 131 "
                "parcel not created (journal damaged)\n" +
                "MSG3         " + row + "     -       -  (no journal this program wrote)\n" +
                "MSG4         " + row +
                "     -       -  (journal set aside: not the run's own file)\n" + "MSG5         " +
                row +
                "     0       1  EVIL\\nFAKE LINE\\033[31mRED\\033[0m\\377\\377 @ FAR: 130 copy "
                "not written\n" +
                "-- 6 waiting, 0 bad, 0 reports, 0 never taken\n");
  // Whatever the files hold, the table is printable bytes and line ends.
  for (char c : text.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);

  // JSON: control bytes escaped; bytes of 80h and above are code page 437
  // characters, in UTF-8 (C9h is U+2554, C3h U+251C, 89h U+00EB, FFh the
  // no-break space U+00A0).
  RunResult json = show({"--queue", "--json", tree.mail("PEV")});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.err, text.err);
  take_ages(&json.out);
  const std::string tail = "\"size\":" + size + ",\"age_seconds\":AGE,\"age_from\":\"modified\",";
  const std::string none = "\"damaged\":false,\"served\":0,\"waiting_count\":0,\"waiting\":[]}\n";
  EXPECT_EQ(json.out,
            "{\"kind\":\"message\",\"name\":\"CAF\u251C\u00EB\"," + tail + "\"journal\":\"none\"," +
                none + "{\"kind\":\"message\",\"name\":\"CAF\u2554\"," + tail +
                "\"journal\":\"none\"," + none + "{\"kind\":\"message\",\"name\":\"MSG2\"," + tail +
                "\"journal\":\"found\",\"damaged\":true,\"served\":0,\"waiting_count\":2,"
                "\"waiting\":[{\"send_to\":\"O\\\"BRIEN\\\\CO @ FAR\",\"reason\":130,"
                "\"meaning\":\"copy not written\"},{\"send_to\":\"KIM @ FARHOST\",\"reason\":131,"
                "\"meaning\":\"parcel not created\"}]}\n"
                "{\"kind\":\"message\",\"name\":\"MSG3\"," +
                tail + "\"journal\":\"foreign\"," + none +
                "{\"kind\":\"message\",\"name\":\"MSG4\"," + tail + "\"journal\":\"set-aside\"," +
                none + "{\"kind\":\"message\",\"name\":\"MSG5\"," + tail +
                "\"journal\":\"found\",\"damaged\":false,\"served\":0,\"waiting_count\":1,"
                "\"waiting\":[{\"send_to\":\"EVIL\\nFAKE LINE\\u001b[31mRED\\u001b[0m\u00A0\u00A0 "
                "@ FAR\",\"reason\":130,\"meaning\":\"copy not written\"}]}\n");
}

TEST(QueueViewTexts, EscapeEveryByteForTheTerminalAndForJson) {
  // Every byte value once, in three runs: below 20h, 20h to 7Fh, and above.
  struct Case {
    std::string bytes;
    std::string terminal;
    std::string json;
  };
  const Case cases[] = {
      {std::string("\0\x01\b\t\n\f\r\x1b\x1f", 9), "\\000\\001\\010\\t\\n\\014\\015\\033\\037",
       "\"\\u0000\\u0001\\b\\t\\n\\f\\r\\u001b\\u001f\""},
      {"A b~\"\\\x7f", "A b~\"\\\\\\177", "\"A b~\\\"\\\\\\u007f\""},
      {"\x80\x9b\xb3\xe1\xfe\xff", "\\200\\233\\263\\341\\376\\377",
       "\"\u00C7\u00A2\u2502\u00DF\u25A0\u00A0\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vorlick::show::terminal_text(c.bytes), c.terminal) << c.terminal;
    EXPECT_EQ(vorlick::show::json_string(c.bytes), c.json) << c.terminal;
  }
  // A body's line ends stay line ends; a lone CR does not.
  EXPECT_EQ(vorlick::show::terminal_lines("one\r\ntwo\nthree\rfour\x1b"),
            "one\ntwo\nthree\\015four\\033");
}

TEST_F(QueueView, ListsTheFilesNoRunTakesAndWhy) {
  MailTree tree;
  const std::string body = message({"From: SMITH", "To: JONES"}, "Hi.\n");
  struct Case {
    std::string name;
    std::string why;      // the JSON code; "" for a message a run takes
    std::string meaning;  // the text column's detail
  };
  const Case cases[] = {
      {"LONGNAME123", "not-8.3", "never taken: not an 8.3 name: no DOS directory search shows it"},
      {"MSG%1", "percent", "never taken: a name with '%': a run passes it over"},
      {"NOTE.TXT", "pattern", "never taken: the post pattern *. does not match it"},
      {"PIPE", "not-regular", "never taken: not a regular file: no DOS directory search shows it"},
      {"lower", "", "(no journal)"},  // shown upper-cased to a search: taken
      {"message-1", "not-8.3", "never taken: not an 8.3 name: no DOS directory search shows it"},
      {"note.txt", "pattern", "never taken: the post pattern *. does not match it"},
  };
  for (const Case& c : cases) {
    if (c.name == "PIPE") {
      ASSERT_EQ(mkfifo(tree.pev(c.name).c_str(), 0600), 0);
    } else {
      tree.post(c.name, body);
    }
  }
  for (const Case& c : cases) age_file(tree.pev(c.name), 2 * kHour + 30);
  // The program's own hidden files and a folder are not listed.
  write_file(tree.pev(".NOTES"), "x");
  std::filesystem::create_directory(tree.pev("SUB.DIR"));

  RunResult text = show({"--queue", tree.mail("PEV")});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  RunResult json = show({"--queue", "--json", tree.mail("PEV")});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  take_ages(&json.out);
  std::string expected = "== " + tree.mail("PEV") + " ==\n" + kHeading;
  std::string expected_json;
  for (const Case& c : cases) {
    const size_t size = c.name == "PIPE" ? 0 : body.size();
    const bool taken = c.why.empty();
    char head[128];
    std::snprintf(head, sizeof head, "%-12s %8zu  %9s %-8s %6s %7s  ", c.name.c_str(), size,
                  "2h00m", "modified", "-", "-");
    expected += head + c.meaning + "\n";
    expected_json += std::string("{\"kind\":\"") + (taken ? "message" : "never_taken") +
                     "\",\"name\":\"" + c.name + "\",\"size\":" + std::to_string(size) +
                     ",\"age_seconds\":AGE,\"age_from\":\"modified\"";
    if (taken) {
      expected_json +=
          ",\"journal\":\"none\"," +
          std::string("\"damaged\":false,\"served\":0,\"waiting_count\":0,\"waiting\":[]}\n");
    } else {
      expected_json += ",\"why\":\"" + c.why + "\",\"meaning\":\"" + c.meaning.substr(13) + "\"}\n";
    }
  }
  EXPECT_EQ(text.out, expected + "-- 1 waiting, 0 bad, 0 reports, 6 never taken\n");
  EXPECT_EQ(json.out, expected_json);

  // What the view says no run takes, a run leaves; what it lists as waiting,
  // the run takes.
  ASSERT_EQ(tree.run({}).exit_code, 0);
  std::vector<std::string> left = tree.files("PEV");
  EXPECT_EQ(left, (Names{".NOTES", "LONGNAME123", "MSG%1", "NOTE.TXT", "PIPE", "SUB.DIR",
                         "message-1", "note.txt"}));
  EXPECT_EQ(tree.files("USERS/JONES").size(), 1u);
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
                          "; and 2 more\n-- 1 waiting, 0 bad, 0 reports, 0 never taken\n");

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

TEST_F(QueueView, FindsThePostDirectoryAsARunFindsIt) {
  MailTree tree;
  tree.post("MSG1", message({"From: SMITH", "To: JONES"}, "Hi.\n"));
  age_file(tree.pev("MSG1"), 2 * kHour + 30);
  char line[128];
  std::snprintf(line, sizeof line, "%-12s %8zu      2h00m modified      -       -  (no journal)\n",
                "MSG1", read_file(tree.pev("MSG1")).size());
  const std::string listed =
      kHeading + std::string(line) + "-- 1 waiting, 0 bad, 0 reports, 0 never taken\n";

  // Where and as vorlick runs: the station file maps SYS: of FS1 (RZ unset)
  // to I:, and the mail directory is I:\NOB\MAIL.
  RunResult text = show_as_run(tree, {"--queue"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out, "== I:\\NOB\\MAIL\\PEV (host path " + tree.mail("PEV") + ") ==\n" + listed);
  RunResult json = show_as_run(tree, {"--queue", "--json"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_NE(json.out.find("\"name\":\"MSG1\""), std::string::npos) << json.out;

  // The built-in station, in the volume's folder: the same tree.
  RunResult builtin = show({"--queue"}, tree.root() + "/fs1/sys");
  EXPECT_EQ(builtin.exit_code, 0) << builtin.err;
  EXPECT_EQ(builtin.out.substr(builtin.out.find(" ==\n") + 4), listed);

  // MAIL names another mail directory, on drive C:, and the run would seal
  // its PEV; an empty one here.
  make_mail_tree(tree.root() + "/c");
  RunResult other = show_as_run(tree, {"--queue"}, {{"MAIL", "C:\\NOB\\MAIL"}});
  EXPECT_EQ(other.exit_code, 0) << other.err;
  EXPECT_EQ(other.out, "== C:\\NOB\\MAIL\\PEV (host path " + tree.root() + "/c/NOB/MAIL/PEV) ==\n" +
                           kHeading + "-- 0 waiting, 0 bad, 0 reports, 0 never taken\n");

  // What stops a run stops the view, with the run's own words.
  const std::string missing = tree.root() + "/c/NOB/MAIL/NONE";
  struct Case {
    Environment env;
    int exit_code;
    std::string err;
  };
  const Case cases[] = {
      {{{"RZ", "FS9/SYS:"}},
       1,
       "vorlick-show: cannot map the mail tree RZ=FS9/SYS:: file server FS9 is not in the "
       "station\n"},
      {{{"MAIL", "C:\\NOB\\MAIL\\NONE"}},
       1,
       "vorlick-show: the post directory C:\\NOB\\MAIL\\NONE\\PEV (host path " + missing +
           "/PEV): folder not found; the mail directory C:\\NOB\\MAIL\\NONE\\ comes from "
           "MAIL=C:\\NOB\\MAIL\\NONE\n"},
      {{{"VORLICK_STATION", tree.root() + "/none.toml"}}, 52, ""},
  };
  for (const Case& c : cases) {
    RunResult run = show_as_run(tree, {"--queue"}, c.env);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out, "") << run.err;
    if (!c.err.empty()) {
      EXPECT_EQ(run.err, c.err);
    }
  }
  // A refused station file is named, as a run names it.
  RunResult refused =
      show_as_run(tree, {"--queue"}, {{"VORLICK_STATION", tree.root() + "/none.toml"}});
  RunResult run = tree.run({}, {{"VORLICK_STATION", tree.root() + "/none.toml"}});
  EXPECT_EQ(run.exit_code, 52);
  ASSERT_EQ(run.err.rfind("vorlick: ", 0), 0u) << run.err;
  EXPECT_EQ(refused.err, "vorlick-show: " + run.err.substr(9));
}

TEST_F(QueueView, NamesAPostDirectoryItCannotRead) {
  MailTree tree;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--queue", "--json", tree.mail("NONE")},
       "vorlick-show: " + tree.mail("NONE") + ": No such file or directory\n"},
      {{"--queue", tree.mail("PUBLIC/NOB.LCK")},
       "vorlick-show: " + tree.mail("PUBLIC/NOB.LCK") + ": Not a directory\n"},
  };
  for (const Case& c : cases) {
    RunResult run = show(c.args);
    EXPECT_EQ(run.exit_code, 1) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.err, c.err);
  }
  // The default one, missing: where it is, on the host, and why it is there.
  std::filesystem::remove_all(tree.mail("PEV"));
  RunResult run = show_as_run(tree, {"--queue"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "vorlick-show: the post directory I:\\NOB\\MAIL\\PEV (host path " +
                         tree.mail("PEV") +
                         "): folder not found; the mail directory I:\\NOB\\MAIL\\ comes from RZ "
                         "(unset: SYS:), mapped to I:\\\n");
  // A file where the folder should be.
  write_file(tree.mail("PEV"), "");
  EXPECT_EQ(show_as_run(tree, {"--queue"}).err,
            "vorlick-show: the post directory I:\\NOB\\MAIL\\PEV (host path " + tree.mail("PEV") +
                "): a file, not a folder; the mail directory I:\\NOB\\MAIL\\ comes from RZ "
                "(unset: SYS:), mapped to I:\\\n");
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

namespace vorlick::testing {
namespace {

// A record that names a folder no run writes to (a way up and out, a
// relative path) is one every run ignores: the view says the journal is
// damaged; one that names a mailbox is believed.
TEST_F(QueueView, AJournalWhoseRecordsARunIgnoresIsDamaged) {
  MailTree tree;
  const std::string body = message({"From: SMITH", "To: KIM @ FARHOST"}, "Hi.\n");
  const std::string box = "I:\\NOB\\MAIL\\USERS\\SMITH\\";
  const struct {
    const char* name;
    std::string folder;
    bool damaged;
  } cases[] = {{"SOUND", box, false},
               {"UPWARD", box + "..\\..\\", true},
               {"RELATIVE", "USERS\\SMITH\\", true}};
  for (const auto& c : cases) {
    tree.post(c.name, body);
    write_file(tree.pev(std::string(".") + c.name + ".journal"),
               framed_journal({journal_first_record(tree.pev(c.name)),
                               "N\tC\t0\t0\tL\t0000ABCD\t" + c.folder + "\t12345678"}));
  }
  RunResult json = show({"--queue", "--json", tree.mail("PEV")});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  for (const auto& c : cases) {
    const std::string line = json.out.substr(json.out.find(std::string("\"name\":\"") + c.name));
    EXPECT_NE(
        line.substr(0, line.find('\n')).find(c.damaged ? "\"damaged\":true" : "\"damaged\":false"),
        std::string::npos)
        << c.name << "\n"
        << json.out;
  }
}

}  // namespace
}  // namespace vorlick::testing
