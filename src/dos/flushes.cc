// flushes.cc: flushes to stable storage waited for together, on threads,
// and the layer's one background thread.
//
// A flush of a file or folder is a wait on the disk, not work: several
// waited for at once cost about as much as one. Where the host has no
// submission ring to take a batch of them (ring.cc), the layer keeps a few
// threads of its own that do nothing but fsync descriptors the caller hands
// over; the caller does one itself and waits for the rest. Several callers
// (the program's thread and the background one) may hand batches over at
// once: each waits only for its own.
//
// The background threads take whole tasks (a batch's commit, files.cc) in
// the order given, each its own, so that the program's thread can go on
// with the next batch meanwhile. A task touches only what it was handed:
// descriptors, and records nobody else reads until it is done.
//
// Nothing else of the program ever runs on these threads. They are started
// at first use and joined when the process ends; a child forked meanwhile
// starts afresh with none.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <new>

#include "dos/internal.h"

namespace dos::internal {
namespace {

// Enough to overlap the flushes of a batch of messages' copies and their
// folders; more only crowd the disk's queue.
constexpr int kWorkers = 8;
// Tasks that may run at once: as many as the program keeps under way.
constexpr int kBackgroundThreads = 3;

// One caller's batch: descriptors [next, count) wait for a worker.
struct Job {
  const int* fds = nullptr;
  int* errors = nullptr;
  size_t next = 0;
  size_t count = 0;
  size_t unfinished = 0;
};

struct Pool {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // jobs waiting, or stop
  pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // a flush finished
  pthread_t threads[kWorkers] = {};
  int started = 0;
  bool stopping = false;
  bool hooked = false;
  std::deque<Job*> jobs;  // those with descriptors left to take
  // The background threads and the tasks none has taken yet, oldest first.
  pthread_t background[kBackgroundThreads] = {};
  int background_started = 0;
  pthread_cond_t task = PTHREAD_COND_INITIALIZER;       // a task waits, or stop
  pthread_cond_t task_done = PTHREAD_COND_INITIALIZER;  // a task finished
  std::deque<Task*> tasks;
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

// Takes the next waiting descriptor of `job` (of the first job with one
// when null) and flushes it, with the lock held on entry and on return.
// False when none waits.
bool run_one(Pool& p, Job* job) {
  if (job == nullptr) {
    while (!p.jobs.empty() && p.jobs.front()->next >= p.jobs.front()->count) p.jobs.pop_front();
    if (p.jobs.empty()) return false;
    job = p.jobs.front();
  }
  if (job->next >= job->count) return false;
  size_t index = job->next++;
  int fd = job->fds[index];
  int* error = &job->errors[index];
  pthread_mutex_unlock(&p.lock);
  int result = flush_one(fd);
  pthread_mutex_lock(&p.lock);
  *error = result;
  if (--job->unfinished == 0) pthread_cond_broadcast(&p.done);
  return true;
}

void* worker(void*) {
  Pool& p = pool();
  pthread_mutex_lock(&p.lock);
  for (;;) {
    if (run_one(p, nullptr)) continue;
    if (p.stopping) break;
    pthread_cond_wait(&p.work, &p.lock);
  }
  pthread_mutex_unlock(&p.lock);
  return nullptr;
}

void* background(void*) {
  Pool& p = pool();
  pthread_mutex_lock(&p.lock);
  for (;;) {
    if (!p.tasks.empty()) {
      Task* task = p.tasks.front();
      p.tasks.pop_front();
      pthread_mutex_unlock(&p.lock);
      task->work(task->argument);
      pthread_mutex_lock(&p.lock);
      task->done = true;
      pthread_cond_broadcast(&p.task_done);
      continue;
    }
    if (p.stopping) break;
    pthread_cond_wait(&p.task, &p.lock);
  }
  pthread_mutex_unlock(&p.lock);
  return nullptr;
}

void join_workers() {
  Pool& p = pool();
  pthread_mutex_lock(&p.lock);
  p.stopping = true;
  pthread_cond_broadcast(&p.work);
  pthread_cond_broadcast(&p.task);
  int started = p.started;
  p.started = 0;
  int background_started = p.background_started;
  p.background_started = 0;
  pthread_mutex_unlock(&p.lock);
  // The background threads first: their last tasks may still hand flushes over.
  for (int i = 0; i < background_started; ++i) pthread_join(p.background[i], nullptr);
  for (int i = 0; i < started; ++i) pthread_join(p.threads[i], nullptr);
}

// In a forked child the threads are gone (only the forking thread goes
// on), and the lock may have been held by one of them.
void forget_workers_in_child() {
  Pool& p = pool();
  p.lock = PTHREAD_MUTEX_INITIALIZER;
  p.work = PTHREAD_COND_INITIALIZER;
  p.done = PTHREAD_COND_INITIALIZER;
  p.task = PTHREAD_COND_INITIALIZER;
  p.task_done = PTHREAD_COND_INITIALIZER;
  p.started = 0;
  p.stopping = false;
  p.background_started = 0;
  // Forgotten, not freed: the parent's tasks are the parent's.
  new (&p.jobs) std::deque<Job*>();
  new (&p.tasks) std::deque<Task*>();
}

void hook(Pool& p) {
  if (p.hooked) return;
  p.hooked = true;
  pthread_atfork(nullptr, nullptr, forget_workers_in_child);
  std::atexit(join_workers);
}

// Starts the workers once, with the lock held. Fewer (or none) when the host
// will not give threads: the caller then flushes more itself.
void start_workers(Pool& p) {
  hook(p);
  reserve_descriptor_table();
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
  Job job;
  job.fds = fds;
  job.errors = errors;
  job.count = count;
  job.unfinished = count;
  pthread_mutex_lock(&p.lock);
  if (p.started < kWorkers) start_workers(p);
  p.jobs.push_back(&job);
  pthread_cond_broadcast(&p.work);
  // The caller flushes as well, and waits for what the workers took.
  while (run_one(p, &job)) {
  }
  while (job.unfinished > 0) pthread_cond_wait(&p.done, &p.lock);
  for (auto it = p.jobs.begin(); it != p.jobs.end(); ++it) {
    if (*it == &job) {
      p.jobs.erase(it);
      break;
    }
  }
  pthread_mutex_unlock(&p.lock);
}

bool start_task(Task* task) {
  Pool& p = pool();
  reserve_descriptor_table();
  pthread_mutex_lock(&p.lock);
  hook(p);
  while (p.background_started < kBackgroundThreads && !p.stopping &&
         pthread_create(&p.background[p.background_started], nullptr, background, nullptr) == 0) {
    ++p.background_started;
  }
  bool started = p.background_started > 0;
  if (started) {
    task->done = false;
    p.tasks.push_back(task);
    pthread_cond_signal(&p.task);
  }
  pthread_mutex_unlock(&p.lock);
  return started;
}

bool task_done(const Task* task) {
  Pool& p = pool();
  pthread_mutex_lock(&p.lock);
  bool done = task->done;
  pthread_mutex_unlock(&p.lock);
  return done;
}

void wait_task(const Task* task) {
  Pool& p = pool();
  pthread_mutex_lock(&p.lock);
  while (!task->done) pthread_cond_wait(&p.task_done, &p.lock);
  pthread_mutex_unlock(&p.lock);
}

}  // namespace dos::internal
