// signals_test.cc: a run stopped by SIGTERM, SIGINT or SIGHUP in the middle
// of a batch, a run ended at once by a second signal, and standard output
// that goes nowhere (a pipe whose reader has gone, a full disk), all on the
// real program.
//
// Where the run stands when the signal comes is made certain, not guessed
// at: every message needs a new identifier, whose lock (slot 1 of the lock
// file) the test holds, so the run waits inside a message it has claimed;
// the test sees the claim (the lock over the message file) and only then
// signals and lets the identifier lock go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run_test_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

using Signals = ProcessTest;

constexpr int kMessages = 6;

const std::string kStopped =
    ": stopped between two messages; the message files not taken yet wait for the next run\n";
const std::string kStoppedAtOnce =
    "vorlick: a second signal: stopped at once; the message in hand keeps its journal, and the "
    "next run serves only the recipients it has not reached\n";

// Messages without identifiers, each to JONES and to a remote recipient.
void post_messages(const MailTree& tree) {
  for (int i = 1; i <= kMessages; ++i) {
    tree.post("M" + std::to_string(i), message({"From: SMITH", "To: JONES", "cc: KIM @ FARHOST",
                                                "Subject: S" + std::to_string(i)},
                                               "Body " + std::to_string(i) + "\n"));
  }
}

// The message file the run has claimed, once it has claimed one that is not
// in `done`; "" when it does not within kPatience.
std::string wait_for_claim(const MailTree& tree, const std::set<std::string>& done) {
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    for (int i = 1; i <= kMessages; ++i) {
      std::string name = "M" + std::to_string(i);
      if (done.count(name) == 0 && claimed(tree.pev(name))) return name;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

// The message files the run holds claimed, once that set has stayed the same
// for a while: the run is then waiting for the identifier lock the test
// holds, and takes no further message until it has it.
std::set<std::string> settled_claims(const MailTree& tree) {
  std::set<std::string> last;
  auto steady_since = std::chrono::steady_clock::now();
  auto until = steady_since + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    std::set<std::string> now;
    for (int i = 1; i <= kMessages; ++i) {
      std::string name = "M" + std::to_string(i);
      if (claimed(tree.pev(name))) now.insert(name);
    }
    if (now != last) {
      last = now;
      steady_since = std::chrono::steady_clock::now();
    } else if (!now.empty() &&
               std::chrono::steady_clock::now() - steady_since > std::chrono::milliseconds(500)) {
      return now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return last;
}

// How many copies of each message (by Subject) a folder holds.
std::map<std::string, int> copies_in(const MailTree& tree, const std::string& folder) {
  std::map<std::string, int> count;
  for (const std::string& copy : tree.contents(folder)) ++count[field_value(copy, "Subject")];
  return count;
}

std::set<std::string> waiting(const MailTree& tree) {
  std::set<std::string> names;
  for (const std::string& name : tree.files("PEV")) names.insert(name);
  return names;
}

// Every message once in JONES's mailbox and once in the queue.
void expect_each_once(const MailTree& tree) {
  std::map<std::string, int> once;
  for (int i = 1; i <= kMessages; ++i) once["S" + std::to_string(i)] = 1;
  EXPECT_EQ(copies_in(tree, "USERS/JONES"), once);
  EXPECT_EQ(copies_in(tree, "OUT"), once);
}

// A signal while a message is in hand, with those sealed before it waiting
// in the batch to be deleted: all of them are finished and their files
// deleted; no other message is touched; the next run seals the rest, and
// every recipient has each message once.
TEST_F(Signals, EachStopsTheRunBetweenTwoMessages) {
  struct Case {
    int signal;
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {SIGTERM, "SIGTERM", {"-T"}},
      {SIGINT, "SIGINT", {"-V"}},
      {SIGHUP, "SIGHUP", {"-Q"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailTree tree("");
    post_messages(tree);
    IdentifierLock lock(tree);
    Spawned run(tree, c.args);
    std::string first = wait_for_claim(tree, {});
    ASSERT_NE(first, "");
    // Lets the run make its first identifiers, and takes the lock back as
    // soon as it lets it go: the run then waits, inside the first message or
    // a later one, with every message it has taken still claimed (those
    // sealed wait in the batch to be deleted).
    lock.release();
    ASSERT_TRUE(lock.wait_until_taken());
    lock.take();
    std::set<std::string> taken = settled_claims(tree);
    ASSERT_FALSE(taken.empty());
    run.signal_it(c.signal);
    lock.release();
    EXPECT_EQ(run.wait(), 255);
    // The messages it took are finished and told, then the stop.
    const int count = static_cast<int>(taken.size());
    EXPECT_EQ(without_duration(run.err()),
              summary_line(count, count, 0, 0) + std::string("vorlick: ") + c.name + kStopped);

    std::set<std::string> left;
    for (int i = 1; i <= kMessages; ++i) {
      std::string name = "M" + std::to_string(i);
      if (taken.count(name) == 0) left.insert(name);
    }
    std::set<std::string> in_pev;
    for (const std::string& name : waiting(tree)) {
      if (name.size() < 4 || name.substr(name.size() - 4) != ".ANS") in_pev.insert(name);
    }
    // Nothing half-done: no journal, no pending file; the others untouched.
    EXPECT_EQ(in_pev, left);
    std::map<std::string, int> each;
    for (const std::string& name : taken) each["S" + name.substr(1)] = 1;
    EXPECT_EQ(copies_in(tree, "USERS/JONES"), each);
    EXPECT_EQ(copies_in(tree, "OUT"), each);

    lock.close_file();
    RunResult rest = tree.run(c.args);
    EXPECT_EQ(rest.exit_code, 0) << rest.err;
    expect_each_once(tree);
    for (const std::string& name : waiting(tree)) {
      EXPECT_EQ(name.substr(name.size() - 4), ".ANS") << name;
    }
  }
}

// A second signal ends the run at once, in the middle of a message; the next
// run delivers everything, each message once.
TEST_F(Signals, ASecondEndsTheRunAtOnceAndNothingIsLost) {
  MailTree tree("");
  post_messages(tree);
  IdentifierLock lock(tree);
  Spawned run(tree, {"-Q"});
  std::string first = wait_for_claim(tree, {});
  ASSERT_NE(first, "");
  // Two different signals: two of one kind may arrive as one.
  run.signal_it(SIGTERM);
  run.signal_it(SIGINT);
  EXPECT_EQ(run.wait(), 255);
  EXPECT_EQ(run.err(), kStoppedAtOnce);
  // Every message file is still there, the one in hand too.
  for (int i = 1; i <= kMessages; ++i) {
    EXPECT_TRUE(file_exists(tree.pev("M" + std::to_string(i)))) << i;
  }
  lock.close_file();
  RunResult rest = tree.run({"-Q"});
  EXPECT_EQ(rest.exit_code, 0) << rest.err;
  expect_each_once(tree);
  for (const std::string& name : tree.files("PEV")) {
    EXPECT_EQ(name.substr(name.size() - 4), ".ANS") << name;
  }
}

// Standard output that cannot be written never stops delivery: every message
// is sealed, and the exit code says the output was lost.
TEST_F(Signals, LostOutputStopsNoDeliveryAndIsTold) {
  struct Case {
    const char* name;
    bool pipe_closed;  // a pipe whose reader has gone; else /dev/full
    bool messages;
    int would_be;
  };
  const Case cases[] = {
      {"closed pipe", true, true, 0},
      {"full disk", false, true, 0},
      {"closed pipe, no message", true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailTree tree;
    for (int i = 1; c.messages && i <= kMessages; ++i) {
      tree.post("M" + std::to_string(i),
                message({"From: SMITH", "To: JONES", "Subject: S" + std::to_string(i)}, "Hi.\n"));
    }
    int out = -1;
    if (c.pipe_closed) {
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      close(ends[0]);
      out = ends[1];
    } else {
      out = open("/dev/full", O_WRONLY | O_CLOEXEC);
      ASSERT_GE(out, 0);
    }
    Spawned run(tree, {"-V"}, {}, std::nullopt, out);
    close(out);
    EXPECT_EQ(run.wait(), 74);
    EXPECT_EQ(without_duration(run.err()),
              (c.messages ? summary_line(kMessages, kMessages, 0, 0) : std::string()) +
                  "vorlick: standard output could not be written (a closed pipe, a full disk); "
                  "the run was otherwise complete and would have ended with " +
                  std::to_string(c.would_be) + "\n");
    EXPECT_EQ(tree.files("PEV"), std::vector<std::string>{});
    EXPECT_EQ(tree.files("USERS/JONES").size(), c.messages ? size_t{kMessages} : 0u);
  }
}

// What an administrator types: the first line reaches head, every message is
// sealed, and the run is never killed by the pipe. Whether the rest of the
// output was still taken by the pipe before head went depends on the moment,
// so both endings are allowed; the one above is certain.
TEST_F(Signals, VerboseIntoHead) {
  MailTree tree;
  for (int i = 1; i <= kMessages; ++i) {
    tree.post("M" + std::to_string(i),
              message({"From: SMITH", "To: JONES", "Subject: S" + std::to_string(i)}, "Hi.\n"));
  }
  // The program's own exit code, kept apart from the pipe's.
  const std::string code_file = tree.root() + "/code";
  RunResult run = run_program(
      "/bin/sh",
      {"-c", "{ '" + program_path("vorlick") + "' -V; echo $? >'" + code_file + "'; } | head -1"},
      tree.environment(), tree.root());
  std::string code = read_file(code_file);
  EXPECT_TRUE(code == "0\n" || code == "74\n") << code;
  EXPECT_EQ(run.out, "PEVsealing: I:\\NOB\\MAIL\\PEV\\*.\n");
  EXPECT_EQ(tree.files("PEV"), std::vector<std::string>{});
  EXPECT_EQ(tree.files("USERS/JONES").size(), size_t{kMessages});
}

}  // namespace
}  // namespace vorlick::testing

namespace vorlick::testing {
namespace {

// A run killed just before this one began may hold its pending files for a
// moment after it is gone. The test stands in for it: it holds a pending
// copy of the queue, written long ago, while the run sweeps the queue, and
// lets it go only while the run waits inside its message (for the
// identifier lock the test holds too). The run clears it before it ends.
TEST_F(Signals, APendingFileStillHeldWhenSweptIsClearedBeforeTheRunEnds) {
  MailTree tree;
  tree.post("M1", message({"From: SMITH", "To: JONES", "Subject: S1"}, "Body 1\n"));
  const std::string pending = tree.mail("OUT/.12345678");
  write_file(pending, "half a copy");
  struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, pending.c_str(), long_ago, 0), 0);
  int held = open(pending.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
  IdentifierLock identifiers(tree);
  Spawned run(tree, {});
  ASSERT_EQ(settled_claims(tree), std::set<std::string>{"M1"});  // swept, and waiting
  EXPECT_TRUE(file_exists(pending));
  close(held);
  identifiers.release();
  EXPECT_EQ(run.wait(), 0) << run.err();
  EXPECT_EQ(tree.files("OUT"), std::vector<std::string>{});
  EXPECT_EQ(tree.files("PEV"), std::vector<std::string>{});
}

}  // namespace
}  // namespace vorlick::testing
