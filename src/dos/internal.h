// internal.h: the process-wide state of the DOS layer, shared by its files.
//
// The drive table, the open handles, the search slots and the clock live in
// one record that install_station fills afresh. Host paths are resolved here
// from DOS paths; nothing outside src/dos includes this header.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "dos/station.h"

namespace dos::internal {

struct DriveState {
  bool in_use = false;
  bool network = false;
  std::string root;         // host folder of the drive's root, absolute
  std::string current_dir;  // DOS directory, upper case, no leading '\'
  std::optional<int64_t> free_bytes;
  // Until then (host_monotonic_ns) the drive is known to have far more room
  // than a DOS answer can tell, whose total is roomy_total.
  uint64_t roomy_until_ns = 0;
  uint32_t roomy_total = 0;
  std::string server;  // network drives: the server and volume behind it
  std::string volume;
};

struct LockedRegion {
  uint32_t offset = 0;
  uint32_t length = 0;
};

// An owned host descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_), owned_(other.owned_) {
    other.fd_ = -1;
    other.owned_ = true;
  }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      owned_ = other.owned_;
      other.fd_ = -1;
      other.owned_ = true;
    }
    return *this;
  }
  // Uses a descriptor that something else owns and keeps open longer than
  // this: never closed from here.
  void borrow(int fd) {
    reset();
    fd_ = fd;
    owned_ = false;
  }
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  [[nodiscard]] int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
  bool owned_ = true;
};

struct HandleState {
  bool open = false;
  int fd = -1;
  // The DOS file pointer, kept here rather than in the host's open file:
  // reads and writes name their offset (pread, pwrite), so that moving or
  // asking the pointer costs no call to the host. Handles are regular
  // files only, which is what makes that possible.
  off_t position = 0;
  bool can_read = false;
  bool can_write = false;
  // Written since the last flush: its close may still have a write fault
  // to tell, so it is closed at once rather than with the next batch.
  bool dirty = false;
  // Bytes written from `unsent_from` on that the host has not been asked to
  // start writing back.
  off_t unsent_from = 0;
  off_t unsent = 0;
  // Pending files: the folder they live in, held from their creation so that
  // publishing needs nothing it could fail to get, their hidden name in it,
  // and the name they get when published.
  int folder_fd = -1;
  std::string name;
  std::string final_name;
  // The DOS path of its folder, as the caller gave it, and the folder's
  // device and inode where the hold knew them (else they are asked): before
  // the file gets its name, the folder must still be the one that path
  // leads to.
  std::string folder_path;
  bool folder_known = false;
  dev_t folder_device = 0;
  ino_t folder_inode = 0;
  bool pending = false;
  bool unique = false;  // a pending file that must never replace another
  std::vector<LockedRegion> locks;
  // The open file's device and inode, where its opening looked at them.
  bool identity_known = false;
  dev_t device = 0;
  ino_t inode = 0;
  // What the opening saw of the file, while nothing has been done through
  // the handle since: a question about the file asked at once needs no
  // second look.
  bool opened_fresh = false;
  struct stat opened {};
};

struct SearchEntry {
  std::string name;  // upper-cased 8.3 name
  FindData data;
};

struct SearchSlot {
  bool open = false;
  std::vector<SearchEntry> entries;
  size_t next = 0;
  uint64_t last_used = 0;
};

struct State {
  Station station;
  bool installed = false;
  std::array<DriveState, 26> drives;
  char current_drive = 'C';
  std::vector<HandleState> handles;  // handle h is handles[h - kFirstHandle]
  std::vector<SearchSlot> searches;
  // The clock: the simulated one counts seconds from its start.
  int64_t simulated_start = 0;  // local wall time read as UTC, in seconds
  uint64_t ticks = 0;           // ticks waited since install
};

inline constexpr Handle kFirstHandle = 5;
// Room for four batches of messages with their journals and copies, three
// committed while the next fills (post_scan.cc).
inline constexpr size_t kMaxHandles = kMaxOpenHandles;

// The state without installing anything (install_station fills it).
[[nodiscard]] State& raw_state();
// Finds the entry of host folder `folder` that `name` names: an exact match
// first, else one equal case-blind; `found` receives the host's spelling.
// When the folder cannot be read, false with `error` (may be null) set to
// the DOS code of the fault; a plain absence leaves it kOk.
[[nodiscard]] bool find_entry_blind(const std::string& folder, const std::string& name,
                                    std::string* found, int* error = nullptr);
// The same in the folder open as `folder_fd`.
[[nodiscard]] bool find_entry_blind_at(int folder_fd, const std::string& name, std::string* found,
                                       int* error = nullptr);
// Keeps the last host fault (dos.h): the call, its errno and the host path,
// or the host path of the descriptor it failed on; a planned fault as such.
void note_host_fault(const char* call, int error, const std::string& host_path);
void note_host_fault_fd(const char* call, int error, int fd);
void note_planned_fault(const char* call, int dos_error);
// The state, with the built-in station installed on first use.
[[nodiscard]] State& state();
[[nodiscard]] DriveState* drive_state(char letter);  // null for a letter outside A-Z

// What a DOS path stands for on the host, found by one walk from a
// descriptor of the drive's root: every component is opened relative to the
// one before it without following a link, and a link is followed only by the
// kernel's walk beneath the root, so that nothing another process does to
// the tree meanwhile can lead the walk outside. Every operation on the result
// goes relative to the descriptors it holds, never by host name.
struct Resolved {
  char drive = 0;
  // The drive's root; a walk that reached its folder by the exact walk
  // (open_exact) leaves it unset, and root_fd() takes the held root then.
  mutable Fd root;
  Fd folder;            // the folder that holds the last component; unset when that is the root
  std::string name;     // the last component as it is on the host (or as spelled)
  std::string spelled;  // the last component as the path spells it
  std::string parent;   // host path of the folder (for messages and host_path_of)
  std::string host;     // parent + "/" + name, or the root itself
  bool is_root = false;
  bool exists = false;     // the last component exists (and may be followed)
  bool is_link = false;    // it is a symbolic link that leads inside the drive
  bool outside = false;    // it is a link that leads out of the drive's folder
  bool valid_name = true;  // the last component is a valid DOS name
  mode_t entry_type = 0;   // the file type of the entry itself (S_IFMT bits)
  struct stat st {};       // what the path names, a link followed (when it exists)
  struct stat entry {};    // the entry itself, never followed (when it exists)
  // Lookup::kFolder: the folder itself, when one kernel walk reached it (then
  // `st` and `entry_type` tell only that it is a folder).
  Fd target;
  std::vector<std::string> dos_components;  // canonical DOS components, upper case
  // The folder came from the hold (hold_folders), not from a walk just now;
  // then also the held folder's device and inode.
  bool held = false;
  dev_t held_device = 0;
  ino_t held_inode = 0;

  // The drive's root (held for the run, checked against its name); -1 with
  // errno when it cannot be had.
  [[nodiscard]] int root_fd() const;
  // The descriptor of the folder that holds the last component.
  [[nodiscard]] int dir() const { return folder.valid() ? folder.get() : root_fd(); }
  // Hands that descriptor over (the result no longer holds it).
  [[nodiscard]] Fd take_dir() { return folder.valid() ? std::move(folder) : std::move(root); }
};

// What a resolution is for.
enum class Lookup {
  kEntry,     // the last component is looked up
  kExactly,   // so, but only as spelled: never case-blind
  kFolderOf,  // only the folder that would hold it is walked; it is kept as spelled
  kFolder,    // the path names a folder to open: see open_dos_folder
};

// Resolves `path`; kInvalidDrive, kPathNotFound (a missing or outside folder
// on the way) or kOk. A last component that does not exist is kept as spelled.
[[nodiscard]] int resolve(const char* path, Resolved* out, Lookup lookup = Lookup::kEntry);
// Resolves a path that must name a folder and opens it (for reading where
// the user may read it); kPathNotFound when it names none. `r` keeps the
// drive's root and the path's DOS components.
[[nodiscard]] int open_dos_folder(const char* path, Resolved* r, Fd* folder);

// The hold of walked folders (dos::hold_folders): on or off (either lets
// every held folder go), whether it is on, and forgetting what it holds
// (after the layer changed a folder, or found a held one gone).
void set_folder_hold(bool on);
[[nodiscard]] bool holding_folders();
void forget_held_folders();
// Begins another batch of work: each held folder is walked afresh from the
// drive's root, once, before it next serves, and let go when that walk
// leads elsewhere. (Each publication of pending files begins one, before
// it checks their folders: publish.cc.)
void next_held_batch();
// The drive's root, held as a path only while the hold is on (opened by its
// name when the hold has it not); -1 when the hold is off or the root cannot
// be opened. The descriptor stays the hold's.
[[nodiscard]] int held_drive_root(const DriveState& drive);

// renameat2 with RENAME_NOREPLACE; -1 with errno. A file system that refused
// it once (EINVAL, ENOSYS or ENOTSUP) is told by its device and answers
// EINVAL at once from then on, without another try on its server.
[[nodiscard]] int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to);
// Notes that the file system of `folder_fd` refused RENAME_NOREPLACE.
void note_no_replace_refused(int folder_fd);
[[nodiscard]] bool refuses_no_replace(int folder_fd);
// Forgets the refusals (a station installed afresh).
void forget_no_replace_refusals();

// Opens what `path` names, followed by the host name `host_name` when it
// is not null, with open(2) `flags` (O_CLOEXEC, O_NOCTTY and O_NOFOLLOW
// added), when every component is spelled exactly as the host spells it and
// no link lies anywhere on the way: one kernel walk from the drive's root by
// its host name, which never follows a link and never climbs (DOS
// components are never ".."), so it stays inside the drive as its name
// leads to it now. -1 with errno otherwise (another spelling, a link, a name
// DOS cannot spell, any fault): the caller then takes resolve's walk, whose
// answer is the same wherever this one succeeds.
// `in_folder`, when given, tells whether the last name was opened relative
// to the folder the path leads to now (held, or walked just now exactly):
// an ENOENT then says that exact spelling is not in it.
[[nodiscard]] int open_exact(const char* path, const char* host_name, int flags, mode_t mode = 0,
                             bool* in_folder = nullptr);

// The entries of an open folder, read straight from the kernel
// (getdents64) from the folder's start, "." and ".." among them. The
// folder stays its owner's; reading stops at the end or at a fault.
class Listing {
 public:
  explicit Listing(int folder) : folder_(folder) {}
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  // The next entry's name, or null at the end.
  [[nodiscard]] const char* next();
  // The kind of entry last given (DT_REG, DT_DIR, ...; DT_UNKNOWN where the
  // file system does not tell).
  [[nodiscard]] unsigned char type() const { return type_; }

 private:
  int folder_;
  unsigned char type_ = 0;
  size_t size_ = 0;
  size_t at_ = 0;
  bool done_ = false;
  alignas(8) char buffer_[32768];
};

// openat(2) of `name` in the open folder `folder`, with O_CLOEXEC and
// O_NOCTTY, retried when a signal interrupts it.
[[nodiscard]] int open_at(int folder, const std::string& name, int flags, mode_t mode = 0);
// Opens what `r` names with open(2) `flags` (O_CLOEXEC and O_NOCTTY added):
// the entry relative to its folder without following a link, or, for a link,
// its target by the walk beneath the root. -1 with errno set on failure;
// EXDEV when the entry is a link that leads out of the drive.
[[nodiscard]] int open_entry(const Resolved& r, int flags, mode_t mode = 0);
// Follows the link `name` of folder `folder_fd` beneath the root `root_fd`
// and opens its target with `flags`; -1 with errno (EXDEV: it leads out).
[[nodiscard]] int follow_link(int root_fd, int folder_fd, const std::string& name, int flags,
                              mode_t mode = 0);
// True when the running user may write what `r` names.
[[nodiscard]] bool writable(const Resolved& r);

// True when `name` is a valid DOS 8.3 name (no wildcards).
[[nodiscard]] bool valid_8_3(const std::string& name);
// Compares two names case-blind (ASCII letters).
[[nodiscard]] bool same_name_blind(const std::string& a, const std::string& b);
[[nodiscard]] std::string upper(const std::string& text);

// Maps a host errno to the DOS error code; `missing` is the code for ENOENT.
// EFBIG also sets file_size_refused.
[[nodiscard]] int error_from_errno(int error, int missing);
// Set when a host call met the process's file-size limit; cleared by
// take_file_size_refusal.
[[nodiscard]] bool& file_size_refused();

// True while the file open on `fd` still has a name in some folder, as the
// file system itself has it now: a client's caches of a network file system
// may still show a file that another host has deleted. False also when the
// question cannot be answered. `device`, when given, is the device the file
// lies on, so that a local disk's answer can be had without the flush a
// network file system's client needs.
[[nodiscard]] bool file_still_linked(int fd, const dev_t* device = nullptr);
// True when the file open on `fd`, on device `device`, lies on a disk file
// system of this host, whose answers come from no client's cache; false
// when that cannot be told. Asked of the host once per device.
[[nodiscard]] bool on_local_disk(int fd, dev_t device);

// The drive table from a station (install_station).
void set_up_drives(State& s);
void reset_files(State& s);

// Grows the process's descriptor table, once, to what the layer may hold
// at most (or the host's limit), before the layer's threads and the
// kernel's ring workers share it: growing a shared table waits a grace
// period of the kernel's (milliseconds) each time it doubles.
void reserve_descriptor_table();

// Flushes every descriptor of `fds` to stable storage (fsync), all at once
// (ring.cc); errors[i] is 0 or the errno of fds[i]'s flush.
void flush_all(const int* fds, size_t count, int* errors);
// The same on the layer's own threads (flushes.cc), where the host has no
// ring to take them.
void flush_on_threads(const int* fds, size_t count, int* errors);

// Work for the layer's background thread (flushes.cc): work(argument) runs
// there, after every task started before it. `done` is the thread's to set.
struct Task {
  void (*work)(void*) = nullptr;
  void* argument = nullptr;
  bool done = false;
};
// Hands the task over; false when the host gives no thread (the caller then
// runs it itself).
[[nodiscard]] bool start_task(Task* task);
[[nodiscard]] bool task_done(const Task* task);
void wait_task(const Task* task);

// One host call of a batch (run_calls). `fd` is the file to flush, or the
// folder that holds `name` (kStat without a name: `fd` itself).
struct HostCall {
  enum class Kind { kFlush, kStat, kRename, kLink, kUnlink, kWrite, kClose };
  Kind kind = Kind::kFlush;
  int fd = -1;
  const char* name = nullptr;
  const char* to = nullptr;    // kRename, kLink: the new name, in the same folder
  unsigned flags = 0;          // kStat: AT_ flags; kRename: renameat2's
  struct statx* st = nullptr;  // kStat: receives what `mask` asks for
  unsigned mask = STATX_TYPE | STATX_INO;
  const void* bytes = nullptr;  // kWrite: `length` bytes at `offset` of `fd`
  uint32_t length = 0;
  off_t offset = 0;
  // The answer: 0 or the host's errno, and the bytes kWrite put.
  int error = 0;
  uint32_t written = 0;
};
enum class Order {
  kAny,           // the calls may run side by side
  kUntilFailure,  // each starts once the one before it has succeeded; after a
                  // failure the rest are not made (ECANCELED)
};
// Makes the calls, all handed to the kernel at once where it has a ring
// for them (ring.cc), else one by one; each answer is as if made alone.
void run_calls(HostCall* calls, size_t count, Order order);
// Closes `fd` with the next batch of calls: nothing that follows can tell,
// except that its region locks (`held_locks`) last until then.
void close_later(int fd, bool held_locks = false);
// Sends the closes of descriptors that held region locks and waits for them,
// so that a lock taken or asked about next is not refused by one of them.
void close_locked_waiting();
// Sends and waits for every close that waits.
void close_all_waiting();
// Forgets the ring's planned answers (reset_faults).
void forget_ring_answers();

void reset_clock(State& s);

// Shared by the walks (paths.cc) and the held roots and folders
// (held_folders.cc).

// A DOS path taken apart on the DOS side: its drive and its components,
// the current directory's first, "." and ".." applied, each cut to 8.3.
struct Parsed {
  char letter = 0;
  DriveState* drive = nullptr;
  std::vector<std::string> parts;
  bool valid_name = true;  // the last component is a valid DOS name
};

// Opens `path` by the kernel's walk beneath the folder `root` (openat2 with
// RESOLVE_BENEATH and the extra `resolve` flags); -1 with errno.
int open_beneath(int root, const std::string& path, int flags, mode_t mode, uint64_t resolve);
// The first `count` components below the drive's root, joined by '/'.
std::string joined(const std::vector<std::string>& parts, size_t count);
// The exact walk (open_exact) of the drive's root and `count` components,
// and `host_name` after them when it is given, in one kernel walk that may
// meet no link at all; -1 with errno.
int open_exact_parts(const DriveState& drive, const std::vector<std::string>& parts, size_t count,
                     const char* host_name, int flags, mode_t mode);

// The root folder of each drive letter, held open for the run (as a path
// only) for the walks by descriptor, from the first that needs it. It is
// used only while its name still leads to it: each use asks the host what
// the root's name leads to now (one stat), and a root renamed, replaced or
// re-mapped since is opened afresh. (The exact walk goes by the root's name
// itself, and so needs no such check.)
struct HeldRoot {
  std::string path;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  // The root's host path goes through a link, which the exact walk never
  // passes: it is not tried on this drive while the root stays the same.
  bool linked_path = false;
};
HeldRoot& held_of(char letter);
// The held root of `drive`, or -1 with errno.
int held_root(char letter, const DriveState& drive);

// Folders held between walks while the run asks for it (hold_folders): a
// folder that a walk reached, by the drive and the components that spelled
// it, kept open so that the next path through it is looked up relative to
// it rather than walked again from the root. On a network file system whose
// client keeps no names between calls, each component walked is a round
// trip to the server. A held folder is still only trusted to be at its path
// as far as a walk found it there: within the batch of work in which a fresh
// walk from the drive's root last led to this very folder (its device and
// inode), and for a short time at most (kFolderHoldNs). Before it serves
// again it is walked afresh; one moved or replaced since is let go, so that
// what the path leads to now decides (a new folder, or a link that leads
// out, refused as any walk refuses it). Anything the layer itself does to
// folders forgets them all.
struct HeldFolder {
  char letter = 0;
  std::string root;                         // the drive's root when it was walked
  std::vector<std::string> parts;           // as the path spelled them
  std::vector<std::string> host_parts;      // as the host spells them
  std::vector<std::string> dos_components;  // upper case
  std::string host;                         // its host path
  int fd = -1;
  dev_t device = 0;  // the folder the walk reached
  ino_t inode = 0;
  uint64_t checked_ns = 0;     // when a walk last found it at its path
  uint64_t checked_batch = 0;  // in which batch of work
};
// The held folder that the first `count` components of `p` name, or null:
// one outside the batch and time in which it was last found at its path is
// walked afresh first, and let go when it is no longer there.
const HeldFolder* held_folder(const Parsed& p, size_t count);
// Keeps a copy of `fd`, the folder that the first `count` components of the
// path `spelled` name (`host_parts` as the host spells them), while the
// hold is on.
void keep_folder(const Parsed& spelled, const std::vector<std::string>& host_parts, size_t count,
                 const std::string& host, int fd);

// Who could have written the file `st` tells of (dos::FileTrust): the one
// rule of the run's own file (identity.cc).
[[nodiscard]] FileTrust trust_of(const struct stat& st);

}  // namespace dos::internal
