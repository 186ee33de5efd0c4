// linked.cc: whether an open file still has a name, asked of the file
// system that holds it rather than of what a client remembers of it.
//
// A claim is only good while the claimed file is still linked: another host
// may have sealed and deleted it between our listing and our lock. On a
// network file system the answer to a plain fstat comes from caches. FUSE
// keeps a file's attributes in the kernel for its attribute timeout, and
// GlusterFS keeps its own copy in the client (its metadata cache, the
// volume's stat-prefetch), so a file that the other host deleted a moment ago
// still shows one link there. Two steps get past both:
// - a data flush of the open file goes to the server on FUSE (GlusterFS
//   answers it with the file's attributes as the server has them, and its
//   client cache takes them from that reply);
// - a statx forced to synchronise skips the kernel's copy and asks the file
//   system again.
// On a disk file system of this host neither cache exists: the attributes
// are the disk's own, and the flush is left out there. Which kind of file
// system a device holds is asked once per device and run, and only the
// kinds named below count as local; any other keeps the flush.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "dos/internal.h"

namespace dos::internal {
namespace {

bool local_kind(decltype(statfs::f_type) kind) {
  switch (kind) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool on_local_disk(int fd, dev_t device) {
  static std::vector<std::pair<dev_t, bool>> known;
  for (const auto& [id, local] : known) {
    if (id == device) return local;
  }
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return false;
  bool local = local_kind(fs.f_type);
  known.emplace_back(device, local);
  return local;
}

bool file_still_linked(int fd, const dev_t* device) {
  // The flush is only there to refresh a client's cache; whether it
  // succeeds (a file system may refuse it) changes nothing below.
  if (device == nullptr || !on_local_disk(fd, *device)) (void)fdatasync(fd);
  struct statx st {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_NLINK, &st) != 0) return false;
  // A file system that cannot tell its link count cannot confirm the claim.
  if ((st.stx_mask & STATX_NLINK) == 0) return false;
  return st.stx_nlink > 0;
}

}  // namespace dos::internal
