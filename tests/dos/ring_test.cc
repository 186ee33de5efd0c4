// ring_test.cc: the kernel's ring refuses a batch, takes only part of it,
// or is busy; a chain of names is stopped by a failure. Whatever it does,
// each call's answer is the one it would have had alone, none is made
// twice, and none half made is told as done. Run with the ring and, as
// OneByOne.*, without it: the answers are the same.
#include <cerrno>
#include <string>
#include <vector>

#include "dos/faults.h"

#include "dos_fixture.h"

namespace dos_test {
namespace {

using RingTest = DosTest;

// Files F0..F<n-1> in C:\P, each holding its name.
std::vector<std::string> make_files(const DosTest& test, const std::string& folder, int n) {
  std::vector<std::string> paths;
  for (int i = 0; i < n; ++i) {
    std::string name = "F" + std::to_string(i);
    write_file(folder + "/" + name, name);
    paths.push_back("C:\\P\\" + name);
  }
  (void)test;
  return paths;
}

struct Plan {
  const char* what;
  std::vector<dos::RingAnswer> answers;
  bool ring_kept;  // the ring still in use after the batch
};

std::vector<Plan> plans() {
  std::vector<dos::RingAnswer> exhausted(101, dos::RingAnswer{EAGAIN, 0});
  return {
      {"refused", {{ENOMEM, 0}}, false},
      {"busy, then interrupted, then taken", {{EBUSY, 0}, {EINTR, 0}, {EAGAIN, 0}}, true},
      {"taken a part at a time", {{0, 2}, {0, 0}, {0, 1}, {0, 3}}, true},
      {"a part taken, then refused", {{0, 3}, {ENOMEM, 0}}, false},
      {"busy for good", exhausted, false},
  };
}

// Deletion: a file deleted twice would answer "not found" the second time.
TEST_F(RingTest, EachDeletionAnswersOnceWhateverTheRingDoes) {
  make_dirs(c("P"));
  bool ring = dos::ring_in_use();
  for (const Plan& plan : plans()) {
    dos::reset_faults();
    EXPECT_EQ(dos::ring_in_use(), ring) << plan.what << ": the ring is set up afresh";
    std::vector<std::string> paths = make_files(*this, c("P"), 6);
    paths.insert(paths.begin() + 2, "C:\\P\\NONE");
    std::vector<const char*> given;
    for (const std::string& path : paths) given.push_back(path.c_str());
    std::vector<int> results(given.size(), -1);
    dos::plan_ring_answers(plan.answers.data(), plan.answers.size());
    EXPECT_EQ(dos::delete_files(given.data(), given.size(), results.data(), true),
              dos::kFileNotFound)
        << plan.what;
    for (size_t i = 0; i < given.size(); ++i) {
      EXPECT_EQ(results[i], i == 2 ? dos::kFileNotFound : dos::kOk) << plan.what << ", " << i;
    }
    EXPECT_EQ(list_dir(c("P")), std::vector<std::string>{}) << plan.what;
    EXPECT_EQ(dos::ring_in_use(), ring && plan.ring_kept) << plan.what;
  }
}

// Writes: each file gets its bytes once, at its file pointer, and the
// pointer moves by what was written; after the batch the layer still writes.
TEST_F(RingTest, EachWriteIsPutOnceWhateverTheRingDoes) {
  for (const Plan& plan : plans()) {
    dos::reset_faults();
    constexpr int kFiles = 5;
    dos::Handle handles[kFiles];
    std::vector<std::string> texts;
    const void* buffers[kFiles];
    uint32_t counts[kFiles];
    for (int i = 0; i < kFiles; ++i) {
      std::string path = "C:\\W" + std::to_string(i);
      ASSERT_EQ(dos::create_file(path.c_str(), 0, &handles[i]), dos::kOk);
      uint32_t done = 0;
      ASSERT_EQ(dos::write_file(handles[i], "head,", 5, &done), dos::kOk);
      texts.push_back("body " + std::to_string(i) + ",");
    }
    for (int i = 0; i < kFiles; ++i) {
      buffers[i] = texts[i].data();
      counts[i] = static_cast<uint32_t>(texts[i].size());
    }
    int results[kFiles];
    dos::plan_ring_answers(plan.answers.data(), plan.answers.size());
    EXPECT_EQ(dos::write_files(handles, buffers, counts, kFiles, results), dos::kOk) << plan.what;
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(results[i], dos::kOk) << plan.what << ", " << i;
      uint32_t done = 0;
      EXPECT_EQ(dos::write_file(handles[i], "tail", 4, &done), dos::kOk);
      EXPECT_EQ(dos::close_file(handles[i]), dos::kOk);
      EXPECT_EQ(read_file(c("W" + std::to_string(i))), "head," + texts[i] + "tail")
          << plan.what << ", " << i;
    }
  }
}

// Publishing: the names go as one chain, which a name already taken stops;
// the names after it then go as a chain of their own. The ring's refusals
// meanwhile change no answer: every name is in place once, the taken one
// is left as it was, and no hidden file is left.
TEST_F(RingTest, AStoppedChainOfNamesGoesOnAfterTheFailure) {
  make_dirs(c("Q"));
  std::vector<Plan> cases = plans();
  cases.insert(cases.begin(), Plan{"as the kernel does", {}, true});
  bool ring = dos::ring_in_use();
  for (const Plan& plan : cases) {
    dos::reset_faults();
    constexpr int kFiles = 7;
    dos::Handle handles[kFiles];
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
      char path[64] = "C:\\Q\\";
      ASSERT_EQ(dos::create_unique_pending(path, sizeof path, 0, &handles[i]), dos::kOk);
      uint32_t done = 0;
      ASSERT_EQ(dos::write_file(handles[i], "x", 1, &done), dos::kOk);
      names.push_back(std::string(path).substr(5));
    }
    // Two names taken meanwhile, by files that are not the layer's.
    write_file(c("Q/" + names[1]), "theirs");
    write_file(c("Q/" + names[4]), "theirs");
    int results[kFiles];
    dos::plan_ring_answers(plan.answers.data(), plan.answers.size());
    EXPECT_EQ(dos::publish_files(handles, kFiles, results), dos::kFileExists) << plan.what;
    for (int i = 0; i < kFiles; ++i) {
      bool taken = i == 1 || i == 4;
      EXPECT_EQ(results[i], taken ? dos::kFileExists : dos::kOk) << plan.what << ", " << i;
      EXPECT_EQ(read_file(c("Q/" + names[static_cast<size_t>(i)])), taken ? "theirs" : "x")
          << plan.what << ", " << i;
      EXPECT_EQ(dos::close_file(handles[i]), dos::kInvalidHandle);  // given back either way
    }
    std::vector<std::string> listed = list_dir(c("Q"));
    EXPECT_EQ(listed.size(), static_cast<size_t>(kFiles)) << plan.what;
    for (const std::string& name : listed) {
      EXPECT_NE(name[0], '.') << plan.what << ": " << name << " left behind";
      std::remove(c("Q/" + name).c_str());
    }
    EXPECT_EQ(dos::ring_in_use(), ring && plan.ring_kept) << plan.what;
  }
}

}  // namespace
}  // namespace dos_test
