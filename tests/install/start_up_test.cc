// start_up_test.cc: the start-up checks in their order, their texts and exit
// code, the host values they keep, and the release at every ending.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "address/host_values.h"
#include "child_process.h"
#include "dos/dos.h"
#include "install/host_locks.h"
#include "install/installation.h"
#include "install_fixture.h"
#include "netvol/drive_resolution.h"
#include "netvol/netware_shell.h"
#include "util/exit.h"

namespace vorlick::testing {
namespace {

// What the exit work has to put back. The defaulted comparison takes in every member, so a field
// added here is compared without further work, but it stays at its initial value on both sides
// until snapshot() fills it.
struct ShellSnapshot {
  std::array<uint8_t, kDriveLetters> connections{};
  std::array<uint8_t, kDriveLetters> flags{};
  int preferred = 0;
  int lock_mode = 0;
  bool operator==(const ShellSnapshot&) const = default;
};

ShellSnapshot snapshot() {
  ShellSnapshot s;
  get_drive_connection_table(s.connections.data());
  // Drives are numbered from 0. The call hands back a handle along with the flags, but only the
  // flags are kept, so a different handle number alone does not count as a change.
  for (int i = 0; i < kDriveLetters; ++i) {
    uint8_t handle = 0;
    get_directory_handle(i, &handle, &s.flags[i]);
  }
  s.preferred = get_preferred_connection();
  s.lock_mode = lock_mode(2);
  return s;
}

// The exit work of the children below: what run control installs, then a
// report on standard error of whether the workstation is as it was.
ShellSnapshot g_before;
// Release comes first, so that the comparison sees what the ending leaves behind. Drive I: and the
// lock kind are tested apart from the snapshot. The report has no line end, which is why the
// expected texts stop right after "restored".
void release_and_report() {
  release_installation();
  bool restored = snapshot() == g_before && !dos::drive_valid('I') && lock_kind() == 0;
  std::fprintf(stderr, restored ? "restored" : "NOT restored");
}

class StartUpTest : public InstallFixture {
 protected:
  // Runs the start-up checks in a child that ends through the exit routine.
  ChildResult start_up(bool verbose) {
    return run_child([verbose] {
      // Must be taken before the checks run, since they map a drive and start locking; a later
      // snapshot would hold the changed state as the one to restore.
      g_before = snapshot();
      set_exit_work(release_and_report);
      run_start_up_checks(verbose);
      // Reached only when the checks come back. A failure case that wrongly passes then shows
      // twice: "returned" on standard output, and exit code 0 in place of 52.
      std::printf("returned");
      exit_routine(0);
    });
  }

  // The text on standard output with -V only; the diagnosis line on
  // standard error in every case, before the exit work's report.
  void expect_failure(const std::string& text, const std::string& diagnosis) {
    // Files, environment and station_ must be prepared before the call, because the installation
    // is made here, once for both children. A failed ASSERT leaves only this helper and not the
    // calling test, so nothing that relies on it should follow.
    ASSERT_TRUE(install());
    ChildResult verbose = start_up(true);
    EXPECT_EQ(verbose.exit_code, 52);
    EXPECT_EQ(verbose.out, "    " + text);
    EXPECT_EQ(verbose.err, "vorlick: " + diagnosis + "\nrestored");
    ChildResult quiet = start_up(false);
    EXPECT_EQ(quiet.exit_code, 52);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "vorlick: " + diagnosis + "\nrestored");
  }

  // A host path below the volume SYS.
  std::string on_sys(const std::string& relative) const { return dir_ / ("fs1/sys/" + relative); }

  void write_table() { write_file(table_path(), table_of(kHost, {user_entry("SMITH")})); }
};

// Runs the checks in the test process itself, so their return value and the kept host values can
// be read afterwards. "  nobhost " comes back as "NOBHOST": blanks dropped at both ends, letters
// raised to upper case.
TEST_F(StartUpTest, PassesAndKeepsTheHostValues) {
  write_file(table_path(), host_record("  nobhost ", "NOB", "SALES", "NOBNAAAABC"));
  ASSERT_TRUE(install());
  EXPECT_EQ(run_start_up_checks(true), 0);
  EXPECT_STREQ(mail_root(), "I:\\");
  EXPECT_EQ(lock_kind(), kLockFileLocking);
  const HostValues& values = host_values();
  EXPECT_STREQ(values.local_host_name, "NOBHOST");
  EXPECT_STREQ(values.local_host_alias, "NOB");
  EXPECT_STREQ(values.local_workgroup_name, "SALES");
  EXPECT_STREQ(values.installation_code, "NOBNAAAABC");
  EXPECT_EQ(network_type_code(nullptr), 8);
}

// Of 12 letters of host name 9 remain, of 9 of the alias 8, of 12 of the workgroup 9, and of 13 of
// the installation code 10.
TEST_F(StartUpTest, LongHostRecordTextsAreCut) {
  std::string record = host_record("ABCDEFGHIJKL", "", "WORKGROUPXYZ", "NOBNAAAABCXYZ");
  // Nine characters replace nine, so the fields behind the alias keep their offsets.
  record.replace(kHostAliasOffset, 9, "ALIASNAME");  // fills its field: no terminator
  write_file(table_path(), record);
  ASSERT_TRUE(install());
  EXPECT_EQ(run_start_up_checks(false), 0);
  const HostValues& values = host_values();
  EXPECT_STREQ(values.local_host_name, "ABCDEFGHI");
  EXPECT_STREQ(values.local_host_alias, "ALIASNAM");
  EXPECT_STREQ(values.local_workgroup_name, "WORKGROUP");
  EXPECT_STREQ(values.installation_code, "NOBNAAAABC");
}

// Three faults at once: clock, MAILBOX and RZ. Only the clock's text may appear, which fixes its
// place ahead of the other two. The date is the last day of 1980, so it is the year that decides.
TEST_F(StartUpTest, ClockNotSetComesFirst) {
  write_table();
  station_.clock_start = "1980-12-31 23:00:00";
  setenv("MAILBOX", "BOX", 1);
  setenv("RZ", "NOSUCH/SYS:", 1);
  expect_failure("Please set clock",
                 "clock not set: the date is 1980-12-31; a year after 1980 is needed (the host's "
                 "clock, or [clock] start of the station file)");
}

// MAILBOX shares its screen text with a bad RZ; only the diagnosis line tells which of the two was
// wrong.
TEST_F(StartUpTest, MailboxWithoutDriveLetter) {
  write_table();
  setenv("MAILBOX", "BOX", 1);
  expect_failure("Can't run with invalid RZ setting! ",
                 "invalid MAILBOX=BOX: the mailbox directory must begin with a drive letter and "
                 "':' (C:\\TOVAL\\BOX)");
}

TEST_F(StartUpTest, MailboxWithLowerCaseDriveIsAccepted) {
  write_table();
  setenv("MAILBOX", "c:\\box", 1);
  ASSERT_TRUE(install());
  EXPECT_EQ(run_start_up_checks(true), 0);
}

// The backslash of RZ turns into a slash in the host path, so NO\SUCH is looked for as NO/SUCH
// below the volume's folder.
TEST_F(StartUpTest, UnresolvableMailRoot) {
  write_table();
  setenv("RZ", "FS1/SYS:NO\\SUCH", 1);
  expect_failure("Can't run with invalid RZ setting! ",
                 "cannot map the mail tree RZ=FS1/SYS:NO\\SUCH: folder " + on_sys("NO/SUCH") +
                     " does not exist (or no drive letter from I: to Z: is free)");
}

TEST_F(StartUpTest, NoLockFile) {
  write_table();
  // The table is in place, so the lock file is the only thing missing. It has to go before
  // expect_failure() installs and starts the children.
  std::remove(lock_path().c_str());
  expect_failure(
      "Could not initialize Local Area Net. ",
      "could not initialise network locking: lock file I:\\NOB\\MAIL\\PUBLIC\\NOB.LCK "
      "(host path " +
          lock_path() + "): file not found" +
          "; the mail directory I:\\NOB\\MAIL\\ comes from RZ (unset: SYS:), mapped to I:\\");
}

TEST_F(StartUpTest, NoRecordLockingBelowDos3) {
  write_table();
  station_.dos_version = "2.11";
  expect_failure("Could not initialize Local Area Net. ",
                 "could not initialise network locking: DOS 2.11 has no record locking (the "
                 "station's dos_version)");
}

// Leaving out write_table() is the whole set-up: no table file is written here.
TEST_F(StartUpTest, NoRoutingDirectory) {
  expect_failure(
      "Can't find Routing Directory. ",
      "cannot find the routing directory I:\\NOB\\MAIL\\PUBLIC\\NETDIR.TAB (host path " +
          table_path() + "): file not found" +
          "; the mail directory I:\\NOB\\MAIL\\ comes from RZ (unset: SYS:), mapped to I:\\");
}

TEST_F(StartUpTest, InvalidHostRecord) {
  std::string record = kHost;
  // 27 is 1Bh, one above the 1Ah that a host record carries in its second byte.
  record[1] = 27;
  write_file(table_path(), record);
  expect_failure(
      "Can't find Routing Directory. ",
      "cannot find the routing directory I:\\NOB\\MAIL\\PUBLIC\\NETDIR.TAB (host path " +
          table_path() + "): its first record is no host record (00h 1Ah)" +
          "; the mail directory I:\\NOB\\MAIL\\ comes from RZ (unset: SYS:), mapped to I:\\");
}

// The first 100 bytes still begin like a proper host record, so this shows that the opening bytes
// alone are not enough: a record cut short gets the same diagnosis as a wrong one.
TEST_F(StartUpTest, ShortTableHasNoHostRecord) {
  write_file(table_path(), kHost.substr(0, 100));
  expect_failure(
      "Can't find Routing Directory. ",
      "cannot find the routing directory I:\\NOB\\MAIL\\PUBLIC\\NETDIR.TAB (host path " +
          table_path() + "): its first record is no host record (00h 1Ah)" +
          "; the mail directory I:\\NOB\\MAIL\\ comes from RZ (unset: SYS:), mapped to I:\\");
}

TEST_F(StartUpTest, AnOrdinaryEndingReleasesLocksAndDrive) {
  write_table();
  ASSERT_TRUE(install());
  ChildResult result = run_child([] {
    g_before = snapshot();
    set_exit_work(release_and_report);
    run_start_up_checks(false);
    // The same slot is locked twice and never unlocked here, so the exit work has to clear a
    // repeated lock.
    lock_slot(kIdentifierSlot);
    lock_slot(kIdentifierSlot);
    // An expectation failing in the child would not reach the parent's results, so the child
    // prints instead and the parent requires empty output.
    if (!dos::drive_valid('I') || lock_mode(2) != 1) std::printf("not started");
    exit_routine(0);
  });
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "restored");
}

}  // namespace
}  // namespace vorlick::testing
