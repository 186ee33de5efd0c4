// hostile_test.cc: the program started as a careless operator or a small
// container would start it: with standard descriptors closed, under a
// file-size limit, under an address-space limit, on a clock that steps back
// between runs. The run must never write its texts into the mail tree, never
// die of a signal, keep every message it could not seal, and never give two
// messages one identifier.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "util/pool.h"
#include "run/run.h"

#include "reliability_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing::reliability {
namespace {

// How a child is started: which standard descriptors it finds closed, and
// the limits it runs under.
struct Start {
  std::set<int> closed;
  std::optional<rlim_t> file_size;
};

// Runs the program on the site as Start says. Open standard descriptors
// are /dev/null (input) and files beside the site (output and error).
RunResult run_started(const MailSite& site, const std::vector<std::string>& args,
                      const Start& start) {
  ProgramStart how;
  how.env = site.environment();
  how.cwd = site.root();
  how.out_file = site.root() + "/run.out";
  how.err_file = site.root() + "/run.err";
  how.closed = start.closed;
  if (start.file_size) how.limits.emplace_back(RLIMIT_FSIZE, *start.file_size);
  return run_program(program_path("vorlick"), args, how);
}

// The mail tree as what it holds: each folder with the sorted contents of
// its files (copies bear names the run chose, so names are left out).
std::map<std::string, std::vector<std::string>> contents(const std::string& mail) {
  std::map<std::string, std::vector<std::string>> folders;
  for (const auto& [path, bytes] : snapshot(mail)) {
    size_t slash = path.rfind('/');
    folders[slash == std::string::npos ? "" : path.substr(0, slash)].push_back(bytes);
  }
  for (auto& [folder, files] : folders) std::sort(files.begin(), files.end());
  return folders;
}

void post_three(const MailSite& site) {
  write_file(site.pev("MSG1"), message({"From: SMITH", "To: JONES"}, "One.\n"));
  write_file(site.pev("MSG2"), message({"From: SMITH", "To: LEE, KIM @ FARHOST"}, "Two.\n"));
  write_file(site.pev("MSG3"), message({"From: SMITH", "To: JONES"}, "Three.\n"));
}

using Hostile = ProcessTest;

// --- Closed standard descriptors ------------------------------------------

// Every combination of 0, 1 and 2 closed.
std::vector<std::set<int>> closed_combinations() {
  std::vector<std::set<int>> all;
  for (int mask = 1; mask < 8; ++mask) {
    std::set<int> closed;
    for (int fd = 0; fd < 3; ++fd) {
      if ((mask & (1 << fd)) != 0) closed.insert(fd);
    }
    all.push_back(closed);
  }
  return all;
}

std::string describe(const std::set<int>& closed) {
  std::string text = "closed:";
  for (int fd : closed) text += " " + std::to_string(fd);
  return text;
}

TEST_F(Hostile, AFailedStartWithClosedDescriptorsWritesNothingIntoTheTree) {
  // The run ends with 50 and its line on standard error, which must go
  // nowhere rather than into the first file the run opened.
  for (const std::set<int>& closed : closed_combinations()) {
    MailSite site;
    ASSERT_TRUE(site.ready());
    post_three(site);
    const auto before = snapshot(site.mail());
    RunResult r = run_started(site, {"-OC:\\NOWHERE", "-AC:\\NOWHERE"}, Start{closed, {}});
    EXPECT_EQ(r.exit_code, 50) << describe(closed);
    EXPECT_EQ(snapshot(site.mail()), before) << describe(closed);
    if (closed.count(2) == 0) {
      EXPECT_NE(r.err.find("bad -O directory"), std::string::npos) << describe(closed) << r.err;
    }
  }
}

TEST_F(Hostile, ASealingRunWithClosedDescriptorsChangesOnlyWhatDeliveryWrites) {
  // The same messages sealed with every descriptor open and with each
  // combination closed leave the very same tree: copies, reports, the lock
  // file and the routing directory as the open run left them.
  MailSite reference;
  ASSERT_TRUE(reference.ready());
  post_three(reference);
  RunResult open_run = run_started(reference, {"-Q", "-V"}, Start{});
  ASSERT_EQ(open_run.exit_code, 0) << open_run.out << open_run.err;
  const auto expected = contents(reference.mail());
  for (const std::set<int>& closed : closed_combinations()) {
    MailSite site;
    ASSERT_TRUE(site.ready());
    post_three(site);
    RunResult r = run_started(site, {"-Q", "-V"}, Start{closed, {}});
    EXPECT_EQ(r.exit_code, 0) << describe(closed);
    EXPECT_EQ(contents(site.mail()), expected) << describe(closed);
    EXPECT_EQ(read_file(site.mail("PUBLIC/NOB.LCK")), "") << describe(closed);
    if (closed.count(1) == 0) {
      EXPECT_EQ(r.out, open_run.out) << describe(closed);
    }
  }
}

// --- A file-size limit ----------------------------------------------------

TEST_F(Hostile, ACopyPastTheFileSizeLimitKeepsItsMessageAndTheRunGoesOn) {
  MailSite site;
  ASSERT_TRUE(site.ready());
  const std::string large = message({"From: SMITH", "To: JONES"}, std::string(6000, 'x') + "\n");
  write_file(site.pev("MSG1"), message({"From: SMITH", "To: JONES"}, "One.\n"));
  write_file(site.pev("MSG2"), large);
  write_file(site.pev("MSG3"), message({"From: SMITH", "To: LEE"}, "Three.\n"));
  RunResult limited = run_started(site, {"-Q"}, Start{{}, 4096});
  // No signal: the run ends as a run with a kept message does.
  EXPECT_EQ(limited.exit_code, 255) << limited.err;
  EXPECT_NE(limited.err.find("MSG2"), std::string::npos) << limited.err;
  EXPECT_NE(limited.err.find("file-size limit of 4096 bytes (ulimit -f)"), std::string::npos)
      << limited.err;
  // The large message is kept whole, with its journal; the others, before
  // and after it, are sealed and answered.
  EXPECT_EQ(read_file(site.pev("MSG2")), large);
  EXPECT_TRUE(file_exists(site.pev(".MSG2.journal")));
  EXPECT_FALSE(file_exists(site.pev("MSG2.BAD")));
  for (const char* name : {"MSG1", "MSG3"}) {
    EXPECT_FALSE(file_exists(site.pev(name))) << name;
    EXPECT_TRUE(file_exists(site.pev(std::string(name) + ".ANS"))) << name;
  }
  // Nothing half-made: one whole copy for JONES, one for LEE.
  EXPECT_EQ(list_dir(site.mail("USERS/JONES")).size(), 1u);
  EXPECT_EQ(list_dir(site.mail("USERS/LEE")).size(), 1u);

  RunResult later = run_started(site, {"-Q"}, Start{});
  EXPECT_EQ(later.exit_code, 0) << later.err;
  EXPECT_EQ(without_duration(later.err), summary_line(1, 1, 0, 0));
  EXPECT_FALSE(file_exists(site.pev("MSG2")));
  EXPECT_FALSE(file_exists(site.pev(".MSG2.journal")));
  std::vector<std::string> bodies;
  for (const std::string& name : list_dir(site.mail("USERS/JONES"))) {
    bodies.push_back(split_copy(read_file(site.mail("USERS/JONES/" + name)), false).body);
  }
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"One.\n", std::string(6000, 'x') + "\n"}));
}

// --- An address-space limit -----------------------------------------------

void keep_status(int status, void*) { _exit(status); }

// Bytes of address space the process holds now.
rlim_t address_space_in_use() {
  std::string statm = read_file("/proc/self/statm");
  return static_cast<rlim_t>(std::stoull(statm)) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Runs the program in a child process of this test, with a fresh pool of
// the program's own bound (1 GiB), under an address-space limit `headroom`
// bytes above what the child holds at the start (a sanitizer's shadow
// memory included). `heap_limit`, when set, bounds the pool's heap instead.
// Standard error goes to `err_path`.
int run_in_child(const MailSite& site, rlim_t headroom, std::optional<size_t> heap_limit,
                 const std::string& err_path) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    enter_site(site);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int out = open("/dev/null", O_WRONLY);
    if (err < 0 || out < 0 || dup2(err, 2) < 0 || dup2(out, 1) < 0) _exit(127);
    on_exit(keep_status, nullptr);
    pool_reset(size_t{1} << 30);
    if (heap_limit) dos::set_heap_limit(*heap_limit);
    rlim_t limit = address_space_in_use() + headroom;
    struct rlimit rl = {limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(127);
    const char* argv[] = {"vorlick", "-Q", nullptr};
    ::vorlick::run_program(2, argv);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(Hostile, AnAddressSpaceLimitFarBelowTheHeapsBoundStillSealsEveryMessage) {
  // 64 MiB more than the process holds: far less than the heap's bound of
  // 1 GiB, far more than a run needs.
  MailSite site;
  ASSERT_TRUE(site.ready());
  post_three(site);
  int code = run_in_child(site, rlim_t{64} << 20, std::nullopt, site.root() + "/run.err");
  EXPECT_EQ(code, 0) << read_file(site.root() + "/run.err");
  EXPECT_EQ(list_dir(site.pev()), (std::vector<std::string>{"MSG1.ANS", "MSG2.ANS", "MSG3.ANS"}));
  EXPECT_EQ(list_dir(site.mail("USERS/JONES")).size(), 2u);
}

TEST_F(Hostile, APoolThatCannotHaveItsFirstBlockEndsTheRunWithOneLine) {
  MailSite site;
  ASSERT_TRUE(site.ready());
  post_three(site);
  const auto before = snapshot(site.mail());
  const std::string err_path = site.root() + "/run.err";
  int code = run_in_child(site, rlim_t{64} << 20, size_t{0}, err_path);
  EXPECT_EQ(code, kExitStartUp);
  const std::string err = read_file(err_path);
  EXPECT_EQ(err.rfind("vorlick: out of memory: ", 0), 0u) << err;
  EXPECT_NE(err.find("address-space limit of "), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(snapshot(site.mail()), before);
}

// --- A clock that steps back between runs ---------------------------------

// Every Message-id and Conversation-id in a user's mailbox.
std::vector<std::string> identifiers_in(const MailSite& site, const std::string& user) {
  std::vector<std::string> ids;
  for (const std::string& name : list_dir(site.mail("USERS/" + user))) {
    CopyParts parts = split_copy(read_file(site.mail("USERS/" + user + "/" + name)), false);
    ids.push_back(header_value(parts.lines, "Message-id"));
    ids.push_back(header_value(parts.lines, "Conversation-id"));
  }
  return ids;
}

// The time of an identifier's text (its first eight digits, little-endian).
uint32_t time_of(const std::string& id) {
  uint32_t time = 0;
  for (int i = 3; i >= 0; --i) time = time * 256 + std::stoul(id.substr(2 * i, 2), nullptr, 16);
  return time;
}

void post_to(const MailSite& site, int first, int count) {
  for (int n = first; n < first + count; ++n) {
    write_file(site.pev("M" + std::to_string(n)),
               message({"From: SMITH", "To: JONES"}, "Message " + std::to_string(n) + "\n"));
  }
}

void set_clock(MailSite& site, const std::string& start) {
  site.station().clock_start = start;
  site.write_station();
}

constexpr uint32_t kTenOClock = 0x284CB620;  // 1991-06-05 10:00:00 UTC

TEST_F(Hostile, IdentifiersNeverRepeatWhenTheClockStartsAgain) {
  // Two runs on a clock that starts at the same moment each time: the
  // second run's identifiers all come after the first's.
  MailSite site;
  ASSERT_TRUE(site.ready());
  post_to(site, 0, 5);
  ASSERT_EQ(site.run({}).exit_code, 0);
  const std::vector<std::string> first = identifiers_in(site, "JONES");
  ASSERT_EQ(first.size(), 10u);
  uint32_t latest = 0;
  for (const std::string& id : first) latest = std::max(latest, time_of(id));
  // The first run is the same as on a fresh tree.
  EXPECT_EQ(latest, kTenOClock + 4);

  post_to(site, 5, 5);
  ASSERT_EQ(site.run({}).exit_code, 0);
  const std::vector<std::string> all = identifiers_in(site, "JONES");
  ASSERT_EQ(all.size(), 20u);
  std::set<std::string> distinct(all.begin(), all.end());
  EXPECT_EQ(distinct.size(), 20u);
  std::set<std::string> earlier(first.begin(), first.end());
  for (const std::string& id : all) {
    if (earlier.count(id) == 0) {
      EXPECT_GT(time_of(id), latest) << id;
    }
  }
}

TEST_F(Hostile, AClockSetBackFollowsTheLastTimeAndAClockFarAheadIsNotFollowed) {
  struct Case {
    std::string earlier_clock;  // the clock of the run before
    uint32_t expected;          // the time of the next run's first identifier
  };
  const Case cases[] = {
      // Set back by two hours: the next identifier follows the last one.
      {"1991-06-05 12:00:00", kTenOClock + 7200 + 1},
      // The earlier run's clock was seven hours ahead: not followed.
      {"1991-06-05 17:00:00", kTenOClock},
      // The clock moves forward: nothing changes.
      {"1991-06-05 09:00:00", kTenOClock},
  };
  for (const Case& c : cases) {
    MailSite site;
    ASSERT_TRUE(site.ready());
    set_clock(site, c.earlier_clock);
    post_to(site, 0, 1);
    ASSERT_EQ(site.run({}).exit_code, 0) << c.earlier_clock;
    const std::vector<std::string> before = identifiers_in(site, "JONES");
    set_clock(site, "1991-06-05 10:00:00");
    post_to(site, 1, 1);
    ASSERT_EQ(site.run({}).exit_code, 0) << c.earlier_clock;
    uint32_t next = 0;
    for (const std::string& id : identifiers_in(site, "JONES")) {
      if (std::find(before.begin(), before.end(), id) == before.end()) next = time_of(id);
    }
    EXPECT_EQ(next, c.expected) << c.earlier_clock;
  }
}

TEST_F(Hostile, ADamagedTimeRecordMeansNoEarlierTime) {
  for (const std::string& damage : {std::string(), std::string("NOBT"), std::string(12, '\xFF'),
                                    std::string("NOBT\x30\xB6\x4C\x28\x00\x00\x00\x00", 12)}) {
    MailSite site;
    ASSERT_TRUE(site.ready());
    write_file(site.mail("PUBLIC/.identifier-time"), damage);
    post_to(site, 0, 1);
    RunResult r = site.run({});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> ids = identifiers_in(site, "JONES");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], identifiers_at(kTenOClock).first) << damage.size();
  }
}

}  // namespace
}  // namespace vorlick::testing::reliability
