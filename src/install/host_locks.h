// host_locks.h: the lock slots that the workstations of one host share, and
// the sharing open of the mail system's shared tables.
//
// Slot n is the byte at offset n of "PUBLIC\NOB.LCK" in the mail directory,
// locked as a region of the open lock file (dos::lock_region), so another
// workstation (another process) sees it; a workstation may take its own slot
// again, which only counts. A busy slot is waited for with random pauses of
// 1.0 to 1.7 seconds (shared_wait_step), a busy text after every failed
// attempt and the console hooks after every 40. No wait is silent or
// endless (messages.h): after a few seconds it says on standard error which
// slot of which lock file it waits for, and at its bound it ends the run.
// A slot that can never be taken (a lock file the run's account cannot
// write, a lock refused for any reason but another's hold) is not waited
// for at all: one line on standard error says why and how to mend it.
//
// Results mean opposite things here, as the program always had them: the
// slot operations answer 1 for done and 0 for not done (init_host_locks: 8
// or 1 for started, 0 for failed), while open_shared answers a DOS error
// code, 0 for opened, as the DOS services do. These conditions end the run
// through exit_routine(1): a wait the user refused, a slot that can never be
// taken, a wait that reached its bound, and too few file handles when a
// shared file is opened; a signal that asks the run to stop during a wait
// ends it with kExitFailed, as a stop between messages does.
#pragma once

#include "dos/dos.h"

namespace vorlick {

inline constexpr int kLockSlots = 7;
inline constexpr int kIdentifierSlot = 1;
inline constexpr int kNoLocking = 0;
inline constexpr int kLockFileLocking = 8;
// Failed attempts between two questions to the user.
inline constexpr int kAttemptsPerQuestion = 40;

// Starts network locking for the network type code (network_type_code):
// opens the lock file and sets the shell's lock mode (extended), end-of-job
// status (off) and error mode (codes). Returns the lock kind (8) when the
// lock file is open; 0 on failure. For codes 0 and 7 a lock file that does
// not open is no failure: the lock kind stays 0 and the result is 1.
[[nodiscard]] int init_host_locks(int network_type_code);
// The lock kind: kNoLocking (every operation succeeds doing nothing) or
// kLockFileLocking.
[[nodiscard]] int lock_kind();

// Takes `slot` (0 to 6): 1 when held. A wait that the user refuses, a slot
// that can never be taken and a wait that reaches its bound end the run with
// exit code 1; a stop asked for by a signal ends it with kExitFailed. 0 for a
// slot outside 0 to 6.
[[nodiscard]] int lock_slot(int slot);
// As lock_slot, but the wait never asks and never gives up; 1, or 0 when
// there is no network locking.
[[nodiscard]] int lock_slot_waiting(int slot);
// Releases `slot` once: 1 when released or only counted down (or not held),
// 0 when the release was refused (the slot stays held).
[[nodiscard]] int unlock_slot(int slot);
// How many times this workstation holds `slot`.
[[nodiscard]] int slot_nesting(int slot);

// The exit routine's part: unlocks the region of every held slot once,
// restores the shell's lock mode and end-of-job status and closes the lock
// file. After it no lock is held and locking is off; safe to call again.
void release_all_locks();

// Opens `path` for `access` (dos::kAccessRead or kAccessReadWrite), denying
// nothing to the other workstations when network locking is on (plainly
// otherwise). 0 with *handle set, or the DOS error code. Too few file handles
// (DOS error 4, or the shell's 129) end the run with exit code 1.
[[nodiscard]] int open_shared(const char* path, int access, dos::Handle* handle);

}  // namespace vorlick
