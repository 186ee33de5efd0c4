// files.cc: DOS file handles over host descriptors.
//
// Open, create (plain, new, unique), pending files and their publication,
// read, write, seek, commit, truncate, byte-region locks, rename, delete,
// attributes and directories. Handles start at 5 as on DOS and index a table
// of host descriptors; each remembers the access DOS granted, since a file
// opened for reading is opened read-write on the host so that region locks
// (exclusive OFD locks) work. Every operation goes relative to the
// descriptors a path's walk holds (internal.h), never by host name, and only
// regular files are opened as files. Every fault is a DOS error code.
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "dos/faults.h"
#include "dos/internal.h"

namespace dos {
namespace {

using internal::HandleState;
using internal::open_at;
using internal::Resolved;
using internal::State;

constexpr mode_t kFileMode = 0666;
constexpr mode_t kReadOnlyMode = 0444;

int host_error(int missing = kFileNotFound) { return internal::error_from_errno(errno, missing); }

// The fault a test planned for this call of `kind`, or kOk.
int planned(FaultKind kind) { return internal::consult_fault(kind); }

HandleState* handle_state(Handle handle) {
  State& s = internal::state();
  if (handle < internal::kFirstHandle) return nullptr;
  size_t index = static_cast<size_t>(handle - internal::kFirstHandle);
  if (index >= s.handles.size() || !s.handles[index].open) return nullptr;
  return &s.handles[index];
}

// Gives back what a handle holds beside its descriptor (which the caller
// closes): a pending file never published goes, and so does its folder's.
void release_folder(HandleState* entry) {
  if (entry->folder_fd < 0) return;
  if (entry->pending) unlinkat(entry->folder_fd, entry->name.c_str(), 0);
  internal::close_later(entry->folder_fd);
  entry->folder_fd = -1;
}

// Takes a free slot of the table for `entry`; kTooManyOpenFiles when full
// (the descriptor is then closed).
int take_handle(HandleState entry, Handle* handle) {
  State& s = internal::state();
  size_t index = 0;
  while (index < s.handles.size() && s.handles[index].open) ++index;
  if (index >= internal::kMaxHandles) {
    close(entry.fd);
    release_folder(&entry);
    return kTooManyOpenFiles;
  }
  if (index == s.handles.size()) s.handles.emplace_back();
  entry.open = true;
  s.handles[index] = entry;
  *handle = static_cast<Handle>(index) + internal::kFirstHandle;
  return kOk;
}

// A handle on a regular file just opened for `access_code`, whose stat the
// opening took.
int take_opened(int fd, const struct stat& st, int access_code, Handle* handle) {
  HandleState entry;
  entry.fd = fd;
  entry.can_read = access_code != kAccessWrite;
  entry.can_write = access_code != kAccessRead;
  entry.identity_known = true;
  entry.device = st.st_dev;
  entry.inode = st.st_ino;
  entry.opened_fresh = true;
  entry.opened = st;
  return take_handle(entry, handle);
}

void forget_handle(HandleState* entry) { *entry = HandleState{}; }

// Flushes an open folder to stable storage. File systems that cannot flush a
// folder (EINVAL) keep their names anyway; a folder held without read access
// cannot be flushed.
int sync_folder(int folder_fd) {
  if (fsync(folder_fd) == 0 || errno == EINVAL || errno == EROFS) return kOk;
  return errno == EBADF ? kAccessDenied : kWriteFault;
}

// Resolves a path that must name an existing file or directory.
int resolve_existing(const char* path, Resolved* r, int missing = kFileNotFound) {
  int result = internal::resolve(path, r);
  if (result != kOk) return result;
  if (!r->valid_name || !r->exists) return missing;
  return kOk;
}

// The DOS attributes of an existing entry.
uint8_t attributes_of(const Resolved& r) {
  uint8_t attributes = 0;
  if (S_ISDIR(r.st.st_mode)) attributes |= kAttrDirectory;
  if (!r.name.empty() && r.name[0] == '.') attributes |= kAttrHidden;
  if (!internal::writable(r)) attributes |= kAttrReadOnly;
  return attributes;
}

// Opens a file by what a walk found, without waiting on anything that is not
// a regular file (O_NONBLOCK: a FIFO or device answers at once) and refusing
// it, as DOS refuses a name that is no file. `out` is the DOS code for a link
// that leads out of the drive.
int open_regular(const Resolved& r, int flags, mode_t mode, int out, int* fd,
                 struct stat* opened = nullptr) {
  *fd = internal::open_entry(r, flags | O_NONBLOCK, mode);
  if (*fd < 0) {
    if (errno == EXDEV) return out;
    if (errno == ENXIO || errno == EISDIR || errno == ENODEV) return kAccessDenied;
    return -1;  // the caller maps errno
  }
  struct stat st {};
  if (fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(*fd);
    *fd = -1;
    return kAccessDenied;
  }
  if (opened != nullptr) *opened = st;
  return kOk;
}

// The host access open_file asks for first, and the one it settles for when
// the host refuses that with `error`; -1 when there is none.
int fallback_access(int access_code, int error) {
  bool denied = error == EACCES || error == EPERM;
  if (access_code == kAccessRead && (denied || error == EROFS || error == ETXTBSY)) {
    return O_RDONLY;
  }
  if (access_code == kAccessWrite && denied) return O_WRONLY;
  return -1;
}

// open_file by the exact walk: kOk with the handle, kAccessDenied for a
// name that is no regular file, or -1 when only resolve's walk can tell.
int open_exactly(const char* path, int access_code, Handle* handle) {
  int flags = O_NONBLOCK;
  int fd = internal::open_exact(path, nullptr, O_RDWR | flags);
  if (fd < 0) {
    int other = fallback_access(access_code, errno);
    if (other < 0) return -1;
    fd = internal::open_exact(path, nullptr, other | flags);
    if (fd < 0) return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return kAccessDenied;
  }
  (void)planned(FaultKind::kOpen);  // (void): the caller saw that none is planned
  return take_opened(fd, st, access_code, handle);
}

// A new handle on a file the layer has just created for reading and
// writing; a pending file also holds its folder and knows its names.
int take_new_file(int fd, Handle* handle, internal::Fd folder = internal::Fd(),
                  const std::string& name = std::string(), bool unique = false,
                  const std::string& final_name = std::string(),
                  const std::string& folder_path = std::string(),
                  const Resolved* folder_found = nullptr) {
  HandleState entry;
  entry.fd = fd;
  entry.can_read = true;
  entry.can_write = true;
  entry.pending = folder.valid();
  entry.folder_fd = folder.release();
  entry.name = name;
  entry.unique = unique;
  entry.final_name = final_name;
  entry.folder_path = folder_path;
  if (folder_found != nullptr && folder_found->held) {
    entry.folder_known = true;
    entry.folder_device = folder_found->held_device;
    entry.folder_inode = folder_found->held_inode;
  }
  return take_handle(entry, handle);
}

// Creates a file at a resolved place. `exclusive`: never replace. A folder
// from the hold that is gone sets `folder_gone` (the caller walks again).
int create_at(const Resolved& r, uint8_t attributes, bool exclusive, Handle* handle,
              bool* folder_gone) {
  if (!r.valid_name) return kPathNotFound;
  if (r.is_root || r.outside) return kAccessDenied;
  if ((attributes & (kAttrDirectory | kAttrVolume)) != 0) return kAccessDenied;
  if (exclusive && r.exists) return kFileExists;
  if (r.exists && !S_ISREG(r.st.st_mode)) return kAccessDenied;
  mode_t mode = (attributes & kAttrReadOnly) != 0 ? kReadOnlyMode : kFileMode;
  int flags = O_RDWR | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
  if (int fault = planned(FaultKind::kCreate)) return fault;
  int fd = -1;
  int result = open_regular(r, flags, mode, kAccessDenied, &fd);
  if (result < 0) {
    int error = errno;
    if (error == ENOENT && r.held) {
      *folder_gone = true;
      return kPathNotFound;
    }
    internal::note_host_fault("openat", error, r.host);
    return internal::error_from_errno(error, kPathNotFound);
  }
  if (result != kOk) return result;
  return take_new_file(fd, handle);
}

// Eight decimal digits, which are also eight hexadecimal digits, chosen at
// random. A name without letters has one spelling, so it is taken exactly
// when an entry of that very name exists: the exclusive create (and the
// rename that never replaces) tell that without reading the folder.
//
// The random numbers come from the kernel a block at a time and are handed
// out one per name; a child process starts with none, so that it never
// repeats its parent's.
struct RandomPool {
  std::array<uint32_t, 64> values{};
  size_t left = 0;
};

RandomPool& random_pool() {
  static RandomPool pool;
  static const bool forgotten_in_children =
      pthread_atfork(nullptr, nullptr, [] { random_pool().left = 0; }) == 0;
  (void)forgotten_in_children;  // (void): a process that cannot fork needs no forgetting
  return pool;
}

std::string fresh_name() {
  static uint32_t counter = 0;
  uint32_t value = 0;
  RandomPool& pool = random_pool();
  if (pool.left == 0) {
    const size_t size = sizeof pool.values;
    if (getrandom(pool.values.data(), size, GRND_NONBLOCK) == static_cast<ssize_t>(size)) {
      pool.left = pool.values.size();
    }
  }
  if (pool.left > 0) {
    value = pool.values[--pool.left];
  } else {
    value = static_cast<uint32_t>(time(nullptr)) * 2654435761u ^
            static_cast<uint32_t>(getpid()) << 16 ^ ++counter * 40503u;
  }
  char name[12];
  std::snprintf(name, sizeof name, "%08u", value % 100000000u);
  return name;
}

int create_unique(char* path, size_t capacity, uint8_t attributes, bool pending, Handle* handle) {
  if (path == nullptr || handle == nullptr) return kInvalidParameter;
  if ((attributes & (kAttrDirectory | kAttrVolume)) != 0) return kAccessDenied;
  size_t length = std::strlen(path);
  bool needs_separator =
      length > 0 && path[length - 1] != '\\' && path[length - 1] != '/' && path[length - 1] != ':';
  if (length + (needs_separator ? 1 : 0) + 8 + 1 > capacity) return kInvalidParameter;
  // The folder of create-unique: "", "X:", "X:\\DIR\\" or "DIR\\".
  Resolved where;
  internal::Fd folder;
  errno = 0;
  int result = internal::open_dos_folder(path, &where, &folder);
  if (result != kOk) {
    internal::note_host_fault("open folder", errno != 0 ? errno : ENOENT,
                              where.host.empty() ? where.parent : where.host);
    return result;
  }
  mode_t mode = (attributes & kAttrReadOnly) != 0 ? kReadOnlyMode : kFileMode;
  bool walked_again = false;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = fresh_name();
    std::string host_name = pending ? "." + name : name;
    // A pending file's name must be free as well as its hidden form. (The
    // look and the create are not handed to the ring: there both would wait
    // for the kernel's workers, which costs a copy more than a call.)
    struct stat st {};
    if (pending && fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (int fault = planned(FaultKind::kCreate)) return fault;
    int fd = open_at(folder.get(), host_name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // another workstation took it first
      if (errno == ENOENT && where.held && !walked_again) {
        // The held folder is gone: what its name leads to now decides.
        walked_again = true;
        internal::forget_held_folders();
        where = Resolved{};
        folder = internal::Fd();
        errno = 0;
        result = internal::open_dos_folder(path, &where, &folder);
        if (result != kOk) {
          internal::note_host_fault("open folder", errno != 0 ? errno : ENOENT,
                                    where.host.empty() ? where.parent : where.host);
          return result;
        }
        continue;
      }
      int error = errno;
      internal::note_host_fault("openat", error, where.host + "/" + host_name);
      return internal::error_from_errno(error, kPathNotFound);
    }
    if (pending) {
      result = take_new_file(fd, handle, std::move(folder), host_name, true, name, path, &where);
    } else {
      result = take_new_file(fd, handle);
    }
    if (result != kOk) return result;
    // The room for the separator, the eight digits and the terminator was
    // checked before the folder was opened.
    const std::string tail = (needs_separator ? "\\" : "") + name;
    std::memcpy(path + length, tail.c_str(), tail.size() + 1);
    return kOk;
  }
  return kAccessDenied;
}

// Puts a published file in place without replacing another, where the file
// system refused to rename without replacing: a hard link stands in.
int place_without_replacing(int folder, const std::string& from, const std::string& to) {
  internal::note_no_replace_refused(folder);
  if (linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return host_error(kPathNotFound);
  unlinkat(folder, from.c_str(), 0);
  return kOk;
}

bool overlaps(const internal::LockedRegion& a, uint32_t offset, uint32_t length) {
  uint64_t a_end = uint64_t{a.offset} + a.length;
  uint64_t b_end = uint64_t{offset} + length;
  return a.offset < b_end && offset < a_end;
}

bool locking_available() { return internal::state().station.dos_major >= 3; }

// Folders whose new names wait for their flush (defer_folder_commits): one
// descriptor of each distinct folder, held until it is flushed.
struct DeferredFolders {
  bool on = false;
  std::vector<int> fds;
  std::vector<std::pair<dev_t, ino_t>> ids;
};

DeferredFolders& deferred() {
  static DeferredFolders d;
  return d;
}

// Remembers the folder of a published file, whose device and inode are
// `folder`, for commit_published_folders. The first descriptor of each
// folder is taken over from the handle as it is.
bool remember_folder(HandleState* entry, std::pair<dev_t, ino_t> folder) {
  DeferredFolders& d = deferred();
  for (const auto& id : d.ids) {
    if (id == folder) return true;
  }
  d.fds.push_back(entry->folder_fd);
  d.ids.push_back(folder);
  entry->folder_fd = -1;
  return true;
}

// Written data past which the host is asked to start writing it back.
constexpr off_t kWritebackStep = off_t{8} << 20;

// Puts `count` bytes at the handle's file pointer, moving it, until all are
// out or the host fails; *done is what went.
int write_rest(HandleState* entry, const unsigned char* bytes, uint32_t count, uint32_t* done) {
  uint32_t total = 0;
  int result = kOk;
  while (total < count) {
    ssize_t put = pwrite(entry->fd, bytes + total, count - total, entry->position);
    if (put < 0) {
      if (errno == EINTR) continue;
      internal::note_host_fault_fd("pwrite", errno, entry->fd);
      // Fewer bytes than asked is a failure, never a quiet success.
      result = errno == EIO ? kWriteFault : host_error();
      break;
    }
    if (put == 0) {
      internal::note_host_fault_fd("pwrite", ENOSPC, entry->fd);
      result = kDiskFull;
      break;
    }
    total += static_cast<uint32_t>(put);
    if (entry->unsent == 0) entry->unsent_from = entry->position;
    entry->position += put;
    entry->unsent += put;
  }
  // A large file's data goes to the disk while the rest is written, rather
  // than all of it at its flush. (Only a start: nothing waits for it.)
  if (entry->unsent >= kWritebackStep) {
    (void)sync_file_range(entry->fd, entry->unsent_from, entry->unsent, SYNC_FILE_RANGE_WRITE);
    entry->unsent = 0;
  }
  *done = total;
  return result;
}

// A handle whose close may have a write fault to tell, or must free its
// regions for other workstations at once; any other is closed with the
// next batch of host calls.
bool must_close_now(const HandleState& entry) {
  return (entry.dirty && !entry.pending) || !entry.locks.empty();
}

}  // namespace

int open_file(const char* path, int mode, Handle* handle) {
  if (handle == nullptr) return kInvalidParameter;
  *handle = kNoHandle;
  int access_code = mode & 0x07;
  if (access_code > kAccessReadWrite) return kInvalidAccess;
  if (!internal::fault_planned_next(FaultKind::kOpen)) {
    int result = open_exactly(path, access_code, handle);
    if (result >= 0) return result;
  }
  Resolved r;
  int result = resolve_existing(path, &r);
  if (result != kOk) return result;
  if (r.is_root) return kAccessDenied;
  if (!S_ISREG(r.st.st_mode)) return kAccessDenied;
  if (int fault = planned(FaultKind::kOpen)) return fault;
  int fd = -1;
  struct stat st {};
  result = open_regular(r, O_RDWR, 0, kFileNotFound, &fd, &st);
  int other = result < 0 ? fallback_access(access_code, errno) : -1;
  if (other >= 0) result = open_regular(r, other, 0, kFileNotFound, &fd, &st);
  if (result < 0) return host_error();
  if (result != kOk) return result;
  return take_opened(fd, st, access_code, handle);
}

int create_file(const char* path, uint8_t attributes, Handle* handle) {
  if (handle == nullptr) return kInvalidParameter;
  *handle = kNoHandle;
  for (;;) {
    Resolved r;
    int result = internal::resolve(path, &r);
    if (result != kOk) return result;
    bool folder_gone = false;
    result = create_at(r, attributes, false, handle, &folder_gone);
    if (!folder_gone) return result;
    internal::forget_held_folders();
  }
}

int create_new_file(const char* path, uint8_t attributes, Handle* handle) {
  if (handle == nullptr) return kInvalidParameter;
  *handle = kNoHandle;
  for (;;) {
    Resolved r;
    int result = internal::resolve(path, &r);
    if (result != kOk) return result;
    if (r.outside) return kFileExists;
    bool folder_gone = false;
    result = create_at(r, attributes, true, handle, &folder_gone);
    if (!folder_gone) return result;
    internal::forget_held_folders();
  }
}

int create_unique_file(char* path, size_t capacity, uint8_t attributes, Handle* handle) {
  if (handle != nullptr) *handle = kNoHandle;
  return create_unique(path, capacity, attributes, false, handle);
}

int create_unique_pending(char* path, size_t capacity, uint8_t attributes, Handle* handle) {
  if (handle != nullptr) *handle = kNoHandle;
  return create_unique(path, capacity, attributes, true, handle);
}

namespace {

// Resolves where a pending file of `path` goes: kOk, or why none can.
int resolve_pending(const char* path, uint8_t attributes, Resolved* r) {
  int result = internal::resolve(path, r);
  if (result != kOk) return result;
  if (!r->valid_name) return kPathNotFound;
  if (r->is_root || r->outside) return kAccessDenied;
  if ((attributes & (kAttrDirectory | kAttrVolume)) != 0) return kAccessDenied;
  if (r->exists && !S_ISREG(r->st.st_mode)) return kAccessDenied;
  // The file it will replace must be one the program may replace.
  if (r->exists && !internal::writable(*r)) return kAccessDenied;
  return kOk;
}

}  // namespace

int create_pending_file(const char* path, uint8_t attributes, Handle* handle) {
  if (handle == nullptr) return kInvalidParameter;
  *handle = kNoHandle;
  Resolved r;
  int result = resolve_pending(path, attributes, &r);
  if (result != kOk) return result;
  mode_t mode = (attributes & kAttrReadOnly) != 0 ? kReadOnlyMode : kFileMode;
  if (int fault = planned(FaultKind::kCreate)) return fault;
  int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
  std::string hidden = "." + r.name;
  int fd = open_at(r.dir(), hidden, flags, mode);
  if (fd < 0 && errno == ENOENT && r.held) {
    // The held folder is gone: what the path leads to now decides.
    internal::forget_held_folders();
    r = Resolved{};
    result = resolve_pending(path, attributes, &r);
    if (result != kOk) return result;
    hidden = "." + r.name;
    fd = open_at(r.dir(), hidden, flags, mode);
  }
  if (fd < 0 && errno == EEXIST) {
    // Left behind by a run that died before publishing it.
    unlinkat(r.dir(), hidden.c_str(), 0);
    fd = open_at(r.dir(), hidden, flags, mode);
  }
  if (fd < 0) return host_error(kPathNotFound);
  std::string final_name = r.name;
  // Its folder's DOS path: all but the last component.
  const char* end = std::strrchr(path, '\\');
  if (end == nullptr && path[0] != '\0' && path[1] == ':') end = path + 1;
  std::string folder_path(path, end != nullptr ? static_cast<size_t>(end - path) + 1 : 0);
  const bool held = r.held;
  Resolved found;
  found.held = held;
  found.held_device = r.held_device;
  found.held_inode = r.held_inode;
  return take_new_file(fd, handle, r.take_dir(), hidden, false, final_name, folder_path, &found);
}

int publish_file(Handle handle) {
  int result = kOk;
  (void)publish_files(&handle, 1, &result);  // (void): the one answer is in result
  return result;
}

namespace {

// A publication under way, handed from phase to phase: the caller's
// arguments, each file's handle (null once given up) and what the data's
// batch learnt of the folder each file is in.
struct Publication {
  const Handle* handles = nullptr;
  size_t count = 0;
  int* results = nullptr;
  const WriteAhead* ahead = nullptr;
  bool later = false;  // the folders wait for commit_published_folders
  std::vector<HandleState*> entries;
  std::vector<struct statx> folders;
  std::vector<uint8_t> folder_known;
  // The write-ahead folders flushed, held (their closes not queued) until
  // the publication ends.
  std::vector<internal::Fd> ahead_folders;
};

// Gives up a file whose name is not in place: its hidden file goes.
void drop(Publication& p, size_t i, int error) {
  internal::close_later(p.entries[i]->fd, !p.entries[i]->locks.empty());
  release_folder(p.entries[i]);
  forget_handle(p.entries[i]);
  p.entries[i] = nullptr;
  p.results[i] = error;
}

// Gives up each file whose folder is no longer the one its DOS path leads
// to (another process moved or replaced it since the file was made): its
// name would go in place wherever that folder is now, outside the drive
// perhaps. Each distinct folder is looked at once; a held folder's walk
// is checked once per batch (paths.cc), so that this costs a look or two.
void fence_moved_folders(Publication& p) {
  // What each distinct folder path leads to now; a new batch, so that a
  // held folder is walked afresh once before it answers.
  struct Place {
    const std::string* path;
    bool found;
    dev_t device;
    ino_t inode;
    std::string host;
  };
  std::vector<Place> places;
  bool batch_begun = false;
  for (size_t i = 0; i < p.count; ++i) {
    HandleState* entry = p.entries[i];
    if (entry == nullptr || entry->folder_fd < 0) continue;
    if (!batch_begun) {
      internal::next_held_batch();
      batch_begun = true;
    }
    auto place = std::find_if(places.begin(), places.end(),
                              [&](const Place& at) { return *at.path == entry->folder_path; });
    if (place == places.end()) {
      Resolved where;
      internal::Fd now;
      struct stat st {};
      bool found = internal::open_dos_folder(entry->folder_path.c_str(), &where, &now) == kOk &&
                   fstat(now.get(), &st) == 0;
      places.push_back(Place{&entry->folder_path, found, st.st_dev, st.st_ino,
                             where.host.empty() ? where.parent : where.host});
      place = places.end() - 1;
    }
    if (!entry->folder_known) {
      struct stat st {};
      if (fstat(entry->folder_fd, &st) != 0) continue;  // its rename will tell
      entry->folder_known = true;
      entry->folder_device = st.st_dev;
      entry->folder_inode = st.st_ino;
    }
    if (place->found && place->device == entry->folder_device &&
        place->inode == entry->folder_inode) {
      continue;
    }
    internal::note_host_fault("folder moved", ENOENT, place->host);
    drop(p, i, kPathNotFound);
  }
}

// Takes each handle that names a pending file, once; any other is answered
// at once (kInvalidHandle, kInvalidFunction) and takes no part. A file whose
// folder has moved since it was made is given up (fence_moved_folders).
void check_handles(Publication& p) {
  p.entries.assign(p.count, nullptr);
  for (size_t i = 0; i < p.count; ++i) {
    HandleState* entry = handle_state(p.handles[i]);
    p.results[i] = entry == nullptr ? kInvalidHandle : kOk;
    // A handle given twice is published once, by its first place.
    for (size_t j = 0; entry != nullptr && j < i; ++j) {
      if (p.entries[j] == entry) p.results[i] = kInvalidHandle;
    }
    if (p.results[i] == kOk && !entry->pending) p.results[i] = kInvalidFunction;
    if (p.results[i] == kOk) p.entries[i] = entry;
  }
  fence_moved_folders(p);
}

// The one batch of flushes before any name goes in place, as flush_data
// builds it and reads its answers.
struct DataBatch {
  std::vector<internal::HostCall> calls;
  std::vector<size_t> owners;  // the file of each data flush
  size_t flushes = 0;          // the data flushes come first
  bool stats = false;          // then, when asked, a stat of each one's folder
  size_t ahead_from = 0;       // then what must be written ahead
  std::vector<int> ahead_errors;
  bool folders_failed = false;
  int folders_failure = kWriteFault;  // the answer of a file a folder held back
};

// Queues the flush of each file's data and, where folders must be told
// apart, a stat of its folder.
void queue_data(Publication& p, DataBatch* b) {
  using internal::HostCall;
  for (size_t i = 0; i < p.count; ++i) {
    if (p.entries[i] == nullptr) continue;
    if (int fault = planned(FaultKind::kCommit)) {
      drop(p, i, fault);
      continue;
    }
    b->calls.push_back(HostCall{HostCall::Kind::kFlush, p.entries[i]->fd});
    b->owners.push_back(i);
  }
  b->flushes = b->calls.size();
  p.folders.resize(p.count);
  p.folder_known.assign(p.count, 0);
  b->stats = p.count > 1 || p.later;
  if (b->stats) {
    for (size_t k = 0; k < b->flushes; ++k) {
      HostCall stat{HostCall::Kind::kStat, p.entries[b->owners[k]]->folder_fd};
      stat.st = &p.folders[b->owners[k]];
      b->calls.push_back(stat);
    }
  }
}

// Queues what must be on disk before any name goes in place: the data of
// the write-ahead handles and the folders' entries. What cannot be queued
// is failed already.
void queue_ahead(Publication& p, DataBatch* b) {
  using internal::HostCall;
  const WriteAhead* ahead = p.ahead;
  b->ahead_from = b->calls.size();
  if (ahead == nullptr) return;
  b->ahead_errors.assign(ahead->handle_count, 0);
  for (size_t k = 0; k < ahead->handle_count; ++k) {
    HandleState* entry = handle_state(ahead->handles[k]);
    int fault = planned(FaultKind::kCommit);
    if (entry == nullptr || fault != kOk) {
      b->ahead_errors[k] = entry == nullptr ? EBADF : EIO;
      continue;
    }
    b->calls.push_back(HostCall{HostCall::Kind::kFlush, entry->fd});
  }
  for (size_t k = 0; k < ahead->folder_count; ++k) {
    Resolved where;
    internal::Fd folder;
    int opened = internal::open_dos_folder(ahead->folders[k], &where, &folder);
    if (opened != kOk || planned(FaultKind::kCommit) != kOk) {
      b->folders_failed = true;
      // Out of handles is told as such, so that the run ends rather than
      // count the copies as failed.
      if (opened == kTooManyOpenFiles) b->folders_failure = kTooManyOpenFiles;
      continue;
    }
    b->calls.push_back(HostCall{HostCall::Kind::kFlush, folder.get()});
    p.ahead_folders.push_back(std::move(folder));
  }
}

// Gives up each file whose data did not reach the disk, and keeps what the
// batch learnt of its folder.
void settle_data(Publication& p, const DataBatch& b) {
  for (size_t k = 0; k < b.flushes; ++k) {
    if (b.stats) p.folder_known[b.owners[k]] = b.calls[b.flushes + k].error == 0;
    int error = b.calls[k].error;
    if (error == 0) continue;
    internal::note_host_fault_fd("fsync", error, p.entries[b.owners[k]]->fd);
    drop(p, b.owners[k], error == ENOSPC || error == EDQUOT ? kDiskFull : kWriteFault);
  }
}

// Answers each write-ahead handle, and gives up each file whose record (or
// any folder) did not reach the disk.
void settle_ahead(Publication& p, DataBatch& b) {
  const WriteAhead* ahead = p.ahead;
  if (ahead == nullptr) return;
  size_t at = b.ahead_from;
  for (size_t k = 0; k < ahead->handle_count; ++k) {
    if (b.ahead_errors[k] == 0) b.ahead_errors[k] = b.calls[at++].error;
    if (ahead->results != nullptr && b.ahead_errors[k] != 0) ahead->results[k] = kWriteFault;
  }
  for (; at < b.calls.size(); ++at) {
    int error = b.calls[at].error;
    if (error != 0 && error != EINVAL && error != EROFS) b.folders_failed = true;
  }
  // A name whose record may not outlive a power loss is not put in place.
  for (size_t i = 0; i < p.count; ++i) {
    if (p.entries[i] == nullptr) continue;
    int of = ahead->of != nullptr ? ahead->of[i] : -1;
    bool record_lost = of >= 0 && static_cast<size_t>(of) < b.ahead_errors.size() &&
                       b.ahead_errors[static_cast<size_t>(of)] != 0;
    if (b.folders_failed || record_lost)
      drop(p, i, b.folders_failed ? b.folders_failure : kWriteFault);
  }
}

// Flushes the files' data, with what must be written ahead of their names,
// in one batch; a file whose data or record is not on disk is given up.
void flush_data(Publication& p) {
  // The data of them all, flushed together; beside it, what each folder is,
  // so that each distinct one is flushed once. What must be on disk before
  // any name goes in place rides in the same batch as the data.
  DataBatch b;
  queue_data(p, &b);
  queue_ahead(p, &b);
  internal::run_calls(b.calls.data(), b.calls.size(), internal::Order::kAny);
  settle_data(p, b);
  settle_ahead(p, b);
}

// File i of the publication after its rename answered `error`: named, or
// given up with the answer publish_file would give.
void settle_name(Publication& p, size_t i, int error) {
  HandleState* entry = p.entries[i];
  int result = kOk;
  if (error == EEXIST && entry->unique) {
    result = kFileExists;
  } else if (entry->unique && (error == EINVAL || error == ENOSYS || error == ENOTSUP)) {
    // A file system that cannot rename without replacing.
    result = place_without_replacing(entry->folder_fd, entry->name, entry->final_name);
  } else if (error != 0) {
    result = internal::error_from_errno(error, kPathNotFound);
  }
  if (result != kOk) {
    if (error != 0) internal::note_host_fault_fd("renameat2", error, entry->folder_fd);
    drop(p, i, result);
    return;
  }
  entry->pending = false;  // the name is in place; only its folder is left to flush
}

// Puts the names of the files left from index `from` in place as one chain;
// the index the next chain starts from (p.count when none is left).
size_t place_chain(Publication& p, size_t from) {
  using internal::HostCall;
  std::vector<HostCall> calls;
  std::vector<size_t> owners;
  for (size_t i = from; i < p.count; ++i) {
    HandleState* entry = p.entries[i];
    if (entry == nullptr || !entry->pending) continue;  // gone, or named already
    // A folder known to refuse a rename that never replaces goes straight
    // to the link that stands in for it.
    if (entry->unique && internal::refuses_no_replace(entry->folder_fd)) {
      settle_name(p, i, EINVAL);
      continue;
    }
    calls.push_back(HostCall{HostCall::Kind::kRename, entry->folder_fd, entry->name.c_str(),
                             entry->final_name.c_str(), entry->unique ? RENAME_NOREPLACE : 0u});
    owners.push_back(i);
  }
  internal::run_calls(calls.data(), calls.size(), internal::Order::kUntilFailure);
  for (size_t k = 0; k < owners.size(); ++k) {
    if (calls[k].error == ECANCELED) return owners[k];  // after a failure: with the next chain
    settle_name(p, owners[k], calls[k].error);
  }
  return p.count;
}

// Puts each file left under its name; one that cannot have it is given up.
void put_names_in_place(Publication& p) {
  // The names, one after another in the order given: a name a caller puts
  // before another is in place before that one. They go as one chain, which
  // a failure stops; the names after it then go as a chain of their own.
  for (size_t i = 0; i < p.count; ++i) {
    if (p.entries[i] == nullptr) continue;
    if (int fault = planned(FaultKind::kRename)) drop(p, i, fault);
  }
  size_t from = 0;
  while (from < p.count) from = place_chain(p, from);
}

// Flushes each distinct folder of the files now named (or leaves it to
// commit_published_folders), and answers each file by its folder's flush.
// Without `consult`, the faults planned for these flushes were consulted
// already (a file answered otherwise than kOk then takes no part).
void flush_folders(Publication& p, bool consult = true) {
  // Each distinct folder once, all together: the flush of a folder makes
  // every name put in it durable, whichever descriptor it went through.
  std::vector<int> fds;
  std::vector<size_t> folder_of(p.count, SIZE_MAX);
  std::vector<std::pair<dev_t, ino_t>> seen;
  for (size_t i = 0; i < p.count; ++i) {
    if (p.entries[i] == nullptr) continue;
    if (!consult && p.results[i] != kOk) continue;
    if (int fault = consult ? planned(FaultKind::kCommit) : kOk) {
      p.results[i] = fault;
      continue;
    }
    std::pair<dev_t, ino_t> id{0, 0};
    bool known = p.folder_known[i] != 0;
    if (known)
      id = {makedev(p.folders[i].stx_dev_major, p.folders[i].stx_dev_minor), p.folders[i].stx_ino};
    if (p.later && known && remember_folder(p.entries[i], id)) continue;
    size_t k = 0;
    while (known && k < seen.size() && seen[k] != id) ++k;
    if (!known || k == seen.size()) {
      k = fds.size();
      fds.push_back(p.entries[i]->folder_fd);
      seen.push_back(id);
    }
    folder_of[i] = k;
  }
  std::vector<int> errors(fds.size(), 0);
  internal::flush_all(fds.data(), fds.size(), errors.data());
  for (size_t i = 0; i < p.count; ++i) {
    if (p.entries[i] == nullptr || p.results[i] != kOk || folder_of[i] == SIZE_MAX) continue;
    int error = errors[folder_of[i]];
    if (error != 0 && error != EINVAL && error != EROFS) {
      internal::note_host_fault_fd("fsync", error, p.entries[i]->folder_fd);
      p.results[i] = error == EBADF ? kAccessDenied : kWriteFault;
    }
  }
}

// Gives back every handle left, whole, its locks freed; the first answer
// that is not kOk, or kOk.
int close_published(Publication& p) {
  int first = kOk;
  for (size_t i = 0; i < p.count; ++i) {
    HandleState* entry = p.entries[i];
    if (entry != nullptr) {
      // Its data is on disk: the close has nothing left to tell.
      internal::close_later(entry->fd, !entry->locks.empty());
      release_folder(entry);
      forget_handle(entry);
    }
    if (first == kOk) first = p.results[i];
  }
  internal::close_all_waiting();
  return first;
}

}  // namespace

int publish_files(const Handle* handles, size_t count, int* results, bool defer_folders,
                  const WriteAhead* ahead) {
  if (ahead != nullptr && ahead->results != nullptr) {
    for (size_t k = 0; k < ahead->handle_count; ++k) ahead->results[k] = kOk;
  }
  if (count == 0) return kOk;
  if (handles == nullptr || results == nullptr) return kInvalidParameter;
  Publication p;
  p.handles = handles;
  p.count = count;
  p.results = results;
  p.ahead = ahead;
  p.later = defer_folders && deferred().on;
  check_handles(p);
  flush_data(p);
  put_names_in_place(p);
  flush_folders(p);
  return close_published(p);
}

void defer_folder_commits(bool on) {
  // (void): a caller that must know calls commit_published_folders itself first.
  if (!on) (void)commit_published_folders();
  deferred().on = on;
}

int commit_published_folders() {
  DeferredFolders& d = deferred();
  if (d.fds.empty()) return kOk;
  std::vector<int> errors(d.fds.size(), 0);
  internal::flush_all(d.fds.data(), d.fds.size(), errors.data());
  int result = kOk;
  for (size_t k = 0; k < d.fds.size(); ++k) {
    int error = errors[k];
    if (error != 0 && error != EINVAL && error != EROFS && result == kOk) {
      result = error == EBADF ? kAccessDenied : kWriteFault;
    }
    internal::close_later(d.fds[k]);
  }
  d.fds.clear();
  d.ids.clear();
  return result;
}

int file_origins(const Handle* handles, size_t count, FileOrigin* identities, int* results) {
  if (count == 0) return kOk;
  if (handles == nullptr || identities == nullptr || results == nullptr) return kInvalidParameter;
  using internal::HostCall;
  std::vector<struct statx> looks(count);
  std::vector<HostCall> calls;
  std::vector<size_t> owners;
  for (size_t i = 0; i < count; ++i) {
    identities[i] = FileOrigin{};
    HandleState* entry = handle_state(handles[i]);
    results[i] = entry == nullptr ? kInvalidHandle : kOk;
    if (entry == nullptr) continue;
    HostCall stat{HostCall::Kind::kStat, entry->fd};
    stat.st = &looks[i];
    stat.mask = STATX_INO | STATX_BTIME;
    calls.push_back(stat);
    owners.push_back(i);
  }
  internal::run_calls(calls.data(), calls.size(), internal::Order::kAny);
  int first = kOk;
  for (size_t k = 0; k < owners.size(); ++k) {
    size_t i = owners[k];
    if (calls[k].error != 0) {
      results[i] = internal::error_from_errno(calls[k].error, kInvalidHandle);
    } else {
      identities[i].inode = looks[i].stx_ino;
      if ((looks[i].stx_mask & STATX_BTIME) != 0) {
        identities[i].born_ns = static_cast<int64_t>(looks[i].stx_btime.tv_sec) * 1000000000 +
                                looks[i].stx_btime.tv_nsec;
      }
    }
  }
  for (size_t i = 0; i < count; ++i) {
    if (first == kOk) first = results[i];
  }
  return first;
}

int path_origin(const char* path, FileOrigin* identity) {
  if (identity == nullptr) return kInvalidParameter;
  *identity = FileOrigin{};
  Resolved r;
  int result = resolve_existing(path, &r);
  if (result != kOk) return result;
  if (r.entry_type != S_IFREG) return kAccessDenied;
  struct statx look {};
  if (statx(r.dir(), r.name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &look) != 0) {
    return host_error();
  }
  identity->inode = look.stx_ino;
  if ((look.stx_mask & STATX_BTIME) != 0) {
    identity->born_ns =
        static_cast<int64_t>(look.stx_btime.tv_sec) * 1000000000 + look.stx_btime.tv_nsec;
  }
  return kOk;
}

int file_stamp(Handle handle, uint64_t* inode, int64_t* modified_ns) {
  HandleState* entry = handle_state(handle);
  if (entry == nullptr || inode == nullptr || modified_ns == nullptr) return kInvalidHandle;
  struct stat st = entry->opened;
  if (!entry->identity_known || entry->dirty) {
    if (fstat(entry->fd, &st) != 0) return host_error(kInvalidHandle);
  }
  *inode = st.st_ino;
  *modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return kOk;
}

int read_file(Handle handle, void* buffer, uint32_t count, uint32_t* done) {
  if (done != nullptr) *done = 0;
  HandleState* entry = handle_state(handle);
  if (entry == nullptr) return kInvalidHandle;
  entry->opened_fresh = false;
  if (!entry->can_read) return kAccessDenied;
  if (int fault = planned(FaultKind::kRead)) return fault;
  auto* bytes = static_cast<unsigned char*>(buffer);
  uint32_t total = 0;
  while (total < count) {
    ssize_t got = pread(entry->fd, bytes + total, count - total, entry->position);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (done != nullptr) *done = total;
      return errno == EIO ? kReadFault : host_error();
    }
    if (got == 0) break;
    total += static_cast<uint32_t>(got);
    entry->position += got;
    // A regular file on a local disk comes short only at its end: no second
    // call to find the end again. Elsewhere the host is asked until it says so.
    if (total < count && entry->identity_known &&
        internal::on_local_disk(entry->fd, entry->device)) {
      break;
    }
  }
  if (done != nullptr) *done = total;
  return kOk;
}

int write_file(Handle handle, const void* buffer, uint32_t count, uint32_t* done) {
  if (done != nullptr) *done = 0;
  HandleState* entry = handle_state(handle);
  if (entry == nullptr) return kInvalidHandle;
  entry->opened_fresh = false;
  if (!entry->can_write) return kAccessDenied;
  if (int fault = planned(FaultKind::kWrite)) return fault;
  if (count > 0) entry->dirty = true;
  uint32_t total = 0;
  int result = write_rest(entry, static_cast<const unsigned char*>(buffer), count, &total);
  if (done != nullptr) *done = total;
  return result;
}

int write_files(const Handle* handles, const void* const* buffers, const uint32_t* counts,
                size_t count, int* results) {
  if (count > 0 &&
      (handles == nullptr || buffers == nullptr || counts == nullptr || results == nullptr)) {
    return kInvalidParameter;
  }
  using internal::HostCall;
  std::vector<HostCall> calls;
  std::vector<size_t> owners;
  std::vector<size_t> again;  // a handle given before: written after, in order
  for (size_t i = 0; i < count; ++i) {
    HandleState* entry = handle_state(handles[i]);
    results[i] = kOk;
    if (entry == nullptr) {
      results[i] = kInvalidHandle;
      continue;
    }
    bool given = false;
    for (size_t j = 0; j < i && !given; ++j) given = handles[j] == handles[i];
    if (given) {
      again.push_back(i);
      continue;
    }
    entry->opened_fresh = false;
    if (!entry->can_write) {
      results[i] = kAccessDenied;
    } else if (int fault = planned(FaultKind::kWrite)) {
      results[i] = fault;
    } else if (counts[i] > 0) {
      entry->dirty = true;
      HostCall write{HostCall::Kind::kWrite, entry->fd};
      write.bytes = buffers[i];
      write.length = counts[i];
      write.offset = entry->position;
      calls.push_back(write);
      owners.push_back(i);
    }
  }
  internal::run_calls(calls.data(), calls.size(), internal::Order::kAny);
  int first = kOk;
  for (size_t k = 0; k < owners.size(); ++k) {
    size_t i = owners[k];
    HandleState* entry = handle_state(handles[i]);
    const HostCall& call = calls[k];
    entry->position += call.written;
    if (call.error != 0) {
      errno = call.error;
      results[i] = call.error == EIO ? kWriteFault : host_error();
    } else if (call.written < call.length) {
      // The rest as write_file puts it: until it is all out, or fails.
      const auto* rest = static_cast<const unsigned char*>(call.bytes) + call.written;
      uint32_t done = 0;
      results[i] = write_rest(entry, rest, call.length - call.written, &done);
    }
  }
  for (size_t i : again) {
    uint32_t done = 0;
    results[i] = write_file(handles[i], buffers[i], counts[i], &done);
  }
  for (size_t i = 0; i < count && first == kOk; ++i) first = results[i];
  return first;
}

int close_files(const Handle* handles, size_t count, int* results) {
  if (count > 0 && (handles == nullptr || results == nullptr)) return kInvalidParameter;
  using internal::HostCall;
  std::vector<HostCall> calls;
  std::vector<size_t> owners;
  for (size_t i = 0; i < count; ++i) {
    HandleState* entry = handle_state(handles[i]);
    results[i] = entry == nullptr ? kInvalidHandle : kOk;
    // A handle given twice is closed by its first place.
    for (size_t j = 0; entry != nullptr && j < i; ++j) {
      if (handles[j] == handles[i]) results[i] = kInvalidHandle;
    }
    if (results[i] != kOk) continue;
    if (must_close_now(*entry)) {
      calls.push_back(HostCall{HostCall::Kind::kClose, entry->fd});
      owners.push_back(i);
    } else {
      internal::close_later(entry->fd);
    }
    entry->fd = -1;
  }
  internal::run_calls(calls.data(), calls.size(), internal::Order::kAny);
  for (size_t k = 0; k < owners.size(); ++k) {
    if (calls[k].error == 0) continue;
    errno = calls[k].error;
    results[owners[k]] = host_error();
  }
  int first = kOk;
  for (size_t i = 0; i < count && first == kOk; ++i) first = results[i];
  for (size_t i = 0; i < count; ++i) {
    HandleState* entry = handle_state(handles[i]);
    if (entry == nullptr || entry->fd != -1) continue;
    release_folder(entry);  // a pending file never published goes
    forget_handle(entry);
  }
  return first;
}

int seek_file(Handle handle, int64_t offset, int origin, uint32_t* position) {
  HandleState* entry = handle_state(handle);
  if (entry == nullptr) return kInvalidHandle;
  entry->opened_fresh = false;
  int whence = origin == kSeekStart     ? SEEK_SET
               : origin == kSeekCurrent ? SEEK_CUR
               : origin == kSeekEnd     ? SEEK_END
                                        : -1;
  if (whence < 0) return kInvalidFunction;
  off_t now = 0;
  if (whence == SEEK_END) {
    // Only the end needs the host, which alone knows the file's size now.
    now = lseek(entry->fd, static_cast<off_t>(offset), SEEK_END);
    if (now < 0) return errno == EINVAL ? kInvalidFunction : host_error();
  } else {
    off_t base = whence == SEEK_SET ? 0 : entry->position;
    // A pointer before the start is refused, as the host refuses it.
    if (__builtin_add_overflow(base, static_cast<off_t>(offset), &now) || now < 0) {
      return kInvalidFunction;
    }
  }
  if (static_cast<uint64_t>(now) > UINT32_MAX) {
    // DOS file pointers are 32 bits: a pointer past them cannot be reported.
    entry->position = 0;
    return kInvalidFunction;
  }
  entry->position = now;
  if (position != nullptr) *position = static_cast<uint32_t>(now);
  return kOk;
}

int commit_file(Handle handle) {
  HandleState* entry = handle_state(handle);
  if (entry == nullptr) return kInvalidHandle;
  entry->opened_fresh = false;
  if (int fault = planned(FaultKind::kCommit)) return fault;
  if (fsync(entry->fd) == 0 || errno == EINVAL) {  // EINVAL: nothing a DOS commit could flush
    entry->dirty = false;
    return kOk;
  }
  internal::note_host_fault_fd("fsync", errno, entry->fd);
  return errno == ENOSPC || errno == EDQUOT ? kDiskFull : kWriteFault;
}

int close_file(Handle handle) {
  HandleState* entry = handle_state(handle);
  if (entry == nullptr) return kInvalidHandle;
  int result = kOk;
  if (must_close_now(*entry)) {
    result = close(entry->fd) == 0 || errno == EINTR ? kOk : host_error();
  } else {
    internal::close_later(entry->fd);
  }
  release_folder(entry);  // a pending file never published goes
  forget_handle(entry);
  return result;
}

int truncate_file(Handle handle) {
  HandleState* entry = handle_state(handle);
  if (entry == nullptr) return kInvalidHandle;
  entry->opened_fresh = false;
  if (!entry->can_write) return kAccessDenied;
  entry->dirty = true;
  if (ftruncate(entry->fd, entry->position) != 0) return host_error();
  return kOk;
}

int lock_region(Handle handle, uint32_t offset, uint32_t length) {
  HandleState* entry = handle_state(handle);
  if (entry == nullptr) return kInvalidHandle;
  entry->opened_fresh = false;
  if (!locking_available()) return kInvalidFunction;
  if (length == 0) return kOk;  // an empty region holds nothing
  // DOS region locks do not nest: even the owner cannot lock a region twice.
  for (const internal::LockedRegion& held : entry->locks) {
    if (overlaps(held, offset, length)) return kLockViolation;
  }
  if (int fault = planned(FaultKind::kLock)) return fault;
  internal::close_locked_waiting();  // an open of this file on its way out may hold the region
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  if (fcntl(entry->fd, F_OFD_SETLK, &lock) != 0) {
    // Held elsewhere, or a host file that could only be opened read-only
    // (EBADF: it cannot take a write lock): either way the region is not ours.
    return kLockViolation;
  }
  entry->locks.push_back(internal::LockedRegion{offset, length});
  return kOk;
}

int unlock_region(Handle handle, uint32_t offset, uint32_t length) {
  HandleState* entry = handle_state(handle);
  if (entry == nullptr) return kInvalidHandle;
  if (!locking_available()) return kInvalidFunction;
  if (length == 0) return kOk;
  // DOS unlocks only a region exactly as it was locked.
  for (size_t i = 0; i < entry->locks.size(); ++i) {
    if (entry->locks[i].offset != offset || entry->locks[i].length != length) continue;
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    if (fcntl(entry->fd, F_OFD_SETLK, &lock) != 0) return kLockViolation;
    entry->locks.erase(entry->locks.begin() + static_cast<std::ptrdiff_t>(i));
    return kOk;
  }
  return kLockViolation;
}

bool locked_exactly_elsewhere(Handle handle, uint32_t offset, uint32_t length) {
  HandleState* entry = handle_state(handle);
  if (entry == nullptr || length == 0 || !locking_available()) return false;
  // The kernel answers with one lock of another open file that overlaps the
  // region; a claim taken with the same range matches it exactly. An open of
  // this process whose close waits would answer as another's.
  internal::close_locked_waiting();
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  if (fcntl(entry->fd, F_OFD_GETLK, &lock) != 0 || lock.l_type == F_UNLCK) return false;
  return lock.l_start == static_cast<off_t>(offset) && lock.l_len == static_cast<off_t>(length);
}

bool handle_names_file(Handle handle, const char* path) {
  HandleState* entry = handle_state(handle);
  if (entry == nullptr) return false;
  int fd = entry->fd;
  if (!entry->identity_known) {
    struct stat open_st {};
    if (fstat(fd, &open_st) != 0) return false;
    entry->identity_known = true;
    entry->device = open_st.st_dev;
    entry->inode = open_st.st_ino;
  }
  // The name itself, never what a link put there would lead to: the exact
  // walk opens a link as itself (O_PATH, O_NOFOLLOW), and resolve's walk
  // looks at the entry with AT_SYMLINK_NOFOLLOW.
  struct stat named {};
  internal::Fd exact(internal::open_exact(path, nullptr, O_PATH));
  if (exact.valid()) {
    if (fstat(exact.get(), &named) != 0) return false;
  } else {
    Resolved r;
    if (resolve_existing(path, &r) != kOk || r.is_root) return false;
    named = r.entry;
  }
  if (named.st_dev != entry->device || named.st_ino != entry->inode) return false;
  // On a local disk the name just seen is the link; elsewhere a client's
  // cache may still show a name that another host has removed.
  if (internal::on_local_disk(fd, entry->device)) return true;
  return internal::file_still_linked(fd, &entry->device);
}

int rename_file(const char* from, const char* to) {
  Resolved source;
  int result = resolve_existing(from, &source);
  if (result != kOk) return result;
  // A folder renamed by the layer is walked afresh from here on.
  if (S_ISDIR(source.st.st_mode)) internal::forget_held_folders();
  if (source.is_root) return kAccessDenied;
  Resolved target;
  result = internal::resolve(to, &target);
  if (result != kOk) return result;
  if (source.drive != target.drive) return kNotSameDevice;
  if (!target.valid_name) return kPathNotFound;
  if (target.is_root || target.outside) return kAccessDenied;
  int from_dir = source.dir();
  int to_dir = target.dir();
  const char* from_name = source.name.c_str();
  if (target.exists) {
    if (target.host != source.host) return kAccessDenied;  // DOS never replaces on rename
    // The same entry under another spelling: only the letter case changes.
    if (target.spelled == source.name) return kOk;
    if (int fault = planned(FaultKind::kRename)) return fault;
    if (renameat(from_dir, from_name, to_dir, target.spelled.c_str()) != 0) return host_error();
    return kOk;
  }
  if (int fault = planned(FaultKind::kRename)) return fault;
  const char* to_name = target.name.c_str();
  if (internal::rename_no_replace(from_dir, from_name, to_dir, to_name) == 0) return kOk;
  if (errno == EEXIST) return kAccessDenied;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return host_error(kPathNotFound);
  if (source.entry_type == S_IFDIR) {
    if (renameat(from_dir, from_name, to_dir, to_name) != 0) return host_error(kPathNotFound);
    return kOk;
  }
  if (linkat(from_dir, from_name, to_dir, to_name, 0) != 0) {
    return errno == EEXIST ? kAccessDenied : host_error(kPathNotFound);
  }
  unlinkat(from_dir, from_name, 0);
  return kOk;
}

int delete_file(const char* path) {
  Resolved r;
  int result = resolve_existing(path, &r);
  if (result != kOk) return result;
  if (r.is_root) return kAccessDenied;
  if (S_ISDIR(r.st.st_mode)) return kAccessDenied;
  if (!internal::writable(r)) return kAccessDenied;  // a read-only file
  if (int fault = planned(FaultKind::kDelete)) return fault;
  if (unlinkat(r.dir(), r.name.c_str(), 0) != 0) return host_error();
  return kOk;
}

namespace {

// The length of the folder part of a DOS path: up to and including its last
// separator, or its drive.
size_t folder_part(const char* path) {
  size_t end = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '\\' || path[i] == '/' || (path[i] == ':' && i == 1)) end = i + 1;
  }
  return end;
}

// Deletes paths[0..count), all in one folder, into results: each name the
// host spells exactly as given, a plain file, is looked at and removed with
// the others; any other goes by delete_file. True when a file went; `folder`
// then holds the folder, when it was walked here.
bool delete_in_folder(const char* const* paths, size_t count, int* results, internal::Fd* folder) {
  using internal::HostCall;
  Resolved where;
  bool walked =
      internal::resolve(paths[0], &where, internal::Lookup::kFolderOf) == kOk && !where.is_root;
  std::vector<std::string> names(count);
  std::vector<struct statx> seen(count);
  std::vector<HostCall> calls;
  std::vector<size_t> owners;
  for (size_t i = 0; walked && i < count; ++i) {
    names[i] = paths[i] + folder_part(paths[i]);
    if (!internal::valid_8_3(names[i]) || internal::upper(names[i]) != names[i]) continue;
    HostCall stat{HostCall::Kind::kStat, where.dir(), names[i].c_str(), nullptr,
                  AT_SYMLINK_NOFOLLOW};
    stat.st = &seen[i];
    calls.push_back(stat);
    owners.push_back(i);
  }
  internal::run_calls(calls.data(), calls.size(), internal::Order::kAny);
  std::vector<uint8_t> plain(count, 0);
  for (size_t k = 0; k < owners.size(); ++k) {
    plain[owners[k]] = calls[k].error == 0 && S_ISREG(seen[owners[k]].stx_mode);
  }
  calls.clear();
  owners.clear();
  bool removed = false;
  for (size_t i = 0; i < count; ++i) {
    if (!plain[i]) {
      results[i] = delete_file(paths[i]);  // another spelling, a link, no file: its own walk
      removed = removed || results[i] == kOk;
      continue;
    }
    results[i] = kOk;
    if (faccessat(where.dir(), names[i].c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0) {
      results[i] = kAccessDenied;  // a read-only file
    } else if (int fault = planned(FaultKind::kDelete)) {
      results[i] = fault;
    } else {
      calls.push_back(HostCall{HostCall::Kind::kUnlink, where.dir(), names[i].c_str()});
      owners.push_back(i);
    }
  }
  internal::run_calls(calls.data(), calls.size(), internal::Order::kAny);
  for (size_t k = 0; k < owners.size(); ++k) {
    int error = calls[k].error;
    results[owners[k]] = error == 0 ? kOk : internal::error_from_errno(error, kFileNotFound);
    removed = removed || error == 0;
  }
  if (removed && walked) *folder = where.take_dir();
  return removed;
}

}  // namespace

int delete_files(const char* const* paths, size_t count, int* results, bool commit_folders) {
  if (count > 0 && (paths == nullptr || results == nullptr)) return kInvalidParameter;
  std::vector<internal::Fd> held;
  std::vector<int> folders;
  for (size_t at = 0; at < count;) {
    size_t end = at + 1;
    size_t part = folder_part(paths[at]);
    while (end < count && folder_part(paths[end]) == part &&
           std::strncmp(paths[end], paths[at], part) == 0) {
      ++end;
    }
    internal::Fd folder;
    bool removed = delete_in_folder(paths + at, end - at, results + at, &folder);
    if (removed && commit_folders) {
      if (folder.valid()) {
        folders.push_back(folder.get());
        held.push_back(std::move(folder));
      } else {
        // (void): as for the flushes below.
        (void)commit_directory_of(paths[at]);
      }
    }
    at = end;
  }
  // The folders that lost a file, flushed together; a planned fault, as
  // any failed flush, changes no answer.
  std::vector<int> flush;
  for (int fd : folders) {
    if (planned(FaultKind::kCommit) == kOk) flush.push_back(fd);
  }
  std::vector<int> errors(flush.size(), 0);
  internal::flush_all(flush.data(), flush.size(), errors.data());
  for (size_t i = 0; i < count; ++i) {
    if (results[i] != kOk) return results[i];
  }
  return kOk;
}

namespace {

// How far the background thread took a batch's commit.
enum class Reached { kNothing, kData, kNames, kFolders, kDeleted, kClosed };

}  // namespace

// A batch's commit under way: the plan as given (copied), the publication
// it makes and what the background thread learnt. Everything the thread
// reads was made before it was handed over, and nothing it writes is read
// until it is done.
struct BatchCommit {
  internal::Task task;
  bool on_thread = false;
  // The plan.
  std::vector<Handle> copies;
  std::vector<int> owner;
  WriteAhead ahead{};
  std::vector<Handle> ahead_handles;
  std::vector<int> ahead_of;
  std::vector<const char*> ahead_folders;
  std::vector<std::string> ahead_folder_text;
  std::vector<Handle> messages;
  std::vector<std::string> paths;
  std::vector<uint8_t> deletable;
  // The publication, as publish_files makes it; its entries are looked up
  // afresh at the end (the handle table may have grown meanwhile).
  Publication p;
  std::vector<int> copy_results;
  DataBatch data;
  // The names, as place_chain would put them (the texts copied here).
  std::vector<std::string> from, to;
  std::vector<internal::HostCall> renames;
  std::vector<size_t> renamed;               // the copy of each rename
  std::vector<uint8_t> linked;               // a link stands in for the rename
  std::vector<internal::HostCall> unlinked;  // a linked copy's hidden name removed
  std::vector<int> rename_fault;             // a planned fault met already, or kOk
  std::vector<int> copy_folder_fd;
  // The messages' deletion, prepared when they are all in one folder the
  // thread can remove them from.
  bool delete_here = false;
  internal::Fd message_folder;
  std::vector<std::string> names;
  std::vector<struct statx> seen;
  std::vector<internal::HostCall> looks;  // one per prepared message
  std::vector<size_t> prepared;           // the message of each look
  bool flush_post_folder = false;
  std::vector<int> delete_fault;  // a planned fault met already, or kOk
  std::vector<int> message_fds;
  std::vector<Handle> emptied;
  std::vector<int> emptied_fds;
  std::vector<int> emptied_errors;  // the thread's answers; ECANCELED: not tried
  // The thread's answers.
  Reached reached = Reached::kNothing;
  std::vector<int> folder_fds;
  std::vector<int> folder_errors;
  std::vector<internal::HostCall> unlinks;
  std::vector<internal::HostCall> closes;
};

namespace {

bool data_on_disk(const BatchCommit& c) {
  const DataBatch& b = c.data;
  if (b.folders_failed) return false;
  for (size_t k = 0; k < b.flushes; ++k) {
    if (b.calls[k].error != 0) return false;
  }
  // The write-ahead handles queued come first, then the folders (which may
  // be on a file system that cannot flush one).
  size_t handles = 0;
  for (int error : b.ahead_errors) {
    if (error != 0) return false;
    ++handles;
  }
  for (size_t at = b.ahead_from; at < b.calls.size(); ++at) {
    int error = b.calls[at].error;
    bool folder = at - b.ahead_from >= handles;
    if (error != 0 && !(folder && (error == EINVAL || error == EROFS))) return false;
  }
  return true;
}

// The background thread's part: each step only once every one before it
// went through whole.
void run_batch_commit(void* argument) {
  auto& c = *static_cast<BatchCommit*>(argument);
  using internal::HostCall;
  using internal::Order;
  internal::run_calls(c.data.calls.data(), c.data.calls.size(), Order::kAny);
  if (!data_on_disk(c)) return;
  c.reached = Reached::kData;
  internal::run_calls(c.renames.data(), c.renames.size(), Order::kUntilFailure);
  for (const HostCall& call : c.renames) {
    if (call.error != 0) return;
  }
  // The hidden names of the linked ones go; one that will not is removed
  // again at the end.
  std::vector<HostCall> unlinks;
  for (size_t k = 0; k < c.renames.size(); ++k) {
    if (c.linked[k]) unlinks.push_back(c.unlinked[k]);
  }
  internal::run_calls(unlinks.data(), unlinks.size(), Order::kAny);
  for (size_t k = 0, u = 0; k < c.renames.size(); ++k) {
    if (c.linked[k]) c.unlinked[k].error = unlinks[u++].error;
  }
  c.reached = Reached::kNames;
  // Each distinct folder once, as flush_folders would.
  std::vector<std::pair<dev_t, ino_t>> ids;
  for (size_t k = 0; k < c.data.flushes; ++k) {
    size_t i = c.data.owners[k];
    if (c.copy_folder_fd[i] < 0) continue;
    bool known = c.data.stats && c.data.calls[c.data.flushes + k].error == 0;
    std::pair<dev_t, ino_t> id{0, 0};
    if (known) {
      const struct statx& st = c.p.folders[i];
      id = {makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
      ids.push_back(id);
    }
    c.folder_fds.push_back(c.copy_folder_fd[i]);
  }
  c.folder_errors.assign(c.folder_fds.size(), 0);
  internal::flush_all(c.folder_fds.data(), c.folder_fds.size(), c.folder_errors.data());
  for (int error : c.folder_errors) {
    if (error != 0 && error != EINVAL && error != EROFS) return;
  }
  c.reached = Reached::kFolders;
  if (!c.delete_here) return;
  internal::run_calls(c.looks.data(), c.looks.size(), Order::kAny);
  for (size_t k = 0; k < c.looks.size(); ++k) {
    if (c.looks[k].error != 0 || !S_ISREG(c.seen[k].stx_mode)) return;
  }
  for (size_t k = 0; k < c.prepared.size(); ++k) {
    c.unlinks.push_back(
        HostCall{HostCall::Kind::kUnlink, c.message_folder.get(), c.names[c.prepared[k]].c_str()});
  }
  internal::run_calls(c.unlinks.data(), c.unlinks.size(), Order::kAny);
  for (const HostCall& call : c.unlinks) {
    if (call.error != 0) return;
  }
  if (c.flush_post_folder) {
    int fd = c.message_folder.get();
    int error = 0;
    internal::flush_all(&fd, 1, &error);  // an answer that changes nothing, as for delete_files
  }
  c.reached = Reached::kDeleted;
  for (size_t k = 0; k < c.prepared.size(); ++k) {
    c.closes.push_back(HostCall{HostCall::Kind::kClose, c.message_fds[c.prepared[k]]});
  }
  internal::run_calls(c.closes.data(), c.closes.size(), Order::kAny);
  c.reached = Reached::kClosed;
  for (size_t j : c.prepared) {
    if (c.emptied_fds[j] < 0) continue;
    c.emptied_errors[j] = ftruncate(c.emptied_fds[j], kEmptiedLength) == 0 ? 0 : errno;
  }
}

// True when some copy of message j failed already.
bool copy_failed(const BatchCommit& c, size_t j) {
  for (size_t i = 0; i < c.copies.size(); ++i) {
    if (static_cast<size_t>(c.owner[i]) == j &&
        (c.p.entries[i] == nullptr || c.copy_results[i] != kOk ||
         (i < c.rename_fault.size() && c.rename_fault[i] != kOk))) {
      return true;
    }
  }
  return false;
}

// Readies the deletion of the messages that may go for the thread, as
// delete_in_folder would look at them: all in one folder, each spelt as the
// host spells it and writable; the faults planned for them are consulted.
void prepare_deletion(BatchCommit& c) {
  size_t part = folder_part(c.paths.empty() ? "" : c.paths[0].c_str());
  for (const std::string& path : c.paths) {
    if (folder_part(path.c_str()) != part || path.compare(0, part, c.paths[0], 0, part) != 0) {
      return;
    }
  }
  Resolved where;
  if (c.paths.empty() ||
      internal::resolve(c.paths[0].c_str(), &where, internal::Lookup::kFolderOf) != kOk ||
      where.is_root) {
    return;
  }
  c.names.resize(c.paths.size());
  std::vector<size_t> going;
  for (size_t j = 0; j < c.paths.size(); ++j) {
    if (!c.deletable[j] || copy_failed(c, j)) continue;
    c.names[j] = c.paths[j].substr(part);
    // Any other is for delete_files to tell apart, at the end.
    if (!internal::valid_8_3(c.names[j]) || internal::upper(c.names[j]) != c.names[j]) return;
    if (faccessat(where.dir(), c.names[j].c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0) return;
    going.push_back(j);
  }
  for (size_t j : going) {
    if (int fault = planned(FaultKind::kDelete)) {
      c.delete_fault[j] = fault;
    } else {
      c.prepared.push_back(j);
    }
  }
  c.seen.resize(c.prepared.size());
  for (size_t k = 0; k < c.prepared.size(); ++k) {
    internal::HostCall look{internal::HostCall::Kind::kStat, where.dir(),
                            c.names[c.prepared[k]].c_str(), nullptr, AT_SYMLINK_NOFOLLOW};
    look.st = &c.seen[k];
    c.looks.push_back(look);
  }
  c.flush_post_folder = planned(FaultKind::kCommit) == kOk;
  c.message_folder = where.take_dir();
  c.delete_here = !c.prepared.empty();
}

}  // namespace

BatchCommit* start_batch_commit(const BatchPlan& plan) {
  if ((plan.copy_count > 0 && (plan.copies == nullptr || plan.owner == nullptr)) ||
      (plan.message_count > 0 && (plan.messages == nullptr || plan.paths == nullptr))) {
    return nullptr;
  }
  auto* c = new BatchCommit;
  c->copies.assign(plan.copies, plan.copies + plan.copy_count);
  c->owner.assign(plan.owner, plan.owner + plan.copy_count);
  c->messages.assign(plan.messages, plan.messages + plan.message_count);
  for (size_t j = 0; j < plan.message_count; ++j) {
    c->paths.emplace_back(plan.paths[j]);
    c->deletable.push_back(plan.deletable == nullptr || plan.deletable[j] ? 1 : 0);
  }
  c->delete_fault.assign(plan.message_count, kOk);
  if (plan.ahead != nullptr) {
    const WriteAhead& a = *plan.ahead;
    c->ahead_handles.assign(a.handles, a.handles + a.handle_count);
    if (a.of != nullptr) c->ahead_of.assign(a.of, a.of + plan.copy_count);
    for (size_t k = 0; k < a.folder_count; ++k) c->ahead_folder_text.emplace_back(a.folders[k]);
    for (const std::string& folder : c->ahead_folder_text)
      c->ahead_folders.push_back(folder.c_str());
    c->ahead.handles = c->ahead_handles.data();
    c->ahead.handle_count = c->ahead_handles.size();
    c->ahead.of = a.of != nullptr ? c->ahead_of.data() : nullptr;
    c->ahead.results = a.results;
    c->ahead.folders = c->ahead_folders.data();
    c->ahead.folder_count = c->ahead_folders.size();
    if (a.results != nullptr) {
      for (size_t k = 0; k < a.handle_count; ++k) a.results[k] = kOk;
    }
  }
  Publication& p = c->p;
  c->copy_results.assign(plan.copy_count, kOk);
  p.handles = c->copies.data();
  p.count = c->copies.size();
  p.results = c->copy_results.data();
  p.ahead = plan.ahead != nullptr ? &c->ahead : nullptr;
  // The faults planned for each step, consulted in the order publish_files
  // and delete_files consult them.
  check_handles(p);
  queue_data(p, &c->data);
  queue_ahead(p, &c->data);
  // A copy a planned fault keeps from its name is given up at the end: its
  // data's flush is the thread's to make meanwhile.
  c->rename_fault.assign(p.count, kOk);
  for (size_t i = 0; i < p.count; ++i) {
    if (p.entries[i] == nullptr) continue;
    c->rename_fault[i] = planned(FaultKind::kRename);
  }
  c->copy_folder_fd.assign(p.count, -1);
  for (size_t i = 0; i < p.count; ++i) {
    HandleState* entry = p.entries[i];
    if (entry == nullptr || c->rename_fault[i] != kOk) continue;
    c->from.push_back(entry->name);
    c->to.push_back(entry->final_name);
    c->renamed.push_back(i);
    if (int fault = planned(FaultKind::kCommit)) {
      p.results[i] = fault;  // named, but its folder's flush answers so
    } else {
      c->copy_folder_fd[i] = entry->folder_fd;
    }
  }
  c->linked.assign(c->renamed.size(), 0);
  for (size_t k = 0; k < c->renamed.size(); ++k) {
    const HandleState* entry = p.entries[c->renamed[k]];
    // Where the folder refuses a rename that never replaces, a link and the
    // hidden name's removal stand in for it, as place_without_replacing
    // makes them.
    c->linked[k] = entry->unique && internal::refuses_no_replace(entry->folder_fd) ? 1 : 0;
    internal::HostCall rename{
        c->linked[k] ? internal::HostCall::Kind::kLink : internal::HostCall::Kind::kRename,
        entry->folder_fd, c->from[k].c_str(), c->to[k].c_str(),
        entry->unique && !c->linked[k] ? RENAME_NOREPLACE : 0u};
    rename.error = ECANCELED;  // until the thread makes it
    c->renames.push_back(rename);
    c->unlinked.push_back(internal::HostCall{internal::HostCall::Kind::kUnlink, entry->folder_fd,
                                             c->from[k].c_str()});
    c->unlinked.back().error = ECANCELED;
  }
  // The thread's data flushes are answered as not made until it makes them.
  for (internal::HostCall& call : c->data.calls) call.error = ECANCELED;
  for (size_t j = 0; j < c->messages.size(); ++j) {
    const HandleState* entry = handle_state(c->messages[j]);
    c->message_fds.push_back(entry != nullptr ? entry->fd : -1);
    Handle emptied = plan.emptied != nullptr ? plan.emptied[j] : kNoHandle;
    const HandleState* file = handle_state(emptied);
    c->emptied.push_back(emptied);
    c->emptied_fds.push_back(file != nullptr && file->can_write ? file->fd : -1);
  }
  c->emptied_errors.assign(c->messages.size(), ECANCELED);
  prepare_deletion(*c);
  c->task.work = run_batch_commit;
  c->task.argument = c;
  c->on_thread = internal::start_task(&c->task);
  if (!c->on_thread) run_batch_commit(c);
  return c;
}

bool batch_commit_done(const BatchCommit* commit) {
  return commit == nullptr || !commit->on_thread || internal::task_done(&commit->task);
}

namespace {

// The names the thread put in place, or the answer that stopped them; the
// rest go as place_chain puts them.
void settle_names(BatchCommit& c) {
  Publication& p = c.p;
  for (size_t k = 0; k < c.renames.size(); ++k) {
    size_t i = c.renamed[k];
    if (p.entries[i] == nullptr || c.renames[k].error == ECANCELED) continue;
    if (!c.linked[k]) {
      settle_name(p, i, c.renames[k].error);
      continue;
    }
    HandleState* entry = p.entries[i];
    if (c.renames[k].error != 0) {
      // The link failed as place_without_replacing's would.
      errno = c.renames[k].error;
      drop(p, i, host_error(kPathNotFound));
      continue;
    }
    if (c.unlinked[k].error != 0) unlinkat(entry->folder_fd, entry->name.c_str(), 0);
    entry->pending = false;
  }
  size_t from = 0;
  while (from < p.count) from = place_chain(p, from);
}

}  // namespace

void finish_batch_commit(BatchCommit* commit, int* copy_results, int* message_results,
                         bool* emptied) {
  if (commit == nullptr) return;
  BatchCommit& c = *commit;
  if (c.on_thread) internal::wait_task(&c.task);
  for (size_t j = 0; j < c.messages.size(); ++j) {
    HandleState* file = handle_state(c.emptied[j]);
    bool done = file != nullptr && c.emptied_errors[j] == 0;
    if (done) {
      file->position = 0;
      file->opened_fresh = false;
    }
    if (emptied != nullptr) emptied[j] = done;
  }
  Publication& p = c.p;
  for (size_t i = 0; i < p.count; ++i) {
    if (p.entries[i] != nullptr) p.entries[i] = handle_state(p.handles[i]);
  }
  settle_data(p, c.data);
  settle_ahead(p, c.data);
  for (size_t i = 0; i < p.count; ++i) {
    if (p.entries[i] != nullptr && c.rename_fault[i] != kOk) drop(p, i, c.rename_fault[i]);
  }
  settle_names(c);
  // Stopped before a folder's flush went through: each is flushed here and
  // answers its own copies.
  if (c.reached < Reached::kFolders) flush_folders(p, false);
  (void)close_published(p);  // (void): each answer is in copy_results
  for (size_t i = 0; i < p.count; ++i) copy_results[i] = c.copy_results[i];
  // The messages: those the thread deleted, then the rest that may go, as
  // delete_files deletes them.
  const size_t count = c.messages.size();
  std::vector<uint8_t> gone(count, 0);
  for (size_t k = 0; k < c.unlinks.size(); ++k) {
    if (c.unlinks[k].error == 0) gone[c.prepared[k]] = 1;
  }
  std::vector<const char*> rest;
  std::vector<size_t> rest_of;
  for (size_t j = 0; j < count; ++j) {
    message_results[j] = kNotAttempted;
    if (gone[j]) {
      message_results[j] = kOk;
    } else if (c.delete_fault[j] != kOk) {
      message_results[j] = c.delete_fault[j];
    } else if (c.deletable[j] && !copy_failed(c, j)) {
      rest.push_back(c.paths[j].c_str());
      rest_of.push_back(j);
    }
  }
  std::vector<int> answers(rest.size(), kOk);
  // (void): each answer is in `answers`.
  if (!rest.empty()) (void)delete_files(rest.data(), rest.size(), answers.data(), true);
  for (size_t k = 0; k < rest.size(); ++k) message_results[rest_of[k]] = answers[k];
  // The thread stopped before it flushed the post folder for those it deleted.
  if (c.reached < Reached::kDeleted && std::find(gone.begin(), gone.end(), 1) != gone.end()) {
    (void)commit_directory_of(c.paths[0].c_str());  // (void): the files are gone either way
  }
  // The handles of the messages deleted: closed by the thread, or here.
  std::vector<Handle> open;
  for (size_t j = 0; j < count; ++j) {
    if (message_results[j] != kOk) continue;
    HandleState* entry = handle_state(c.messages[j]);
    if (entry == nullptr) continue;
    if (c.reached == Reached::kClosed && gone[j]) {
      forget_handle(entry);
    } else {
      open.push_back(c.messages[j]);
    }
  }
  std::vector<int> closed(open.size(), kOk);
  (void)close_files(open.data(), open.size(), closed.data());  // (void): only read
  delete commit;
}

int get_attributes(const char* path, uint8_t* attributes) {
  Resolved r;
  int result = resolve_existing(path, &r);
  if (result != kOk) return result;
  if (r.is_root) return kPathNotFound;  // the root has no directory entry
  if (!S_ISREG(r.st.st_mode) && !S_ISDIR(r.st.st_mode)) return kFileNotFound;
  if (attributes != nullptr) *attributes = attributes_of(r);
  return kOk;
}

int set_attributes(const char* path, uint8_t attributes) {
  Resolved r;
  int result = resolve_existing(path, &r);
  if (result != kOk) return result;
  if (r.is_root) return kPathNotFound;
  if ((attributes & (kAttrDirectory | kAttrVolume)) != 0) return kAccessDenied;
  // Only read-only has a host equivalent; hidden, system and archive have none.
  internal::Fd target(internal::open_entry(r, O_PATH));
  struct stat st {};
  if (!target.valid()) return errno == EXDEV ? kFileNotFound : host_error();
  if (fstat(target.get(), &st) != 0) return host_error();
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & kAttrReadOnly) != 0 ? mode & ~mode_t{0222} : mode | S_IWUSR;
  // The file the walk reached, by its descriptor: no name is looked up again.
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", target.get());
  if (chmod(self, mode) != 0) return host_error();
  return kOk;
}

int make_directory(const char* path) {
  internal::forget_held_folders();
  Resolved r;
  int result = internal::resolve(path, &r);
  if (result != kOk) return result;
  if (!r.valid_name) return kPathNotFound;
  if (r.is_root || r.exists || r.outside) return kAccessDenied;
  if (mkdirat(r.dir(), r.name.c_str(), 0777) != 0) return host_error(kPathNotFound);
  return kOk;
}

int remove_directory(const char* path) {
  internal::forget_held_folders();
  Resolved r;
  int result = resolve_existing(path, &r, kPathNotFound);
  if (result != kOk) return result;
  if (r.is_root) return kAccessDenied;
  if (r.entry_type != S_IFDIR) return kPathNotFound;
  // The current directory of any drive cannot go.
  State& s = internal::state();
  for (const internal::DriveState& drive : s.drives) {
    if (!drive.in_use) continue;
    Resolved here;
    std::string dos = std::string(1, static_cast<char>('A' + (&drive - s.drives.data()))) + ":";
    if (internal::resolve(dos.c_str(), &here) == kOk && here.exists &&
        here.st.st_dev == r.st.st_dev && here.st.st_ino == r.st.st_ino) {
      return kRemoveCurrentDirectory;
    }
  }
  if (unlinkat(r.dir(), r.name.c_str(), AT_REMOVEDIR) != 0) return host_error(kPathNotFound);
  return kOk;
}

int commit_directory_of(const char* path) {
  // Only the folder matters: the name may well be gone (a message deleted).
  Resolved r;
  int result = internal::resolve(path, &r, internal::Lookup::kFolderOf);
  if (result != kOk) return result;
  if (int fault = planned(FaultKind::kCommit)) return fault;
  return sync_folder(r.dir());
}

}  // namespace dos

namespace dos::internal {

void reset_files(State& s) {
  close_all_waiting();
  DeferredFolders& d = deferred();
  for (int fd : d.fds) close(fd);
  d = DeferredFolders{};
  for (HandleState& entry : s.handles) {
    if (!entry.open) continue;
    close(entry.fd);
    release_folder(&entry);
  }
  s.handles.clear();
  s.searches.clear();
}

}  // namespace dos::internal
