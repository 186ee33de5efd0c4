// identity.cc: what an open file is on the host (device, inode, size and
// modification time), told by the open file itself, so that a caller holding
// a copy of a file can tell whether the file it has just opened is the one
// it copied without reading it again.
#include <sys/stat.h>

#include <cerrno>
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

}  // namespace dos
