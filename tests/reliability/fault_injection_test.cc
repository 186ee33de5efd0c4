// fault_injection_test.cc: every call of every kind that a batch makes to
// the DOS layer is made to fail in turn, and the batch is then run again
// with no fault.
//
// The batch: local and remote recipients, an attachment, a '+' and a '&'
// list, with -Q. Each trial runs the program in-process, in a forked child
// (so that the exit routine ends only the child and the pool can be read
// at its end), first with one planned fault, then with none. After each
// pair: no file under a final name is half-written; every recipient is
// served exactly once over the two runs, or its message is ".BAD", or kept
// with a report that says why (without -Q, where the last copies of the
// messages wait for the disk together, with no report to say it); no pending file, orphan parcel or
// journal of a message that is gone is left; the pool is back where a clean run leaves it. The same
// again for a run that resumes messages an earlier run kept (with their journals). The test prints
// how many call sites it failed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/faults.h"
#include "util/pool.h"
#include "run/run.h"

#include "reliability_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing::reliability {
namespace {

using dos::FaultKind;

const std::string kAttachment(3000, 'p');

struct Posted {
  std::string name;
  std::string bytes;
  std::vector<std::string> recipients;  // Send-to texts of a clean run
};

// Three messages, identifiers given so that every run writes the same.
std::vector<Posted> batch() {
  auto [mid1, cid1] = identifiers_at(0x284CB620u);
  auto [mid2, cid2] = identifiers_at(0x284CB621u);
  return {
      {"M1",
       message({"From: SMITH", "Message-id: " + mid1, "Conversation-id: " + cid1,
                "To: JONES, KIM @ FARHOST", "Attachment-name: C:\\DATA.TXT"},
               "Tag M1\n"),
       {"JONES @ NOB", "KIM @ FARHOST"}},
      {"M2",
       message({"From: SMITH", "Message-id: " + mid2, "Conversation-id: " + cid2, "To: STAFF",
                "cc: TEAM"},
               "Tag M2\n"),
       {"JONES @ NOB", "LEE @ NOB", "ADMIN @ NOBHOST"}},
      // No identifiers: sealing assigns them.
      {"M3", message({"From: SMITH", "To: LEE"}, "Tag M3\n"), {"LEE @ NOB"}},
  };
}

// What the child reports at its end.
struct ChildEnd {
  int code = -1;
  uint64_t pool_in_use = 0;
  uint64_t calls[10] = {};
};

constexpr FaultKind kKinds[] = {FaultKind::kCreate,   FaultKind::kOpen,   FaultKind::kRead,
                                FaultKind::kWrite,    FaultKind::kCommit, FaultKind::kRename,
                                FaultKind::kDelete,   FaultKind::kLock,   FaultKind::kSearch,
                                FaultKind::kFreeSpace};
const char* const kKindNames[] = {"create", "open",   "read", "write",  "commit",
                                  "rename", "delete", "lock", "search", "free space"};
// The DOS error each kind fails with: what the host would most plausibly say.
constexpr int kNaturalError[] = {dos::kAccessDenied, dos::kAccessDenied,  dos::kReadFault,
                                 dos::kDiskFull,     dos::kWriteFault,    dos::kAccessDenied,
                                 dos::kAccessDenied, dos::kLockViolation, dos::kGeneralFailure,
                                 dos::kInvalidDrive};

int result_fd = -1;
// The runs' one argument: "-Q", or none.
bool with_reports = true;

// The child's end: the exit code, the pool and the calls made, then out
// without running anyone else's teardown.
void report_end(int status, void*) {
  ChildEnd end;
  end.code = status;
  PoolStats stats = pool_stats();
  end.pool_in_use = stats.arena_bytes / 8 - stats.free_units;
  for (size_t i = 0; i < 10; ++i) end.calls[i] = dos::calls_made(kKinds[i]);
  if (write(result_fd, &end, sizeof end) != static_cast<ssize_t>(sizeof end)) _exit(126);
  _exit(status);
}

// One run of the program in a child, with a fault planned (kind index, nth)
// or none (nth 0); a `lasting` one fails every call of its kind from the nth on.
ChildEnd run_in_child(const MailSite& site, size_t kind, uint64_t nth, int error,
                      bool lasting = false) {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    result_fd = pipe_fds[1];
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    enter_site(site);
    on_exit(report_end, nullptr);
    dos::reset_faults();
    if (nth != 0 && lasting) dos::fail_calls_from(kKinds[kind], nth, error);
    if (nth != 0 && !lasting) dos::fail_call(kKinds[kind], nth, error);
    const char* argv[] = {"vorlick", with_reports ? "-Q" : nullptr, nullptr};
    ::vorlick::run_program(with_reports ? 2 : 1, argv);
  }
  close(pipe_fds[1]);
  ChildEnd end;
  ssize_t got = read(pipe_fds[0], &end, sizeof end);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != static_cast<ssize_t>(sizeof end)) {
    ADD_FAILURE() << "the run ended without its exit routine (status " << status << ")";
    end.code = -1;
  }
  return end;
}

// How many of the `what` runs ended with each exit code.
void print_endings(const char* what, const std::map<int, int>& endings) {
  for (const auto& [code, count] : endings) {
    std::printf("  %s runs that ended with exit code %d: %d\n", what, code, count);
  }
}

void clear_site(const MailSite& site) {
  empty_mail_folders(site);
  for (const Posted& m : batch()) write_file(site.pev(m.name), m.bytes);
}

// What the tree holds.
struct Tree {
  std::map<std::pair<std::string, std::string>, int> copies;  // (tag, Send-to) -> count
  std::set<std::string> parcels, named_parcels;
  std::vector<std::string> hidden;  // pending files and journals of messages gone
  std::set<std::string> present, bad;
  std::map<std::string, std::string> error_report;  // message -> Error-report value
  std::vector<std::string> faults;
};

Tree look(const MailSite& site) {
  Tree t;
  std::map<std::string, std::string> originals;
  for (const Posted& m : batch()) originals[m.name] = m.bytes;
  for (const auto& [path, bytes] : snapshot(site.mail())) {
    if (path.rfind("PUBLIC/", 0) == 0) continue;
    std::string leaf = leaf_of(path);
    if (is_hidden(path)) {
      const std::string suffix = ".journal";
      bool journal = path.rfind("PEV/", 0) == 0 && leaf.size() > suffix.size() + 1 &&
                     leaf.compare(leaf.size() - suffix.size(), suffix.size(), suffix) == 0;
      if (!journal || !file_exists(site.pev(leaf.substr(1, leaf.size() - suffix.size() - 1)))) {
        t.hidden.push_back(path);
      }
      continue;
    }
    if (path.rfind("PEV/", 0) == 0) {
      if (originals.count(leaf) != 0) {
        if (bytes != originals[leaf]) t.faults.push_back(path + " was changed");
        t.present.insert(leaf);
      } else if (leaf.size() > 4 && leaf.compare(leaf.size() - 4, 4, ".BAD") == 0) {
        std::string name = leaf.substr(0, leaf.size() - 4);
        if (bytes != originals[name]) t.faults.push_back(path + " is not the message");
        t.bad.insert(name);
      } else if (leaf.size() > 4 && leaf.compare(leaf.size() - 4, 4, ".ANS") == 0) {
        CopyParts report = split_copy(bytes, false);
        if (!report.complete_header) t.faults.push_back(path + ": half a report");
        t.error_report[leaf.substr(0, leaf.size() - 4)] =
            header_value(report.lines, "Error-report");
      } else {
        t.faults.push_back(path + " should not be there");
      }
      continue;
    }
    if (path.find("IPARCEL/") != std::string::npos || path.rfind("PARCEL/", 0) == 0) {
      if (bytes != kAttachment) t.faults.push_back(path + ": half a parcel");
      t.parcels.insert(path);
      continue;
    }
    bool outbound = path.rfind("OUT/", 0) == 0;
    CopyParts parts = split_copy(bytes, outbound);
    if (!parts.complete_header || parts.body.rfind("Tag M", 0) != 0 ||
        parts.body.find('\n') + 1 != parts.body.size()) {
      t.faults.push_back(path + ": half a copy");
      continue;
    }
    std::string parcel;
    if (outbound) {
      parcel = record_text(parts.control, 36, 14);
      if (!parcel.empty()) parcel = "PARCEL/" + parcel;
    } else {
      parcel = header_value(parts.lines, "Attachment");
      if (!parcel.empty()) parcel = path.substr(0, path.rfind('/')) + "/IPARCEL/" + parcel;
    }
    if (!parcel.empty()) t.named_parcels.insert(parcel);
    std::string tag = parts.body.substr(4, parts.body.size() - 5);
    ++t.copies[{tag, header_value(parts.lines, "Send-to")}];
  }
  for (const std::string& parcel : t.named_parcels) {
    if (t.parcels.count(parcel) == 0) t.faults.push_back("no parcel " + parcel + " for its copy");
  }
  return t;
}

// The checks after a pair of runs; false when one failed.
bool check_pair(const MailSite& site, const Tree& after_fault, const Tree& after_clean,
                const std::string& trial) {
  for (const std::string& fault : after_fault.faults) {
    ADD_FAILURE() << trial << ", after the faulty run: " << fault;
  }
  for (const std::string& fault : after_clean.faults) {
    ADD_FAILURE() << trial << ", after the clean run: " << fault;
  }
  for (const std::string& hidden : after_clean.hidden) {
    ADD_FAILURE() << trial << ": " << hidden << " left behind";
  }
  for (const std::string& parcel : after_clean.parcels) {
    if (after_clean.named_parcels.count(parcel) == 0) {
      ADD_FAILURE() << trial << ": the parcel " << parcel << " is named by no copy";
    }
  }
  for (const Posted& m : batch()) {
    const std::string tag = m.name;
    if (after_clean.bad.count(m.name) != 0) {
      // Refused, and the report says why.
      auto report = after_clean.error_report.find(m.name);
      if (with_reports && (report == after_clean.error_report.end() || report->second == "0")) {
        ADD_FAILURE() << trial << ": " << m.name << " is .BAD without a report that says why";
      }
      for (const std::string& to : m.recipients) {
        if (after_clean.copies.count({tag, to}) != 0 && after_clean.copies.at({tag, to}) > 1) {
          ADD_FAILURE() << trial << ": " << m.name << " reached " << to << " twice";
        }
      }
      continue;
    }
    if (after_clean.present.count(m.name) != 0) {
      auto report = after_clean.error_report.find(m.name);
      if (with_reports && (report == after_clean.error_report.end() || report->second == "0")) {
        ADD_FAILURE() << trial << ": " << m.name << " is kept without a report that says why";
      }
      continue;
    }
    for (const std::string& to : m.recipients) {
      auto found = after_clean.copies.find({tag, to});
      int count = found == after_clean.copies.end() ? 0 : found->second;
      if (count != 1) {
        ADD_FAILURE() << trial << ": " << m.name << " reached " << to << " " << count << " times";
      }
    }
  }
  (void)site;
  return !::testing::Test::HasFailure();
}

using FaultInjection = ProcessTest;

void prepare_site(const MailSite& site) {
  for (const std::string& user : kUsers) make_dirs(site.mail("USERS/" + user + "/IPARCEL"));
  write_file(site.drive_c("DATA.TXT"), kAttachment);
  write_file(site.drive_c("STAFF.LST"), "JONES, LEE");
  write_file(site.mail("PUBLIC/TEAM.LST"), "ADMIN");
}

void fail_every_call() {
  MailSite site;
  ASSERT_TRUE(site.ready());
  prepare_site(site);

  // A clean run: how many calls of each kind the batch makes, and where the
  // pool stands at its end.
  clear_site(site);
  ChildEnd baseline = run_in_child(site, 0, 0, 0);
  ASSERT_EQ(baseline.code, 0);
  Tree clean = look(site);
  ASSERT_TRUE(check_pair(site, clean, clean, "the clean run"));

  struct Plan {
    size_t kind;
    int error;
  };
  std::vector<Plan> plans;
  for (size_t kind = 0; kind < 10; ++kind) plans.push_back({kind, kNaturalError[kind]});
  // Too many open files, wherever a file is opened or made.
  plans.push_back({0, dos::kTooManyOpenFiles});
  plans.push_back({1, dos::kTooManyOpenFiles});

  auto start = std::chrono::steady_clock::now();
  int sites_failed = 0;
  std::map<int, int> endings;  // exit code of the faulty run -> trials
  for (const Plan& plan : plans) {
    uint64_t calls = baseline.calls[plan.kind];
    for (uint64_t nth = 1; nth <= calls; ++nth) {
      std::string trial = std::string(kKindNames[plan.kind]) + " call " + std::to_string(nth) +
                          " of " + std::to_string(calls) + " failing with " +
                          std::to_string(plan.error);
      clear_site(site);
      ChildEnd faulty = run_in_child(site, plan.kind, nth, plan.error);
      ++endings[faulty.code];
      Tree after_fault = look(site);
      // A run that finished its scan gives back all it took.
      if ((faulty.code == 0 || faulty.code == 255) && faulty.pool_in_use != baseline.pool_in_use) {
        ADD_FAILURE() << trial << ": " << faulty.pool_in_use << " pool units in use at the end, "
                      << baseline.pool_in_use << " after a clean run";
      }
      ChildEnd again = run_in_child(site, 0, 0, 0);
      EXPECT_TRUE(again.code == 0 || again.code == 1 || again.code == 255) << trial;
      if (again.code != 1 && again.pool_in_use != baseline.pool_in_use) {
        ADD_FAILURE() << trial << ", clean run: " << again.pool_in_use << " pool units in use";
      }
      Tree after_clean = look(site);
      ++sites_failed;
      if (!check_pair(site, after_fault, after_clean, trial)) return;
    }
  }

  // The same while a run resumes messages that an earlier run kept: one of
  // the first run's free-space questions is refused, so one recipient is
  // left (130) and its message kept with its journal; then every call of
  // the resuming run fails in turn, then a clean run.
  clear_site(site);
  const uint64_t refused = baseline.calls[9] / 2;
  ASSERT_EQ(run_in_child(site, 9, refused, dos::kInvalidDrive).code, 255);
  ChildEnd resume = run_in_child(site, 0, 0, 0);
  ASSERT_EQ(resume.code, 0);
  ASSERT_TRUE(check_pair(site, look(site), look(site), "a resumed run"));
  int resume_sites = 0;
  for (size_t kind = 0; kind < 10; ++kind) {
    for (uint64_t nth = 1; nth <= resume.calls[kind]; ++nth) {
      std::string trial = std::string("resuming, ") + kKindNames[kind] + " call " +
                          std::to_string(nth) + " of " + std::to_string(resume.calls[kind]);
      clear_site(site);
      if (run_in_child(site, 9, refused, dos::kInvalidDrive).code != 255) {
        ADD_FAILURE() << trial << ": the first run kept nothing";
        return;
      }
      ChildEnd faulty = run_in_child(site, kind, nth, kNaturalError[kind]);
      ++endings[faulty.code];
      Tree after_fault = look(site);
      ChildEnd again = run_in_child(site, 0, 0, 0);
      EXPECT_TRUE(again.code == 0 || again.code == 1 || again.code == 255) << trial;
      Tree after_clean = look(site);
      ++resume_sites;
      if (!check_pair(site, after_fault, after_clean, trial)) return;
    }
  }

  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "failed %d call sites (every call of every kind the batch makes, %zu plans) and %d call "
      "sites of a run that resumes kept messages, in %.1f s\n",
      sites_failed, plans.size(), resume_sites, seconds);
  print_endings("faulty", endings);
  ::testing::Test::RecordProperty("call_sites_failed", sites_failed + resume_sites);
}

TEST_F(FaultInjection, EveryFailedCallLeavesEachRecipientServedOnceOrTheMessageAccountedFor) {
  with_reports = true;
  fail_every_call();
}

// Without -Q the last copies of the messages are published together at the
// end of the batch, after the messages themselves are sealed.
TEST_F(FaultInjection, WithoutReportsEveryFailedCallLeavesEachRecipientServedOnce) {
  with_reports = false;
  fail_every_call();
}

// The disk fills at the nth write of the batch and stays full for the rest
// of the run, for every n up to the writes a clean run makes; then a run
// with room. The full run keeps what it could not seal (exit code 255) and
// seals the rest (0 when it sealed all); the run after it seals everything
// kept, each recipient served exactly once over the two, and leaves nothing
// hidden.
void fill_the_disk_at_every_write() {
  MailSite site;
  ASSERT_TRUE(site.ready());
  prepare_site(site);
  clear_site(site);
  ChildEnd baseline = run_in_child(site, 0, 0, 0);
  ASSERT_EQ(baseline.code, 0);
  const size_t write = 3;
  const uint64_t writes = baseline.calls[write];
  ASSERT_GT(writes, 0u);
  std::map<int, int> endings;
  for (uint64_t nth = 1; nth <= writes; ++nth) {
    std::string trial =
        "the disk full from write " + std::to_string(nth) + " of " + std::to_string(writes);
    clear_site(site);
    ChildEnd full = run_in_child(site, write, nth, dos::kDiskFull, true);
    ++endings[full.code];
    Tree after_full = look(site);
    bool kept = !after_full.present.empty();
    EXPECT_EQ(full.code, kept ? 255 : 0) << trial;
    EXPECT_TRUE(after_full.bad.empty()) << trial << ": a full disk made a message .BAD";
    EXPECT_EQ(full.pool_in_use, baseline.pool_in_use) << trial;
    ChildEnd again = run_in_child(site, 0, 0, 0);
    EXPECT_EQ(again.code, kept ? 0 : 1) << trial;  // 1: nothing was left to seal
    Tree after_clean = look(site);
    EXPECT_TRUE(after_clean.present.empty()) << trial << ": a message is still kept";
    if (!check_pair(site, after_full, after_clean, trial)) return;
  }
  std::printf("filled the disk at each of the %llu writes of a clean run\n",
              static_cast<unsigned long long>(writes));
  print_endings("full", endings);
}

TEST_F(FaultInjection, ADiskThatStaysFullLosesNothingAndServesEachRecipientOnce) {
  with_reports = true;
  fill_the_disk_at_every_write();
}

TEST_F(FaultInjection, WithoutReportsADiskThatStaysFullLosesNothing) {
  with_reports = false;
  fill_the_disk_at_every_write();
}

}  // namespace
}  // namespace vorlick::testing::reliability
