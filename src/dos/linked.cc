// linked.cc: whether an open file still has a name.
//
// The claim check asks this after it has matched a name with the open file:
// a file removed meanwhile (by a run that sealed it) has no name left.
#include <sys/stat.h>

#include "dos/internal.h"

namespace dos::internal {

bool file_still_linked(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_nlink > 0;
}

}  // namespace dos::internal
