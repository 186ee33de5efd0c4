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
// On a local disk both are cheap: the message file has nothing to flush
// that its writer has not flushed, and the attributes are the disk's own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/internal.h"

namespace dos::internal {

bool file_still_linked(int fd) {
  // The flush is only there to refresh the client's cache; whether it
  // succeeds (a file system may refuse it) changes nothing below.
  (void)fdatasync(fd);
  struct statx st {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_NLINK, &st) != 0) return false;
  // A file system that cannot tell its link count cannot confirm the claim.
  if ((st.stx_mask & STATX_NLINK) == 0) return false;
  return st.stx_nlink > 0;
}

}  // namespace dos::internal
