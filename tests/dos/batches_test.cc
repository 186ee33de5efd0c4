// batches_test.cc: the services that hand several files to the host at once
// (delete_files, write_files, close_files) answer each file as the one-file
// service would. These tests run with the kernel's ring and, as
// OneByOne.*, without it.
#include <unistd.h>

#include <string>
#include <vector>

#include "dos/faults.h"

#include "dos_fixture.h"

namespace dos_test {
namespace {

// The planned faults are the base's to forget.
class BatchesTest : public DosTest {};

TEST_F(BatchesTest, DeleteFilesAnswersEachAsDeleteFileWould) {
  make_dirs(c("p"));
  make_dirs(c("q"));
  make_dirs(c("p/SUB"));
  write_file(c("p/M1"), "1");
  write_file(c("p/m2"), "2");  // another spelling: found case-blind
  write_file(c("p/M4"), "4");
  write_file(c("q/M5"), "5");
  // The link outlives its target: deleting M4 takes only that name, so LINK is still listed
  // afterwards, dangling.
  ASSERT_EQ(symlink("M4", c("p/LINK").c_str()), 0);
  struct Case {
    const char* path;
    int expected;
  };
  // The order matters twice: the first failure sets the batch's return value, and P is left for Q
  // and then visited again, which shows in the flush count.
  const Case cases[] = {
      {"C:\\P\\M1", dos::kOk},           {"C:\\P\\M2", dos::kOk},
      {"C:\\P\\M3", dos::kFileNotFound}, {"C:\\P\\SUB", dos::kAccessDenied},
      {"C:\\Q\\M5", dos::kOk},           {"C:\\NONE\\M6", dos::kPathNotFound},
      {"C:\\P\\M4", dos::kOk},
  };
  const char* paths[7];
  for (int i = 0; i < 7; ++i) paths[i] = cases[i].path;
  int results[7] = {};
  // The return value is the first failure in array order, here M3 at index 2, not the later codes
  // of SUB or M6. The files after a failure are still tried. The last argument asks for the folder
  // flushes.
  EXPECT_EQ(dos::delete_files(paths, 7, results, true), dos::kFileNotFound);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(results[i], cases[i].expected) << cases[i].path;
  EXPECT_EQ(list_dir(c("p")), (std::vector<std::string>{"LINK", "SUB"}));
  EXPECT_EQ(list_dir(c("q")), std::vector<std::string>{});
  // Each file consulted the seam once; each folder that lost one, its flush.
  EXPECT_EQ(dos::calls_made(dos::FaultKind::kDelete), 4u);
  // Only M1, M2, M5 and M4 count as deletions; M3, SUB and M6 are answered without reaching the
  // seam. Two folders lose files but three flushes are counted, because the batch goes from P to Q
  // and back to P.
  EXPECT_EQ(dos::calls_made(dos::FaultKind::kCommit), 3u);
}

TEST_F(BatchesTest, ADeletionThatFailsLeavesOnlyItsFile) {
  make_dirs(c("p"));
  for (const char* name : {"A", "B", "C"}) write_file(c(std::string("p/") + name), name);
  const char* paths[] = {"C:\\P\\A", "C:\\P\\B", "C:\\P\\C"};
  // The batch consults the seam in array order, so the second deletion is B; A before it and C
  // after it must still go.
  dos::fail_call(dos::FaultKind::kDelete, 2, dos::kAccessDenied);
  int results[3] = {};
  EXPECT_EQ(dos::delete_files(paths, 3, results), dos::kAccessDenied);
  EXPECT_EQ(results[0], dos::kOk);
  EXPECT_EQ(results[1], dos::kAccessDenied);
  EXPECT_EQ(results[2], dos::kOk);
  EXPECT_EQ(list_dir(c("p")), std::vector<std::string>{"B"});
  EXPECT_EQ(dos::calls_made(dos::FaultKind::kCommit), 0u);  // not asked for
}

TEST_F(BatchesTest, WriteFilesPutsEachAtItsFilePointer) {
  dos::Handle a = dos::kNoHandle, b = dos::kNoHandle, r = dos::kNoHandle;
  ASSERT_EQ(dos::create_file("C:\\A.TXT", 0, &a), dos::kOk);
  ASSERT_EQ(dos::create_file("C:\\B.TXT", 0, &b), dos::kOk);
  write_file(c("R.TXT"), "read");
  ASSERT_EQ(dos::open_file("C:\\R.TXT", dos::kAccessRead, &r), dos::kOk);
  uint32_t done = 0;
  // This moves A's file pointer to 5, so the batch's "tail" must follow "head-" rather than
  // overwrite it.
  ASSERT_EQ(dos::write_file(a, "head-", 5, &done), dos::kOk);
  const dos::Handle handles[] = {a, b, r, 99, b};
  const void* buffers[] = {"tail", "one,", "no", "no", "two"};
  const uint32_t counts[] = {4, 4, 2, 2, 3};
  int results[5] = {};
  // Two entries fail: the read-only handle at index 2 and the unopened 99 at index 3. The earlier
  // one gives the return value, and the write at index 4 still happens.
  EXPECT_EQ(dos::write_files(handles, buffers, counts, 5, results), dos::kAccessDenied);
  const int expected[] = {dos::kOk, dos::kOk, dos::kAccessDenied, dos::kInvalidHandle, dos::kOk};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(results[i], expected[i]) << i;
  // A handle given twice writes twice, in order, as two write_file calls would.
  EXPECT_EQ(dos::write_file(a, "!", 1, &done), dos::kOk);
  EXPECT_EQ(dos::close_file(a), dos::kOk);
  EXPECT_EQ(dos::close_file(r), dos::kOk);
  EXPECT_EQ(dos::close_file(b), dos::kOk);
  EXPECT_EQ(read_file(c("A.TXT")), "head-tail!");
  EXPECT_EQ(read_file(c("B.TXT")), "one,two");
  EXPECT_EQ(read_file(c("R.TXT")), "read");
  // A planned fault writes nothing of its file.
  ASSERT_EQ(dos::create_file("C:\\A.TXT", 0, &a), dos::kOk);
  // Calls are counted from the last reset, so without this one the writes above would already have
  // used up number 1 and the plan would miss the next write.
  dos::reset_faults();
  dos::fail_call(dos::FaultKind::kWrite, 1, dos::kWriteFault);
  const void* one[] = {"lost"};
  const uint32_t four[] = {4};
  EXPECT_EQ(dos::write_files(&a, one, four, 1, results), dos::kWriteFault);
  EXPECT_EQ(dos::close_file(a), dos::kOk);
  // Creating A.TXT again emptied it, so any byte here would have come from the failed write.
  EXPECT_EQ(read_file(c("A.TXT")), "");
}

TEST_F(BatchesTest, CloseFilesFreesEveryRegionBeforeItReturns) {
  write_file(c("L1"), "one");
  write_file(c("L2"), "two");
  dos::Handle one = dos::kNoHandle, two = dos::kNoHandle, plain = dos::kNoHandle;
  ASSERT_EQ(dos::open_file("C:\\L1", dos::kAccessReadWrite, &one), dos::kOk);
  ASSERT_EQ(dos::open_file("C:\\L2", dos::kAccessReadWrite, &two), dos::kOk);
  ASSERT_EQ(dos::open_file("C:\\L2", dos::kAccessRead, &plain), dos::kOk);
  ASSERT_EQ(dos::lock_region(one, 0, 16), dos::kOk);
  ASSERT_EQ(dos::lock_region(two, 0, 16), dos::kOk);
  // Shows that the lock is really visible to another process, so that the checks after the batch
  // prove a release.
  EXPECT_FALSE(lockable_elsewhere("C:\\L1"));
  // The handle repeated at index 3 is already closed by index 0, so it is refused just like
  // kNoHandle, and its kInvalidHandle becomes the return value.
  const dos::Handle handles[] = {one, plain, two, one, dos::kNoHandle};
  int results[5] = {};
  EXPECT_EQ(dos::close_files(handles, 5, results), dos::kInvalidHandle);
  const int expected[] = {dos::kOk, dos::kOk, dos::kOk, dos::kInvalidHandle, dos::kInvalidHandle};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(results[i], expected[i]) << i;
  EXPECT_TRUE(lockable_elsewhere("C:\\L1"));
  EXPECT_TRUE(lockable_elsewhere("C:\\L2"));
  // These closes come after the lock checks so that they cannot be what frees the regions; each
  // refusal shows that the batch had already closed the handle.
  for (dos::Handle h : {one, two, plain}) EXPECT_EQ(dos::close_file(h), dos::kInvalidHandle);
}

}  // namespace
}  // namespace dos_test
