// station.h: the workstation that the DOS layer and the NetWare shell stand
// for.
//
// A station is read from the TOML file that VORLICK_STATION names, or is the
// built-in one (drive C: and volume FS1/SYS both on the current working
// directory). Relative host paths in a station file are taken from the
// file's own folder. A file that cannot be read or breaks a rule is refused
// with a message that names the file and the fault; nothing is guessed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos.h"

namespace dos {

struct DriveSpec {
  char letter = 'C';
  std::string host_path;    // absolute host folder, the root of the drive
  std::string current_dir;  // DOS directory without drive or leading '\'
  std::optional<int64_t> free_bytes;
};

struct VolumeSpec {
  std::string name;       // upper case, e.g. "SYS"
  std::string host_path;  // absolute host folder
};

struct ServerSpec {
  std::string name;  // upper case, e.g. "FS1"
  std::vector<VolumeSpec> volumes;
  int connection = 0;  // 1-8; 0 = not attached
  bool is_default = false;
  bool preferred = false;
  std::array<uint8_t, 10> address{};  // network number (4) and node (6)
  std::optional<int64_t> free_bytes;
};

struct MapSpec {
  char letter = 'F';
  std::string server;
  std::string volume;
  std::string current_dir;
};

struct Station {
  std::string source = "built-in station";  // the file it came from
  char current_drive = 'C';
  uint8_t dos_major = 6;
  uint8_t dos_minor = 22;
  bool shell = true;
  // How long a message that keeps waiting for a cause that may pass is
  // tried before it is failed for good (file server seconds).
  int64_t queue_lifetime_seconds = int64_t{5} * 86400;
  std::optional<CountryInfo> country;
  std::optional<DateTime> clock_start;  // present = simulated clock
  int64_t server_offset = 0;
  std::vector<DriveSpec> drives;
  std::vector<ServerSpec> servers;
  std::vector<MapSpec> maps;
  // The DOS environment ("RZ", "MAIL", "MAILBOX") of an [environment]
  // table; absent: the host's variables of those names are read instead.
  std::optional<std::map<std::string, std::string>> environment;
};

// The built-in station over the host folder `cwd`.
[[nodiscard]] Station builtin_station(const std::string& cwd);

// Reads and checks a station file. On a fault returns false and sets `error`
// to a message naming the file and the fault.
[[nodiscard]] bool read_station_file(const std::string& host_path, Station* station,
                                     std::string* error);

// Makes `station` the station of this process: drives, current directories,
// clock and open files start afresh.
void install_station(const Station& station);

// Installs the station that VORLICK_STATION names, or the built-in one. False
// with `error` set when the file is refused.
[[nodiscard]] bool start_station(std::string* error);

// The installed station (the built-in one if none was installed yet).
[[nodiscard]] const Station& station();

// The host folder that a DOS path stands for, resolved as every service
// resolves it; false when the path cannot be resolved (bad drive, outside
// its folder). Components that do not exist are kept as spelled. For the
// companion commands and tests.
[[nodiscard]] bool host_path_of(const char* dos_path, std::string* host_path);

}  // namespace dos
