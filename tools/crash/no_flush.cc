// no_flush.cc: a preloaded library that makes every flush to stable storage
// a no-op, to show that the crash test finds what a program that never
// flushes leaves after a power loss.
//
// The flush calls answer success at once. The submission ring is refused
// (io_uring_queue_init fails as on a kernel without one): its flushes go
// straight to the kernel, past any library, so the program falls back to
// making its calls one by one, and those come through here.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

struct io_uring;
struct io_uring_params;

extern "C" {

int fsync(int) { return 0; }
int fdatasync(int) { return 0; }
int syncfs(int) { return 0; }
void sync(void) {}
int sync_file_range(int, off_t, off_t, unsigned int) { return 0; }
int msync(void*, size_t, int) { return 0; }

int io_uring_queue_init(unsigned, io_uring*, unsigned) { return -ENOSYS; }
int io_uring_queue_init_params(unsigned, io_uring*, io_uring_params*) { return -ENOSYS; }

}  // extern "C"
