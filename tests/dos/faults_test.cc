// faults_test.cc: planned faults in the DOS services, and the query that
// tells a claim another open file holds.
#include "dos/faults.h"

#include <string>
#include <vector>

#include "dos_fixture.h"

namespace dos_test {
namespace {

using FaultsTest = DosTest;

TEST_F(FaultsTest, TheNthCallOfAKindFailsOnceAndIsCounted) {
  write_file(c("f"), "hello");
  dos::fail_call(dos::FaultKind::kOpen, 2, dos::kSharingViolation);
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::open_file("C:\\F", dos::kAccessRead, &h), dos::kOk);
  dos::close_file(h);
  EXPECT_EQ(dos::open_file("C:\\F", dos::kAccessRead, &h), dos::kSharingViolation);
  EXPECT_EQ(h, dos::kNoHandle);
  ASSERT_EQ(dos::open_file("C:\\F", dos::kAccessRead, &h), dos::kOk);
  dos::close_file(h);
  EXPECT_EQ(dos::calls_made(dos::FaultKind::kOpen), 3u);
  EXPECT_EQ(dos::calls_made(dos::FaultKind::kCreate), 0u);
  dos::reset_faults();
  EXPECT_EQ(dos::calls_made(dos::FaultKind::kOpen), 0u);
}

TEST_F(FaultsTest, AFailedWriteWritesNothingAndAFailedReadReadsNothing) {
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::create_file("C:\\F", 0, &h), dos::kOk);
  dos::fail_call(dos::FaultKind::kWrite, 1, dos::kDiskFull);
  uint32_t done = 99;
  EXPECT_EQ(dos::write_file(h, "abc", 3, &done), dos::kDiskFull);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(dos::write_file(h, "abc", 3, &done), dos::kOk);
  ASSERT_EQ(dos::seek_file(h, 0, dos::kSeekStart, nullptr), dos::kOk);
  dos::fail_call(dos::FaultKind::kRead, 1, dos::kReadFault);
  char buffer[4] = {};
  done = 99;
  EXPECT_EQ(dos::read_file(h, buffer, 3, &done), dos::kReadFault);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(dos::read_file(h, buffer, 3, &done), dos::kOk);
  EXPECT_EQ(std::string(buffer, done), "abc");
  dos::close_file(h);
  EXPECT_EQ(read_file(c("F")), "abc");
}

// Publishing consults the data flush, the rename and the folder flush; each
// failed in turn leaves no hidden file behind, and only the last leaves the
// name in place.
TEST_F(FaultsTest, AFailedPublishRemovesItsHiddenFile) {
  make_dirs(c("Q"));
  struct Step {
    dos::FaultKind kind;
    uint64_t nth;
    bool published;
  };
  const Step steps[] = {{dos::FaultKind::kCommit, 1, false},
                        {dos::FaultKind::kRename, 1, false},
                        {dos::FaultKind::kCommit, 2, true}};
  for (const Step& step : steps) {
    dos::reset_faults();
    char path[64] = "C:\\Q\\";
    dos::Handle h = dos::kNoHandle;
    ASSERT_EQ(dos::create_unique_pending(path, sizeof path, 0, &h), dos::kOk);
    uint32_t done = 0;
    ASSERT_EQ(dos::write_file(h, "x", 1, &done), dos::kOk);
    dos::fail_call(step.kind, step.nth, dos::kWriteFault);
    EXPECT_EQ(dos::publish_file(h), dos::kWriteFault);
    EXPECT_EQ(dos::close_file(h), dos::kInvalidHandle);  // closed either way
    std::string name = std::string(path).substr(5);
    std::vector<std::string> expected;
    if (step.published) expected.push_back(name);
    EXPECT_EQ(list_dir(c("Q")), expected) << name;
    for (const std::string& left : list_dir(c("Q"))) std::remove(c("Q/" + left).c_str());
  }
  EXPECT_EQ(dos::calls_made(dos::FaultKind::kCommit), 2u);
  EXPECT_EQ(dos::calls_made(dos::FaultKind::kRename), 1u);
}

// A disk that fills at the nth write and stays full, for each n of seven
// writes made one at a time and in batches: every write from the nth on
// answers kDiskFull and puts nothing, the ones before it are whole. The full
// disk refuses the data's flush too, so publishing the pending file fails
// and leaves neither its hidden nor its final name; after reset_faults the
// disk has room again.
TEST_F(FaultsTest, ADiskFullFromTheNthWriteOnStaysFull) {
  make_dirs(c("Q"));
  for (uint64_t n = 1; n <= 8; ++n) {
    dos::reset_faults();
    dos::Handle f = dos::kNoHandle, p = dos::kNoHandle;
    ASSERT_EQ(dos::create_file("C:\\F", 0, &f), dos::kOk);
    ASSERT_EQ(dos::create_pending_file("C:\\Q\\P", 0, &p), dos::kOk);
    dos::fail_calls_from(dos::FaultKind::kWrite, n, dos::kDiskFull);
    std::string in_f, in_p;
    uint64_t call = 0;
    // One write_file, or one file of a write_files batch: the nth call on fails.
    auto check = [&](int result, uint32_t done, std::string* into, const std::string& bytes) {
      ++call;
      if (call < n) {
        EXPECT_EQ(result, dos::kOk) << "write " << call << ", full from " << n;
        EXPECT_EQ(done, bytes.size());
        *into += bytes;
      } else {
        EXPECT_EQ(result, dos::kDiskFull) << "write " << call << ", full from " << n;
        EXPECT_EQ(done, 0u);
      }
    };
    auto one = [&](dos::Handle h, std::string* into, const std::string& bytes) {
      uint32_t done = 99;
      int result = dos::write_file(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
      check(result, done, into, bytes);
    };
    auto both = [&](const std::string& to_f, const std::string& to_p) {
      const dos::Handle handles[] = {f, p};
      const void* buffers[] = {to_f.data(), to_p.data()};
      const uint32_t counts[] = {static_cast<uint32_t>(to_f.size()),
                                 static_cast<uint32_t>(to_p.size())};
      int results[2] = {-1, -1};
      int first = dos::write_files(handles, buffers, counts, 2, results);
      EXPECT_EQ(first,
                call + 2 >= n ? dos::kDiskFull : dos::kOk);  // the first file's, else the second's
      check(results[0], results[0] == dos::kOk ? counts[0] : 0, &in_f, to_f);
      check(results[1], results[1] == dos::kOk ? counts[1] : 0, &in_p, to_p);
    };
    one(f, &in_f, "f1,");
    one(p, &in_p, "p1,");
    both("f2,", "p2,");
    one(f, &in_f, "f3,");
    both("f4", "p3");
    EXPECT_EQ(dos::calls_made(dos::FaultKind::kWrite), 7u);
    EXPECT_EQ(read_file(c("F")), in_f) << n;
    EXPECT_EQ(read_file(c("Q/.P")), in_p) << n;
    dos::fail_calls_from(dos::FaultKind::kCommit, 1, dos::kDiskFull);
    EXPECT_EQ(dos::publish_file(p), dos::kDiskFull);
    EXPECT_EQ(list_dir(c("Q")), std::vector<std::string>{}) << n;
    EXPECT_EQ(dos::close_file(f), dos::kOk);
  }
  // The plan lasts until the reset, and no longer.
  dos::Handle f = dos::kNoHandle;
  ASSERT_EQ(dos::open_file("C:\\F", dos::kAccessReadWrite, &f), dos::kOk);
  uint32_t done = 0;
  EXPECT_EQ(dos::write_file(f, "x", 1, &done), dos::kDiskFull);
  dos::reset_faults();
  EXPECT_EQ(dos::write_file(f, "x", 1, &done), dos::kOk);
  EXPECT_EQ(dos::close_file(f), dos::kOk);
}

TEST_F(FaultsTest, EveryKindReachesItsServices) {
  make_dirs(c("D"));
  write_file(c("D/A"), "a");
  write_file(c("D/B"), "b");
  dos::Handle h = dos::kNoHandle;
  dos::fail_call(dos::FaultKind::kCreate, 1, dos::kAccessDenied);
  EXPECT_EQ(dos::create_new_file("C:\\D\\N", 0, &h), dos::kAccessDenied);
  EXPECT_EQ(list_dir(c("D")), (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(dos::open_file("C:\\D\\A", dos::kAccessReadWrite, &h), dos::kOk);
  dos::fail_call(dos::FaultKind::kCommit, 1, dos::kWriteFault);
  EXPECT_EQ(dos::commit_file(h), dos::kWriteFault);
  dos::fail_call(dos::FaultKind::kLock, 1, dos::kLockViolation);
  EXPECT_EQ(dos::lock_region(h, 0, 1), dos::kLockViolation);
  EXPECT_EQ(dos::lock_region(h, 0, 1), dos::kOk);  // nothing was held
  dos::close_file(h);
  dos::fail_call(dos::FaultKind::kRename, 1, dos::kAccessDenied);
  EXPECT_EQ(dos::rename_file("C:\\D\\A", "C:\\D\\C"), dos::kAccessDenied);
  dos::fail_call(dos::FaultKind::kDelete, 1, dos::kAccessDenied);
  EXPECT_EQ(dos::delete_file("C:\\D\\B"), dos::kAccessDenied);
  EXPECT_EQ(list_dir(c("D")), (std::vector<std::string>{"A", "B"}));
  dos::fail_call(dos::FaultKind::kCommit, 2, dos::kWriteFault);
  EXPECT_EQ(dos::commit_directory_of("C:\\D\\A"), dos::kWriteFault);
  dos::FindData data;
  dos::fail_call(dos::FaultKind::kSearch, 2, dos::kGeneralFailure);
  ASSERT_EQ(dos::find_first("C:\\D\\*.*", 0, &data), dos::kOk);
  EXPECT_EQ(dos::find_next(&data), dos::kGeneralFailure);
  EXPECT_EQ(data.search, -1);  // the search is over
  dos::fail_call(dos::FaultKind::kFreeSpace, 1, dos::kInvalidDrive);
  dos::DiskFree free_space;
  EXPECT_EQ(dos::get_free_space('C', &free_space), dos::kInvalidDrive);
  EXPECT_EQ(dos::get_free_space('C', &free_space), dos::kOk);
}

// Two handles on one file are two open files, as two runs would be.
TEST_F(FaultsTest, AClaimHeldElsewhereIsTheExactRegionOfAnotherOpenFile) {
  write_file(c("M"), "message");
  dos::Handle mine = dos::kNoHandle, other = dos::kNoHandle;
  ASSERT_EQ(dos::open_file("C:\\M", dos::kAccessRead, &mine), dos::kOk);
  ASSERT_EQ(dos::open_file("C:\\M", dos::kAccessRead, &other), dos::kOk);
  EXPECT_FALSE(dos::locked_exactly_elsewhere(mine, 100, 1));
  ASSERT_EQ(dos::lock_region(other, 100, 1), dos::kOk);
  EXPECT_TRUE(dos::locked_exactly_elsewhere(mine, 100, 1));
  EXPECT_FALSE(dos::locked_exactly_elsewhere(mine, 100, 2));   // more than it holds
  EXPECT_FALSE(dos::locked_exactly_elsewhere(other, 100, 1));  // its own lock
  ASSERT_EQ(dos::unlock_region(other, 100, 1), dos::kOk);
  ASSERT_EQ(dos::lock_region(other, 0, 1000), dos::kOk);
  EXPECT_FALSE(dos::locked_exactly_elsewhere(mine, 100, 1));  // held, but not as a claim
  dos::close_file(other);
  EXPECT_FALSE(dos::locked_exactly_elsewhere(mine, 0, 1000));
  dos::close_file(mine);
}

}  // namespace
}  // namespace dos_test
