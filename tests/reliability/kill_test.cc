// kill_test.cc: runs killed (SIGKILL) at random moments over a post
// directory of several messages to several recipients, then a clean run.
//
// After every kill the tree is audited against what a clean run writes:
// every copy, parcel and report under its final name is whole and the very
// bytes of the clean run's (parcel names aside); a half-made file exists
// only under a hidden name; each message file is either still in the post
// directory, untouched, or every one of its recipients has a whole copy.
// After the clean run every recipient has the message exactly once: the
// delivery journal makes a killed run's successor serve only those that it
// did not serve, even when the kill landed after the last copy and before
// the message file was deleted. Nothing is left behind: no pending file, no
// parcel that no copy names, no journal. The test counts the kills that
// landed in each window and prints them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "reliability_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing::reliability {
namespace {

using Key = std::pair<std::string, std::string>;  // message tag, Send-to

const std::string kAttachment = [] {
  std::string data;
  for (int i = 0; data.size() < 6000; ++i) data += "attachment line " + std::to_string(i) + "\n";
  return data;
}();

struct Posted {
  std::string name;
  std::string bytes;
};

// Eight messages: local and remote recipients, both kinds of list, parcels
// for local and remote recipients, bodies small and larger. Half the
// messages carry their identifiers; the others get them from sealing, and
// a run that resumes one must give it the same.
std::vector<Posted> messages() {
  const std::vector<std::vector<std::string>> recipients = {
      {"To: JONES, LEE", "cc: KIM @ FARHOST"},
      {"To: SMITH", "Copies-to: JONES", "Attachment-name: C:\\DATA.TXT"},
      {"To: STAFF", "cc: KIM @ FARHOST", "Attachment-name: C:\\DATA.TXT"},
      {"To: TEAM"},
  };
  std::vector<Posted> all;
  for (int k = 0; k < 8; ++k) {
    auto [mid, cid] = identifiers_at(0x284CB620u + static_cast<uint32_t>(k));
    std::vector<std::string> header = {"From: SMITH"};
    if (k < 4) {
      header.push_back("Message-id: " + mid);
      header.push_back("Conversation-id: " + cid);
    }
    for (const std::string& line : recipients[k % 4]) header.push_back(line);
    std::string body = "Tag M" + std::to_string(k) + "\n";
    body += std::string(k % 3 == 0 ? 24 * 1024 : 300, static_cast<char>('a' + k));
    all.push_back({"M" + std::to_string(k), message(header, body)});
  }
  return all;
}

void prepare(const MailSite& site) {
  for (const std::string& user : kUsers) make_dirs(site.mail("USERS/" + user + "/IPARCEL"));
  write_file(site.drive_c("DATA.TXT"), kAttachment);
  write_file(site.drive_c("STAFF.LST"), "JONES, LEE, SMITH\n");
  write_file(site.mail("PUBLIC/TEAM.LST"), "ADMIN, LEE");
}

void post_all(const MailSite& site) {
  for (const Posted& m : messages()) write_file(site.pev(m.name), m.bytes);
}

// What a tree holds, read back and checked file by file.
struct Audit {
  std::map<Key, int> copies;  // whole copies per message and recipient
  // The envelope values (Message-id, Conversation-id, Date, the control
  // record's identifier) that the copies of each message carry: one set each.
  std::map<std::string, std::set<std::string>> envelopes;
  std::map<std::string, std::string> copy_bytes;  // normalised, per copy path
  std::set<std::string> present;                  // message files still in the post directory
  std::map<std::string, std::string> reports;     // tag -> report bytes
  std::set<std::string> parcels;                  // parcel paths in place
  std::set<std::string> named_parcels;            // parcel paths that copies name
  int hidden = 0;                                 // pending files left behind
  std::vector<std::string> hidden_names;
  std::vector<std::string> faults;  // anything half-made or unexpected
};

std::string tag_of(const std::string& body) { return body.substr(0, body.find('\n')); }

// Reads every file of the mail tree. A copy is normalised for comparison:
// the parcel name it carries (chosen at random by each run) is blanked and
// noted.
Audit audit(const MailSite& site) {
  Audit a;
  std::map<std::string, std::string> originals;
  for (const Posted& m : messages()) originals[m.name] = m.bytes;
  for (const auto& [path, bytes] : snapshot(site.mail())) {
    if (is_hidden(path) && !is_time_record(path)) {
      ++a.hidden;
      a.hidden_names.push_back(path);
      continue;
    }
    if (path.rfind("PUBLIC/", 0) == 0) continue;
    std::string leaf = leaf_of(path);
    if (path.rfind("PEV/", 0) == 0) {
      if (originals.count(leaf) != 0) {
        if (bytes != originals[leaf]) a.faults.push_back(path + " was changed");
        a.present.insert(leaf);
      } else if (leaf.size() > 4 && leaf.substr(leaf.size() - 4) == ".ANS") {
        CopyParts report = split_copy(bytes, false);
        if (!report.complete_header) a.faults.push_back(path + ": report without a whole header");
        a.reports[leaf.substr(0, leaf.size() - 4)] = tools::header_and_body_to_compare(report);
      } else {
        a.faults.push_back(path + " should not be there");
      }
      continue;
    }
    if (path.find("IPARCEL/") != std::string::npos || path.rfind("PARCEL/", 0) == 0) {
      if (bytes != kAttachment)
        a.faults.push_back(path + ": parcel of " + std::to_string(bytes.size()) + " bytes");
      a.parcels.insert(path);
      continue;
    }
    bool outbound = path.rfind("OUT/", 0) == 0;
    if (!outbound && path.rfind("USERS/", 0) != 0) {
      a.faults.push_back(path + " should not be there");
      continue;
    }
    CopyParts parts = split_copy(bytes, outbound);
    if (!parts.complete_header) {
      a.faults.push_back(path + ": copy without a whole header (" + std::to_string(bytes.size()) +
                         " bytes)");
      continue;
    }
    std::string parcel;
    std::string normal;
    if (outbound) {
      parcel = record_text(parts.control, 36, 14);
      std::string control = parts.control;
      // The parcel's name, the queue time and the identifier.
      std::fill(control.begin() + 36, control.begin() + 55, '\0');
      std::fill(control.begin() + 64, control.begin() + 81, '\0');
      normal = control;
      if (!parcel.empty()) parcel = "PARCEL/" + parcel;
    } else {
      std::string user_folder = path.substr(0, path.rfind('/'));
      parcel = header_value(parts.lines, "Attachment");
      if (!parcel.empty()) parcel = user_folder + "/IPARCEL/" + parcel;
    }
    normal += tools::header_and_body_to_compare(parts);
    if (!parcel.empty()) a.named_parcels.insert(parcel);
    Key key{tag_of(parts.body), header_value(parts.lines, "Send-to")};
    ++a.copies[key];
    a.copy_bytes[path] = normal;
    a.envelopes[key.first].insert(envelope_of(parts));
  }
  for (const std::string& parcel : a.named_parcels) {
    if (a.parcels.count(parcel) == 0)
      a.faults.push_back("a copy names the parcel " + parcel + ", which is not in place");
  }
  return a;
}

// The clean run's output, against which every audit is compared.
struct Reference {
  std::map<Key, std::string> copy;  // normalised copy per message and recipient
  std::map<std::string, std::set<std::string>> recipients;  // tag -> Send-to texts
  std::map<std::string, std::string> reports;               // message name -> report
  std::map<std::string, std::string> tag_of_name;           // message name -> tag
  double seconds = 0;
};

void check_against(const Reference& reference, const MailSite& site, const Audit& a,
                   const std::string& when) {
  for (const std::string& fault : a.faults) ADD_FAILURE() << when << ": " << fault;
  std::map<std::string, std::string> snapshot_copies;
  for (const auto& [path, normal] : a.copy_bytes) {
    CopyParts parts = split_copy(normal, path.rfind("OUT/", 0) == 0);
    Key key{tag_of(parts.body), header_value(parts.lines, "Send-to")};
    auto found = reference.copy.find(key);
    if (found == reference.copy.end()) {
      ADD_FAILURE() << when << ": " << path << " is a copy that a clean run does not write ("
                    << key.first << " to " << key.second << ")";
    } else if (found->second != normal) {
      ADD_FAILURE() << when << ": " << path << " differs from the clean run's copy";
    }
  }
  for (const auto& [tag, values] : a.envelopes) {
    if (values.size() != 1) {
      ADD_FAILURE() << when << ": the copies of " << tag << " carry " << values.size()
                    << " different envelopes";
    }
  }
  for (const auto& [name, bytes] : a.reports) {
    auto found = reference.reports.find(name);
    if (found == reference.reports.end() || found->second != bytes) {
      ADD_FAILURE() << when << ": the report " << name << ".ANS differs from the clean run's";
    }
  }
  // A message file that is gone has reached every one of its recipients.
  for (const auto& [name, tag] : reference.tag_of_name) {
    if (a.present.count(name) != 0) continue;
    for (const std::string& to : reference.recipients.at(tag)) {
      if (a.copies.count({tag, to}) == 0) {
        ADD_FAILURE() << when << ": " << name << " is gone but " << to << " has no copy";
      }
    }
  }
  (void)site;
}

Reference make_reference(const std::vector<std::string>& args) {
  Reference reference;
  MailSite site;
  EXPECT_TRUE(site.ready());
  prepare(site);
  post_all(site);
  auto start = std::chrono::steady_clock::now();
  RunResult run = site.run(args);
  reference.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.exit_code, 0) << run.out;
  Audit a = audit(site);
  EXPECT_TRUE(a.faults.empty());
  EXPECT_TRUE(a.present.empty());
  EXPECT_EQ(a.hidden, 0);
  for (const auto& [path, normal] : a.copy_bytes) {
    CopyParts parts = split_copy(normal, path.rfind("OUT/", 0) == 0);
    Key key{tag_of(parts.body), header_value(parts.lines, "Send-to")};
    reference.copy[key] = normal;
    reference.recipients[key.first].insert(key.second);
  }
  for (const auto& [key, count] : a.copies) EXPECT_EQ(count, 1) << key.first << " " << key.second;
  for (const Posted& m : messages()) {
    reference.tag_of_name[m.name] = tag_of(m.bytes.substr(m.bytes.find("\n\n") + 2));
  }
  reference.reports = a.reports;
  return reference;
}

// What the kills of one set of arguments met.
struct Tally {
  int rounds = 0, kills = 0, finished_runs = 0;
  int partial_windows = 0;   // some copies of a message published, its file kept
  int complete_windows = 0;  // every copy published, the file not yet deleted
  int duplicates = 0;        // copies more than one after the clean run
  int lost = 0;              // recipients without a copy after the clean run
  int hidden_left = 0;       // hidden files (pending, journals) left after the clean run
  int orphan_parcels = 0;    // parcels in place that no copy names
};

// Empties a site's post directory and mail folders for the next round.
void clear_site(const MailSite& site) { empty_mail_folders(site); }

// Rounds of kills over the eight messages, each round ended by a clean run.
// One site serves every round (emptied in between), so a round costs only
// its runs.
Tally kill_rounds(const std::vector<std::string>& args, int rounds, std::mt19937& random) {
  Tally tally;
  Reference reference = make_reference(args);
  if (::testing::Test::HasFailure()) return tally;
  EXPECT_EQ(reference.recipients.size(), 8u);
  // Start-up alone: a run over an empty post directory.
  double startup = 0;
  MailSite site;
  EXPECT_TRUE(site.ready());
  prepare(site);
  {
    auto start = std::chrono::steady_clock::now();
    site.run(args);
    startup = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double scale = 1.0;
  for (int round = 0; round < rounds; ++round, ++tally.rounds) {
    clear_site(site);
    post_all(site);
    Audit before = audit(site);
    for (int attempt = 0; attempt < 4 && !before.present.empty(); ++attempt) {
      // Most kills land while messages are sealed: after start-up, within
      // the time the messages still there take (as the clean run took
      // them). The disk's speed varies: after a run that ended before its
      // kill the span shrinks, and it grows back after kills that landed.
      double work = (reference.seconds - startup) * static_cast<double>(before.present.size()) / 8;
      std::uniform_real_distribution<double> delay(startup / 2, startup + work * scale);
      auto child = site.start(args);
      std::this_thread::sleep_for(std::chrono::duration<double>(delay(random)));
      bool killed = child->kill_now();
      int code = child->wait();
      std::string when = "round " + std::to_string(round) + " attempt " + std::to_string(attempt) +
                         (killed ? " (killed)" : " (ran out)");
      if (killed) {
        ++tally.kills;
        scale = std::min(scale * 1.15, 1.0);
      } else {
        ++tally.finished_runs;
        scale = std::max(scale * 0.7, 0.1);
        EXPECT_EQ(code, 0) << when;
      }
      Audit after = audit(site);
      check_against(reference, site, after, when);
      for (const auto& [name, tag] : reference.tag_of_name) {
        if (after.present.count(name) == 0) continue;
        int grown = 0;
        const std::set<std::string>& to = reference.recipients.at(tag);
        for (const std::string& r : to) {
          int growth = after.copies[{tag, r}] - before.copies[{tag, r}];
          EXPECT_TRUE(growth == 0 || growth == 1) << when << " " << tag << " " << r;
          if (growth == 1) ++grown;
        }
        int served = 0;
        for (const std::string& r : to) served += after.copies[{tag, r}] > 0;
        if (served == static_cast<int>(to.size()) && grown > 0) {
          ++tally.complete_windows;
        } else if (grown > 0) {
          ++tally.partial_windows;
        }
      }
      before = after;
      if (::testing::Test::HasFailure()) return tally;
    }
    // The clean run; with nothing left to seal it ends with 1.
    RunResult last = site.run(args);
    EXPECT_EQ(last.exit_code, before.present.empty() ? 1 : 0) << last.out;
    Audit final_state = audit(site);
    check_against(reference, site, final_state, "round " + std::to_string(round) + ", clean run");
    EXPECT_TRUE(final_state.present.empty());
    for (const auto& [key, text] : reference.copy) {
      int count = final_state.copies[key];
      EXPECT_EQ(count, 1) << "round " << round << ": " << key.first << " to " << key.second;
      tally.lost += count == 0;
      tally.duplicates += count > 1 ? count - 1 : 0;
    }
    tally.hidden_left += final_state.hidden;
    for (const std::string& name : final_state.hidden_names) {
      ADD_FAILURE() << "round " << round << ": " << name << " left behind";
    }
    for (const std::string& parcel : final_state.parcels) {
      tally.orphan_parcels += final_state.named_parcels.count(parcel) == 0;
    }
    if (::testing::Test::HasFailure()) return tally;
  }
  return tally;
}

void print_tally(const char* title, const Tally& t) {
  std::printf(
      "%s: %d rounds, %d kills, %d runs that ended before their kill.\n"
      "  kills after some but not all copies of a message were published: %d\n"
      "  kills after every copy was published, before the message file was deleted: %d\n"
      "  recipients lost: %d; copies delivered more than once: %d\n"
      "  hidden files left behind: %d; parcels in place that no copy names: %d\n",
      title, t.rounds, t.kills, t.finished_runs, t.partial_windows, t.complete_windows, t.lost,
      t.duplicates, t.hidden_left, t.orphan_parcels);
}

using KilledRuns = ProcessTest;

TEST_F(KilledRuns, EveryRecipientIsServedExactlyOnceAndNothingIsLeftBehind) {
  std::mt19937 random(20261222);
  auto start = std::chrono::steady_clock::now();
  Tally with_reports = kill_rounds({"-Q"}, 100, random);
  ASSERT_FALSE(HasFailure());
  Tally without = kill_rounds({}, 100, random);
  ASSERT_FALSE(HasFailure());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  print_tally("with -Q", with_reports);
  print_tally("without -Q", without);
  std::printf("%d rounds in %.1f s\n", with_reports.rounds + without.rounds, seconds);
  RecordProperty("kills", with_reports.kills + without.kills);
  RecordProperty("complete_windows", with_reports.complete_windows + without.complete_windows);
  RecordProperty("partial_windows", with_reports.partial_windows + without.partial_windows);
  EXPECT_EQ(with_reports.lost + without.lost, 0);
  EXPECT_EQ(with_reports.duplicates + without.duplicates, 0);
  EXPECT_EQ(with_reports.orphan_parcels + without.orphan_parcels, 0);
  EXPECT_EQ(with_reports.hidden_left + without.hidden_left, 0);
  EXPECT_GE(with_reports.kills + without.kills, 200) << "too few kills landed on a running program";
  EXPECT_GE(with_reports.complete_windows + without.complete_windows, 1)
      << "no kill landed between the last copy and the deletion of its message";
}

}  // namespace
}  // namespace vorlick::testing::reliability
