// host_locks_test.cc: lock slots between two workstations (two processes),
// nesting, the waits with their texts, and the release at the exit.
#include "install/host_locks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dos/dos.h"
#include "util/exit.h"
#include "netvol/netware_shell.h"
#include "install/installation.h"

#include "child_process.h"
#include "install_fixture.h"

namespace vorlick::testing {
namespace {

const std::string kBusy = "  Mail lock () busy  ";
const std::string kHide = "N_hide: Should not happen";
const std::string kConfirm = "PutConfirm: Should not happen";

size_t count_of(const std::string& text, const std::string& line) {
  size_t count = 0;
  for (const std::string& each : lines_of(text)) count += each == line;
  return count;
}

class HostLocksTest : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    ASSERT_TRUE(install());
    ASSERT_NE(resolve_mail_root(), nullptr);
  }

  // Whether another open file (another workstation's view) can lock the
  // slot's byte just now.
  bool slot_free_elsewhere(int slot) {
    dos::Handle handle = dos::kNoHandle;
    EXPECT_EQ(dos::open_file("I:\\NOB\\MAIL\\PUBLIC\\NOB.LCK", dos::kAccessRead, &handle),
              dos::kOk);
    bool free = dos::lock_region(handle, static_cast<uint32_t>(slot), 1) == dos::kOk;
    if (free) {
      EXPECT_EQ(dos::unlock_region(handle, static_cast<uint32_t>(slot), 1), dos::kOk);
    }
    dos::close_file(handle);
    return free;
  }
};

TEST_F(HostLocksTest, WithoutLockingEverythingSucceedsAtOnce) {
  EXPECT_EQ(lock_kind(), kNoLocking);
  EXPECT_EQ(lock_slot(1), 1);
  EXPECT_EQ(slot_nesting(1), 0);
  EXPECT_EQ(lock_slot_waiting(1), 0);
  EXPECT_EQ(unlock_slot(1), 1);
  EXPECT_TRUE(slot_free_elsewhere(1));
}

TEST_F(HostLocksTest, InitialisationSetsAndReleaseRestoresTheShell) {
  ASSERT_EQ(lock_mode(2), 0);
  EXPECT_EQ(init_host_locks(8), kLockFileLocking);
  EXPECT_EQ(lock_mode(2), 1);
  EXPECT_EQ(set_error_mode(2), 2);
  release_all_locks();
  EXPECT_EQ(lock_mode(2), 0);
  EXPECT_EQ(set_end_of_job_status(1), 1);  // put back as it was
  EXPECT_EQ(lock_kind(), kNoLocking);
}

TEST_F(HostLocksTest, MissingLockFileFailsOnlyForLockingNetworks) {
  std::remove(lock_path().c_str());
  EXPECT_EQ(init_host_locks(8), 0);
  EXPECT_EQ(lock_mode(2), 0);  // the shell is left as it was
  EXPECT_EQ(init_host_locks(0), 1);
  EXPECT_EQ(init_host_locks(7), 1);
  EXPECT_EQ(lock_kind(), kNoLocking);
}

TEST_F(HostLocksTest, NestingTakesAndFreesTheRegionOnce) {
  ASSERT_EQ(init_host_locks(8), kLockFileLocking);
  EXPECT_TRUE(slot_free_elsewhere(1));
  EXPECT_EQ(lock_slot(1), 1);
  EXPECT_EQ(lock_slot(1), 1);
  EXPECT_EQ(slot_nesting(1), 2);
  EXPECT_FALSE(slot_free_elsewhere(1));
  EXPECT_TRUE(slot_free_elsewhere(2));
  EXPECT_EQ(unlock_slot(1), 1);
  EXPECT_FALSE(slot_free_elsewhere(1));
  EXPECT_EQ(unlock_slot(1), 1);
  EXPECT_TRUE(slot_free_elsewhere(1));
  EXPECT_EQ(unlock_slot(1), 1);  // not held
  EXPECT_EQ(lock_slot(7), 0);
  EXPECT_EQ(lock_slot_waiting(3), 1);
  EXPECT_FALSE(slot_free_elsewhere(3));
  release_all_locks();
  EXPECT_TRUE(slot_free_elsewhere(3));
}

TEST_F(HostLocksTest, ABusySlotIsWaitedForUntilReleased) {
  ASSERT_EQ(init_host_locks(8), kLockFileLocking);
  ASSERT_EQ(lock_slot(1), 1);
  // The other workstation opens the lock file for itself.
  // (void) in the children: what they print tells how the wait ended.
  Child waiter = start_child([] {
    (void)init_host_locks(8);
    (void)lock_slot(1);
    std::printf("granted %d\n", slot_nesting(1));
    exit_routine(0);
  });
  std::string out;
  read_output_until(waiter, &out,
                    [](const std::string& text) { return count_of(text, kBusy) >= 45; });
  EXPECT_EQ(unlock_slot(1), 1);
  ChildResult result = finish_child(waiter, out);
  EXPECT_EQ(result.exit_code, 0);

  // After every 40 failed attempts the hooks, then the busy text again; when
  // the slot comes, N_hide and the grant.
  std::vector<std::string> lines = lines_of(result.out);
  ASSERT_GE(lines.size(), 49u);
  size_t attempts = 0;
  for (size_t i = 0; i + 2 < lines.size(); ++i) {
    if (lines[i] == kBusy) {
      ++attempts;
      continue;
    }
    if (lines[i] == kHide && lines[i + 1] == kConfirm) {
      EXPECT_EQ(attempts % 40, 39u) << "hooks after attempt " << attempts + 1;
      EXPECT_EQ(lines[i + 2], kBusy);
      ++i;
      continue;
    }
    ADD_FAILURE() << "unexpected line " << i << ": " << lines[i];
  }
  EXPECT_GE(attempts, 45u);
  EXPECT_EQ(lines[lines.size() - 2], kHide);
  EXPECT_EQ(lines.back(), "granted 1");
}

TEST_F(HostLocksTest, WaitingWithoutQuestionsNeverAsks) {
  ASSERT_EQ(init_host_locks(8), kLockFileLocking);
  ASSERT_EQ(lock_slot(1), 1);
  Child waiter = start_child([] {
    (void)init_host_locks(8);
    (void)lock_slot_waiting(1);
    std::printf("granted\n");
    exit_routine(0);
  });
  std::string out;
  read_output_until(waiter, &out,
                    [](const std::string& text) { return count_of(text, kBusy) >= 85; });
  EXPECT_EQ(unlock_slot(1), 1);
  ChildResult result = finish_child(waiter, out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(count_of(result.out, kConfirm), 0u);
  EXPECT_GE(count_of(result.out, kHide), 3u);  // after 40, after 80, and at the grant
}

// The exit work of the child below: release as run control does, then let
// the test look at the lock file before the process ends.
int g_to_parent = -1;
int g_from_parent = -1;
void release_then_wait() {
  release_installation();
  char c = 'r';
  if (write(g_to_parent, &c, 1) != 1 || read(g_from_parent, &c, 1) != 1) _exit(98);
}

TEST_F(HostLocksTest, AnExitWhileHoldingASlotFreesIt) {
  int to_parent[2], from_parent[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(from_parent), 0);
  g_to_parent = to_parent[1];
  g_from_parent = from_parent[0];
  Child holder = start_child([] {
    set_exit_work(release_then_wait);
    // (void): the parent checks from outside that the slot is held.
    (void)init_host_locks(8);
    (void)lock_slot(1);
    char c = 'h';
    if (write(g_to_parent, &c, 1) != 1 || read(g_from_parent, &c, 1) != 1) _exit(97);
    exit_routine(0);
  });
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  EXPECT_EQ(c, 'h');
  EXPECT_FALSE(slot_free_elsewhere(1));
  ASSERT_EQ(write(from_parent[1], &c, 1), 1);  // now end the run
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  EXPECT_EQ(c, 'r');
  EXPECT_TRUE(slot_free_elsewhere(1));  // freed by the exit routine, the process still alive
  ASSERT_EQ(write(from_parent[1], &c, 1), 1);
  EXPECT_EQ(finish_child(holder).exit_code, 0);
  for (int fd : {to_parent[0], to_parent[1], from_parent[0], from_parent[1]}) close(fd);
}

TEST_F(HostLocksTest, SharedOpensDenyNothing) {
  ASSERT_EQ(init_host_locks(8), kLockFileLocking);
  write_file(mail_ + "/PUBLIC/LIST.TXT", "x");
  dos::Handle first = dos::kNoHandle, second = dos::kNoHandle;
  ASSERT_EQ(open_shared("I:\\NOB\\MAIL\\PUBLIC\\LIST.TXT", dos::kAccessRead, &first), dos::kOk);
  ASSERT_EQ(open_shared("I:\\NOB\\MAIL\\PUBLIC\\LIST.TXT", dos::kAccessReadWrite, &second),
            dos::kOk);
  dos::close_file(first);
  dos::close_file(second);
  EXPECT_EQ(open_shared("I:\\NOB\\MAIL\\PUBLIC\\NONE.TXT", dos::kAccessRead, &first),
            dos::kFileNotFound);
}

}  // namespace
}  // namespace vorlick::testing
