// identity.cc: what an open file is on the host (device, inode, size and
// modification time), told by the open file itself, so that a caller holding
// a copy of a file can tell whether the file it has just opened is the one
// it copied without reading it again.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dos {
namespace {

// How long after its last change a file counts as settled. File times come
// from the kernel's coarse clock, at most a tick (a few milliseconds) behind
// the fine one asked here; the margin is ten times the longest tick.
constexpr int64_t kSettleNs = int64_t{100} * 1000000;

int64_t ns_of(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The host descriptor of an open handle, or -1.
int descriptor_of(Handle handle) {
  internal::State& s = internal::state();
  if (handle < internal::kFirstHandle) return -1;
  size_t index = static_cast<size_t>(handle - internal::kFirstHandle);
  if (index >= s.handles.size() || !s.handles[index].open) return -1;
  return s.handles[index].fd;
}

}  // namespace

int file_identity(Handle handle, FileIdentity* identity) {
  internal::State& s = internal::state();
  if (handle < internal::kFirstHandle || identity == nullptr) return kInvalidHandle;
  size_t index = static_cast<size_t>(handle - internal::kFirstHandle);
  if (index >= s.handles.size() || !s.handles[index].open) return kInvalidHandle;
  internal::HandleState& entry = s.handles[index];
  struct stat st {};
  if (entry.opened_fresh) {
    // Asked before anything was done through the handle: the open's own
    // look at the file is as recent as a new one would be.
    st = entry.opened;
    entry.opened_fresh = false;
  } else if (fstat(entry.fd, &st) != 0) {
    return internal::error_from_errno(errno, kAccessDenied);
  }
  identity->device = static_cast<uint64_t>(st.st_dev);
  identity->inode = static_cast<uint64_t>(st.st_ino);
  identity->size = static_cast<uint64_t>(st.st_size);
  identity->modified_ns = ns_of(st.st_mtim);
  struct timespec now {};
  identity->settled =
      clock_gettime(CLOCK_REALTIME, &now) == 0 && ns_of(now) - identity->modified_ns > kSettleNs;
  return kOk;
}

namespace internal {

FileTrust trust_of(const struct stat& st) {
  FileTrust trust;
  trust.regular = S_ISREG(st.st_mode);
  trust.links = static_cast<uint32_t>(st.st_nlink);
  trust.owner = static_cast<uint32_t>(st.st_uid);
  trust.mode = static_cast<uint32_t>(st.st_mode & 07777);
  trust.own = trust.regular && trust.links == 1 && st.st_uid == geteuid() &&
              (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  return trust;
}

}  // namespace internal

int file_trust(Handle handle, FileTrust* trust) {
  int fd = descriptor_of(handle);
  if (fd < 0 || trust == nullptr) return kInvalidHandle;
  struct stat st {};
  if (fstat(fd, &st) != 0) return internal::error_from_errno(errno, kAccessDenied);
  *trust = internal::trust_of(st);
  return kOk;
}

uint32_t host_account() { return static_cast<uint32_t>(geteuid()); }

void account_name(uint32_t account, char* output, size_t size) {
  if (output == nullptr || size == 0) return;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(static_cast<uid_t>(account), &entry, buffer, sizeof buffer, &found) == 0 &&
      found != nullptr && found->pw_name != nullptr && found->pw_name[0] != 0) {
    std::snprintf(output, size, "%s", found->pw_name);
  } else {
    std::snprintf(output, size, "uid %u", account);
  }
}

int file_birth(Handle handle, int64_t* born_ns) {
  int fd = descriptor_of(handle);
  if (fd < 0 || born_ns == nullptr) return kInvalidHandle;
  struct statx look {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_CTIME, &look) != 0) {
    return internal::error_from_errno(errno, kAccessDenied);
  }
  const struct statx_timestamp& t =
      (look.stx_mask & STATX_BTIME) != 0 ? look.stx_btime : look.stx_ctime;
  *born_ns = static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  return kOk;
}

}  // namespace dos
