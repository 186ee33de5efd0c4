// flushes.cc: flushes to stable storage waited for together, on threads.
//
// A flush of a file or folder is a wait on the disk, not work: several
// waited for at once cost about as much as one. Where the host has no
// submission ring to take a batch of them (ring.cc), the layer keeps a few
// threads of its own that do nothing but fsync descriptors the caller hands
// over; the caller does one itself and waits for the rest. Nothing else of
// the program ever runs on them. They are started at the first flush of more
// than one descriptor and joined when the process ends; a child forked
// meanwhile starts afresh with none.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "dos/internal.h"

namespace dos::internal {
namespace {

// Enough to overlap the flushes of a batch of messages' copies and their
// folders; more only crowd the disk's queue.
constexpr int kWorkers = 8;

struct Pool {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // jobs waiting, or stop
  pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // a job finished
  pthread_t threads[kWorkers] = {};
  int started = 0;
  bool stopping = false;
  bool hooked = false;
  // The batch being flushed: descriptors [next, count) wait for a worker.
  const int* fds = nullptr;
  int* errors = nullptr;
  size_t next = 0;
  size_t count = 0;
  size_t unfinished = 0;
};

Pool& pool() {
  static Pool p;
  return p;
}

int flush_one(int fd) {
  for (;;) {
    if (fsync(fd) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Takes the next waiting descriptor of the batch and flushes it, with the
// lock held on entry and on return. False when none waits.
bool run_one(Pool& p) {
  if (p.fds == nullptr || p.next >= p.count) return false;
  size_t index = p.next++;
  int fd = p.fds[index];
  int* error = &p.errors[index];
  pthread_mutex_unlock(&p.lock);
  int result = flush_one(fd);
  pthread_mutex_lock(&p.lock);
  *error = result;
  if (--p.unfinished == 0) pthread_cond_broadcast(&p.done);
  return true;
}

void* worker(void*) {
  Pool& p = pool();
  pthread_mutex_lock(&p.lock);
  for (;;) {
    if (run_one(p)) continue;
    if (p.stopping) break;
    pthread_cond_wait(&p.work, &p.lock);
  }
  pthread_mutex_unlock(&p.lock);
  return nullptr;
}

void join_workers() {
  Pool& p = pool();
  pthread_mutex_lock(&p.lock);
  p.stopping = true;
  pthread_cond_broadcast(&p.work);
  int started = p.started;
  p.started = 0;
  pthread_mutex_unlock(&p.lock);
  for (int i = 0; i < started; ++i) pthread_join(p.threads[i], nullptr);
}

// In a forked child the workers are gone (only the forking thread goes
// on), and the lock may have been held by one of them.
void forget_workers_in_child() {
  Pool& p = pool();
  p.lock = PTHREAD_MUTEX_INITIALIZER;
  p.work = PTHREAD_COND_INITIALIZER;
  p.done = PTHREAD_COND_INITIALIZER;
  p.started = 0;
  p.stopping = false;
  p.fds = nullptr;
  p.errors = nullptr;
  p.next = p.count = p.unfinished = 0;
}

// Starts the workers once, with the lock held. Fewer (or none) when the host
// will not give threads: the caller then flushes more itself.
void start_workers(Pool& p) {
  if (!p.hooked) {
    p.hooked = true;
    pthread_atfork(nullptr, nullptr, forget_workers_in_child);
    std::atexit(join_workers);
  }
  while (p.started < kWorkers && !p.stopping) {
    if (pthread_create(&p.threads[p.started], nullptr, worker, nullptr) != 0) break;
    ++p.started;
  }
}

}  // namespace

void flush_on_threads(const int* fds, size_t count, int* errors) {
  if (count == 0) return;
  if (count == 1) {
    errors[0] = flush_one(fds[0]);
    return;
  }
  Pool& p = pool();
  pthread_mutex_lock(&p.lock);
  if (p.started < kWorkers) start_workers(p);
  p.fds = fds;
  p.errors = errors;
  p.next = 0;
  p.count = count;
  p.unfinished = count;
  pthread_cond_broadcast(&p.work);
  // The caller flushes as well, and waits for what the workers took.
  while (run_one(p)) {
  }
  while (p.unfinished > 0) pthread_cond_wait(&p.done, &p.lock);
  p.fds = nullptr;
  p.errors = nullptr;
  p.next = p.count = 0;
  pthread_mutex_unlock(&p.lock);
}

}  // namespace dos::internal
