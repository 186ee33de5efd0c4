// drive_resolution_test.cc: the mail root from the "RZ" location, and its
// release, on stations that describe each case.
#include "netvol/drive_resolution.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "dos/dos.h"
#include "util/pool.h"
#include "netvol/netware_shell.h"

#include "toolkit/process_state.h"
#include "toolkit/toolkit.h"

namespace vorlick {
namespace {

using testing::StationFile;

// What a workstation's shell holds for its drives and connections.
struct ShellState {
  // Indexed by drive letter, A: at 0, and holding the connection number that serves the drive.
  std::array<uint8_t, kDriveLetters> connections{};
  std::array<uint8_t, kDriveLetters> flags{};
  std::array<uint8_t, kDriveLetters> handles{};
  // Zero stands for no preferred connection.
  int preferred = 0;
  // The defaulted comparison covers every member, so a single EXPECT_EQ between two snapshots
  // notices a change to any drive or to the preferred connection.
  bool operator==(const ShellState&) const = default;
};

// Reads the shell without changing it, so a test can take one snapshot before a start-up and
// compare it with another after the release.
ShellState shell_state() {
  ShellState state;
  get_drive_connection_table(state.connections.data());
  for (int i = 0; i < kDriveLetters; ++i)
    get_directory_handle(i, &state.handles[i], &state.flags[i]);
  state.preferred = get_preferred_connection();
  return state;
}

// Tests first edit file_ through add_server and map, then call install, and then start_up. Edits
// made after install do not reach the shell until the next install.
class DriveResolutionTest : public testing::ProcessTest {
 protected:
  // dir_ belongs to the base class and is therefore ready when file_ is initialised from it.
  DriveResolutionTest() : file_(testing::standard_station(dir_.path())) {
    testing::make_dirs(dir_ / "fs1/sys/NOB/MAIL");
    testing::make_dirs(dir_ / "fs1/sys/PUBLIC/DATA");
    testing::make_dirs(dir_ / "fs1/sys/APPS");
    testing::make_dirs(dir_ / "fs1/sys/X");
    // This folder exists so that refusing C:\NOB shows that a local disk is no mail root, and not
    // that the directory is missing.
    testing::make_dirs(dir_ / "c/NOB");
  }

  // An empty connection describes a server that the station knows but is not attached to. The host
  // folders are made here because the volume SYS points at them.
  void add_server(const std::string& name, std::optional<int> connection,
                  const std::string& address) {
    testing::make_dirs(dir_ / (name + "/sys/APPS"));
    testing::make_dirs(dir_ / (name + "/sys/PUBLIC"));
    StationFile::Server server;
    server.name = name;
    server.volumes = {{"SYS", name + "/sys"}};
    server.connection = connection;
    server.address = address;
    file_.servers.push_back(server);
  }

  // current_dir is counted from the volume root without a leading backslash; an empty text is the
  // root itself. The volume is fixed, so the server needs one called SYS.
  void map(char letter, const std::string& server, const std::string& current_dir) {
    StationFile::Map entry;
    entry.letter = letter;
    entry.server = server;
    entry.volume = "SYS";
    entry.current_dir = current_dir;
    file_.maps.push_back(entry);
  }

  // ASSERT_TRUE returns from this helper alone: after a failed installation the shell is not
  // restarted, but the calling test goes on with its failure recorded.
  void install() {
    ASSERT_TRUE(testing::install_station(file_, dir_.path()));
    restart_shell();
  }

  // Start-up on `location`: the mail root text, or "absent".
  std::string start_up(const char* location) {
    // A null location stays null and stands for an unset one. The copy is released before the root
    // is read, so the root must not point into it.
    char* text = location != nullptr ? pool_copy_text(location) : nullptr;
    char* root = mail_root_volume(VolumeMode::kStartUp, text);
    if (text != nullptr) pool_release(text);
    std::string result = root != nullptr ? root : "absent";
    // Kept for release. A test that starts up twice has to release in between, or the first root
    // is lost.
    root_ = root;
    return result;
  }

  // Clearing root_ keeps TearDown from releasing the same mail root a second time.
  void release() {
    EXPECT_EQ(mail_root_volume(VolumeMode::kRelease, root_), nullptr);
    root_ = nullptr;
  }

  // Several tests end with a mail root still held. It is released while the station is still up,
  // before the base class tears down.
  void TearDown() override {
    if (root_ != nullptr) release();
    ProcessTest::TearDown();
  }

  StationFile file_;
  char* root_ = nullptr;
};

TEST_F(DriveResolutionTest, UnsetLocationIsTheSysVolumeOfTheDefaultServer) {
  install();
  // Taken after install, which restarts the shell; an earlier snapshot would not describe this
  // station.
  ShellState before = shell_state();
  EXPECT_EQ(mail_server_connection(), -1);
  EXPECT_EQ(start_up(nullptr), "I:\\");
  EXPECT_EQ(mail_drive_letter(), 'I');
  EXPECT_EQ(mail_server_connection(), 1);
  EXPECT_TRUE(dos::drive_valid('I'));
  release();
  EXPECT_EQ(shell_state(), before);
  EXPECT_FALSE(dos::drive_valid('I'));
  EXPECT_EQ(mail_server_connection(), -1);
}

TEST_F(DriveResolutionTest, ServerVolumeAndDirectory) {
  add_server("FS2", 2, "0000000200000000000B");
  testing::make_dirs(dir_ / "FS2/sys/NOB/MAIL");
  // With the mark taken from FS1 no connection is preferred at first, so start-up has to set 2 and
  // release has to bring back 0.
  file_.servers[0].preferred = false;
  install();
  ShellState before = shell_state();
  EXPECT_EQ(start_up("FS2/SYS:NOB"), "I:\\NOB\\");
  EXPECT_EQ(get_preferred_connection(), 2);
  EXPECT_EQ(mail_server_connection(), 2);
  uint8_t attributes = 0;
  // I: stands at the volume root and not at NOB, so the directory of the location remains part of
  // the path.
  EXPECT_EQ(dos::get_attributes("I:\\NOB\\MAIL", &attributes), dos::kOk);
  release();
  EXPECT_EQ(shell_state(), before);
  EXPECT_EQ(get_preferred_connection(), 0);

  EXPECT_EQ(start_up("fs2/sys:NOB/MAIL"), "I:\\NOB\\MAIL\\");
  release();
  EXPECT_EQ(start_up("SYS:\\NOB\\MAIL"), "I:\\NOB\\MAIL\\");  // default server
  EXPECT_EQ(mail_server_connection(), 1);
}

TEST_F(DriveResolutionTest, TheFirstFreeLetterIsTaken) {
  testing::make_dirs(dir_ / "i");
  StationFile::Drive drive;
  drive.letter = 'I';
  drive.path = "i";
  file_.drives.push_back(drive);
  // I: is a local drive and J: a network one. Both kinds count as taken, so the search ends at K:.
  map('J', "FS1", "");
  install();
  EXPECT_EQ(start_up("SYS:X"), "K:\\X\\");
}

TEST_F(DriveResolutionTest, NoFreeLetterFromIToZ) {
  for (char letter = 'I'; letter <= 'Z'; ++letter) {
    if (letter % 2 == 0) {
      map(letter, "FS1", "");
    } else {
      std::string folder(1, static_cast<char>(letter - 'A' + 'a'));
      testing::make_dirs(dir_ / folder);
      StationFile::Drive drive;
      drive.letter = letter;
      drive.path = folder;
      file_.drives.push_back(drive);
    }
  }
  install();
  ShellState before = shell_state();
  EXPECT_EQ(start_up(nullptr), "absent");
  EXPECT_EQ(shell_state(), before);
}

TEST_F(DriveResolutionTest, PathOnAMappedDriveResolvesThroughItsServer) {
  add_server("FS2", 2, "0000000200000000000B");
  map('F', "FS2", "PUBLIC");
  install();
  uint8_t f_handle = 0, f_flags = 0;
  get_directory_handle('F' - 'A', &f_handle, &f_flags);

  // The path starts at the root, so F:'s current directory PUBLIC plays no part, and the new
  // letter I: gets the same volume.
  EXPECT_EQ(start_up("F:\\APPS"), "I:\\APPS\\");
  EXPECT_EQ(mail_server_connection(), 2);  // F:'s server, not the default one
  uint8_t handle = 0, flags = 0;
  get_directory_handle('F' - 'A', &handle, &flags);
  EXPECT_EQ(handle, f_handle);  // F: itself is left alone
  EXPECT_EQ(flags, f_flags);
  release();
  EXPECT_EQ(start_up("f:\\apps"), "I:\\APPS\\");
}

TEST_F(DriveResolutionTest, SplitAndNetworkPathOfAMappedDrive) {
  map('F', "FS1", "PUBLIC");
  install();
  char server[kServerBuffer], volume[kVolumeBuffer], directory[kDirectoryBuffer];
  ASSERT_EQ(split_drive_path("F:\\APPS", server, volume, directory), 0);
  EXPECT_STREQ(server, "FS1");
  EXPECT_STREQ(volume, "SYS");
  EXPECT_STREQ(directory, "APPS");

  struct Case {
    const char* text;
    const char* network_path;
  };
  // Without a leading slash the path continues from PUBLIC, so F:DATA gives PUBLIC\DATA. In the
  // fourth case DATA is entered, the three steps up lead to PUBLIC, to the root and no further,
  // and X follows. Slashes become backslashes and letters upper case. A\B is not created, so
  // translation does not require the directory to exist.
  const Case cases[] = {
      {"F:\\APPS", "FS1/SYS:APPS"}, {"F:DATA", "FS1/SYS:PUBLIC\\DATA"},
      {"F:..\\X", "FS1/SYS:X"},     {"F:.\\DATA\\..\\..\\..\\X", "FS1/SYS:X"},
      {"F:/a/b", "FS1/SYS:A\\B"},   {"C:\\NOB", "C:\\NOB"},  // no server: unchanged
  };
  for (const Case& c : cases) {
    char output[kNetworkPathBuffer];
    ASSERT_EQ(to_network_path(output, c.text), 0) << c.text;
    EXPECT_STREQ(output, c.network_path) << c.text;
  }
  // Asking about F: must not leave another connection preferred.
  EXPECT_EQ(get_preferred_connection(), 1);
}

TEST_F(DriveResolutionTest, RefusedLocations) {
  add_server("FS2", std::nullopt, "0000000200000000000B");  // described, not attached
  install();
  ShellState before = shell_state();
  const char* refused[] = {
      "C:\\NOB",         // a local disk
      "FS2/SYS:",        // a server the station is not attached to
      "NOSUCH/SYS:NOB",  // a server nobody knows
      "SYS:NO\\SUCH",    // a directory that does not exist
      "DATA:",           // a volume that does not exist
      "NOB",             // no volume
  };
  for (const char* location : refused) {
    EXPECT_EQ(start_up(location), "absent") << location;
    // Compared after each refusal, so a letter or preference left behind is reported with the
    // location that caused it.
    EXPECT_EQ(shell_state(), before) << location;
  }
  // The two failures differ: FS2 has an address in the station but no connection, while NOSUCH has
  // no address at all. Names match in either case.
  int connection = 0;
  EXPECT_EQ(find_server_connection("FS2", &connection), kNotAttached);
  EXPECT_EQ(find_server_connection("NOSUCH", &connection), kNoServerAddress);
  EXPECT_EQ(find_server_connection("fs1", &connection), 0);
  EXPECT_EQ(connection, 1);
}

TEST_F(DriveResolutionTest, NoShellNoMailRoot) {
  file_.shell = false;
  install();
  EXPECT_EQ(start_up(nullptr), "absent");
}

TEST_F(DriveResolutionTest, ReleaseWithoutMailRootTouchesNothing) {
  install();
  ShellState before = shell_state();
  EXPECT_EQ(mail_root_volume(VolumeMode::kRelease, nullptr), nullptr);
  EXPECT_EQ(shell_state(), before);
}

TEST_F(DriveResolutionTest, MailRootOverItsLengthIsRefused) {
  // Eight characters. F:'s current directory is five such names joined by four backslashes, 5 * 8
  // + 4 = 44, and the host path goes nine names deep.
  const std::string name = "D1234567";
  std::string current = name;
  std::string host = dir_ / ("fs1/sys/" + name);
  for (int i = 0; i < 8; ++i) {
    if (i < 4) current += "\\" + name;
    host += "/" + name;
  }
  // The whole depth exists, so the long location below is refused for its length and not for a
  // missing directory.
  testing::make_dirs(host);
  map('F', "FS1", current);  // 44 characters
  install();
  ShellState before = shell_state();
  // 44 + 1 + 35 characters of directory: a mail root of 84.
  EXPECT_EQ(start_up(("F:" + name + "\\" + name + "\\" + name + "\\" + name).c_str()), "absent");
  EXPECT_EQ(shell_state(), before);
  // One more name gives 44 + 1 + 8 = 53 characters of directory, and 57 with the drive, its root
  // backslash and the closing one, which is accepted.
  EXPECT_EQ(start_up(("F:" + name).c_str()), "I:\\" + current + "\\" + name + "\\");
}

}  // namespace
}  // namespace vorlick
