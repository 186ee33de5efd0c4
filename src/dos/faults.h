// faults.h: planned faults in the DOS services, for tests.
//
// Every DOS service that reaches the host consults one table before its host
// call, in the manner of a table of overridable system calls: a test plans
// that the nth call of a kind fails with a DOS error of its choosing, and the
// service then behaves exactly as if the host had failed that way (a failed
// write has written nothing, a failed publish removes its hidden file). The
// kinds and the services that count as them:
//   kCreate     create_file, create_new_file, create_unique_file (each
//               attempt), create_unique_pending, create_pending_file
//   kOpen       open_file
//   kRead       read_file, map_file
//   kWrite      write_file
//   kCommit     commit_file, publish_file's flush of the data and its flush
//               of the folder once the name is in place, commit_directory_of
//   kRename     rename_file, rename_hidden_file, publish_file's putting of
//               the name in place
//   kDelete     delete_file
//   kLock       lock_region
//   kSearch     find_first, find_next
//   kFreeSpace  get_free_space
// A planned fault is one call's (fail_call), or, in the manner of a disk
// that fills and stays full, every call's from the nth on (fail_calls_from)
// until reset_faults. With nothing planned a consultation costs a counter
// increment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

enum class FaultKind {
  kCreate,
  kOpen,
  kRead,
  kWrite,
  kCommit,
  kRename,
  kDelete,
  kLock,
  kSearch,
  kFreeSpace
};

// From now on, the `nth` call (1-based, counted since the last reset_faults) of `kind` fails with
// DOS error `error`, once.
void fail_call(FaultKind kind, uint64_t nth, int error);
// From now on, every call of `kind` from the `nth` on (1-based, counted since the last
// reset_faults) fails with DOS error `error`, until reset_faults.
void fail_calls_from(FaultKind kind, uint64_t nth, int error);
// Calls of `kind` made since the last reset_faults (so a test can learn how many sites a batch
// reaches).
[[nodiscard]] uint64_t calls_made(FaultKind kind);
// Forgets every planned fault and answer of the ring and zeroes the counts.
void reset_faults();

// How one entry into the kernel's ring, which sends the requests that wait
// on it, answers instead of taking them all: refused with `error` (an errno,
// nothing taken), or, with error 0, only the first `taken` taken.
struct RingAnswer {
  int error = 0;
  unsigned taken = 0;
};
// The next entries into the ring answer as `answers` say, one each in turn,
// and later ones as the kernel does. A ring that the layer gives up because
// of them is set up afresh after reset_faults. Where the calls go one by one
// nothing consults them.
void plan_ring_answers(const RingAnswer* answers, size_t count);
// True while the layer's batched host calls go through the kernel's ring.
[[nodiscard]] bool ring_in_use();

namespace internal {
// Counts a call of `kind`; the DOS error planned for it, or kOk.
[[nodiscard]] int consult_fault(FaultKind kind);
// True when the next call of `kind` has a fault planned: a service that
// would do its host work before consulting takes its usual way then, so
// that the fault lands where it always does.
[[nodiscard]] bool fault_planned_next(FaultKind kind);
}  // namespace internal

}  // namespace dos
