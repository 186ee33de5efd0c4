// files.cc: DOS file handles over host descriptors: the plain file calls.
//
// Open, create (plain, new, unique, pending), read, write, seek, commit,
// truncate, byte-region locks, close, rename, delete, identities,
// attributes and directories. Handles start at 5 as on DOS and index a table
// of host descriptors; each remembers the access DOS granted, since a file
// opened for reading is opened read-write on the host so that region locks
// (exclusive OFD locks) work. Every operation goes relative to the
// descriptors a path's walk holds (internal.h), never by host name, and only
// regular files are opened as files. Every fault is a DOS error code.
// A pending file's publication, and everything done to many files together
// for durability, is publish.cc's and batch_commit.cc's.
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

#include "dos/batch_commit.h"
#include "dos/faults.h"
#include "dos/internal.h"

namespace dos {
namespace {

using internal::HandleState;
using internal::open_at;
using internal::Resolved;
using internal::State;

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

// Flushes an open folder to stable storage. File systems that cannot flush a
// folder (EINVAL) keep their names anyway; a folder held without read access
// cannot be flushed.
int sync_folder(int folder_fd) {
  if (fsync(folder_fd) == 0 || errno == EINVAL || errno == EROFS) return kOk;
  return errno == EBADF ? kAccessDenied : kWriteFault;
}

// Resolves a path that must name an existing file or directory.
int resolve_existing(const char* path, Resolved* r, int missing = kFileNotFound,
                     internal::Lookup lookup = internal::Lookup::kEntry) {
  int result = internal::resolve(path, r, lookup);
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
// `gone` tells a -1 for the exact spelling missing from the folder the path
// leads to.
int open_exactly(const char* path, int access_code, Handle* handle, bool* gone) {
  int flags = O_NONBLOCK;
  bool in_folder = false;
  int fd = internal::open_exact(path, nullptr, O_RDWR | flags, 0, &in_folder);
  *gone = fd < 0 && in_folder && errno == ENOENT;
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

bool overlaps(const internal::LockedRegion& a, uint32_t offset, uint32_t length) {
  uint64_t a_end = uint64_t{a.offset} + a.length;
  uint64_t b_end = uint64_t{offset} + length;
  return a.offset < b_end && offset < a_end;
}

bool locking_available() { return internal::state().station.dos_major >= 3; }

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
    bool gone = false;
    int result = open_exactly(path, access_code, handle, &gone);
    if (result >= 0) return result;
    // A listed name whose spelling is gone: the file the search met is.
    if (gone && (mode & kListedName) != 0) return kFileNotFound;
  }
  Resolved r;
  int result = resolve_existing(
      path, &r, kFileNotFound,
      (mode & kListedName) != 0 ? internal::Lookup::kExactly : internal::Lookup::kEntry);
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

int host_error(int missing) { return internal::error_from_errno(errno, missing); }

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

void forget_handle(HandleState* entry) { *entry = HandleState{}; }

// A new handle on a file the layer has just created for reading and
// writing; a pending file also holds its folder and knows its names.
int take_new_file(int fd, Handle* handle, internal::Fd folder, const std::string& name, bool unique,
                  const std::string& final_name, const std::string& folder_path,
                  const Resolved* folder_found) {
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

}  // namespace dos

namespace dos::internal {

void reset_files(State& s) {
  close_all_waiting();
  reset_deferred_folders();
  for (HandleState& entry : s.handles) {
    if (!entry.open) continue;
    close(entry.fd);
    release_folder(&entry);
  }
  s.handles.clear();
  s.searches.clear();
}

}  // namespace dos::internal
