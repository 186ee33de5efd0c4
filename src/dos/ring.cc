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
// Where a folder of the station lies on a FUSE or network file system
// (on_shared_file_system) there is no ring: calls go one by one. The ring's
// task work (its completions, and the kernel's request to start another
// worker when one blocks in the file system) interrupts whatever the thread
// waits in, a lock call on such a file system among them, and the file
// system then sends its server an interrupt for that call: with four or
// more runs per host a GlusterFS client hung on them, every run of its
// mount with it, even with completions deferred (DEFER_TASKRUN). Without
// the ring no round hung from 1 to 16 runs per host, at the same rate: each
// call there is a round trip to the servers either way.
//
// A close that nobody waits for stays on the ring until the next batch, or
// until enough of them wait: the descriptor stays open until then. A lock on
// a file may be refused while another open of that file, closed but not yet
// gone, still holds it; so before a lock is taken or asked about, the closes
// of descriptors that held locks are sent and waited for.
#include <liburing.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dos/faults.h"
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
  // Of the requests of the part being sent, those the kernel never took
  // when it refused the ring (submit_and_reap).
  size_t untaken = 0;
  // Tests: how the next entries into the kernel answer (plan_ring_answers),
  // and whether one of them made the layer give the ring up.
  std::vector<RingAnswer> planned;
  bool planned_answer_used = false;
  bool given_up_by_plan = false;
};

// Each thread that makes calls has a ring of its own: the background
// thread's batches go beside the program's, never into its answers.
Queue& queue() {
  static thread_local Queue q;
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

// File systems whose calls go to a server that an interrupted call is
// told of (statfs's f_type): FUSE, NFS, SMB and CIFS, Ceph, AFS, 9P, Coda.
bool shared_type(long type) {
  switch (static_cast<unsigned long>(type)) {
    case 0x65735546UL:  // FUSE
    case 0x6969UL:      // NFS
    case 0xFE534D42UL:  // SMB2
    case 0xFF534D42UL:  // CIFS
    case 0x517BUL:      // SMB
    case 0x00C36400UL:  // Ceph
    case 0x5346414FUL:  // AFS
    case 0x01021997UL:  // 9P
    case 0x73757245UL:  // Coda
      return true;
    default:
      return false;
  }
}

// True when a drive or volume folder of the station lies on such a file
// system.
bool on_shared_file_system() {
  const Station& s = station();
  auto shared = [](const std::string& path) {
    struct statfs fs {};
    return statfs(path.c_str(), &fs) == 0 && shared_type(fs.f_type);
  };
  for (const DriveSpec& drive : s.drives) {
    if (shared(drive.host_path)) return true;
  }
  for (const ServerSpec& server : s.servers) {
    for (const VolumeSpec& volume : server.volumes) {
      if (shared(volume.host_path)) return true;
    }
  }
  return false;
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
  if (on_shared_file_system()) return nullptr;
  internal::reserve_descriptor_table();
  if (io_uring_queue_init(kEntries, &q.ring, 0) != 0) return nullptr;
  if (!supports_all(&q.ring)) {
    io_uring_queue_exit(&q.ring);
    return nullptr;
  }
  q.status = Status::kReady;
  return &q.ring;
}

// The kernel refused the ring: calls go one by one from now on. The closes
// it never took (`untaken`, the last of those waiting) are made here; of
// those it took, none is made again, since a descriptor closed twice may by
// then be another file's.
void give_up(size_t untaken) {
  Queue& q = queue();
  size_t from = q.closes.size() - (untaken < q.closes.size() ? untaken : q.closes.size());
  for (size_t k = from; k < q.closes.size(); ++k) close(q.closes[k]);
  q.closes.clear();
  q.status = Status::kAbsent;
  q.given_up_by_plan = q.planned_answer_used;
}

// One entry into the kernel that sends what waits on the ring and waits
// for `wait` answers; what a test planned instead, when it did.
int enter(io_uring* r, unsigned wait) {
  Queue& q = queue();
  if (q.planned.empty()) return io_uring_submit_and_wait(r, wait);
  RingAnswer answer = q.planned.front();
  q.planned.erase(q.planned.begin());
  q.planned_answer_used = true;
  if (answer.error != 0) return -answer.error;  // nothing taken
  // Only the first `taken` are shown to the kernel; it waits for nothing
  // then, as it does when it takes fewer than it was given.
  unsigned tail = r->sq.sqe_tail;
  unsigned shown = *r->sq.khead + answer.taken;
  if (shown < r->sq.sqe_head) shown = r->sq.sqe_head;
  if (shown < tail) r->sq.sqe_tail = shown;
  int sent = io_uring_submit(r);
  r->sq.sqe_tail = tail;
  return sent;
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

// Sends what is on the ring (the closes that wait, then the `part` last
// requests prepared) and waits until every request sent so far has its
// answer; false when the kernel will not take them. The ring is then given
// up: what the kernel took is still waited for, what it never took
// (queue().untaken of the part) it never will make, and what it took but
// did not answer has an unknown fate.
bool submit_and_reap(io_uring* r, HostCall* calls = nullptr, uint8_t* answered = nullptr,
                     size_t part = 0) {
  Queue& q = queue();
  size_t waiting = q.unreaped + q.closes.size();
  q.untaken = 0;
  // The kernel may take fewer requests than wait (short of memory, say):
  // the rest go again, a bounded number of times.
  bool refused = false;
  for (int tries = 0;; ++tries) {
    int sent = enter(r, static_cast<unsigned>(waiting));
    bool retry = sent == -EINTR || sent == -EAGAIN || sent == -EBUSY;
    if (sent >= 0 && io_uring_sq_ready(r) == 0) break;
    if ((sent < 0 && !retry) || tries == 100) {
      refused = true;
      break;
    }
  }
  size_t untaken = refused ? io_uring_sq_ready(r) : 0;
  if (refused) {
    // The requests it never took are the last ones on the ring.
    q.untaken = untaken < part ? untaken : part;
    q.unreaped -= q.untaken;
    size_t closes_untaken = untaken - q.untaken;
    if (closes_untaken > q.closes.size()) closes_untaken = q.closes.size();
    for (size_t k = q.closes.size() - closes_untaken; k < q.closes.size(); ++k) {
      close(q.closes[k]);
    }
    q.closes.resize(q.closes.size() - closes_untaken);
  }
  q.unreaped += q.closes.size();
  q.closes.clear();
  for (;;) {
    reap(r, calls, answered);
    if (q.unreaped == 0) break;
    io_uring_cqe* cqe = nullptr;
    int waited = io_uring_wait_cqe(r, &cqe);
    if (waited < 0 && waited != -EINTR && waited != -EAGAIN) {
      give_up(0);
      return false;
    }
  }
  if (refused) {
    give_up(0);
    return false;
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
    case HostCall::Kind::kLink:
      result = linkat(call.fd, call.name, call.fd, call.to, 0);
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
    case HostCall::Kind::kLink:
      // A kernel without it answers EINVAL, as a refused call.
      io_uring_prep_linkat(sqe, call.fd, call.name, call.fd, call.to, 0);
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
    refused = !submit_and_reap(r, calls, answered, part);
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
  at -= queue().untaken;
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
    } else if (int sent = enter(r, 0); sent >= 0) {
      // Those it did not take wait for the next batch.
      size_t taken =
          static_cast<size_t>(sent) < q.closes.size() ? static_cast<size_t>(sent) : q.closes.size();
      q.unreaped += taken;
      q.closes.erase(q.closes.begin(), q.closes.begin() + static_cast<std::ptrdiff_t>(taken));
    } else {
      give_up(q.closes.size());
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

void forget_ring_answers() {
  Queue& q = queue();
  q.planned.clear();
  q.planned_answer_used = false;
  if (!q.given_up_by_plan) return;
  // The ring a planned refusal made the layer give up is set up afresh at
  // its next use, as the host would have had it.
  q.given_up_by_plan = false;
  io_uring_queue_exit(&q.ring);
  q.status = Status::kUnknown;
  q.unreaped = 0;
  q.locked_waiting = false;
}

}  // namespace dos::internal

namespace dos {

void plan_ring_answers(const RingAnswer* answers, size_t count) {
  for (size_t i = 0; i < count; ++i) internal::queue().planned.push_back(answers[i]);
}

bool ring_in_use() { return internal::ring() != nullptr; }

}  // namespace dos
