// paths.cc: the DOS layer's state and the resolution of DOS paths on the host.
//
// A DOS path is taken apart into its drive and components; "." and ".." are
// applied on the DOS side, so ".." stops at the drive's root. The components
// are then looked up one by one in the drive's host folder, an exact match
// first and else case-blind. A host symbolic link is followed only when its
// target lies inside the drive's folder. Faults come back as DOS error codes.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dos/internal.h"

namespace dos::internal {
namespace {

// Characters DOS refuses in a file name, beside controls and the space.
constexpr const char* kRefused = "\"*+,./:;<=>?[\\]|";

bool valid_field(const std::string& field, size_t most) {
  if (field.empty() || field.size() > most) return false;
  for (char c : field) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7F || std::strchr(kRefused, c) != nullptr) return false;
  }
  return true;
}

// Cuts a component to DOS's 8.3 as DOS does ("LONGNAME12.TEXT" is
// "LONGNAME.TEX"); empty when it cannot be a name at all.
std::string cut_to_8_3(const std::string& part) {
  size_t dot = part.find('.');
  if (dot == std::string::npos) return part.substr(0, 8);
  if (part.find('.', dot + 1) != std::string::npos) return part;  // left invalid
  std::string base = part.substr(0, dot).substr(0, 8);
  std::string extension = part.substr(dot + 1).substr(0, 3);
  return extension.empty() ? base : base + "." + extension;
}

std::string real_path(const std::string& host) {
  char buffer[PATH_MAX];
  if (realpath(host.c_str(), buffer) == nullptr) return std::string();
  return buffer;
}

bool inside(const std::string& real, const std::string& fence) {
  if (real.empty()) return false;
  if (fence == "/") return true;
  return real == fence || (real.size() > fence.size() &&
                           real.compare(0, fence.size(), fence) == 0 && real[fence.size()] == '/');
}

// True when the host entry may be used: not a link, or a link whose target
// lies inside the drive's folder.
bool may_follow(const std::string& candidate, const DriveState& drive, bool* is_link) {
  struct stat st {};
  *is_link = false;
  if (lstat(candidate.c_str(), &st) != 0) return false;
  if (!S_ISLNK(st.st_mode)) return true;
  *is_link = true;
  return inside(real_path(candidate), drive.root_real);
}

}  // namespace

State& raw_state() {
  static State instance;
  return instance;
}

State& state() {
  State& s = raw_state();
  if (!s.installed) {
    char buffer[PATH_MAX];
    const char* cwd = getcwd(buffer, sizeof buffer) != nullptr ? buffer : "/";
    install_station(builtin_station(cwd));
  }
  return s;
}

DriveState* drive_state(char letter) {
  int upper_letter = std::toupper(static_cast<unsigned char>(letter));
  if (upper_letter < 'A' || upper_letter > 'Z') return nullptr;
  return &state().drives[static_cast<size_t>(upper_letter - 'A')];
}

std::string upper(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

bool same_name_blind(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool valid_8_3(const std::string& name) {
  size_t dot = name.find('.');
  if (dot == std::string::npos) return valid_field(name, 8);
  return valid_field(name.substr(0, dot), 8) && valid_field(name.substr(dot + 1), 3);
}

bool find_entry_blind(const std::string& folder, const std::string& name, std::string* found,
                      int* error) {
  if (error != nullptr) *error = kOk;
  struct stat st {};
  std::string exact = folder + "/" + name;
  if (lstat(exact.c_str(), &st) == 0) {
    *found = name;
    return true;
  }
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    if (error != nullptr) *error = error_from_errno(errno, kPathNotFound);
    return false;
  }
  bool matched = false;
  while (dirent* entry = readdir(dir)) {
    if (same_name_blind(entry->d_name, name)) {
      *found = entry->d_name;
      matched = true;
      break;
    }
  }
  closedir(dir);
  return matched;
}

int error_from_errno(int error, int missing) {
  switch (error) {
    case 0:
      return kOk;
    case ENOENT:
      return missing;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY:
      return kAccessDenied;
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
      return kInsufficientMemory;
    case EXDEV:
      return kNotSameDevice;
    case EEXIST:
      return kFileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EAGAIN:
    case EDEADLK:
      return kLockViolation;
    case EINVAL:
      return kInvalidParameter;
    default:
      return kGeneralFailure;
  }
}

void set_up_drives(State& s) {
  for (DriveState& drive : s.drives) drive = DriveState{};
  auto fence = [](DriveState& drive) {
    drive.root_real = real_path(drive.root);
    if (drive.root_real.empty()) drive.root_real = drive.root;
  };
  for (const DriveSpec& described : s.station.drives) {
    DriveState& drive = s.drives[static_cast<size_t>(described.letter - 'A')];
    drive.in_use = true;
    drive.root = described.host_path;
    drive.current_dir = described.current_dir;
    drive.free_bytes = described.free_bytes;
    fence(drive);
  }
  for (const MapSpec& map : s.station.maps) {
    for (const ServerSpec& server : s.station.servers) {
      if (!same_name_blind(server.name, map.server)) continue;
      for (const VolumeSpec& volume : server.volumes) {
        if (!same_name_blind(volume.name, map.volume)) continue;
        DriveState& drive = s.drives[static_cast<size_t>(map.letter - 'A')];
        drive.in_use = true;
        drive.network = true;
        drive.root = volume.host_path;
        drive.current_dir = map.current_dir;
        drive.free_bytes = server.free_bytes;
        drive.server = server.name;
        drive.volume = volume.name;
        fence(drive);
      }
    }
  }
  s.current_drive = s.station.current_drive;
}

int resolve(const char* path, Resolved* out) {
  *out = Resolved{};
  if (path == nullptr) return kPathNotFound;
  State& s = state();
  const char* rest = path;
  char letter = s.current_drive;
  if (path[0] != 0 && path[1] == ':') {
    if (!std::isalpha(static_cast<unsigned char>(path[0]))) return kInvalidDrive;
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    rest = path + 2;
  }
  DriveState* drive = drive_state(letter);
  if (drive == nullptr || !drive->in_use) return kInvalidDrive;
  out->drive = letter;

  // The DOS side: components of the current directory, then of the path.
  std::vector<std::string> parts;
  auto split = [&parts](const std::string& text, bool* bad, bool* last_valid) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find_first_of("\\/", start);
      if (end == std::string::npos) end = text.size();
      std::string part = text.substr(start, end - start);
      bool is_last = text.find_first_not_of("\\/", end) == std::string::npos;
      start = end + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      std::string name = cut_to_8_3(part);
      bool valid = valid_8_3(name);
      if (!valid && !is_last) {
        *bad = true;
        return;
      }
      if (is_last) *last_valid = valid;
      parts.push_back(name);
    }
  };
  bool bad = false;
  bool last_valid = true;
  if (rest[0] != '\\' && rest[0] != '/') split(drive->current_dir, &bad, &last_valid);
  last_valid = true;
  split(rest, &bad, &last_valid);
  if (bad) return kPathNotFound;
  out->valid_name = last_valid;

  // The host side, component by component.
  struct stat st {};
  if (stat(drive->root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
  std::string host = drive->root;
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    if (last) out->spelled = parts[i];
    out->dos_components.push_back(upper(parts[i]));
    std::string found;
    // A name DOS cannot spell (wildcards) is never looked up on the host.
    bool may_look = !last || out->valid_name;
    int fault = kOk;
    if (!may_look || !find_entry_blind(host, parts[i], &found, &fault)) {
      // A folder that cannot be read (too many open files) is not an absence.
      if (fault == kTooManyOpenFiles || fault == kInsufficientMemory) return fault;
      if (!last) return kPathNotFound;
      out->parent = host;
      out->name = parts[i];
      out->host = host + "/" + parts[i];
      return kOk;
    }
    std::string candidate = host + "/" + found;
    bool is_link = false;
    bool usable = may_follow(candidate, *drive, &is_link);
    if (!last) {
      if (!usable || stat(candidate.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return kPathNotFound;
      }
      host = candidate;
      continue;
    }
    out->parent = host;
    out->name = found;
    out->host = candidate;
    out->exists = usable;
    out->outside = !usable && is_link;
    return kOk;
  }
  out->is_root = true;
  out->exists = true;
  out->parent = drive->root;
  out->host = drive->root;
  return kOk;
}

}  // namespace dos::internal
