// no_flush.cc: a preloaded library that makes every flush to stable storage
// a no-op, to show that the crash test finds what a program that never
// flushes leaves after a power loss.
//
// The flush calls answer success at once; files opened for synchronous
// writes (O_SYNC, O_DSYNC) and writes asked to be synchronous (RWF_SYNC,
// RWF_DSYNC) are made plain. The submission ring is refused
// (io_uring_queue_init fails as on a kernel without one): its flushes go
// straight to the kernel, past any library, so the program falls back to
// making its calls one by one, and those come through here.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

struct io_uring;
struct io_uring_params;

namespace {

constexpr int kSyncOpen = O_SYNC | O_DSYNC;
constexpr int kSyncWrite = RWF_SYNC | RWF_DSYNC;

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The mode argument exists only when the call creates a file.
mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

extern "C" {

int fsync(int) { return 0; }
int fdatasync(int) { return 0; }
int syncfs(int) { return 0; }
void sync(void) {}
int sync_file_range(int, off_t, off_t, unsigned int) { return 0; }
int msync(void*, size_t, int) { return 0; }

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_of(flags, args);
  va_end(args);
  static auto real = next<int (*)(const char*, int, ...)>("open");
  return real(path, flags & ~kSyncOpen, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_of(flags, args);
  va_end(args);
  static auto real = next<int (*)(const char*, int, ...)>("open64");
  return real(path, flags & ~kSyncOpen, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_of(flags, args);
  va_end(args);
  static auto real = next<int (*)(int, const char*, int, ...)>("openat");
  return real(dir, path, flags & ~kSyncOpen, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_of(flags, args);
  va_end(args);
  static auto real = next<int (*)(int, const char*, int, ...)>("openat64");
  return real(dir, path, flags & ~kSyncOpen, mode);
}

ssize_t pwritev2(int fd, const struct iovec* iov, int count, off_t offset, int flags) {
  static auto real = next<ssize_t (*)(int, const struct iovec*, int, off_t, int)>("pwritev2");
  return real(fd, iov, count, offset, flags & ~kSyncWrite);
}

int io_uring_queue_init(unsigned, io_uring*, unsigned) { return -ENOSYS; }
int io_uring_queue_init_params(unsigned, io_uring*, io_uring_params*) { return -ENOSYS; }

}  // extern "C"
