// load_test.cc: several workstations of one host sealing at once, each on
// a post directory of its own and all on one shared post directory, with
// thousands of messages in all: every message delivered exactly once to
// each recipient, no two messages with one identifier, nothing left behind.
//
// Each workstation's simulated clock is its own, so the file server's
// clock that identifiers come from would be a different clock in every
// process; each station file therefore sets the server clock apart by a
// day. The identifier lock (slot 1 of the shared lock file) is still taken
// and contended for by every message. One test on the host's real clock,
// with few messages, shows that the lock alone keeps the identifiers of
// workstations apart.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "reliability_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing::reliability {
namespace {

constexpr int kStations = 4;

// What the copies in the tree say, message by message.
struct Delivered {
  std::map<std::pair<std::string, std::string>, int> copies;  // (tag, Send-to) -> count
  std::map<std::string, std::set<std::string>> message_ids;   // tag -> Message-id values
  std::map<std::string, std::set<std::string>> conversation_ids;
  std::vector<std::string> faults;
};

void read_copies(const std::string& folder, bool outbound, Delivered* d) {
  for (const std::string& name : list_dir(folder)) {
    std::string path = folder + "/" + name;
    if (fs::is_directory(path)) continue;
    if (name[0] == '.') {
      d->faults.push_back("pending file left: " + path);
      continue;
    }
    CopyParts parts = split_copy(read_file(path), outbound);
    if (!parts.complete_header) {
      d->faults.push_back("copy without a whole header: " + path);
      continue;
    }
    std::string tag = parts.body.substr(0, parts.body.find('\n'));
    ++d->copies[{tag, header_value(parts.lines, "Send-to")}];
    d->message_ids[tag].insert(header_value(parts.lines, "Message-id"));
    d->conversation_ids[tag].insert(header_value(parts.lines, "Conversation-id"));
  }
}

Delivered read_delivered(const MailSite& site) {
  Delivered d;
  read_copies(site.mail("USERS/JONES"), false, &d);
  read_copies(site.mail("USERS/LEE"), false, &d);
  read_copies(site.mail("OUT"), true, &d);
  return d;
}

// Every tag reached JONES and KIM @ FARHOST once; each message has one
// identifier pair in all its copies, and no two messages share one.
void expect_each_delivered_once(const Delivered& d, const std::vector<std::string>& tags) {
  for (const std::string& fault : d.faults) ADD_FAILURE() << fault;
  std::set<std::string> all_ids;
  size_t missing = 0, repeated = 0;
  for (const std::string& tag : tags) {
    for (const char* to : {"JONES @ NOB", "KIM @ FARHOST"}) {
      auto found = d.copies.find({tag, to});
      int count = found == d.copies.end() ? 0 : found->second;
      missing += count == 0;
      repeated += count > 1;
      EXPECT_EQ(count, 1) << tag << " to " << to;
      if (missing + repeated > 5) return;
    }
    const std::set<std::string>& mids = d.message_ids.at(tag);
    const std::set<std::string>& cids = d.conversation_ids.at(tag);
    ASSERT_EQ(mids.size(), 1u) << tag << ": copies with different identifiers";
    ASSERT_EQ(cids.size(), 1u) << tag;
    ASSERT_EQ(mids.begin()->size(), 16u) << tag;
    EXPECT_TRUE(all_ids.insert(*mids.begin()).second) << tag << " shares " << *mids.begin();
    EXPECT_TRUE(all_ids.insert(*cids.begin()).second) << tag << " shares " << *cids.begin();
  }
  EXPECT_EQ(d.copies.size(), 2 * tags.size()) << "copies of messages that were never posted";
}

// Station files station1.toml .. stationN.toml, the server clock of each a
// day apart.
void write_stations(MailSite& site) {
  for (int s = 1; s <= kStations; ++s) {
    site.station().server_offset = int64_t{86400} * s;
    site.write_station("station" + std::to_string(s) + ".toml");
  }
  site.station().server_offset.reset();
  site.write_station();
}

std::string message_to_two(const std::string& tag) {
  return message({"From: SMITH", "To: JONES", "cc: KIM @ FARHOST"}, tag + "\nLoad.\n");
}

// Remaining files of a post directory (reports and ".BAD" files included).
std::vector<std::string> left_in(const std::string& folder) { return list_dir(folder); }

using Load = ProcessTest;

TEST_F(Load, WorkstationsOnPostDirectoriesOfTheirOwn) {
  constexpr int kEach = 500;
  MailSite site;
  ASSERT_TRUE(site.ready());
  write_stations(site);
  std::vector<std::string> tags;
  for (int s = 1; s <= kStations; ++s) {
    std::string post = site.drive_c("P" + std::to_string(s));
    make_dirs(post);
    for (int n = 0; n < kEach; ++n) {
      std::string tag = "P" + std::to_string(s) + " N" + std::to_string(n);
      write_file(post + "/M" + std::to_string(n), message_to_two(tag));
      tags.push_back(tag);
    }
  }
  auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::unique_ptr<BackgroundProgram>> runs;
    for (int s = 1; s <= kStations; ++s) {
      runs.push_back(
          site.start({"-FC:\\P" + std::to_string(s)}, "station" + std::to_string(s) + ".toml"));
    }
    for (auto& run : runs) EXPECT_EQ(run->wait(), 0);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d messages, %d copies by %d workstations in %.1f s\n", kStations * kEach,
              2 * kStations * kEach, kStations, seconds);
  for (int s = 1; s <= kStations; ++s) {
    EXPECT_TRUE(left_in(site.drive_c("P" + std::to_string(s))).empty()) << s;
  }
  expect_each_delivered_once(read_delivered(site), tags);
}

TEST_F(Load, WorkstationsSharingOnePostDirectory) {
  constexpr int kMessages = 1000;
  MailSite site;
  ASSERT_TRUE(site.ready());
  write_stations(site);
  std::vector<std::string> tags;
  for (int n = 0; n < kMessages; ++n) {
    std::string tag = "S N" + std::to_string(n);
    write_file(site.pev("M" + std::to_string(n)), message_to_two(tag));
    tags.push_back(tag);
  }
  {
    std::vector<std::unique_ptr<BackgroundProgram>> runs;
    for (int s = 1; s <= kStations; ++s) {
      runs.push_back(site.start({}, "station" + std::to_string(s) + ".toml"));
    }
    // A message another workstation has taken counts as one that could not
    // be opened, so a run may end with 255; never with anything else.
    for (auto& run : runs) {
      int code = run->wait();
      EXPECT_TRUE(code == 0 || code == 255) << code;
    }
  }
  EXPECT_TRUE(left_in(site.pev()).empty());
  expect_each_delivered_once(read_delivered(site), tags);
}

TEST_F(Load, OnTheRealClockTheIdentifierLockKeepsWorkstationsApart) {
  // About one second per new identifier for the whole host: eight in all.
  SiteOptions options;
  options.clock = "";
  MailSite site(options);
  ASSERT_TRUE(site.ready());
  std::vector<std::string> tags;
  for (int s = 1; s <= kStations; ++s) {
    std::string post = site.drive_c("P" + std::to_string(s));
    make_dirs(post);
    for (int n = 0; n < 2; ++n) {
      std::string tag = "P" + std::to_string(s) + " N" + std::to_string(n);
      write_file(post + "/M" + std::to_string(n), message_to_two(tag));
      tags.push_back(tag);
    }
  }
  {
    std::vector<std::unique_ptr<BackgroundProgram>> runs;
    for (int s = 1; s <= kStations; ++s)
      runs.push_back(site.start({"-FC:\\P" + std::to_string(s)}));
    for (auto& run : runs) EXPECT_EQ(run->wait(), 0);
  }
  Delivered d = read_delivered(site);
  expect_each_delivered_once(d, tags);
  // Distinct in their times too, not only in their type bytes.
  std::set<std::string> times;
  for (const auto& [tag, ids] : d.message_ids) times.insert(ids.begin()->substr(0, 8));
  EXPECT_EQ(times.size(), tags.size());
}

}  // namespace
}  // namespace vorlick::testing::reliability
