// host_locks.cc: lock slots in the shared lock file "PUBLIC\NOB.LCK".
//
// Relies on the DOS layer's region locks (an open-file-description lock per
// region, so each process is a workstation), on the NetWare shell's lock
// mode, end-of-job status and error mode, on mail_path for the lock file's
// place, and on the shared wait's steps and bound (messages.h) and the
// console hooks for the waits. A refused wait, a slot that can never be
// taken, a wait past its bound and a shortage of file handles end the run
// through exit_routine(1), a stop asked for by a signal through
// exit_routine(kExitFailed); every other failure is an operation's result.
#include "install/host_locks.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "dos/station.h"
#include "util/exit.h"
#include "util/messages.h"
#include "netvol/netware_shell.h"
#include "install/installation.h"
#include "install/installation_check.h"

namespace vorlick {
namespace {

constexpr int kLockKindLow = 7;
constexpr int kLockKindHigh = 10;
constexpr int kExtendedLockMode = 1;
constexpr int kAskLockMode = 2;
constexpr int kErrorsAsCodes = 2;
constexpr int kShellOutOfHandles = 129;
constexpr int kRefusedExit = 1;

// Catalogue entries of the waits and failures.
constexpr int kNoHandlesEntry = 47;
constexpr int kBusyQuestion = kNamesMessageBase + 9;      // 61
constexpr int kBusyText = kNamesMessageBase + 10;         // 62
constexpr int kReleaseQuestion = kNamesMessageBase + 11;  // 63
constexpr int kReleaseText = kNamesMessageBase + 12;      // 64

// Every lock of this program carries the empty name in its messages.
constexpr char kLockName[] = "";

constexpr char kLockFilePath[] = "PUBLIC\\NOB.LCK";

// Standard error, when a slot can never be taken: the lock file (DOS and
// host path), the run's account, the slot, and the cure (a chown command).
constexpr char kUnwritableText[] =
    "vorlick: the lock file %s cannot be written by the run's account %s, so lock slot %d can "
    "never be taken; the run ends: give the file to that account (%s) or make it "
    "writable by it\n";
// The slot and lock file, and the DOS error in words.
constexpr char kCannotLockText[] = "vorlick: %s cannot be locked (%s); the run ends\n";

struct HostLocks {
  int kind = kNoLocking;
  int nesting[kLockSlots] = {};
  dos::Handle file = dos::kNoHandle;
  int wait_mode = 1;
  bool settings_saved = false;
  int saved_lock_mode = 0;
  int saved_end_of_job = 0;
  uint64_t random_state = 0;
};

HostLocks g_locks;

bool locking_on() { return g_locks.kind >= kLockKindLow && g_locks.kind <= kLockKindHigh; }

bool valid_slot(int slot) { return slot >= 0 && slot < kLockSlots; }

// A whole number from 0 to 14. Seeded from the clock and the process's own
// addresses, so that two workstations waiting for one slot pause differently.
int random_0_to_14() {
  if (g_locks.random_state == 0) {
    int local = 0;
    g_locks.random_state = static_cast<uint64_t>(dos::get_time_value(0)) ^
                           reinterpret_cast<uintptr_t>(&local) ^ 0x9E3779B97F4A7C15ull;
  }
  uint64_t z = (g_locks.random_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<int>(z % 15);
}

int open_file_shared(const char* path, int access, bool sharing, dos::Handle* handle) {
  int mode = sharing ? (access | dos::kDenyNone) : access;
  int error = dos::open_file(path, mode, handle);
  if (error == dos::kTooManyOpenFiles || error == kShellOutOfHandles) {
    PutError(catalogue_text(kNoHandlesEntry));
    exit_routine(kRefusedExit);
  }
  return error;
}

void restore_shell_settings() {
  if (!g_locks.settings_saved) return;
  lock_mode(g_locks.saved_lock_mode);
  set_end_of_job_status(g_locks.saved_end_of_job);
  g_locks.settings_saved = false;
}

// Sets the shell up for record locking and opens the lock file: true when
// it is open.
bool open_lock_file() {
  uint8_t major = 0, minor = 0;
  dos::get_version(&major, &minor);
  if (major < 3) return false;
  int saved_mode = lock_mode(kAskLockMode);
  lock_mode(kExtendedLockMode);
  if (lock_mode(kAskLockMode) != kExtendedLockMode) return false;
  g_locks.saved_lock_mode = saved_mode;
  g_locks.saved_end_of_job = set_end_of_job_status(0);
  g_locks.settings_saved = true;
  set_error_mode(kErrorsAsCodes);

  char path[kMailPathBuffer];
  dos::Handle handle = dos::kNoHandle;
  if (mail_path(path, kLockFilePath, nullptr) == nullptr ||
      open_file_shared(path, dos::kAccessRead, true, &handle) != dos::kOk) {
    // The shell is the workstation's and outlives the run: put it back.
    restore_shell_settings();
    return false;
  }
  g_locks.file = handle;
  return true;
}

// What a wait on `slot` waits for, for the operator: the slot and the lock
// file, "DOS path (host path ...)".
std::string slot_in_lock_file(int slot, bool locking) {
  char path[kMailPathBuffer];
  (void)mail_path(path, kLockFilePath, nullptr);  // (void): empty when it does not fit
  std::string what = locking ? "" : "the release of ";
  what += "slot " + std::to_string(slot);
  if (slot == kIdentifierSlot) what += " (the identifier lock)";
  return what + " of the lock file " + dos_and_host_path(path);
}

// True when the run's account cannot write the lock file. The layer then
// had to open it for reading only, and a region of a file open so can never
// be locked, whoever holds what: waiting would never end.
bool lock_file_unwritable() {
  char path[kMailPathBuffer];
  if (mail_path(path, kLockFilePath, nullptr) == nullptr) return false;
  uint8_t attributes = 0;
  return dos::get_attributes(path, &attributes) == dos::kOk &&
         (attributes & dos::kAttrReadOnly) != 0;
}

// A slot that can never be taken: says why on standard error and ends the
// run as a refused lock does. `error` is the DOS error of the attempt, or
// kOk when the lock file is the cause.
[[noreturn]] void refuse_for_good(int slot, int error) {
  char path[kMailPathBuffer];
  (void)mail_path(path, kLockFilePath, nullptr);  // (void): as above
  if (error != dos::kOk) {
    std::fprintf(stderr, kCannotLockText, slot_in_lock_file(slot, true).c_str(),
                 dos_fault_text(error).c_str());
    exit_routine(kRefusedExit);
  }
  char account[64];
  dos::account_name(dos::host_account(), account, sizeof account);
  std::string host;
  if (!dos::host_path_of(path, &host)) host = path;
  std::fprintf(stderr, kUnwritableText, dos_and_host_path(path).c_str(), account, slot,
               chown_command(host).c_str());
  exit_routine(kRefusedExit);
}

// Locks (or unlocks) the slot's byte, waiting while another workstation holds
// it. Only a lock conflict is waited for: any other failure cannot pass by
// waiting and ends the run at once, and so does a conflict on a lock file
// the run cannot write (the layer reports it as one). The wait is bounded:
// it tells what it waits for once it has lasted a few seconds, ends the run
// at its bound, and ends it when a signal asks the run to stop (after an
// attempt that failed: one that succeeds goes on with the message). False
// when the user refused the wait, or a release failed for any reason but a
// conflict.
bool wait_for_region(int slot, bool locking) {
  bool printed = false;
  int attempts = 0;
  SharedWait wait = begin_shared_wait();
  for (;;) {
    int error = locking ? dos::lock_region(g_locks.file, static_cast<uint32_t>(slot), 1)
                        : dos::unlock_region(g_locks.file, static_cast<uint32_t>(slot), 1);
    if (error == dos::kOk) {
      if (printed) N_hide();
      return true;
    }
    if (error != dos::kLockViolation && error != dos::kSharingViolation) {
      if (!locking) return false;
      refuse_for_good(slot, error);
    }
    if (locking && attempts == 0 && !printed && lock_file_unwritable()) refuse_for_good(slot, 0);
    switch (shared_wait_turn(&wait)) {
      case WaitTurn::kGoOn:
        break;
      case WaitTurn::kTell:
        print_wait_told(wait, slot_in_lock_file(slot, locking).c_str());
        break;
      case WaitTurn::kGiveUp:
        if (printed) N_hide();
        print_wait_given_up(wait, slot_in_lock_file(slot, locking).c_str());
        exit_routine(kRefusedExit);
      case WaitTurn::kStop:
        if (printed) N_hide();
        print_wait_stopped(slot_in_lock_file(slot, locking).c_str());
        exit_routine(kExitFailed);
    }
    shared_wait_step(static_cast<uint16_t>(20 + random_0_to_14()));
    if (++attempts >= kAttemptsPerQuestion) {
      N_hide();
      if (g_locks.wait_mode == 1) {
        int answer = locking ? PutConfirm(399, 400, catalogue_text(kBusyQuestion), kLockName)
                             : PutConfirm(-1, -1, catalogue_text(kReleaseQuestion), kLockName);
        if (answer == 0) return false;
      }
      attempts = 0;
    }
    print_line(catalogue_text(locking ? kBusyText : kReleaseText), kLockName);
    printed = true;
  }
}

}  // namespace

int init_host_locks(int network_type_code) {
  for (int& count : g_locks.nesting) count = 0;
  g_locks.kind = open_lock_file() ? kLockFileLocking : kNoLocking;
  if (network_type_code != 0 && network_type_code != 7) return g_locks.kind;
  return g_locks.kind != kNoLocking ? g_locks.kind : 1;
}

int lock_kind() { return g_locks.kind; }

int lock_slot(int slot) {
  if (!valid_slot(slot)) return 0;
  if (g_locks.kind == kNoLocking) return 1;
  if (g_locks.nesting[slot] != 0) {
    ++g_locks.nesting[slot];
    return 1;
  }
  if (!wait_for_region(slot, true)) exit_routine(kRefusedExit);
  g_locks.nesting[slot] = 1;
  return 1;
}

int lock_slot_waiting(int slot) {
  if (g_locks.kind == kNoLocking) return 0;
  g_locks.wait_mode = 0;
  int result = lock_slot(slot);
  g_locks.wait_mode = 1;
  return result;
}

int unlock_slot(int slot) {
  if (!valid_slot(slot) || g_locks.kind == kNoLocking || g_locks.nesting[slot] == 0) return 1;
  if (g_locks.nesting[slot] >= 2) {
    --g_locks.nesting[slot];
    return 1;
  }
  if (!wait_for_region(slot, false)) return 0;
  g_locks.nesting[slot] = 0;
  return 1;
}

int slot_nesting(int slot) { return valid_slot(slot) ? g_locks.nesting[slot] : 0; }

void release_all_locks() {
  if (g_locks.kind == kNoLocking) return;
  for (int slot = 0; slot < kLockSlots; ++slot) {
    // (void): on release nothing is left to do about a region that would
    // not unlock; closing the lock file below frees it anyway.
    if (g_locks.nesting[slot] != 0)
      (void)dos::unlock_region(g_locks.file, static_cast<uint32_t>(slot), 1);
    g_locks.nesting[slot] = 0;
  }
  if (locking_on()) {
    restore_shell_settings();
    dos::close_file(g_locks.file);
    g_locks.file = dos::kNoHandle;
  }
  g_locks.kind = kNoLocking;
}

int open_shared(const char* path, int access, dos::Handle* handle) {
  return open_file_shared(path, access, locking_on(), handle);
}

}  // namespace vorlick
