// held_folders.cc: the roots and folders the walks hold between them.
//
// Each drive's root is held open (as a path only) for the walks by
// descriptor, and used only while its name still leads to it (one stat per
// use). While the run asks for it (hold_folders), a folder a walk reached
// is kept open too, so that the next path through it is looked up relative
// to it rather than walked again from the root: on a network file system
// each component walked is a round trip to the server. A held folder is
// trusted to be at its path only within the batch of work and the short
// time in which a fresh walk from the root last led to that very folder;
// before it serves again it is walked afresh, and one moved or replaced
// since is let go, so that what the path leads to now decides.
//
// Relies on the exact walk and the walk beneath the root (paths.cc) and the
// batched closes of internal.h. Nothing here fails a call: a folder that
// cannot be held or checked is simply walked again.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "dos/internal.h"

namespace dos::internal {
namespace {

std::array<HeldRoot, 26> g_roots;

constexpr uint64_t kFolderHoldNs = 1000000000;  // one second
constexpr size_t kMostHeldFolders = 64;

struct FolderHold {
  bool on = false;
  uint64_t batch = 0;  // the batch of work under way (next_held_batch)
  std::vector<HeldFolder> folders;
  std::vector<HeldFolder> roots;  // drive roots, by their host path alone
};

FolderHold& folder_hold() {
  static FolderHold hold;
  return hold;
}

uint64_t monotonic_ns() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// The device and inode of the open folder `fd`, as the kernel knows them
// without asking the file system's server; false when it cannot tell.
bool identity_of(int fd, dev_t* device, ino_t* inode) {
  struct statx st {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &st) != 0) return false;
  *device = makedev(st.stx_dev_major, st.stx_dev_minor);
  *inode = st.stx_ino;
  return true;
}

// True when a fresh walk from the drive's root to where `held` was found
// leads to that very folder now: by its host name in one kernel walk that
// meets no link, or, where a link lies on the way, beneath the held root.
bool still_in_place(const HeldFolder& held, const DriveState& drive) {
  const size_t count = held.host_parts.size();
  const int flags = O_PATH | O_DIRECTORY;
  int fd = -1;
  int error = ELOOP;
  if (!held_of(held.letter).linked_path) {
    fd = open_exact_parts(drive, held.host_parts, count, nullptr, flags, 0);
    error = errno;
  }
  if (fd < 0 && (error == ELOOP || error == EXDEV)) {
    int root = held_root(held.letter, drive);
    if (root >= 0) fd = open_beneath(root, joined(held.host_parts, count), flags, 0, 0);
  }
  if (fd < 0) return false;
  dev_t device = 0;
  ino_t inode = 0;
  bool same = identity_of(fd, &device, &inode) && device == held.device && inode == held.inode;
  close_later(fd);
  return same;
}

// The index of the held folder that the first `count` components of `p`
// name, or -1; nothing is checked.
std::ptrdiff_t find_held(const Parsed& p, size_t count) {
  const FolderHold& hold = folder_hold();
  if (!hold.on || count == 0) return -1;
  for (size_t i = 0; i < hold.folders.size(); ++i) {
    const HeldFolder& held = hold.folders[i];
    if (held.letter != p.letter || held.parts.size() != count || held.root != p.drive->root) {
      continue;
    }
    if (std::equal(held.parts.begin(), held.parts.end(), p.parts.begin())) {
      return static_cast<std::ptrdiff_t>(i);
    }
  }
  return -1;
}

}  // namespace

HeldRoot& held_of(char letter) { return g_roots[static_cast<size_t>(letter - 'A')]; }

// The held root of `drive`, or -1 with errno.
int held_root(char letter, const DriveState& drive) {
  HeldRoot& held = held_of(letter);
  struct stat now {};
  if (stat(drive.root.c_str(), &now) != 0) return -1;
  if (held.fd >= 0 && held.path == drive.root && held.device == now.st_dev &&
      held.inode == now.st_ino) {
    return held.fd;
  }
  if (held.fd >= 0) close(held.fd);
  held = HeldRoot{};
  int fd = open_at(AT_FDCWD, drive.root, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return -1;
  struct stat opened {};
  // What was opened is what the name led to a moment ago; if it changed in
  // between, the next use looks again.
  if (fstat(fd, &opened) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  held.path = drive.root;
  held.fd = fd;
  held.device = opened.st_dev;
  held.inode = opened.st_ino;
  return fd;
}

// The held folder that the first `count` components of `p` name, or null.
// Outside the batch and the time in which it was last found at its path it
// is walked afresh first, and one that is no longer there is let go here.
const HeldFolder* held_folder(const Parsed& p, size_t count) {
  std::ptrdiff_t at = find_held(p, count);
  if (at < 0) return nullptr;
  FolderHold& hold = folder_hold();
  HeldFolder& held = hold.folders[static_cast<size_t>(at)];
  uint64_t now = monotonic_ns();
  if (held.checked_batch == hold.batch && now - held.checked_ns <= kFolderHoldNs) return &held;
  if (!still_in_place(held, *p.drive)) {
    close_later(held.fd);
    hold.folders.erase(hold.folders.begin() + at);
    return nullptr;
  }
  held.checked_ns = now;
  held.checked_batch = hold.batch;
  return &held;
}

// Keeps a copy of `fd`, the folder that the first `count` components of the
// path `spelled` name (`host_parts` as the host spells them), while the
// hold is on.
void keep_folder(const Parsed& spelled, const std::vector<std::string>& host_parts, size_t count,
                 const std::string& host, int fd) {
  FolderHold& hold = folder_hold();
  if (!hold.on || count == 0 || fd < 0 || find_held(spelled, count) >= 0) return;
  HeldFolder held;
  if (!identity_of(fd, &held.device, &held.inode)) return;
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  if (hold.folders.size() >= kMostHeldFolders) {
    close_later(hold.folders.front().fd);
    hold.folders.erase(hold.folders.begin());
  }
  held.letter = spelled.letter;
  held.root = spelled.drive->root;
  held.parts.assign(spelled.parts.begin(),
                    spelled.parts.begin() + static_cast<std::ptrdiff_t>(count));
  held.host_parts.assign(host_parts.begin(),
                         host_parts.begin() + static_cast<std::ptrdiff_t>(count));
  for (const std::string& part : held.host_parts) held.dos_components.push_back(upper(part));
  held.host = host;
  held.fd = copy;
  // The walk that reached it was its check.
  held.checked_ns = monotonic_ns();
  held.checked_batch = hold.batch;
  hold.folders.push_back(std::move(held));
}

void set_folder_hold(bool on) {
  FolderHold& hold = folder_hold();
  for (const HeldFolder& held : hold.folders) close_later(held.fd);
  for (const HeldFolder& held : hold.roots) close_later(held.fd);
  hold.folders.clear();
  hold.roots.clear();
  hold.on = on;
}

int held_drive_root(const DriveState& drive) {
  FolderHold& hold = folder_hold();
  if (!hold.on || drive.root.empty()) return -1;
  uint64_t now = monotonic_ns();
  for (size_t i = 0; i < hold.roots.size(); ++i) {
    if (hold.roots[i].root != drive.root) continue;
    if (now - hold.roots[i].checked_ns <= kFolderHoldNs) return hold.roots[i].fd;
    close_later(hold.roots[i].fd);
    hold.roots.erase(hold.roots.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  int fd = open_at(AT_FDCWD, drive.root, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return -1;
  HeldFolder held;
  held.root = drive.root;
  held.fd = fd;
  held.checked_ns = now;
  hold.roots.push_back(std::move(held));
  return fd;
}

void forget_held_folders() { set_folder_hold(folder_hold().on); }

void next_held_batch() { ++folder_hold().batch; }

bool holding_folders() { return folder_hold().on; }

}  // namespace dos::internal
