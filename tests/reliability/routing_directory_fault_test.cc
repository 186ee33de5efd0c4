// routing_directory_fault_test.cc: a routing directory that is missing,
// cut short, overwritten with garbage or not a file at all stops the run at
// start-up with exit code 52, before any message file is touched.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "reliability_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing::reliability {
namespace {

// Damages the table that the site's netdir built.
struct Damage {
  const char* name;
  void (*apply)(const std::string& table);
};

std::string first_bytes(const std::string& table, size_t count) {
  return read_file(table).substr(0, count);
}

const Damage kDamages[] = {
    {"missing", [](const std::string& t) { fs::remove(t); }},
    {"empty", [](const std::string& t) { write_file(t, ""); }},
    {"cut inside the host record", [](const std::string& t) { write_file(t, first_bytes(t, 64)); }},
    {"one byte short of the host record",
     [](const std::string& t) { write_file(t, first_bytes(t, 127)); }},
    {"host record mark broken",
     [](const std::string& t) {
       std::string bytes = read_file(t);
       bytes[1] = 0x1B;
       write_file(t, bytes);
     }},
    {"garbage",
     [](const std::string& t) {
       std::mt19937 random(7);
       std::string bytes(8192, '\0');
       for (char& c : bytes) c = static_cast<char>(random());
       bytes[1] = 'x';  // never the host record's mark
       write_file(t, bytes);
     }},
    {"a folder in its place",
     [](const std::string& t) {
       fs::remove(t);
       make_dirs(t);
     }},
};

constexpr char kWaitText[] = " Waiting for Network of Help table to be Free. \n";

using RoutingDirectoryFault = ProcessTest;

TEST_F(RoutingDirectoryFault, StartUpFailsAndEveryMessageStaysInPlace) {
  for (const Damage& damage : kDamages) {
    MailSite site;
    ASSERT_TRUE(site.ready());
    auto [mid, cid] = identifiers_at(0x284CB620);
    const std::vector<std::pair<std::string, std::string>> posted = {
        {"MSG1", message({"From: SMITH", "To: JONES"}, "One.\n")},
        {"MSG2", message({"From: SMITH", "To: LEE, KIM @ FARHOST", "Message-id: " + mid,
                          "Conversation-id: " + cid},
                         "Two.\n")},
        {"MSG3", message({"From: SMITH", "To: STAFF"}, "Three.\n")},
    };
    for (const auto& [name, bytes] : posted) write_file(site.pev(name), bytes);
    write_file(site.drive_c("STAFF.LST"), "JONES, LEE\n");
    damage.apply(site.mail("PUBLIC/NETDIR.TAB"));
    auto before = snapshot(site.mail());

    RunResult run = site.run({"-Q", "-V"});
    EXPECT_EQ(run.exit_code, 52) << damage.name << "\n" << run.out << run.err;
    // Nothing written, renamed, reported or left half-made anywhere.
    EXPECT_EQ(snapshot(site.mail()), before) << damage.name;
    // A run without -V ends the same way; it only tells that it waits for a
    // table it cannot open.
    RunResult quiet = site.run({});
    EXPECT_EQ(quiet.exit_code, 52) << damage.name;
    std::string other = quiet.out;
    for (size_t at; (at = other.find(kWaitText)) != std::string::npos;) {
      other.erase(at, sizeof kWaitText - 1);
    }
    EXPECT_EQ(other, "") << damage.name;
    EXPECT_EQ(snapshot(site.mail()), before) << damage.name;
  }
}

TEST_F(RoutingDirectoryFault, ATableCutBetweenEntriesServesTheUsersLeftAndSendsTheRestOn) {
  // The host record and the first entries survive. A user cut off is no
  // longer known here; addressed at the host's alias (as a bare name is),
  // the copy is sent on through the outbound queue, whole.
  MailSite site;
  ASSERT_TRUE(site.ready());
  std::string table = read_file(site.mail("PUBLIC/NETDIR.TAB"));
  // Record 0 is the host; the entries follow in collating order: ADMIN,
  // JONES, LEE, SMITH, STAFF, TEAM. Keep ADMIN and JONES and half of LEE.
  write_file(site.mail("PUBLIC/NETDIR.TAB"), table.substr(0, 3 * 128 + 64));
  write_file(site.pev("MSG1"), message({"From: SMITH", "To: JONES, SMITH"}, "Hi.\n"));
  RunResult run = site.run({"-Q", "-T"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(list_dir(site.mail("USERS/JONES")).size(), 1u);
  EXPECT_TRUE(list_dir(site.mail("USERS/SMITH")).empty());
  std::vector<std::string> queued = list_dir(site.mail("OUT"));
  ASSERT_EQ(queued.size(), 1u);
  CopyParts parts = split_copy(read_file(site.mail("OUT/" + queued[0])), true);
  EXPECT_TRUE(parts.complete_header);
  EXPECT_EQ(record_text(parts.control, 27, 9), "SMITH");
  EXPECT_EQ(parts.body, "Hi.\n");
  EXPECT_EQ(header_value(split_copy(read_file(site.pev("MSG1.ANS")), false).lines, "Error-report"),
            "0");
}

}  // namespace
}  // namespace vorlick::testing::reliability
