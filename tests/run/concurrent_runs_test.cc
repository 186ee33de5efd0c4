// concurrent_runs_test.cc: runs one after another and at the same time:
// identifiers always distinct and increasing, and no message of a shared
// post directory delivered twice or lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "run_test_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

// A tree on the host's real clock, so that the file server's clock is one
// clock for every run (each run keeps a simulated clock of its own).
std::unique_ptr<MailTree> real_clock_tree() {
  auto tree = std::make_unique<MailTree>();
  tree->station().clock_start.reset();
  tree->write_station();
  return tree;
}

const std::string kToJones = message({"From: SMITH", "To: JONES"}, "Hi.\n");

using ConcurrentRuns = ProcessTest;

TEST_F(ConcurrentRuns, IdentifiersOfRunsInARowStrictlyIncrease) {
  auto tree = real_clock_tree();
  std::vector<int64_t> times;
  for (const char* name : {"MSG1", "MSG2"}) {
    tree->post(name, kToJones);
    ASSERT_EQ(tree->run({"-T"}).exit_code, 0);
    for (const std::string& copy : tree->contents("USERS/JONES")) {
      int64_t time = identifier_time_of(field_value(copy, "Message-id"));
      if (times.empty() || time != times.back()) times.push_back(time);
    }
    std::filesystem::remove_all(tree->mail("USERS/JONES"));
    make_dirs(tree->mail("USERS/JONES"));
  }
  ASSERT_EQ(times.size(), 2u);
  EXPECT_GT(times[1], times[0]);
}

TEST_F(ConcurrentRuns, IdentifiersOfRunsAtTheSameTimeAreDistinct) {
  auto tree = real_clock_tree();
  for (const char* post : {"P1", "P2"}) {
    make_dirs(tree->root() + "/c/" + post);
    for (const char* name : {"MSG1", "MSG2", "MSG3"}) {
      write_file(tree->root() + "/c/" + post + "/" + name, kToJones);
    }
  }
  {
    BackgroundRun first(*tree, {"-T", "-FC:\\P1"});
    BackgroundRun second(*tree, {"-T", "-FC:\\P2"});
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
  }
  std::set<std::string> identifiers;
  std::set<int64_t> times;
  std::vector<std::string> copies = tree->contents("USERS/JONES");
  ASSERT_EQ(copies.size(), 6u);
  for (const std::string& copy : copies) {
    std::string message_id = field_value(copy, "Message-id");
    std::string conversation_id = field_value(copy, "Conversation-id");
    identifiers.insert(message_id);
    identifiers.insert(conversation_id);
    times.insert(identifier_time_of(message_id));
    EXPECT_EQ(identifier_time_of(conversation_id), identifier_time_of(message_id));
  }
  EXPECT_EQ(identifiers.size(), 12u);
  EXPECT_EQ(times.size(), 6u);
}

TEST_F(ConcurrentRuns, EveryMessageOfASharedPostDirectoryIsDeliveredOnce) {
  MailTree tree;
  constexpr int kMessages = 200;
  for (int i = 0; i < kMessages; ++i) {
    // Identifiers given: no clock reading, no pause.
    char id[17];
    snprintf(id, sizeof id, "%08X01120000", 0x284CB620u + static_cast<unsigned>(i));
    std::string swapped;  // the time's bytes, low byte first
    for (int b = 3; b >= 0; --b) swapped += std::string(id + 2 * b, 2);
    std::string mid = swapped + "01120000";
    std::string cid = swapped + "02120000";
    tree.post("M" + std::to_string(i),
              message({"From: SMITH", "To: SMITH", "Message-id: " + mid, "Conversation-id: " + cid},
                      "Message " + std::to_string(i) + "\n"));
  }
  {
    BackgroundRun first(tree, {"-T"});
    BackgroundRun second(tree, {"-T"});
    // A message that the other run has claimed, sealed or moved is its
    // work, neither found nor failed here: each run ends with 0, or with 1
    // when the other took every message.
    int a = first.wait();
    int b = second.wait();
    EXPECT_TRUE(a == 0 || a == 1) << a;
    EXPECT_TRUE(b == 0 || b == 1) << b;
    EXPECT_TRUE(a == 0 || b == 0);
  }
  EXPECT_TRUE(tree.files("PEV").empty());
  std::multiset<std::string> bodies;
  for (const std::string& copy : tree.contents("USERS/SMITH")) {
    bodies.insert(copy.substr(copy.find("\n\n") + 2));
  }
  ASSERT_EQ(bodies.size(), static_cast<size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) {
    EXPECT_EQ(bodies.count("Message " + std::to_string(i) + "\n"), 1u) << i;
  }
  // No hidden, half-made copy either.
  EXPECT_EQ(tree.files("USERS/SMITH").size(), static_cast<size_t>(kMessages));
}

// A lock over the whole file that the test holds, as another run's claim
// does, or over another region, as something else might.
class HeldLock {
 public:
  HeldLock(const std::string& path, off_t start, off_t length) {
    fd_ = open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    held_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }
  ~HeldLock() {
    if (fd_ >= 0) close(fd_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

TEST_F(ConcurrentRuns, AMessageAnotherRunHasClaimedIsSkippedAndNotCountedAsFailed) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  const char kSkipped[] =
      "PEVsealing: I:\\NOB\\MAIL\\PEV\\*.\n"
      "    MSG1        \r"
      " Taken by another run, skipped: I:\\NOB\\MAIL\\PEV\\MSG1 \n"
      "Error 51: No files found for PEVsealing!\n\n";
  {
    HeldLock claim(tree.pev("MSG1"), 0, 0xFFFFFFFFll);
    ASSERT_TRUE(claim.held());
    RunResult run = tree.run({"-V"});
    EXPECT_EQ(run.out, kSkipped);
    EXPECT_EQ(run.exit_code, 1);  // nothing of this run's own was found
  }
  {
    // Held, but not as a claim is: a file that cannot be opened.
    HeldLock other(tree.pev("MSG1"), 0, 10);
    ASSERT_TRUE(other.held());
    RunResult run = tree.run({"-V"});
    EXPECT_NE(run.out.find(" Can't find file to seal: I:\\NOB\\MAIL\\PEV\\MSG1 \n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.exit_code, 255);
  }
  EXPECT_TRUE(tree.contents("USERS/JONES").empty());
  EXPECT_EQ(tree.run({}).exit_code, 0);
  EXPECT_EQ(tree.contents("USERS/JONES").size(), 1u);
}

}  // namespace
}  // namespace vorlick::testing
