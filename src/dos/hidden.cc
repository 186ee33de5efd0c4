// hidden.cc: hidden files beside the files of a DOS folder.
//
// The folder is resolved as every DOS path is (case-blind, inside its
// drive); the hidden name is taken as the host spells it. Handles are made
// as files.cc makes them, read-write, so that a hidden file can be locked
// as a claim. Every fault is a DOS error code.
#include "dos/hidden.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dos/faults.h"
#include "dos/internal.h"

namespace dos {
namespace {

constexpr mode_t kFileMode = 0666;

bool valid_hidden_name(const char* name) {
  if (name == nullptr || name[0] != '.') return false;
  size_t length = std::strlen(name);
  if (length < 2 || length > static_cast<size_t>(kHiddenNameLength)) return false;
  if (std::strcmp(name, "..") == 0) return false;
  return std::strpbrk(name, "/\\") == nullptr;
}

// The host folder of a DOS directory.
int host_folder(const char* folder, std::string* host) {
  internal::Resolved r;
  int result = internal::resolve(folder, &r);
  if (result != kOk) return result;
  struct stat st {};
  if (!r.exists || stat(r.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
  *host = r.host;
  return kOk;
}

int host_path(const char* folder, const char* name, std::string* path) {
  if (!valid_hidden_name(name)) return kPathNotFound;
  std::string host;
  int result = host_folder(folder, &host);
  if (result != kOk) return result;
  *path = host + "/" + name;
  return kOk;
}

// A handle for a descriptor just opened read-write on `path`.
int adopt(int fd, const std::string& path, Handle* handle) {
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
  entry.can_write = true;
  entry.host_path = path;
  s.handles[index] = entry;
  *handle = static_cast<Handle>(index) + internal::kFirstHandle;
  return kOk;
}

int open_at(const std::string& path, int flags, Handle* handle) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
              kFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return internal::error_from_errno(errno, kFileNotFound);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kAccessDenied;
  }
  return adopt(fd, path, handle);
}

}  // namespace

int create_hidden_file(const char* folder, const char* name, Handle* handle) {
  if (handle == nullptr) return kInvalidParameter;
  *handle = kNoHandle;
  std::string path;
  int result = host_path(folder, name, &path);
  if (result != kOk) return result;
  if (int fault = internal::consult_fault(FaultKind::kCreate)) return fault;
  return open_at(path, O_CREAT | O_TRUNC, handle);
}

int open_hidden_file(const char* folder, const char* name, Handle* handle) {
  if (handle == nullptr) return kInvalidParameter;
  *handle = kNoHandle;
  std::string path;
  int result = host_path(folder, name, &path);
  if (result != kOk) return result;
  if (int fault = internal::consult_fault(FaultKind::kOpen)) return fault;
  return open_at(path, 0, handle);
}

int delete_hidden_file(const char* folder, const char* name) {
  std::string path;
  int result = host_path(folder, name, &path);
  if (result != kOk) return result;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return internal::error_from_errno(errno, kFileNotFound);
  if (!S_ISREG(st.st_mode)) return kAccessDenied;
  if (int fault = internal::consult_fault(FaultKind::kDelete)) return fault;
  if (unlink(path.c_str()) != 0) return internal::error_from_errno(errno, kFileNotFound);
  return kOk;
}

int64_t host_file_time() {
  struct timespec now {};
  if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int list_hidden_files(const char* folder, bool (*visit)(const HiddenEntry& entry, void* context),
                      void* context) {
  std::string host;
  int result = host_folder(folder, &host);
  if (result != kOk) return result;
  if (int fault = internal::consult_fault(FaultKind::kSearch)) return fault;
  DIR* dir = opendir(host.c_str());
  if (dir == nullptr) return internal::error_from_errno(errno, kPathNotFound);
  std::vector<HiddenEntry> entries;
  time_t now = time(nullptr);
  while (dirent* found = readdir(dir)) {
    if (!valid_hidden_name(found->d_name)) continue;
    struct stat st {};
    if (fstatat(dirfd(dir), found->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    HiddenEntry entry;
    std::strcpy(entry.name, found->d_name);
    entry.age_seconds = now > st.st_mtime ? static_cast<int64_t>(now - st.st_mtime) : 0;
    entry.written_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    entry.size = st.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX
                                                             : static_cast<uint32_t>(st.st_size);
    entries.push_back(entry);
  }
  closedir(dir);
  for (const HiddenEntry& entry : entries) {
    if (!visit(entry, context)) break;
  }
  return kOk;
}

}  // namespace dos
