// lock_waits_test.cc: the waits of a run on the real program: a lock it can
// never take (a lock file its account cannot write) ends it at once with a
// line that says why; a lock another workstation holds is told after a while
// and given up at the bound; a signal during the wait ends the run; and a
// tree without its PUBLIC folder is never waited for.
//
// Only a message without identifiers needs a lock (the identifier lock, slot
// 1 of the lock file), so each message here has none. The other workstation
// is the test itself, holding slot 1 through an open file of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "run_test_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

using LockWaits = ProcessTest;

// A host account without a name: the runs that must not write as root.
constexpr uint32_t kRunAccount = 4242;

const std::string kBusy = "  Mail lock () busy  ";
const std::string kHide = "N_hide: Should not happen";
const std::string kTableWait = " Waiting for Network of Help table to be Free. ";

struct Clock {
  const char* name;
  const char* start;  // "" for the host's real clock
};
const Clock kClocks[] = {{"real clock", ""}, {"simulated clock", "1991-06-05 10:00:00"}};

void post_message(const MailTree& tree) {
  tree.post("M1", message({"From: SMITH", "To: JONES", "Subject: S1"}, "Body 1\n"));
}

// The lock file as the run names it, DOS path and host path.
std::string lock_file_named(const MailTree& tree) {
  return "I:\\NOB\\MAIL\\PUBLIC\\NOB.LCK (host path " + tree.mail("PUBLIC/NOB.LCK") + ")";
}

std::string identifier_slot_named(const MailTree& tree) {
  return "slot 1 (the identifier lock) of the lock file " + lock_file_named(tree);
}

// Nothing delivered, and the message waits in the post directory.
void expect_untouched(const MailTree& tree) {
  EXPECT_TRUE(file_exists(tree.pev("M1")));
  EXPECT_EQ(tree.files("USERS/JONES"), std::vector<std::string>{});
}

// True once another process holds a lock over the file at `path` (a run's
// claim of a message file); false when none does within kPatience.
bool wait_for_claim(const std::string& path) {
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    if (claimed(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The tree given to the run's account, but the lock file left to root and
// not writable by anyone else: the run can never take a lock, and says so
// at once, before a single wait (no busy text), on either clock.
TEST_F(LockWaits, ALockFileTheRunCannotWriteEndsTheRunAtOnce) {
  struct Case {
    Clock clock;
    mode_t lock_mode;
  };
  const Case cases[] = {{kClocks[0], 0644}, {kClocks[1], 0444}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock.name);
    MailTree tree(c.clock.start);
    post_message(tree);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root())) {
      ASSERT_EQ(lchown(entry.path().c_str(), kRunAccount, kRunAccount), 0) << entry.path();
    }
    ASSERT_EQ(chown(tree.root().c_str(), kRunAccount, kRunAccount), 0);
    const std::string lock = tree.mail("PUBLIC/NOB.LCK");
    ASSERT_EQ(chown(lock.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(lock.c_str(), c.lock_mode), 0);

    Spawned run(tree, {}, {}, kRunAccount);
    EXPECT_EQ(run.wait(), 1);
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(run.err(), "vorlick: the lock file " + lock_file_named(tree) +
                             " cannot be written by the run's account uid 4242, so lock slot 1 can "
                             "never be taken; the run ends: give the file to that account (chown "
                             "4242: " +
                             lock + ") or make it writable by it\n");
    expect_untouched(tree);
  }
}

// A lock another workstation keeps: the run says what it waits for once the
// wait has lasted (half the bound, here), and ends at the bound as a refused
// lock ends it. Every busy text stands for a wait step of real time, so on
// the simulated clock too a wait of two seconds prints a few dozen at most.
TEST_F(LockWaits, AHeldLockIsToldAndGivenUpAtTheBound) {
  for (const Clock& clock : kClocks) {
    SCOPED_TRACE(clock.name);
    MailTree tree(clock.start);
    post_message(tree);
    IdentifierLock held(tree);
    Spawned run(tree, {}, {{"VORLICK_LOCK_WAIT_SECONDS", "2"}});
    EXPECT_EQ(run.wait(), 1);
    EXPECT_EQ(run.err(), "vorlick: still waiting after 1 s for " + identifier_slot_named(tree) +
                             "; the run gives up after 2 s\n"
                             "vorlick: gave up waiting for " +
                             identifier_slot_named(tree) +
                             " after 2 s; the run ends, and the message files not finished wait "
                             "for the next run\n");
    std::vector<std::string> lines = lines_of(run.out());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_LE(lines.size(), 2u * 1000 / 55 + 2);
    EXPECT_EQ(lines.back(), kHide);
    lines.pop_back();
    for (const std::string& line : lines) EXPECT_EQ(line, kBusy);
    expect_untouched(tree);

    // Once the other workstation lets go, the next run seals the message.
    held.release();
    RunResult next = tree.run({});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(tree.files("USERS/JONES").size(), 1u);
  }
}

// The first SIGTERM during the wait ends the run through the exit routine,
// although the lock is still held (a wait that ignored it would last a day
// here): the message in hand is left as it was, and the next run seals it
// once.
TEST_F(LockWaits, ASignalDuringTheWaitEndsTheRun) {
  for (const Clock& clock : kClocks) {
    SCOPED_TRACE(clock.name);
    MailTree tree(clock.start);
    post_message(tree);
    IdentifierLock held(tree);
    {
      Spawned run(tree, {}, {{"VORLICK_LOCK_WAIT_SECONDS", "86400"}});
      // Claimed, so the message is in hand: a stop asked for from here on
      // is met by the wait for its identifier, however soon it comes.
      ASSERT_TRUE(wait_for_claim(tree.pev("M1")));
      run.signal_it(SIGTERM);
      EXPECT_EQ(run.wait(), 255);
      EXPECT_EQ(run.err(), "vorlick: SIGTERM: stopped while waiting for " +
                               identifier_slot_named(tree) +
                               "; the message files not finished wait for the next run\n");
      // Busy texts, if the stop came after the first attempt, and the
      // hook that hides them.
      std::vector<std::string> lines = lines_of(run.out());
      if (!lines.empty()) {
        EXPECT_EQ(lines.back(), kHide);
        lines.pop_back();
      }
      for (const std::string& line : lines) EXPECT_EQ(line, kBusy);
    }
    // Nothing half-made: what the journal held was only in memory (the
    // values assigned so far), since nothing was published yet.
    EXPECT_EQ(tree.files("PEV"), std::vector<std::string>{"M1"});
    EXPECT_EQ(tree.files("OUT"), std::vector<std::string>{});
    expect_untouched(tree);

    held.release();
    RunResult next = tree.run({});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(tree.files("USERS/JONES").size(), 1u);
    EXPECT_EQ(tree.files("PEV"), std::vector<std::string>{});
  }
}

// The check in a folder that holds no mail tree, and the check that makes
// the folders of a tree without PUBLIC: the routing directory is missing,
// which no wait mends, so neither waits for it.
TEST_F(LockWaits, AMissingPublicFolderIsNotWaitedFor) {
  struct Case {
    const char* name;
    bool mail_directory;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"no tree", false, {"--check"}},
      {"no PUBLIC", true, {"--check", "--create"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    if (c.mail_directory) make_dirs(folder / "NOB/MAIL");
    // The built-in station: drive C: and volume SYS are the folder itself.
    RunResult run = run_program(program_path("vorlick"), c.args,
                                {{"VORLICK_STATION", std::nullopt},
                                 {"RZ", std::nullopt},
                                 {"MAIL", std::nullopt},
                                 {"MAILBOX", std::nullopt}},
                                folder.path());
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_EQ(run.out.find(kTableWait), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("cannot find the routing directory"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace vorlick::testing

namespace vorlick::testing {
namespace {

// What a run as an account that may not write the lock file or a message
// file meets, the check finds first; and a run names such a message file
// with the same cure.
TEST_F(LockWaits, TheCheckFindsALockFileAndAMessageTheRunCannotWrite) {
  MailTree tree(kClocks[0].start);
  post_message(tree);
  tree.post("ROOTS", message({"From: SMITH", "To: JONES"}, "Hi.\n"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root())) {
    ASSERT_EQ(lchown(entry.path().c_str(), kRunAccount, kRunAccount), 0) << entry.path();
  }
  ASSERT_EQ(chown(tree.root().c_str(), kRunAccount, kRunAccount), 0);
  for (const std::string& path : {tree.mail("PUBLIC/NOB.LCK"), tree.pev("ROOTS")}) {
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  }
  Spawned check(tree, {"--check"}, {}, kRunAccount);
  EXPECT_EQ(check.wait(), 1);
  EXPECT_NE(check.out().find("vorlick: the lock file " + lock_file_named(tree) +
                             " may not be written by the run's account uid 4242: "),
            std::string::npos)
      << check.out();
  EXPECT_NE(
      check.out().find("give it to uid 4242: chown 4242: " + tree.mail("PUBLIC/NOB.LCK") + "\n"),
      std::string::npos)
      << check.out();
  EXPECT_NE(check.out().find("vorlick: the message file I:\\NOB\\MAIL\\PEV\\ROOTS (host path " +
                             tree.pev("ROOTS") +
                             ") may not be written by the run's account uid 4242: a run claims a "
                             "message by locking it for writing, so none takes it; chown 4242: " +
                             tree.pev("ROOTS") + "\n"),
            std::string::npos)
      << check.out();

  // With the lock file the run's, the run names the message it cannot take.
  ASSERT_EQ(chown(tree.mail("PUBLIC/NOB.LCK").c_str(), kRunAccount, kRunAccount), 0);
  Spawned run(tree, {}, {}, kRunAccount);
  EXPECT_EQ(run.wait(), 255);
  EXPECT_NE(run.err().find("vorlick: I:\\NOB\\MAIL\\PEV\\ROOTS (host path " + tree.pev("ROOTS") +
                           "): failed: the run's account uid 4242 may read it but not write it, "
                           "and a run claims a message by locking it for writing; give it to uid "
                           "4242 (chown 4242: " +
                           tree.pev("ROOTS") + "); left in place\n"),
            std::string::npos)
      << run.err();
}

}  // namespace
}  // namespace vorlick::testing
