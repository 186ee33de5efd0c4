// ring.cc: host calls handed to the kernel together.
//
// Much of what the layer asks of the host needs no answer before the next
// request can go: a descriptor nothing uses any more is closed, the files of
// a batch are flushed, the names of a batch go in place one after another.
// Where the host has io_uring, such calls go on the layer's submission ring
// and one entry into the kernel sends a whole batch and waits for it. Where
// it has none (an old kernel, a sandbox that refuses it, or VORLICK_NO_RING
// set to anything but "" in the environment) the very same calls are made
// one by one, and the flushes of a batch go to the layer's threads
// (flushes.cc). Either way each call's answer is its own, as if it had been
// made alone.
//
// A close that nobody waits for stays on the ring until the next batch, or
// until enough of them wait: the descriptor stays open until then. A lock on
// a file may be refused while another open of that file, closed but not yet
// gone, still holds it; so before a lock is taken or asked about, the closes
// of descriptors that held locks are sent and waited for.
#include <liburing.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dos/internal.h"

namespace dos::internal {
namespace {

// Room for a whole batch of the run's largest kind in one part: the data
// flushes of 96 copies beside the looks at their folders.
constexpr unsigned kEntries = 256;
// Closes that wait before they go on their own.
constexpr size_t kCloseBatch = 48;
// The user data of a request whose answer nobody reads.
constexpr uint64_t kNoAnswer = ~uint64_t{0};

enum class Status { kUnknown, kReady, kAbsent };

struct Queue {
  io_uring ring{};
  Status status = Status::kUnknown;
  bool hooked = false;
  size_t unreaped = 0;          // submitted requests whose completions are not yet taken
  std::vector<int> closes;      // descriptors whose closes wait on the ring, unsubmitted
  bool locked_waiting = false;  // one of them, or one submitted, held region locks
};

Queue& queue() {
  static Queue q;
  return q;
}

// A child forked meanwhile shares the parent's ring, which it must never
// use: it starts afresh, and closes itself what the parent left waiting.
void forget_in_child() {
  Queue& q = queue();
  if (q.status == Status::kReady) io_uring_queue_exit(&q.ring);
  for (int fd : q.closes) close(fd);
  q.closes.clear();
  q.status = Status::kUnknown;
  q.unreaped = 0;
  q.locked_waiting = false;
}

bool supports_all(io_uring* ring) {
  io_uring_probe* probe = io_uring_get_probe_ring(ring);
  if (probe == nullptr) return false;
  bool all = true;
  for (int op : {IORING_OP_CLOSE, IORING_OP_FSYNC, IORING_OP_STATX, IORING_OP_RENAMEAT,
                 IORING_OP_UNLINKAT, IORING_OP_WRITE}) {
    all = all && io_uring_opcode_supported(probe, op) != 0;
  }
  io_uring_free_probe(probe);
  return all;
}

// The ring, set up at first use; null when calls go one by one.
io_uring* ring() {
  Queue& q = queue();
  if (q.status == Status::kReady) return &q.ring;
  if (q.status == Status::kAbsent) return nullptr;
  if (!q.hooked) {
    q.hooked = true;
    pthread_atfork(nullptr, nullptr, forget_in_child);
  }
  q.status = Status::kAbsent;
  // Turned off by whoever runs the program (a host whose ring misbehaves,
  // or tests of the calls made one by one).
  const char* off = std::getenv("VORLICK_NO_RING");
  if (off != nullptr && off[0] != '\0') return nullptr;
  if (io_uring_queue_init(kEntries, &q.ring, 0) != 0) return nullptr;
  if (!supports_all(&q.ring)) {
    io_uring_queue_exit(&q.ring);
    return nullptr;
  }
  q.status = Status::kReady;
  return &q.ring;
}

// The kernel refused the ring: calls go one by one from now on. The closes
// it never took (`taken`: none of them) are made here; of those it may have
// taken some, none is made again, since a descriptor closed twice may by
// then be another file's.
void give_up(bool taken) {
  Queue& q = queue();
  if (!taken) {
    for (int fd : q.closes) close(fd);
  }
  q.closes.clear();
  q.status = Status::kAbsent;
}

// Takes every completion the ring holds; answers go to calls[user data].
void reap(io_uring* r, HostCall* calls, uint8_t* answered) {
  Queue& q = queue();
  io_uring_cqe* cqe = nullptr;
  unsigned head = 0;
  unsigned seen = 0;
  io_uring_for_each_cqe(r, head, cqe) {
    ++seen;
    uint64_t tag = io_uring_cqe_get_data64(cqe);
    if (tag == kNoAnswer || calls == nullptr) continue;
    HostCall& call = calls[tag];
    call.error = cqe->res < 0 ? -cqe->res : 0;
    if (call.kind == HostCall::Kind::kWrite) {
      call.written = cqe->res < 0 ? 0u : static_cast<uint32_t>(cqe->res);
    }
    answered[tag] = 1;
  }
  io_uring_cq_advance(r, seen);
  q.unreaped -= seen;
}

// Sends what is on the ring and waits until every request sent so far has
// its answer; false when the kernel will not take them (the ring is then
// given up, and what it did not answer has an unknown fate).
bool submit_and_reap(io_uring* r, HostCall* calls = nullptr, uint8_t* answered = nullptr) {
  Queue& q = queue();
  size_t waiting = q.unreaped + q.closes.size();
  // The kernel may take fewer requests than wait (short of memory, say):
  // the rest go again, a bounded number of times.
  bool taken = false;
  for (int tries = 0;; ++tries) {
    int sent = io_uring_submit_and_wait(r, static_cast<unsigned>(waiting));
    bool retry = sent == -EINTR || sent == -EAGAIN || sent == -EBUSY;
    taken = taken || sent > 0;
    if (sent >= 0 && io_uring_sq_ready(r) == 0) break;
    if ((sent < 0 && !retry) || tries == 100) {
      give_up(taken);
      return false;
    }
  }
  q.unreaped += q.closes.size();
  q.closes.clear();
  for (;;) {
    reap(r, calls, answered);
    if (q.unreaped == 0) break;
    io_uring_cqe* cqe = nullptr;
    int waited = io_uring_wait_cqe(r, &cqe);
    if (waited < 0 && waited != -EINTR && waited != -EAGAIN) {
      give_up(true);
      return false;
    }
  }
  q.locked_waiting = false;
  return true;
}

int one_call(HostCall& call) {
  int result = 0;
  switch (call.kind) {
    case HostCall::Kind::kFlush:
      result = fsync(call.fd);
      break;
    case HostCall::Kind::kStat:
      result = statx(call.fd, call.name == nullptr ? "" : call.name,
                     static_cast<int>(call.flags) | (call.name == nullptr ? AT_EMPTY_PATH : 0),
                     call.mask, call.st);
      break;
    case HostCall::Kind::kRename:
      result = renameat2(call.fd, call.name, call.fd, call.to, call.flags);
      break;
    case HostCall::Kind::kUnlink:
      result = unlinkat(call.fd, call.name, 0);
      break;
    case HostCall::Kind::kWrite: {
      ssize_t put = pwrite(call.fd, call.bytes, call.length, call.offset);
      call.written = put < 0 ? 0u : static_cast<uint32_t>(put);
      result = put < 0 ? -1 : 0;
      break;
    }
    case HostCall::Kind::kClose:
      // Never made twice: the descriptor is gone whatever the answer.
      result = close(call.fd) == 0 || errno == EINTR ? 0 : -1;
      break;
  }
  return result < 0 ? errno : 0;
}

// Makes the calls not yet answered, one after another; the flushes among
// them (which have no order) together on the layer's threads.
void run_one_by_one(HostCall* calls, size_t count, const uint8_t* answered, Order order) {
  std::vector<int> flushes;
  std::vector<size_t> owners;
  bool failed = false;
  for (size_t i = 0; i < count; ++i) {
    HostCall& call = calls[i];
    if (answered != nullptr && answered[i]) {
      failed = failed || call.error != 0;
      continue;
    }
    if (failed && order == Order::kUntilFailure) {
      call.error = ECANCELED;
      continue;
    }
    if (call.kind == HostCall::Kind::kFlush) {
      flushes.push_back(call.fd);
      owners.push_back(i);
      continue;
    }
    do {
      call.error = one_call(call);
    } while (call.error == EINTR);
    failed = failed || call.error != 0;
  }
  std::vector<int> errors(flushes.size(), 0);
  flush_on_threads(flushes.data(), flushes.size(), errors.data());
  for (size_t k = 0; k < owners.size(); ++k) calls[owners[k]].error = errors[k];
}

void prepare(io_uring_sqe* sqe, const HostCall& call) {
  int at = call.name == nullptr ? AT_EMPTY_PATH : 0;
  switch (call.kind) {
    case HostCall::Kind::kFlush:
      io_uring_prep_fsync(sqe, call.fd, 0);
      break;
    case HostCall::Kind::kStat:
      io_uring_prep_statx(sqe, call.fd, call.name == nullptr ? "" : call.name,
                          static_cast<int>(call.flags) | at, call.mask, call.st);
      break;
    case HostCall::Kind::kRename:
      io_uring_prep_renameat(sqe, call.fd, call.name, call.fd, call.to, call.flags);
      break;
    case HostCall::Kind::kUnlink:
      io_uring_prep_unlinkat(sqe, call.fd, call.name, 0);
      break;
    case HostCall::Kind::kWrite:
      io_uring_prep_write(sqe, call.fd, call.bytes, call.length,
                          static_cast<uint64_t>(call.offset));
      break;
    case HostCall::Kind::kClose:
      io_uring_prep_close(sqe, call.fd);
      break;
  }
}

}  // namespace

void run_calls(HostCall* calls, size_t count, Order order) {
  if (count == 0) return;
  for (size_t i = 0; i < count; ++i) calls[i].error = 0;
  io_uring* r = ring();
  if (r == nullptr) {
    run_one_by_one(calls, count, nullptr, order);
    return;
  }
  std::vector<uint8_t> answered_store(count, 0);
  uint8_t* answered = answered_store.data();
  // Calls kept in order are linked, so that each starts only once the one
  // before it has succeeded (a failure cancels the rest). A batch larger than the ring
  // goes in parts, each waited for before the next.
  size_t at = 0;
  bool refused = false;
  while (at < count && !refused) {
    size_t room = io_uring_sq_space_left(r);
    if (room == 0) {
      refused = !submit_and_reap(r);
      continue;
    }
    size_t part = count - at < room ? count - at : room;
    for (size_t i = at; i < at + part; ++i) {
      io_uring_sqe* sqe = io_uring_get_sqe(r);
      prepare(sqe, calls[i]);
      io_uring_sqe_set_data64(sqe, i);
      if (i + 1 < at + part && order != Order::kAny) {
        io_uring_sqe_set_flags(sqe, IOSQE_IO_LINK);
      }
    }
    queue().unreaped += part;
    size_t first = at;
    at += part;
    refused = !submit_and_reap(r, calls, answered);
    if (refused || order != Order::kUntilFailure) continue;
    // A chain ends with its part; one that failed stops the parts after it.
    bool failed = false;
    for (size_t i = first; i < at; ++i) failed = failed || calls[i].error != 0;
    if (!failed) continue;
    for (size_t i = at; i < count; ++i) calls[i].error = ECANCELED;
    return;
  }
  if (!refused) return;
  // What the kernel took but never answered may or may not have been done:
  // a host fault. What it never took is made one by one.
  for (size_t i = 0; i < at; ++i) {
    if (!answered[i]) {
      calls[i].error = EIO;
      answered[i] = 1;
    }
  }
  run_one_by_one(calls, count, answered, order);
}

void flush_all(const int* fds, size_t count, int* errors) {
  if (count == 0) return;
  std::vector<HostCall> calls(count);
  for (size_t i = 0; i < count; ++i) calls[i].fd = fds[i];
  run_calls(calls.data(), count, Order::kAny);
  for (size_t i = 0; i < count; ++i) errors[i] = calls[i].error;
}

void close_later(int fd, bool held_locks) {
  if (fd < 0) return;
  io_uring* r = ring();
  if (r == nullptr) {
    close(fd);
    return;
  }
  Queue& q = queue();
  io_uring_sqe* sqe = io_uring_get_sqe(r);
  if (sqe == nullptr && submit_and_reap(r)) sqe = io_uring_get_sqe(r);
  if (sqe == nullptr) {
    close(fd);
    return;
  }
  io_uring_prep_close(sqe, fd);
  io_uring_sqe_set_data64(sqe, kNoAnswer);
  q.closes.push_back(fd);
  if (held_locks) q.locked_waiting = true;
  if (q.closes.size() >= kCloseBatch) {
    // Sent, not waited for: the answers are taken with the next batch's.
    if (q.unreaped + q.closes.size() > kEntries) {
      (void)submit_and_reap(r);  // (void): a refused ring closes them itself
    } else if (io_uring_submit(r) >= 0) {
      q.unreaped += q.closes.size();
      q.closes.clear();
    } else {
      give_up(false);
    }
  }
}

void close_locked_waiting() {
  Queue& q = queue();
  if (!q.locked_waiting || q.status != Status::kReady) return;
  (void)submit_and_reap(&q.ring);  // (void): a refused ring leaves them to the exit
}

void close_all_waiting() {
  Queue& q = queue();
  if (q.status != Status::kReady) return;
  if (q.closes.empty() && q.unreaped == 0) return;
  (void)submit_and_reap(&q.ring);  // (void): as above
}

}  // namespace dos::internal
