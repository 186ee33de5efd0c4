// drives.cc: drives, current directories, free space and network mappings.
//
// The drive table holds, per letter, the host folder of its root and its
// current directory; local drives come from the station, network drives from
// its maps or from the NetWare shell's mappings at run time. Free space is
// the station's figure or the host's, in the form a DOS query answers it.
// Faults are DOS error codes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dos/faults.h"
#include "dos/internal.h"

namespace dos {
namespace {

using internal::DriveState;
using internal::Resolved;

constexpr int64_t kMostFreeBytes = 2147483647;
// A drive with this much more free than a DOS answer can tell answers the
// same for a moment without being asked again: each copy's free-space check
// is a round trip to every server of a network file system, and no moment's
// writing fills a gigabyte.
constexpr __int128 kRoomBeyondAnswer = __int128{1} << 30;
constexpr uint64_t kRoomyFor = 1000000000;  // nanoseconds
constexpr size_t kCurrentDirectoryBuffer = 64;

DriveState* drive_or_current(char letter) {
  if (letter == 0) letter = internal::state().current_drive;
  DriveState* drive = internal::drive_state(letter);
  return drive != nullptr && drive->in_use ? drive : nullptr;
}

uint32_t saturate(int64_t bytes) {
  if (bytes < 0) return 0;
  return static_cast<uint32_t>(bytes > kMostFreeBytes ? kMostFreeBytes : bytes);
}

std::string join(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += '\\';
    text += part;
  }
  return text;
}

}  // namespace

char current_drive() { return internal::state().current_drive; }

int set_current_drive(char letter) {
  DriveState* drive = internal::drive_state(letter);
  if (drive == nullptr || !drive->in_use) return kInvalidDrive;
  internal::state().current_drive =
      static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  return kOk;
}

bool drive_valid(char letter) {
  DriveState* drive = internal::drive_state(letter);
  return drive != nullptr && drive->in_use;
}

int get_current_directory(char letter, char* buffer) {
  DriveState* drive = drive_or_current(letter);
  if (drive == nullptr) return kInvalidDrive;
  if (buffer == nullptr) return kInvalidParameter;
  size_t length = drive->current_dir.size();
  if (length >= kCurrentDirectoryBuffer) length = kCurrentDirectoryBuffer - 1;
  std::memcpy(buffer, drive->current_dir.data(), length);
  buffer[length] = 0;
  return kOk;
}

int change_directory(const char* path) {
  Resolved r;
  int result = internal::resolve(path, &r);
  if (result != kOk) return result;
  if (!r.exists || !r.valid_name || !S_ISDIR(r.st.st_mode)) return kPathNotFound;
  std::string directory = join(r.dos_components);
  if (directory.size() >= kCurrentDirectoryBuffer) return kPathNotFound;
  internal::drive_state(r.drive)->current_dir = directory;
  return kOk;
}

int get_free_space(char letter, DiskFree* result) {
  DriveState* drive = drive_or_current(letter);
  if (drive == nullptr) return kInvalidDrive;
  if (result == nullptr) return kInvalidParameter;
  if (int fault = internal::consult_fault(FaultKind::kFreeSpace)) return fault;
  uint32_t available = 0;
  uint32_t total = 0;
  if (drive->free_bytes.has_value()) {
    available = saturate(*drive->free_bytes);
    total = available;
  } else if (drive->roomy_until_ns > host_monotonic_ns()) {
    available = static_cast<uint32_t>(kMostFreeBytes);
    total = drive->roomy_total;
  } else {
    struct statvfs vfs {};
    // The root is measured by its name (one call), as a walk would reach it,
    // or by the descriptor the hold of folders keeps of it.
    int held = internal::held_drive_root(*drive);
    if ((held >= 0 ? fstatvfs(held, &vfs) : statvfs(drive->root.c_str(), &vfs)) != 0) {
      internal::note_host_fault("statvfs", errno, drive->root);
      return kInvalidDrive;
    }
    // Measured in whole bytes; a large host disk saturates rather than wrap.
    __int128 free_bytes = static_cast<__int128>(vfs.f_bavail) * vfs.f_frsize;
    __int128 all_bytes = static_cast<__int128>(vfs.f_blocks) * vfs.f_frsize;
    available = free_bytes > kMostFreeBytes ? kMostFreeBytes : static_cast<uint32_t>(free_bytes);
    total = all_bytes > kMostFreeBytes ? kMostFreeBytes : static_cast<uint32_t>(all_bytes);
    const bool roomy = free_bytes >= kMostFreeBytes + kRoomBeyondAnswer;
    drive->roomy_until_ns = roomy ? host_monotonic_ns() + kRoomyFor : 0;
    drive->roomy_total = total;
  }
  result->bytes_per_sector = 1;
  result->sectors_per_cluster = 1;
  result->available_clusters = available;
  result->total_clusters = total < available ? available : total;
  return kOk;
}

int map_network_drive(char letter, const char* server, const char* volume, const char* directory) {
  internal::forget_held_folders();
  DriveState* drive = internal::drive_state(letter);
  if (drive == nullptr || server == nullptr || volume == nullptr) return kInvalidDrive;
  if (drive->in_use && !drive->network) return kInvalidDrive;  // a local drive stays local
  const ServerSpec* found_server = nullptr;
  for (const ServerSpec& candidate : internal::state().station.servers) {
    if (internal::same_name_blind(candidate.name, server)) found_server = &candidate;
  }
  if (found_server == nullptr) return kPathNotFound;
  const VolumeSpec* found_volume = nullptr;
  for (const VolumeSpec& candidate : found_server->volumes) {
    if (internal::same_name_blind(candidate.name, volume)) found_volume = &candidate;
  }
  if (found_volume == nullptr) return kPathNotFound;

  // Try the mapping, and keep the old one if the directory is not there.
  DriveState saved = *drive;
  DriveState mapped;
  mapped.in_use = true;
  mapped.network = true;
  mapped.root = found_volume->host_path;
  mapped.free_bytes = found_server->free_bytes;
  mapped.server = found_server->name;
  mapped.volume = found_volume->name;
  *drive = mapped;
  std::string dos_path =
      std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))) + ":\\" +
      (directory != nullptr ? directory : "");
  Resolved r;
  int result = internal::resolve(dos_path.c_str(), &r);
  if (result == kOk && (!r.exists || !r.valid_name || !S_ISDIR(r.st.st_mode))) {
    result = kPathNotFound;
  }
  std::string current = result == kOk ? join(r.dos_components) : std::string();
  if (result == kOk && current.size() >= kCurrentDirectoryBuffer) result = kPathNotFound;
  if (result != kOk) {
    *drive = saved;
    return result == kInvalidDrive ? kPathNotFound : result;
  }
  drive->current_dir = current;
  return kOk;
}

int unmap_drive(char letter) {
  internal::forget_held_folders();
  DriveState* drive = internal::drive_state(letter);
  if (drive == nullptr || !drive->in_use || !drive->network) return kInvalidDrive;
  *drive = DriveState{};
  return kOk;
}

bool host_path_of(const char* dos_path, std::string* host_path) {
  Resolved r;
  if (internal::resolve(dos_path, &r) != kOk) return false;
  if (r.outside) return false;
  if (host_path != nullptr) *host_path = r.host;
  return true;
}

}  // namespace dos
