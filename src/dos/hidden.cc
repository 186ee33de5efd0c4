// hidden.cc: hidden files beside the files of a DOS folder.
//
// The folder is walked as every DOS path is (case-blind, inside its drive,
// by descriptor); the hidden name is taken as the host spells it, relative
// to that folder's descriptor. Handles are made
// as files.cc makes them, read-write, so that a hidden file can be locked
// as a claim. Every fault is a DOS error code.
#include "dos/hidden.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dos/faults.h"
#include "dos/internal.h"

namespace dos {
namespace {

// The program's own bookkeeping: no other account may write it (nor read
// it: a journal names every recipient of a message).
constexpr mode_t kFileMode = 0600;

bool valid_hidden_name(const char* name) {
  if (name == nullptr || name[0] != '.') return false;
  size_t length = std::strlen(name);
  if (length < 2 || length > static_cast<size_t>(kHiddenNameLength)) return false;
  if (std::strcmp(name, "..") == 0) return false;
  return std::strpbrk(name, "/\\") == nullptr;
}

// Opens the folder of a DOS directory, by the same walk as every DOS path;
// for `listing`, an open folder of its own, read from its start.
int open_folder(const char* folder, internal::Fd* fd, bool listing = false) {
  if (internal::holding_folders()) {
    internal::Resolved r;
    if (internal::resolve(folder, &r, internal::Lookup::kFolder) == kOk && r.target.valid() &&
        (fcntl(r.target.get(), F_GETFL) & O_PATH) == 0) {
      if (!listing) {
        *fd = std::move(r.target);
        return kOk;
      }
      fd->reset(internal::open_at(r.target.get(), ".", O_RDONLY | O_DIRECTORY));
      if (fd->valid()) return kOk;
    }
  }
  fd->reset(internal::open_exact(folder, nullptr, O_RDONLY | O_DIRECTORY));
  if (fd->valid()) return kOk;
  internal::Resolved r;
  int result = internal::resolve(folder, &r);
  if (result != kOk) return result;
  if (!r.exists || !S_ISDIR(r.st.st_mode)) return kPathNotFound;
  fd->reset(internal::open_entry(r, O_RDONLY | O_DIRECTORY));
  if (!fd->valid()) {
    return errno == EXDEV ? kPathNotFound : internal::error_from_errno(errno, kPathNotFound);
  }
  return kOk;
}

int open_hidden_folder(const char* folder, const char* name, internal::Fd* fd) {
  if (!valid_hidden_name(name)) return kPathNotFound;
  return open_folder(folder, fd);
}

// A handle for a descriptor just opened read-write (or, `read_only`, for
// reading alone).
int adopt(int fd, Handle* handle, bool read_only = false) {
  internal::State& s = internal::state();
  size_t index = 0;
  while (index < s.handles.size() && s.handles[index].open) ++index;
  if (index >= internal::kMaxHandles) {
    close(fd);
    return kTooManyOpenFiles;
  }
  if (index == s.handles.size()) s.handles.emplace_back();
  internal::HandleState entry;
  entry.open = true;
  entry.fd = fd;
  entry.can_read = true;
  entry.can_write = !read_only;
  s.handles[index] = entry;
  *handle = static_cast<Handle>(index) + internal::kFirstHandle;
  return kOk;
}

// A handle for a descriptor just opened, when it is a regular file (it is
// closed otherwise).
int adopt_regular(int fd, Handle* handle, bool read_only = false) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kAccessDenied;
  }
  return adopt(fd, handle, read_only);
}

int open_at(const internal::Fd& folder, const char* name, int flags, Handle* handle) {
  const int common = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  int fd;
  do {
    fd = openat(folder.get(), name, flags | O_RDWR | common, kFileMode);
  } while (fd < 0 && errno == EINTR);
  bool read_only = false;
  if (fd < 0 && errno == EACCES && (flags & O_CREAT) == 0) {
    // A file this account may only read is still opened, for reading: the
    // caller asks who it belongs to and may read what it says.
    do {
      fd = openat(folder.get(), name, O_RDONLY | common);
    } while (fd < 0 && errno == EINTR);
    read_only = fd >= 0;
  }
  if (fd < 0) return internal::error_from_errno(errno, kFileNotFound);
  return adopt_regular(fd, handle, read_only);
}

// Cuts an existing hidden file that create_hidden_file opened to nothing,
// when it is the run's own: one with another link, owner or writer is
// never written over (a hard link to another file would be that file).
bool truncate_own(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && internal::trust_of(st).own && ftruncate(fd, 0) == 0;
}

// The folder of an existing hidden file that is a plain file (a link or a
// folder of that name is not one to delete or rename).
int open_regular_hidden(const char* folder, const char* name, internal::Fd* dir) {
  int result = open_hidden_folder(folder, name, dir);
  if (result != kOk) return result;
  struct stat st {};
  if (fstatat(dir->get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return internal::error_from_errno(errno, kFileNotFound);
  }
  return S_ISREG(st.st_mode) ? kOk : kAccessDenied;
}

}  // namespace

int create_hidden_file(const char* folder, const char* name, Handle* handle) {
  if (handle == nullptr) return kInvalidParameter;
  *handle = kNoHandle;
  if (valid_hidden_name(name) && !internal::fault_planned_next(FaultKind::kCreate)) {
    // Folder and file in one walk where the folder is spelled exactly. A
    // file made new is a regular file; one that was there is looked at.
    const int flags = O_RDWR | O_CREAT | O_NONBLOCK;
    int fd = internal::open_exact(folder, name, flags | O_EXCL, kFileMode);
    bool made = fd >= 0;
    if (!made && errno == EEXIST) {
      fd = internal::open_exact(folder, name, O_RDWR | O_NONBLOCK, kFileMode);
      if (fd >= 0 && !truncate_own(fd)) {
        close(fd);
        return kAccessDenied;
      }
    }
    if (fd >= 0) {
      (void)internal::consult_fault(FaultKind::kCreate);  // (void): none is planned
      return made ? adopt(fd, handle) : adopt_regular(fd, handle);
    }
  }
  internal::Fd dir;
  int result = open_hidden_folder(folder, name, &dir);
  if (result != kOk) return result;
  if (int fault = internal::consult_fault(FaultKind::kCreate)) return fault;
  result = open_at(dir, name, O_CREAT, handle);
  if (result != kOk) return result;
  const internal::HandleState& entry =
      internal::state().handles[static_cast<size_t>(*handle - internal::kFirstHandle)];
  if (!truncate_own(entry.fd)) {
    close_file(*handle);
    *handle = kNoHandle;
    return kAccessDenied;
  }
  return kOk;
}

int open_hidden_file(const char* folder, const char* name, Handle* handle) {
  if (handle == nullptr) return kInvalidParameter;
  *handle = kNoHandle;
  internal::Fd dir;
  int result = open_hidden_folder(folder, name, &dir);
  if (result != kOk) return result;
  if (int fault = internal::consult_fault(FaultKind::kOpen)) return fault;
  return open_at(dir, name, 0, handle);
}

int delete_hidden_file(const char* folder, const char* name) {
  internal::Fd dir;
  int result = open_regular_hidden(folder, name, &dir);
  if (result != kOk) return result;
  if (int fault = internal::consult_fault(FaultKind::kDelete)) return fault;
  if (unlinkat(dir.get(), name, 0) != 0) return internal::error_from_errno(errno, kFileNotFound);
  return kOk;
}

int look_at_hidden(const char* folder, const char* name, FileTrust* trust) {
  if (trust == nullptr) return kInvalidParameter;
  *trust = FileTrust{};
  internal::Fd dir;
  int result = open_hidden_folder(folder, name, &dir);
  if (result != kOk) return result;
  struct stat st {};
  if (fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return internal::error_from_errno(errno, kFileNotFound);
  }
  *trust = internal::trust_of(st);
  return kOk;
}

int look_at_folder(const char* folder, FileTrust* trust, bool* writable) {
  if (trust == nullptr || writable == nullptr) return kInvalidParameter;
  *trust = FileTrust{};
  *writable = false;
  internal::Fd dir;
  int result = open_folder(folder, &dir);
  if (result != kOk) return result;
  struct stat st {};
  if (fstat(dir.get(), &st) != 0) return internal::error_from_errno(errno, kPathNotFound);
  trust->links = static_cast<uint32_t>(st.st_nlink);
  trust->owner = static_cast<uint32_t>(st.st_uid);
  trust->mode = static_cast<uint32_t>(st.st_mode & 07777);
  // The kernel's own answer for this account, groups and all.
  const std::string self = "/proc/self/fd/" + std::to_string(dir.get());
  *writable = faccessat(AT_FDCWD, self.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  return kOk;
}

int list_host_entries(const char* folder, bool (*visit)(const HostEntry& entry, void* context),
                      void* context) {
  internal::Fd folder_fd;
  int result = open_folder(folder, &folder_fd, true);
  if (result != kOk) return result;
  if (int fault = internal::consult_fault(FaultKind::kSearch)) return fault;
  std::vector<HostEntry> entries;
  internal::Listing listing(folder_fd.get());
  while (const char* found = listing.next()) {
    if (std::strcmp(found, ".") == 0 || std::strcmp(found, "..") == 0) continue;
    HostEntry entry;
    std::snprintf(entry.name, sizeof entry.name, "%s", found);
    struct stat st {};
    if (fstatat(folder_fd.get(), found, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.regular = S_ISREG(st.st_mode);
      entry.folder = S_ISDIR(st.st_mode);
    }
    entries.push_back(entry);
  }
  for (const HostEntry& entry : entries) {
    if (!visit(entry, context)) break;
  }
  return kOk;
}

int remove_hidden_entry(const char* folder, const char* name) {
  internal::Fd dir;
  int result = open_hidden_folder(folder, name, &dir);
  if (result != kOk) return result;
  if (int fault = internal::consult_fault(FaultKind::kDelete)) return fault;
  if (unlinkat(dir.get(), name, 0) != 0) return internal::error_from_errno(errno, kFileNotFound);
  return kOk;
}

int rename_hidden_file(const char* folder, const char* from, const char* to) {
  if (!valid_hidden_name(to)) return kPathNotFound;
  internal::Fd dir;
  int result = open_regular_hidden(folder, from, &dir);
  if (result != kOk) return result;
  if (int fault = internal::consult_fault(FaultKind::kRename)) return fault;
  if (internal::rename_no_replace(dir.get(), from, dir.get(), to) == 0) return kOk;
  if (errno == EEXIST) return kFileExists;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return internal::error_from_errno(errno, kFileNotFound);
  }
  // Where the file system cannot rename without replacing, a hard link
  // stands in.
  if (linkat(dir.get(), from, dir.get(), to, 0) != 0) {
    return errno == EEXIST ? kFileExists : internal::error_from_errno(errno, kFileNotFound);
  }
  (void)unlinkat(dir.get(), from, 0);  // (void): a name left is a dead journal, swept later
  return kOk;
}

int64_t host_file_time() {
  struct timespec now {};
  if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int list_hidden_files(const char* folder, bool (*visit)(const HiddenEntry& entry, void* context),
                      void* context) {
  internal::Fd folder_fd;
  int result = open_folder(folder, &folder_fd, true);
  if (result != kOk) return result;
  if (int fault = internal::consult_fault(FaultKind::kSearch)) return fault;
  std::vector<HiddenEntry> entries;
  time_t now = time(nullptr);
  internal::Listing listing(folder_fd.get());
  while (const char* found = listing.next()) {
    if (!valid_hidden_name(found)) continue;
    struct stat st {};
    if (fstatat(folder_fd.get(), found, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    HiddenEntry entry;
    std::memcpy(entry.name, found, std::strlen(found) + 1);  // checked above
    entry.age_seconds = now > st.st_mtime ? static_cast<int64_t>(now - st.st_mtime) : 0;
    entry.written_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    entry.size = st.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX
                                                             : static_cast<uint32_t>(st.st_size);
    entries.push_back(entry);
  }
  for (const HiddenEntry& entry : entries) {
    if (!visit(entry, context)) break;
  }
  return kOk;
}

}  // namespace dos
