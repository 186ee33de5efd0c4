// recipient_fixture.h: a real mail tree for the tests of recipient
// expansion and delivery.
//
// A station with the simulated clock over a temporary folder, drive C: with
// a set free space, the mail directory C:\NOB\MAIL ("MAIL") and the mailbox
// directory C:\BOX ("MAILBOX"), the host values of host NOBHOST (alias NOB,
// no workgroup), and a routing directory built from a text description with
// the real vorlick-netdir. Helpers write list files and read back what was
// left in the tree.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "address/address_format.h"
#include "address/address_record.h"
#include "address/host_values.h"
#include "recipients/recipient_expansion.h"

#include "toolkit/process_state.h"
#include "toolkit/toolkit.h"

namespace vorlick::testing {

// The routing directory of most tests.
inline constexpr char kStandardDirectory[] =
    "host NOBHOST NOB - NOBNAAAABC\n"
    "user ADMIN\n"
    "user SMITH\n"
    "user JONES\n"
    "user CLARK INBOX\n"
    "user BAKER NOTEAPP\n"
    "user DAVIS\n"
    "name STAFF +C:\\NOB\\MAIL\\PUBLIC\\STAFF.LST\n"
    "name TEAM &TEAM.LST\n"
    "name CREW &CREW.LST\n"
    "name LOST &NOFILE.LST\n"
    "name BOSS JONES @ NOBHOST\n"
    "description The boss\n"
    "name BROKEN @@\n"
    "name GHOST +C:\\NOPE.LST\n";

class MailTreeTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    start();
  }

  // Installs the station and builds the tree; tests that need another
  // clock, free space or directory call it again.
  void start(const std::string& clock = "1986-12-27 21:27:05", int64_t free_bytes = 1000000,
             const std::string& directory = kStandardDirectory) {
    release_files();
    StationFile station = standard_station(dir_.path(), clock);
    for (auto& drive : station.drives) {
      if (drive.letter == 'C') drive.free_bytes = free_bytes;
    }
    customise(station);
    ASSERT_TRUE(install_station(station, dir_.path()));
    mail_ = make_mail_tree(dir_ / "c", {"ADMIN", "SMITH", "JONES", "CLARK", "BAKER"});
    make_dirs(dir_ / "c/BOX");
    setenv("MAIL", "C:\\NOB\\MAIL", 1);
    setenv("MAILBOX", "C:\\BOX", 1);
    HostValues values;
    strcpy(values.local_host_name, "NOBHOST");
    strcpy(values.local_host_alias, "NOB");
    strcpy(values.installation_code, "NOBNAAAABC");
    set_host_values(values);
    write_directory(directory);
  }

  // Lets a test give back what it holds open before the station (and with
  // it every open file) starts afresh.
  virtual void release_files() {}

  // Lets a test change the station before it is installed.
  virtual void customise(StationFile& /*station*/) {}

  void write_directory(const std::string& description) {
    write_file(dir_ / "netdir.txt", description);
    RunResult built = run_program(program_path("vorlick-netdir"),
                                  {"build", dir_ / "netdir.txt", mail_ + "/PUBLIC/NETDIR.TAB"});
    ASSERT_EQ(0, built.exit_code) << built.err;
  }

  // A file under the mail directory (host path below NOB/MAIL).
  std::string mail(const std::string& relative) const { return mail_ + "/" + relative; }

  // The names of the files in a folder (pending files included, as
  // '.NAME'; folders left out), sorted; empty when the folder is missing.
  static std::vector<std::string> files_in(const std::string& host_dir) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(host_dir, error)) {
      if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  std::string mail_;
};

// The text forms of a list, in order.
inline std::vector<std::string> texts_of(const AddressRecord* list) {
  std::vector<std::string> texts;
  char buffer[kAddressTextSize];
  for (; list != nullptr; list = list->next) texts.push_back(format_address(buffer, list));
  return texts;
}

}  // namespace vorlick::testing
