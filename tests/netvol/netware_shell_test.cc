// netware_shell_test.cc: the emulated shell answers from the station and
// keeps the drive table in step with the DOS layer.
#include "netvol/netware_shell.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dos/dos.h"
#include "dos/station.h"

#include "toolkit/process_state.h"
#include "toolkit/toolkit.h"

namespace vorlick {
namespace {

using testing::StationFile;

// Tests take the description from station(), change it where needed, and install it with
// install_shell before asking the shell anything.
class ShellTest : public testing::ProcessTest {
 protected:
  // The standard station with a second server FS2 on connection 3, an
  // unattached server FS3, and F: mapped to FS2/DATA.
  StationFile station() const override {
    StationFile file = testing::standard_station(dir_.path());
    testing::make_dirs(dir_ / "fs2/data/PUBLIC");
    testing::make_dirs(dir_ / "fs3/sys");
    StationFile::Server fs2;
    fs2.name = "FS2";
    fs2.volumes = {{"DATA", "fs2/data"}};
    // Connection 2 stays unused, which gives the tests a gap between two live connections.
    fs2.connection = 3;
    // Twenty hexadecimal digits give the ten address bytes that the tests compare, the last pair
    // 0B becoming 0x0B.
    fs2.address = "0000000200000000000B";
    file.servers.push_back(fs2);
    StationFile::Server fs3;
    fs3.name = "FS3";
    fs3.volumes = {{"SYS", "fs3/sys"}};
    // Described without a connection: the server has an address to look up but takes no slot in
    // the connection table.
    fs3.connection = std::nullopt;
    fs3.address = "0000000300000000000C";
    file.servers.push_back(fs3);
    StationFile::Map map;
    map.letter = 'F';
    map.server = "FS2";
    map.volume = "DATA";
    map.current_dir = "PUBLIC";
    file.maps.push_back(map);
    return file;
  }

  // Installs `file` and starts the shell afresh on it.
  bool install_shell(const StationFile& file) {
    // The shell is restarted even when the installation fails; the result goes back to the caller,
    // which asserts it.
    bool done = testing::install_station(file, dir_.path());
    restart_shell();
    return done;
  }
};

TEST_F(ShellTest, TablesComeFromTheStation) {
  ASSERT_TRUE(install_shell(station()));
  ASSERT_TRUE(shell_present());

  ConnectionSlot slots[kConnectionSlots];
  get_connection_table(slots);
  // Slots are counted from 0 and connections from 1, so FS2 on connection 3 is found in slots[2],
  // and its name in names[2].
  EXPECT_EQ(slots[0].in_use, 0xFF);
  EXPECT_EQ(slots[1].in_use, 0);
  EXPECT_EQ(slots[2].in_use, 0xFF);
  const uint8_t fs2_address[10] = {0, 0, 0, 2, 0, 0, 0, 0, 0, 0x0B};
  EXPECT_EQ(std::memcmp(slots[2].address, fs2_address, 10), 0);

  char names[kConnectionSlots][kServerNameBuffer];
  get_server_name_table(names);
  EXPECT_STREQ(names[0], "FS1");
  EXPECT_STREQ(names[1], "");
  EXPECT_STREQ(names[2], "FS2");

  uint8_t connections[kDriveLetters];
  get_drive_connection_table(connections);
  // The drive table holds connection numbers, with 0 for a drive that no server provides. Local C:
  // and unused I: look alike here; the flags read below tell them apart.
  EXPECT_EQ(connections['C' - 'A'], 0);
  EXPECT_EQ(connections['F' - 'A'], 3);
  EXPECT_EQ(connections['I' - 'A'], 0);

  uint8_t handle = 0, flags = 0;
  get_directory_handle('C' - 'A', &handle, &flags);
  EXPECT_EQ(flags, kDriveLocal);
  get_directory_handle('F' - 'A', &handle, &flags);
  EXPECT_EQ(flags, kDrivePermanent);
  EXPECT_NE(handle, 0);
  get_directory_handle('I' - 'A', &handle, &flags);
  EXPECT_EQ(flags, 0);

  EXPECT_EQ(get_preferred_connection(), 1);
  EXPECT_EQ(get_default_connection(), 1);
  // A preferred connection decides the default one. Once it is cleared, the default falls back to
  // FS1 on connection 1.
  set_preferred_connection(3);
  EXPECT_EQ(get_default_connection(), 3);
  set_preferred_connection(2);  // not in use: no preference
  EXPECT_EQ(get_preferred_connection(), 0);
  EXPECT_EQ(get_default_connection(), 1);  // C: is local: the default server
}

TEST_F(ShellTest, VolumeInfoOfAMappedDrive) {
  ASSERT_TRUE(install_shell(station()));
  uint8_t handle = 0, flags = 0;
  get_directory_handle('F' - 'A', &handle, &flags);
  char volume[kVolumeNameBuffer];
  // The handle is looked up on the preferred connection, which is 1 after installation, so FS2's
  // connection has to be chosen first.
  set_preferred_connection(3);
  EXPECT_EQ(get_volume_info_with_handle(handle, volume), kShellOk);
  EXPECT_STREQ(volume, "DATA");
  // Handles belong to their connection.
  set_preferred_connection(1);
  EXPECT_EQ(get_volume_info_with_handle(handle, volume), kBadDirectoryHandle);
}

TEST_F(ShellTest, NetAddressPropertyOfDescribedServersOnly) {
  ASSERT_TRUE(install_shell(station()));
  uint8_t value[128];
  // Both start at 1, so the later check for 0 in more proves that the call wrote it.
  uint8_t more = 1, property_flags = 1;
  // An unattached server that the station describes still answers.
  ASSERT_EQ(read_property_value(4, "fs3", 1, "NET_ADDRESS", value, &more, &property_flags),
            kShellOk);
  const uint8_t fs3_address[10] = {0, 0, 0, 3, 0, 0, 0, 0, 0, 0x0C};
  EXPECT_EQ(std::memcmp(value, fs3_address, 10), 0);
  EXPECT_EQ(more, 0);
  EXPECT_EQ(read_property_value(4, "NOSUCH", 1, "NET_ADDRESS", value, &more, &property_flags),
            kNoSuchObject);
  // The name exists but the object type differs, and that counts as no such object. Type and name
  // have to match together.
  EXPECT_EQ(read_property_value(1, "FS1", 1, "NET_ADDRESS", value, &more, &property_flags),
            kNoSuchObject);
  EXPECT_EQ(read_property_value(4, "FS1", 1, "PASSWORD", value, &more, &property_flags),
            kNoSuchProperty);
  // The address fits into the first segment, as more being 0 told above, so a second one does not
  // exist.
  EXPECT_EQ(read_property_value(4, "FS1", 2, "NET_ADDRESS", value, &more, &property_flags),
            kNoSuchSegment);
}

TEST_F(ShellTest, AllocateAndDeallocateMapAndUnmapTheDrive) {
  ASSERT_TRUE(install_shell(station()));
  testing::make_dirs(dir_ / "fs1/sys/NOB/MAIL");
  testing::write_file(dir_ / "fs1/sys/NOB/MAIL/X.TXT", "x");

  uint8_t handle = 0;
  // FS1 is preferred after installation, so the path is looked up there and J: appears with
  // connection 1.
  EXPECT_EQ(allocate_permanent_directory_handle(0, 'J', "SYS:NOB/MAIL", &handle), kShellOk);
  uint8_t got = 0, flags = 0;
  get_directory_handle('J' - 'A', &got, &flags);
  EXPECT_EQ(got, handle);
  EXPECT_EQ(flags, kDrivePermanent);
  uint8_t connections[kDriveLetters];
  get_drive_connection_table(connections);
  EXPECT_EQ(connections['J' - 'A'], 1);
  // The DOS layer resolves the letter on the volume.
  uint8_t attributes = 0;
  // The full path from the volume root is needed although the handle was allocated on NOB/MAIL:
  // the letter stands for the volume.
  EXPECT_EQ(dos::get_attributes("J:\\NOB\\MAIL\\X.TXT", &attributes), dos::kOk);

  EXPECT_EQ(deallocate_directory_handle(handle), kShellOk);
  get_directory_handle('J' - 'A', &got, &flags);
  EXPECT_EQ(flags, 0);
  EXPECT_FALSE(dos::drive_valid('J'));
  // The first call ended the handle, so using it again is an error and not a silent success.
  EXPECT_EQ(deallocate_directory_handle(handle), kBadDirectoryHandle);
}

TEST_F(ShellTest, AllocateRefusesMissingVolumesDirectoriesAndLocalLetters) {
  ASSERT_TRUE(install_shell(station()));
  // Each refusal has its own cause: an unknown volume, a missing directory, a text without a
  // colon, and a letter that is already a local disk. The handle pointer may be null when the
  // caller does not need the number.
  EXPECT_EQ(allocate_permanent_directory_handle(0, 'J', "VOL1:", nullptr), kVolumeDoesNotExist);
  EXPECT_EQ(allocate_permanent_directory_handle(0, 'J', "SYS:NO\\SUCH", nullptr), kInvalidPath);
  EXPECT_EQ(allocate_permanent_directory_handle(0, 'J', "NOVOLUME", nullptr), kInvalidPath);
  EXPECT_EQ(allocate_permanent_directory_handle(0, 'C', "SYS:", nullptr), kShellFailure);
  uint8_t handle = 0, flags = 0;
  // Three of the refused calls named J:, and none may leave it half mapped.
  get_directory_handle('J' - 'A', &handle, &flags);
  EXPECT_EQ(flags, 0);
  EXPECT_FALSE(dos::drive_valid('J'));
}

TEST_F(ShellTest, ServerClockRunsAheadByTheOffset) {
  StationFile file = station();
  file.clock_start = "1999-12-31 23:59:30";
  // 23:59:30 plus 45 seconds is 00:00:15 on the next day, so the offset has to carry through
  // minute, hour, day, month and year.
  file.server_offset = 45;
  ASSERT_TRUE(install_shell(file));
  ServerDateTime now;
  ASSERT_EQ(get_server_date_time(&now), kShellOk);
  // The year 2000 is reported as 0. Weekdays count from Sunday as 0, which makes Saturday 6.
  EXPECT_EQ(now.year, 0);
  EXPECT_EQ(now.month, 1);
  EXPECT_EQ(now.day, 1);
  EXPECT_EQ(now.hour, 0);
  EXPECT_EQ(now.minute, 0);
  EXPECT_EQ(now.second, 15);
  EXPECT_EQ(now.weekday, 6);  // 1 January 2000 was a Saturday
}

TEST_F(ShellTest, LockModeEndOfJobAndErrorMode) {
  ASSERT_TRUE(install_shell(station()));
  // Argument 2 asks for the mode without changing it, and 1 sets it; either way the mode now in
  // force comes back.
  EXPECT_EQ(lock_mode(2), 0);
  EXPECT_EQ(lock_mode(1), 1);
  EXPECT_EQ(lock_mode(2), 1);
  // This call and set_error_mode return the former setting. Handing previous back restores it, and
  // the 0 set here is what comes out.
  int previous = set_end_of_job_status(0);
  EXPECT_EQ(set_end_of_job_status(previous), 0);
  EXPECT_EQ(set_error_mode(2), 0);
  EXPECT_EQ(set_error_mode(0), 2);
}

TEST_F(ShellTest, NoShellAnswersNothing) {
  StationFile file = station();
  file.shell = false;
  file.maps.clear();  // maps need the shell
  ASSERT_TRUE(install_shell(file));
  EXPECT_FALSE(shell_present());
  ConnectionSlot slots[kConnectionSlots];
  get_connection_table(slots);
  for (const ConnectionSlot& slot : slots) EXPECT_EQ(slot.in_use, 0);
  EXPECT_EQ(get_default_connection(), 0);
  EXPECT_NE(lock_mode(2), 1);
  // Setting the mode has no effect without a shell: the query must not answer 1 afterwards either.
  lock_mode(1);
  EXPECT_NE(lock_mode(2), 1);
  EXPECT_EQ(allocate_permanent_directory_handle(0, 'J', "SYS:", nullptr), kShellFailure);
  uint8_t value[128];
  // The last two outputs are passed as null, so the call has to cope with a caller that does not
  // want them.
  EXPECT_NE(read_property_value(4, "FS1", 1, "NET_ADDRESS", value, nullptr, nullptr), kShellOk);
}

TEST_F(ShellTest, AnotherStationStartsTheShellAfresh) {
  ASSERT_TRUE(install_shell(station()));
  set_preferred_connection(3);
  StationFile file = station();
  file.servers[0].preferred = false;
  // Installed directly, without restart_shell: the new station alone must make the shell forget
  // connection 3. FS1 is no longer marked preferred, so 0 remains.
  ASSERT_TRUE(testing::install_station(file, dir_.path()));
  EXPECT_EQ(get_preferred_connection(), 0);
}

}  // namespace
}  // namespace vorlick
