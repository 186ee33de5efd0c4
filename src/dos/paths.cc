// paths.cc: the DOS layer's state and the resolution of DOS paths on the host.
//
// A DOS path is taken apart into its drive and components; "." and ".." are
// applied on the DOS side, so ".." stops at the drive's root. Where every
// component is spelled as the host spells it, the kernel walks the root's
// host name and the components in one call that may meet no link at all;
// the components can never be "..", so that walk ends inside the drive as
// its name leads to it now. Otherwise the components are walked once, by
// descriptor, from a held descriptor of the drive's root: each is opened
// relative to the folder before it, never following a link, an exact match
// first and else case-blind. A host symbolic link is followed only by the
// kernel's own walk beneath the root (openat2 with RESOLVE_BENEATH), so that
// a link cannot lead out of the drive even while another process swaps it.
// The held roots and folders a walk starts from are held_folders.cc's.
// Faults come back as DOS error codes.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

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

bool inside(const std::string& real, const std::string& fence) {
  if (real.empty() || fence.empty()) return false;
  if (fence == "/") return real[0] == '/';
  return real == fence || (real.size() > fence.size() &&
                           real.compare(0, fence.size(), fence) == 0 && real[fence.size()] == '/');
}

// Where the open folder `fd` is now, as the kernel names it; empty when it
// cannot tell (the folder was removed).
std::string where_is(int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buffer[PATH_MAX];
  ssize_t length = readlink(link, buffer, sizeof buffer - 1);
  if (length <= 0 || buffer[0] != '/') return std::string();
  std::string path(buffer, static_cast<size_t>(length));
  if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0) return {};
  return path;
}

// `path` (absolute) with ".", ".." and repeated slashes taken out by text.
std::string lexical(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  return result.empty() ? "/" : result;
}

// openat2 of `path` relative to `at` with the `resolve` flags; -1 with errno.
int open_resolved(int at, const std::string& path, int flags, mode_t mode, uint64_t resolve) {
  struct open_how how {};
  // openat2 refuses flags that mean nothing for a path-only descriptor.
  int extra = (flags & O_PATH) != 0 ? O_CLOEXEC : O_CLOEXEC | O_NOCTTY;
  how.flags = static_cast<uint64_t>(flags | extra);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_NO_MAGICLINKS | resolve;
  // EAGAIN: the kernel saw a rename race on the way and asks for another try;
  // a tree renamed without end gets a bounded number of them.
  long fd;
  int tries = 0;
  do {
    fd = syscall(SYS_openat2, at, path.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN) && ++tries < 1000);
  return static_cast<int>(fd);
}

}  // namespace

// Opens `path` by the kernel's walk beneath the folder `root` (openat2 with
// RESOLVE_BENEATH and the extra `resolve` flags); -1 with errno.
int open_beneath(int root, const std::string& path, int flags, mode_t mode, uint64_t resolve) {
  return open_resolved(root, path, flags, mode, RESOLVE_BENEATH | resolve);
}

// The first `count` components below the drive's root, joined by '/'.
std::string joined(const std::vector<std::string>& parts, size_t count) {
  std::string relative;
  for (size_t i = 0; i < count; ++i) relative += (i > 0 ? "/" : "") + parts[i];
  return relative;
}

// The exact walk (open_exact): the drive's root by its host name and then
// `count` components, and `host_name` after them when it is given, in one
// kernel walk that may meet no link at all, the root's own path included.
// The components are DOS names, never "." or "..", so the walk cannot climb:
// it can only end inside the tree that the root's name leads to now, which is
// also why it needs no check of the held root.
int open_exact_parts(const DriveState& drive, const std::vector<std::string>& parts, size_t count,
                     const char* host_name, int flags, mode_t mode) {
  if (drive.root.empty() || drive.root[0] != '/') {
    errno = EXDEV;
    return -1;
  }
  std::string path = drive.root;
  auto add = [&path](const std::string& part) {
    if (path.back() != '/') path += '/';
    path += part;
  };
  for (size_t i = 0; i < count; ++i) add(parts[i]);
  if (host_name != nullptr) add(host_name);
  return open_resolved(AT_FDCWD, path, flags | O_NOFOLLOW, mode, RESOLVE_NO_SYMLINKS);
}

namespace {

// Looks `name` up case-blind in the open folder by reading it.
bool scan_blind(int folder, const std::string& name, std::string* found, int* error) {
  Fd fd(open_at(folder, ".", O_RDONLY | O_DIRECTORY, 0));
  if (!fd.valid()) {
    *error = error_from_errno(errno, kPathNotFound);
    return false;
  }
  Listing listing(fd.get());
  while (const char* entry = listing.next()) {
    if (same_name_blind(entry, name)) {
      *found = entry;
      return true;
    }
  }
  return false;
}

// Opens the folder `name` of the open folder `folder` (O_PATH, or readable
// when `readable` and the user may read it); -1 with errno when it is no
// folder, or a link that leads out of the drive.
int open_folder(int root, int folder, const std::string& name, bool readable) {
  int flags = (readable ? O_RDONLY : O_PATH) | O_DIRECTORY;
  int fd = open_at(folder, name, flags | O_NOFOLLOW, 0);
  if (fd < 0 && readable && errno == EACCES) {
    flags = O_PATH | O_DIRECTORY;
    fd = open_at(folder, name, flags | O_NOFOLLOW, 0);
  }
  if (fd >= 0 || (errno != ENOTDIR && errno != ELOOP)) return fd;
  struct stat st {};
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  fd = follow_link(root, folder, name, flags);
  if (fd < 0 && readable && errno == EACCES) {
    fd = follow_link(root, folder, name, O_PATH | O_DIRECTORY);
  }
  return fd;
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

int open_at(int folder, const std::string& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

const char* Listing::next() {
  for (;;) {
    if (at_ >= size_) {
      if (done_) return nullptr;
      ssize_t got;
      do {
        got = getdents64(folder_, buffer_, sizeof buffer_);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) {
        done_ = true;
        return nullptr;
      }
      size_ = static_cast<size_t>(got);
      at_ = 0;
    }
    // The record's fields are copied out rather than the buffer read as a
    // record: it is bytes to the language.
    const char* record = buffer_ + at_;
    unsigned short length = 0;
    ino64_t inode = 0;
    std::memcpy(&length, record + offsetof(struct dirent64, d_reclen), sizeof length);
    std::memcpy(&inode, record + offsetof(struct dirent64, d_ino), sizeof inode);
    if (length == 0) {
      done_ = true;
      return nullptr;
    }
    at_ += length;
    // An entry without an inode is one deleted meanwhile, as readdir has it.
    if (inode == 0) continue;
    std::memcpy(&type_, record + offsetof(struct dirent64, d_type), sizeof type_);
    return record + offsetof(struct dirent64, d_name);
  }
}

void Fd::reset(int fd) {
  // A walk's folders and the names it looked at hold no locks and no data
  // to write: their closes go with the next batch of host calls.
  if (fd_ >= 0 && owned_) close_later(fd_);
  fd_ = fd;
  owned_ = true;
}

bool find_entry_blind_at(int folder_fd, const std::string& name, std::string* found, int* error) {
  int ignored = kOk;
  if (error == nullptr) error = &ignored;
  *error = kOk;
  struct stat st {};
  if (fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    *found = name;
    return true;
  }
  return scan_blind(folder_fd, name, found, error);
}

bool find_entry_blind(const std::string& folder, const std::string& name, std::string* found,
                      int* error) {
  Fd fd(open_at(AT_FDCWD, folder, O_PATH | O_DIRECTORY, 0));
  if (!fd.valid()) {
    if (error != nullptr) *error = error_from_errno(errno, kPathNotFound);
    return false;
  }
  return find_entry_blind_at(fd.get(), name, found, error);
}

int follow_link(int root_fd, int folder_fd, const std::string& name, int flags, mode_t mode) {
  char buffer[PATH_MAX];
  ssize_t length = readlinkat(folder_fd, name.c_str(), buffer, sizeof buffer - 1);
  if (length <= 0) {
    if (length == 0 || errno == EINVAL)
      errno = EXDEV;  // no longer a link: let the caller look again
    return -1;
  }
  std::string target(buffer, static_cast<size_t>(length));
  // The target is read as text against where the link and the root are now;
  // the kernel then walks it beneath the root, which no swap can get round.
  std::string fence = where_is(root_fd);
  std::string base = target[0] == '/' ? std::string() : where_is(folder_fd);
  if (fence.empty() || (target[0] != '/' && base.empty())) {
    errno = EXDEV;
    return -1;
  }
  std::string real = lexical(target[0] == '/' ? target : base + "/" + target);
  if (!inside(real, fence)) {
    errno = EXDEV;
    return -1;
  }
  std::string rest = real.size() == fence.size() ? std::string(".")
                     : fence == "/"              ? real.substr(1)
                                                 : real.substr(fence.size() + 1);
  int fd = open_beneath(root_fd, rest, flags, mode, 0);
  if (fd < 0 && (errno == EXDEV || errno == ELOOP)) errno = EXDEV;
  return fd;
}

int open_entry(const Resolved& r, int flags, mode_t mode) {
  if (r.is_root) return open_at(r.root_fd(), ".", flags, mode);
  if (!r.is_link) {
    int fd = open_at(r.dir(), r.name, flags | O_NOFOLLOW, mode);
    // A link put in its place since the walk is followed as any link is.
    if (fd >= 0 || errno != ELOOP) return fd;
  }
  int fd = follow_link(r.root_fd(), r.dir(), r.name, flags, mode);
  if (fd < 0 && errno == EXDEV && r.is_link) {
    // A link swapped back for a plain entry since the walk.
    struct stat st {};
    if (fstatat(r.dir(), r.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) {
      return open_at(r.dir(), r.name, flags | O_NOFOLLOW, mode);
    }
    errno = EXDEV;
  }
  return fd;
}

bool writable(const Resolved& r) {
  if (!r.is_link && !r.is_root) {
    return faccessat(r.dir(), r.name.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) == 0;
  }
  Fd fd(open_entry(r, O_PATH));
  return fd.valid() && faccessat(fd.get(), "", W_OK, AT_EMPTY_PATH) == 0;
}

bool& file_size_refused() {
  static bool refused = false;
  return refused;
}

int error_from_errno(int error, int missing) {
  switch (error) {
    case 0:
      return kOk;
    case ENOENT:
    // A network file system's client met a file its server no longer has:
    // another host removed it meanwhile.
    case ESTALE:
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
      return kDiskFull;
    case EFBIG:
      // The process's file-size limit (SIGXFSZ is ignored): no room for
      // this file as for a full disk, and the run says which limit it was.
      file_size_refused() = true;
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
  forget_held_folders();
  forget_no_replace_refusals();
  for (DriveState& drive : s.drives) drive = DriveState{};
  for (const DriveSpec& described : s.station.drives) {
    DriveState& drive = s.drives[static_cast<size_t>(described.letter - 'A')];
    drive.in_use = true;
    drive.root = described.host_path;
    drive.current_dir = described.current_dir;
    drive.free_bytes = described.free_bytes;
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
      }
    }
  }
  s.current_drive = s.station.current_drive;
}

namespace {
// kInvalidDrive, kPathNotFound (an invalid folder name on the way) or kOk.
int parse(const char* path, Parsed* out) {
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
  out->letter = letter;
  out->drive = drive;

  std::vector<std::string>& parts = out->parts;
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
  return kOk;
}

// The DOS code of a walk that could not go on: a folder that cannot be
// read for want of descriptors or memory is not an absence.
int walk_fault(int error) {
  int fault = error_from_errno(error, kPathNotFound);
  return fault == kTooManyOpenFiles || fault == kInsufficientMemory ? fault : kPathNotFound;
}

}  // namespace

namespace {

// The devices whose file system refused renameat2's RENAME_NOREPLACE (a
// FUSE file system whose server lacks it): every refused try costs the
// lookups of both names on the server, so each is asked once.
std::vector<dev_t>& refusing_devices() {
  static std::vector<dev_t> devices;
  return devices;
}

// The device of the open `fd`, as the kernel knows it without asking the
// file system's server; false when it cannot tell.
bool device_of(int fd, dev_t* device) {
  struct statx st {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, 0, &st) != 0) return false;
  *device = makedev(st.stx_dev_major, st.stx_dev_minor);
  return true;
}

}  // namespace

void forget_no_replace_refusals() { refusing_devices().clear(); }

bool refuses_no_replace(int folder_fd) {
  dev_t device = 0;
  if (refusing_devices().empty() || !device_of(folder_fd, &device)) return false;
  const std::vector<dev_t>& devices = refusing_devices();
  return std::find(devices.begin(), devices.end(), device) != devices.end();
}

void note_no_replace_refused(int folder_fd) {
  dev_t device = 0;
  if (device_of(folder_fd, &device) && !refuses_no_replace(folder_fd)) {
    refusing_devices().push_back(device);
  }
}

int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
  if (refuses_no_replace(from_dir)) {
    errno = EINVAL;
    return -1;
  }
  if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
    int error = errno;
    note_no_replace_refused(from_dir);
    errno = error;
  }
  return -1;
}

int Resolved::root_fd() const {
  if (!root.valid()) {
    DriveState* drive = drive_state(this->drive);
    if (drive != nullptr && drive->in_use) root.borrow(held_root(this->drive, *drive));
  }
  return root.get();
}

int open_exact(const char* path, const char* host_name, int flags, mode_t mode, bool* in_folder) {
  if (in_folder != nullptr) *in_folder = false;
  Parsed p;
  // A name DOS cannot spell is never looked up on the host.
  if (parse(path, &p) != kOk || (!p.parts.empty() && !p.valid_name)) {
    errno = ENOENT;
    return -1;
  }
  if (holding_folders() && !p.parts.empty()) {
    // The folder that holds the last name, held or walked now and held.
    size_t count = host_name != nullptr ? p.parts.size() : p.parts.size() - 1;
    const std::string last = host_name != nullptr ? std::string(host_name) : p.parts.back();
    const HeldFolder* held = held_folder(p, count);
    if (held != nullptr) {
      if (in_folder != nullptr) *in_folder = true;
      int fd = open_at(held->fd, last, flags | O_NOFOLLOW, mode);
      // No folder to create in: the held one is gone, and a walk tells why.
      if (fd >= 0 || errno != ENOENT || (flags & O_CREAT) == 0) return fd;
      if (in_folder != nullptr) *in_folder = false;
      forget_held_folders();
    } else if (count >= 1 && !held_of(p.letter).linked_path) {
      Fd folder(open_exact_parts(*p.drive, p.parts, count, nullptr, O_RDONLY | O_DIRECTORY, 0));
      if (folder.valid()) {
        keep_folder(p, p.parts, count, p.drive->root + "/" + joined(p.parts, count), folder.get());
        if (in_folder != nullptr) *in_folder = true;
        return open_at(folder.get(), last, flags | O_NOFOLLOW, mode);
      }
    }
  }
  if (held_of(p.letter).linked_path) {
    errno = ELOOP;
    return -1;
  }
  return open_exact_parts(*p.drive, p.parts, p.parts.size(), host_name, flags, mode);
}

namespace {

// A resolution under way, handed from phase to phase: the path taken apart,
// what is asked of it, and how far the host side has walked.
struct Walk {
  Parsed p;  // its parts take the host's spelling as the walk finds it
  Lookup lookup = Lookup::kEntry;
  Resolved* out = nullptr;
  size_t walked = 0;             // the components that are folders to walk
  bool root_holds_last = false;  // no folder lies between the root and the last component
  std::string host;              // the host path of the folder reached
  Fd folder;                     // unset while the walk is at the root
  size_t first = 0;              // the first component left to walk one by one
  bool exact_first = false;      // the kernel may try the exact spelling first
  bool skip_exact = false;       // the root's path is known to hold a link
  int exact_error = ENOENT;      // why the exact walk by name did not reach
};

// Takes what one kernel walk of the `walked` folders opened; true when
// that is all the path names (a folder to open).
bool reached(Walk& w, int fd) {
  std::vector<std::string>& parts = w.p.parts;
  Resolved* out = w.out;
  std::string relative = joined(parts, w.walked);
  if (w.walked == parts.size()) {
    out->target.reset(fd);
    for (const std::string& part : parts) out->dos_components.push_back(upper(part));
    out->spelled = parts.back();
    out->name = parts.back();
    out->host = w.host + "/" + relative;
    out->parent = out->host.substr(0, out->host.rfind('/'));
    out->exists = true;
    out->entry_type = S_IFDIR;
    out->st.st_mode = S_IFDIR;
    return true;
  }
  w.folder.reset(fd);
  w.host += "/" + relative;
  w.first = parts.size() - 1;
  for (size_t i = 0; i < w.first; ++i) out->dos_components.push_back(upper(parts[i]));
  return false;
}

// Walks the folders by their host name in one kernel call that may meet no
// link; true when that resolved the whole path.
bool walk_by_name(Walk& w) {
  if (!w.exact_first || w.skip_exact) return false;
  DriveState& drive = *w.p.drive;
  int fd = open_exact_parts(drive, w.p.parts, w.walked, nullptr, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0 && errno == EACCES) {
    fd = open_exact_parts(drive, w.p.parts, w.walked, nullptr, O_PATH | O_DIRECTORY, 0);
  }
  if (fd < 0) w.exact_error = errno;
  return fd >= 0 && reached(w, fd);
}

// Holds a descriptor of the drive's root for the walk from it (opened for
// reading when the root holds the last component); kOk or the walk's fault.
int hold_root(Walk& w) {
  DriveState& drive = *w.p.drive;
  Resolved* out = w.out;
  int root_flags = (w.root_holds_last ? O_RDONLY : O_PATH) | O_DIRECTORY;
  if (w.root_holds_last) {
    out->root.reset(open_at(AT_FDCWD, drive.root, root_flags, 0));
    if (!out->root.valid() && errno == EACCES) {
      out->root.reset(open_at(AT_FDCWD, drive.root, O_PATH | O_DIRECTORY, 0));
    }
  } else {
    out->root.borrow(held_root(w.p.letter, drive));
  }
  return out->root.valid() ? kOk : walk_fault(errno);
}

// Walks the exact spelling again beneath the root's descriptor, still
// meeting no link, where the walk by name met one or a fault; true when
// that resolved the whole path.
bool walk_beneath_root(Walk& w) {
  // A link in the root's own path stops the exact walk by name but not
  // one beneath the root's descriptor.
  if (!w.exact_first || w.exact_error == ENOENT || w.exact_error == ENOTDIR) return false;
  int root = w.out->root.get();
  std::string relative = joined(w.p.parts, w.walked);
  int fd = open_beneath(root, relative, O_RDONLY | O_DIRECTORY, 0, RESOLVE_NO_SYMLINKS);
  if (fd < 0 && errno == EACCES) {
    fd = open_beneath(root, relative, O_PATH | O_DIRECTORY, 0, RESOLVE_NO_SYMLINKS);
  }
  // No link beneath the root, yet one on the way by name: in the root's
  // own path.
  if (fd >= 0 && w.exact_error == ELOOP && !w.skip_exact && !w.root_holds_last) {
    held_of(w.p.letter).linked_path = true;
  }
  return fd >= 0 && reached(w, fd);
}

// Walks the folders left before the last component one by one, each by
// descriptor, exactly spelled first and else case-blind; kOk or a fault.
int walk_folders(Walk& w) {
  std::vector<std::string>& parts = w.p.parts;
  Resolved* out = w.out;
  for (size_t i = w.first; i + 1 < parts.size(); ++i) {
    int at = w.folder.valid() ? w.folder.get() : out->root.get();
    out->dos_components.push_back(upper(parts[i]));
    int fd = open_folder(out->root.get(), at, parts[i], i + 2 == parts.size());
    if (fd < 0 && errno == ENOENT) {
      std::string found;
      int fault = kOk;
      if (!scan_blind(at, parts[i], &found, &fault)) {
        // A folder that cannot be read (too many open files) is not an absence.
        if (fault == kTooManyOpenFiles || fault == kInsufficientMemory) return fault;
        return kPathNotFound;
      }
      fd = open_folder(out->root.get(), at, found, i + 2 == parts.size());
      if (fd >= 0) parts[i] = found;
    }
    if (fd < 0) {
      int fault = error_from_errno(errno, kPathNotFound);
      return fault == kTooManyOpenFiles || fault == kInsufficientMemory ? fault : kPathNotFound;
    }
    w.folder.reset(fd);
    w.host += "/" + parts[i];
  }
  return kOk;
}

// Looks the last component up in the folder reached: its host spelling
// (case-blind when not exact), what it is, and where a link leads; kOk or
// a fault that is not an absence.
int look_up_last(Walk& w) {
  std::vector<std::string>& parts = w.p.parts;
  Resolved* out = w.out;
  size_t i = parts.size() - 1;
  int at = w.folder.valid() ? w.folder.get() : out->root.get();
  out->spelled = parts[i];
  out->dos_components.push_back(upper(parts[i]));
  out->parent = w.host;
  out->name = parts[i];
  out->host = w.host + "/" + parts[i];
  out->folder = std::move(w.folder);
  // A name DOS cannot spell (wildcards) is never looked up on the host.
  if (!out->valid_name || w.lookup == Lookup::kFolderOf) return kOk;
  std::string found = parts[i];
  struct stat entry {};
  if (fstatat(at, found.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (w.lookup == Lookup::kExactly) return kOk;
    int fault = kOk;
    if (!scan_blind(at, parts[i], &found, &fault)) {
      if (fault == kTooManyOpenFiles || fault == kInsufficientMemory) return fault;
      return kOk;
    }
    if (fstatat(at, found.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return kOk;
  }
  out->name = found;
  out->host = w.host + "/" + found;
  out->entry = entry;
  out->entry_type = entry.st_mode & S_IFMT;
  if (!S_ISLNK(entry.st_mode)) {
    out->st = entry;
    out->exists = true;
    return kOk;
  }
  Fd target(follow_link(out->root_fd(), at, found, O_PATH));
  if (target.valid() && fstat(target.get(), &out->st) == 0) {
    out->exists = true;
    out->is_link = true;
  } else {
    out->outside = true;
  }
  return kOk;
}

// A path of no components: the drive's root itself, held open.
int at_root(Walk& w) {
  Resolved* out = w.out;
  DriveState& drive = *w.p.drive;
  out->is_root = true;
  out->exists = true;
  out->parent = drive.root;
  out->host = drive.root;
  out->entry_type = S_IFDIR;
  if (fstat(out->root.get(), &out->st) != 0) return kPathNotFound;
  out->entry = out->st;
  return kOk;
}

}  // namespace

int resolve(const char* path, Resolved* out, Lookup lookup) {
  *out = Resolved{};
  Walk w;
  int parsed = parse(path, &w.p);
  if (w.p.drive != nullptr) out->drive = w.p.letter;
  if (parsed != kOk) return parsed;
  const std::vector<std::string>& parts = w.p.parts;
  out->valid_name = w.p.valid_name;
  w.lookup = lookup;
  w.out = out;

  // The host side. Folders on the way are held as paths only; the one that
  // holds the last component is opened for reading where it can be, since it
  // is the one searched, flushed and published in. A folder to open is
  // walked whole.
  w.walked = lookup == Lookup::kFolder || parts.empty() ? parts.size() : parts.size() - 1;
  w.root_holds_last = parts.size() <= 1;
  w.host = w.p.drive->root;
  // Most folders are spelled exactly and hold no link: the kernel walks them
  // in one call, allowed no link at all. Anything else (another spelling, a
  // link, a fault) takes the walk component by component below, so the exact
  // spelling still wins. A name DOS cannot spell (wildcards) is never looked
  // up on the host.
  w.exact_first = w.walked >= 1 && (w.walked < parts.size() || out->valid_name);
  // ELOOP without a try: the root's path is known to hold a link.
  w.skip_exact = held_of(w.p.letter).linked_path;
  w.exact_error = w.skip_exact ? ELOOP : ENOENT;
  if (const HeldFolder* held = held_folder(w.p, w.walked)) {
    // The folders were walked a moment ago: the held one serves as the
    // walk's end, spelled as the host spelled it then.
    int copy = fcntl(held->fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) {
      for (size_t i = 0; i < w.walked; ++i) w.p.parts[i] = held->host_parts[i];
      out->held = true;
      out->held_device = held->device;
      out->held_inode = held->inode;
      if (reached(w, copy)) return kOk;
      return look_up_last(w);
    }
  }
  // What the path spelled, for the hold to know the folder by.
  std::vector<std::string> spelled;
  if (holding_folders() && w.walked >= 1) spelled = parts;
  auto keep = [&](int fd) {
    if (spelled.empty()) return;
    Parsed key;
    key.letter = w.p.letter;
    key.drive = w.p.drive;
    key.parts = spelled;
    keep_folder(key, parts, w.walked, w.walked == parts.size() ? out->host : w.host, fd);
  };
  if (walk_by_name(w)) {
    keep(out->target.get());
    return kOk;
  }
  if (!w.folder.valid()) {
    // The walk from a descriptor of the root.
    if (int fault = hold_root(w); fault != kOk) return fault;
    if (walk_beneath_root(w)) {
      keep(out->target.get());
      return kOk;
    }
  }
  if (int fault = walk_folders(w); fault != kOk) return fault;
  if (parts.empty()) return at_root(w);
  if (w.walked < parts.size()) keep(w.folder.get());
  return look_up_last(w);
}

int open_dos_folder(const char* path, Resolved* r, Fd* folder) {
  int result = resolve(path, r, Lookup::kFolder);
  if (result != kOk) return result;
  if (r->target.valid()) {
    *folder = std::move(r->target);
    return kOk;
  }
  if (!r->exists || !r->valid_name || !S_ISDIR(r->st.st_mode)) return kPathNotFound;
  folder->reset(open_entry(*r, O_RDONLY | O_DIRECTORY));
  if (!folder->valid() && errno == EACCES) folder->reset(open_entry(*r, O_PATH | O_DIRECTORY));
  if (!folder->valid()) {
    return errno == EXDEV ? kPathNotFound : error_from_errno(errno, kPathNotFound);
  }
  return kOk;
}

}  // namespace dos::internal

namespace dos {

void hold_folders(bool on) { internal::set_folder_hold(on); }

}  // namespace dos