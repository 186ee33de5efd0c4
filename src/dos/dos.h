// dos.h: the DOS services of the workstation.
//
// The program was written against DOS and the NetWare shell; neither exists
// on the host, so this layer stands in for DOS over host folders, as the
// station (station.h) describes them. It is the only code that touches the
// host file system, clock and environment: every part above it calls these
// services and nothing else.
//
// DOS paths ("X:\DIR\NAME.EXT", or relative to the current drive and
// directory) resolve case-blind inside the host folder of their drive and
// can never leave it, whatever another process does to the tree meanwhile:
// ".." stops at the root; a path spelled exactly as the host spells it is
// opened by one kernel walk from the root's host name that passes no link,
// any other is walked once by descriptor from the root; and a symbolic link
// is followed only by the kernel's walk beneath the root, so one that leads
// out of the folder is not found. Only regular
// files are opened as files; a FIFO, device, socket or folder is refused at
// once and never waited on. Names are cut to 8.3 as DOS cuts them
// ("LONGNAME12.TEXT" is "LONGNAME.TEX"), so host names that are not valid 8.3
// names are out of reach, as they are invisible to a search.
//
// Every service reports by its result: 0 for success, otherwise a DOS error
// code (below). Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

// DOS error codes.
inline constexpr int kOk = 0;
inline constexpr int kInvalidFunction = 1;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kInsufficientMemory = 8;
inline constexpr int kInvalidAccess = 12;
inline constexpr int kInvalidDrive = 15;
inline constexpr int kRemoveCurrentDirectory = 16;
inline constexpr int kNotSameDevice = 17;
inline constexpr int kNoMoreFiles = 18;
inline constexpr int kWriteFault = 29;
inline constexpr int kReadFault = 30;
inline constexpr int kGeneralFailure = 31;
inline constexpr int kSharingViolation = 32;
inline constexpr int kLockViolation = 33;
inline constexpr int kDiskFull = 39;
inline constexpr int kFileExists = 80;
inline constexpr int kInvalidParameter = 87;

// File attributes.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

// Open modes: the access in bits 0-2, the sharing mode in bits 4-6. Sharing
// modes need no host equivalent and are accepted as given.
inline constexpr int kAccessRead = 0x00;
inline constexpr int kAccessWrite = 0x01;
inline constexpr int kAccessReadWrite = 0x02;
inline constexpr int kDenyAll = 0x10;
inline constexpr int kDenyWrite = 0x20;
inline constexpr int kDenyRead = 0x30;
inline constexpr int kDenyNone = 0x40;
// The layer's own, with open_file: the path's last component is a name a
// search listed with FindData::exact. Once that spelling is gone the file
// the search met is gone, and no other spelling is looked for: the folder is
// not read through for each file another run has taken meanwhile.
inline constexpr int kListedName = 0x100;

// Seek origins.
inline constexpr int kSeekStart = 0;
inline constexpr int kSeekCurrent = 1;
inline constexpr int kSeekEnd = 2;

// A DOS file handle; valid handles are 5 and above, as on DOS.
using Handle = int;
inline constexpr Handle kNoHandle = -1;

// --- Files -----------------------------------------------------------------

// Opens an existing file with the given mode. A file opened for reading is
// opened read-write on the host where it can be, so that region locks work.
[[nodiscard]] int open_file(const char* path, int mode, Handle* handle);
// Creates a file, or truncates an existing one, open for reading and writing.
[[nodiscard]] int create_file(const char* path, uint8_t attributes, Handle* handle);
// Creates a new file; kFileExists when the name is taken. Never replaces.
[[nodiscard]] int create_new_file(const char* path, uint8_t attributes, Handle* handle);
// Creates a file of a new 8-hex-digit name in the directory `path` (which
// ends in '\' or ':', or is empty for the current directory) and appends the
// name to `path`, which has room for `capacity` bytes. The name differs
// (case-blind) from every entry of the folder; the file is created
// exclusively, retrying on a clash. Its digits are all decimal, so that it
// has no other spelling that could clash.
[[nodiscard]] int create_unique_file(char* path, size_t capacity, uint8_t attributes,
                                     Handle* handle);
// Pending files: written under a hidden name ('.' + the name, in the same
// folder) and put in place by publish_file, so that a file half-written by a
// run that dies never appears under its name. Closing a pending file without
// publishing it deletes it.
//
// create_unique_pending chooses the name as create_unique_file does (neither
// the name nor its hidden form exists; the hidden form is created
// exclusively) and appends it to `path`.
[[nodiscard]] int create_unique_pending(char* path, size_t capacity, uint8_t attributes,
                                        Handle* handle);
// A pending file that will replace `path` (if any) when published.
[[nodiscard]] int create_pending_file(const char* path, uint8_t attributes, Handle* handle);
// Commits the data, gives the file its name (a unique file never replaces
// another: kFileExists), commits the folder and closes the handle. On
// failure the hidden file is removed and the handle closed.
[[nodiscard]] int publish_file(Handle handle);
// Publishes `count` pending files together, each exactly as publish_file
// would, with its answer in results[i]; returns the first answer that is not
// kOk, or kOk. The data of all of them is flushed at once, then the names
// go in place one by one in the order given (one that fails does not stop
// the later ones), then each distinct folder is flushed once. A file whose
// data could not be flushed never gets its name.
//
// With `defer_folders`, while defer_folder_commits is on, the folders are
// not flushed here but by commit_published_folders: the names are in place
// (after their data is on disk) but may not outlive a power loss until then.
//
// `ahead` (may be null) is what must be on disk before any of the files gets
// its name, as a write-ahead log must: the files ahead.handles[] (their data)
// and the folders ahead.folders[] (their entries) are flushed in the same
// batch as the pending files' data, so that they cost no wait of their own.
// ahead.of[i] tells which of ahead.handles pending file i relies on (-1:
// none but the folders); a file whose handle or any folder could not be
// flushed never gets its name (kWriteFault). ahead.results[k] receives the
// answer of ahead.handles[k].
struct WriteAhead {
  const Handle* handles = nullptr;
  size_t handle_count = 0;
  const int* of = nullptr;
  int* results = nullptr;
  const char* const* folders = nullptr;  // DOS paths of folders
  size_t folder_count = 0;
};
[[nodiscard]] int publish_files(const Handle* handles, size_t count, int* results,
                                bool defer_folders = false, const WriteAhead* ahead = nullptr);
// A batch's commit: its copies published and then the message files they
// were made from deleted, carried out by the layer's background thread
// while the caller goes on with other work. It does what publish_files
// (with `ahead`) and then delete_files (with its folder flushed) would do,
// in the same order: the copies' data and everything written ahead on
// disk, then the names in place, then each distinct folder flushed, and only
// then each message all of whose copies went in place is deleted (its
// handle then closed), and the post folder flushed. The thread stops at the
// first failure; finish_batch_commit then finishes the rest on the caller's
// thread, one step at a time, so that every answer is the one those two
// calls would give. Nothing given to a batch may be used until it is
// finished; the caller holds each message's claim (its handle) meanwhile.
struct BatchCommit;
struct BatchPlan {
  const Handle* copies = nullptr;  // pending files, as for publish_files
  size_t copy_count = 0;
  const int* owner = nullptr;  // the message of copies[i]: an index into messages
  const WriteAhead* ahead = nullptr;
  const Handle* messages = nullptr;    // each message's own open handle
  const char* const* paths = nullptr;  // and its file
  const bool* deletable = nullptr;     // messages[j] may go (null: all may)
  // A file emptied once messages[j] is deleted, or kNoHandle; null: none.
  // It is cut back to its first byte (its handle's pointer at 0): its first
  // block stays, so that its next use allocates nothing and the host frees
  // nothing per message (on a disk that discards freed blocks, a wait).
  // The caller writes over that byte first.
  const Handle* emptied = nullptr;
  size_t message_count = 0;
};
// What BatchPlan::emptied files are cut back to.
inline constexpr uint32_t kEmptiedLength = 1;
// A message that was not to be deleted: not deletable, or a copy of its
// failed. Its handle stays open.
inline constexpr int kNotAttempted = -1;
// Null when the plan is not one (no handles where counts say so).
[[nodiscard]] BatchCommit* start_batch_commit(const BatchPlan& plan);
[[nodiscard]] bool batch_commit_done(const BatchCommit* commit);
// Waits for the commit, finishes it and frees it: copy_results[i] as
// publish_files answers copies[i]; message_results[j] as delete_files
// answers paths[j] (kOk: deleted, and its handle closed), or kNotAttempted.
// ahead->results are answered as publish_files answers them. emptied[j]
// (may be null) tells whether plan.emptied[j] was emptied.
void finish_batch_commit(BatchCommit* commit, int* copy_results, int* message_results,
                         bool* emptied = nullptr);

// Deferred folder flushes, for a caller that publishes the copies of several
// messages before it removes any of them: it promises to call
// commit_published_folders before it deletes or renames anything whose
// removal relies on those names being durable. Turning it off commits first.
void defer_folder_commits(bool on);
// Flushes each distinct folder whose names wait (all at once); kWriteFault
// (or kAccessDenied) when one could not be flushed: its names may then not be
// durable.
[[nodiscard]] int commit_published_folders();
// Reading or writing through a handle opened without that access is
// kAccessDenied. A write that puts fewer bytes than asked fails (kDiskFull
// when the disk is full) with `done` set to the bytes written; a write of 0
// bytes writes nothing (truncate_file is DOS's write of 0 bytes).
[[nodiscard]] int read_file(Handle handle, void* buffer, uint32_t count, uint32_t* done);
[[nodiscard]] int write_file(Handle handle, const void* buffer, uint32_t count, uint32_t* done);
// Writes to `count` handles together, counts[i] bytes of buffers[i] to
// handles[i], each exactly as write_file would (at its file pointer), with
// its answer in results[i]; returns the first that is not kOk, or kOk.
[[nodiscard]] int write_files(const Handle* handles, const void* const* buffers,
                              const uint32_t* counts, size_t count, int* results);
// Closes `count` handles together, each exactly as close_file would, with
// its answer in results[i]; returns the first that is not kOk, or kOk.
[[nodiscard]] int close_files(const Handle* handles, size_t count, int* results);
// Moves the file pointer; `position` (may be null) receives the new offset.
[[nodiscard]] int seek_file(Handle handle, int64_t offset, int origin, uint32_t* position);
// What tells one file from another that later takes its name: its inode
// and the moment it was born (0 where the file system does not say).
// Renaming keeps both. The device is not part of it: the same folder seen
// through another host's mount has another device number.
struct FileOrigin {
  uint64_t inode = 0;
  int64_t born_ns = 0;
};
// The origins of `count` open files, asked together; results[i] is kOk or
// the reason origins[i] is unknown.
[[nodiscard]] int file_origins(const Handle* handles, size_t count, FileOrigin* origins,
                               int* results);
// The origin of the file at `path` (never a folder; a link is not followed).
[[nodiscard]] int path_origin(const char* path, FileOrigin* origin);
// The inode and the last modification (nanoseconds) of the open file, as its
// opening saw them where nothing was written through the handle since.
[[nodiscard]] int file_stamp(Handle handle, uint64_t* inode, int64_t* modified_ns);
// Flushes the file's data to stable storage (DOS commit file).
[[nodiscard]] int commit_file(Handle handle);
int close_file(Handle handle);
// Truncates or extends the file at the current file pointer (DOS write of 0
// bytes).
[[nodiscard]] int truncate_file(Handle handle);

// Byte-region locks: exclusive, held by the open file (an OFD lock on the
// host), so that two processes are two workstations. kLockViolation when
// another open file holds an overlapping region. As on DOS, locks do not
// nest (a region the handle already holds cannot be locked again), an
// unlock must name a locked region exactly, closing the handle releases its
// locks, and a DOS below 3.0 has no locking (kInvalidFunction).
// The region that claims a whole file: every byte it may ever have.
inline constexpr uint32_t kWholeFileRegion = 0xFFFFFFFFu;
[[nodiscard]] int lock_region(Handle handle, uint32_t offset, uint32_t length);
[[nodiscard]] int unlock_region(Handle handle, uint32_t offset, uint32_t length);
// True when another open file holds a lock that covers exactly the region
// [offset, offset + length) of the handle's file: how a run tells a file that
// another run has claimed (its claim is that very region) from one that
// something else holds. The handle's own locks do not count.
[[nodiscard]] bool locked_exactly_elsewhere(Handle handle, uint32_t offset, uint32_t length);

// True when `path` still names the very file that `handle` has open (after a
// claim: another run may have removed or renamed it meanwhile). The name
// itself is compared, never what a link under that name leads to.
[[nodiscard]] bool handle_names_file(Handle handle, const char* path);

// What the file open as `handle` is on the host, from the open file itself
// (asked before anything else is done through the handle, from what its
// opening saw).
// Two opens that answer the same identity (device, inode, size and
// modification time) saw the same file with the same contents, unless it was
// rewritten in place within one tick of the host's file clock; `settled`
// tells that the last modification is old enough (on the host's clock, at
// the time of asking) that any later write gives the file another time.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;  // modification time, nanoseconds since 1970
  bool settled = false;

  bool same_file(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified_ns == other.modified_ns;
  }
};
// kOk with *identity filled, or kInvalidHandle; a host fault as its DOS code.
[[nodiscard]] int file_identity(Handle handle, FileIdentity* identity);

// Who could have written an open file. The program believes what it reads
// back of its own state (a journal, the identifier record) only from a file
// that is its own: a regular file with one link (no other name can write
// it), owned by the account the process runs as, that no other account may
// write (neither the group nor others have write permission).
struct FileTrust {
  bool regular = false;
  uint32_t links = 0;
  uint32_t owner = 0;  // the host account that owns it
  uint32_t mode = 0;   // its permission bits
  bool own = false;    // all of the above as the run's own file needs
};
// kOk with *trust filled, or kInvalidHandle; a host fault as its DOS code.
[[nodiscard]] int file_trust(Handle handle, FileTrust* trust);
// The host account the process runs as.
[[nodiscard]] uint32_t host_account();
// The name of host account `account` for the operator ("nob", or "uid 1001"
// where the host has no name for it), into `output` (`size` bytes).
void account_name(uint32_t account, char* output, size_t size);
// When the open file was born on the host (nanoseconds since 1970), or,
// where the file system keeps no birth time, when its inode last changed:
// the earliest moment the host can vouch the file existed since.
[[nodiscard]] int file_birth(Handle handle, int64_t* born_ns);

[[nodiscard]] int rename_file(const char* from, const char* to);
[[nodiscard]] int delete_file(const char* path);
// Deletes `count` files, each exactly as delete_file would, with its answer
// in results[i]; returns the first answer that is not kOk, or kOk. Files of
// one folder, given one after another, are looked at and removed together.
// With `commit_folders`, each folder that lost a file is then flushed, as
// commit_directory_of would (a flush that fails changes no answer: the file
// is gone, though a power loss may bring its name back).
[[nodiscard]] int delete_files(const char* const* paths, size_t count, int* results,
                               bool commit_folders = false);
[[nodiscard]] int get_attributes(const char* path, uint8_t* attributes);
[[nodiscard]] int set_attributes(const char* path, uint8_t attributes);
[[nodiscard]] int make_directory(const char* path);
[[nodiscard]] int remove_directory(const char* path);
// Flushes the directory entry of `path` (the folder that holds it) to stable
// storage, once a new name is in place.
[[nodiscard]] int commit_directory_of(const char* path);

// Held folders. While the hold is on, a folder that a path's walk reached is
// kept open, and later paths through it are looked up relative to it for up
// to a second after that walk, instead of walking every component from the
// drive's root again: on a network file system that keeps no names between
// calls, each component walked is a round trip to the server. A folder
// renamed or replaced meanwhile by another process may serve its old self
// for that second; a held folder found gone is walked again, and whatever the
// layer itself does to folders (making, removing, renaming one, mapping a
// drive) lets every held folder go. Off (the default) every path is walked
// whole. Turning it off, or on again, lets every held folder go.
void hold_folders(bool on);

// --- Directory search --------------------------------------------------------

// The result of find first / next. The listing is taken when the search
// begins; names are upper-cased valid 8.3 names; others are invisible.
struct FindData {
  char name[13] = {};
  uint8_t attributes = 0;
  uint32_t size = 0;
  uint16_t time = 0;  // DOS packed time
  uint16_t date = 0;  // DOS packed date
  int search = -1;    // the layer's search slot; -1 when none is open
  // The host spells the name as listed, and spelled it no other way.
  bool exact = false;
};

// Wildcards follow DOS 8.3 field matching. Normal files are always found;
// hidden, system and directory entries only when `attributes` asks for them.
// kNoMoreFiles (or kFileNotFound / kPathNotFound) ends the search; a search
// that matches nothing answers kNoMoreFiles at once. A finished search frees
// its slot by itself; find_first on a FindData that holds a search ends that
// search first.
[[nodiscard]] int find_first(const char* pattern, uint8_t attributes, FindData* data);
// find_first of plain files for their names alone: an entry that the
// folder's listing calls a regular file is taken on its word, and has no
// size, time or attributes; any other is looked at as find_first does. One
// look per file saved, a round trip each on a network file system.
[[nodiscard]] int find_plain_names(const char* pattern, FindData* data);
[[nodiscard]] int find_next(FindData* data);
// Ends a search early; harmless on a finished search.
void find_close(FindData* data);
// The DOS 8.3 wildcard match of `name` against `pattern` (both upper-case or
// not; compared case-blind). Exposed for tests.
[[nodiscard]] bool match_8_3(const char* pattern, const char* name);
// True when `name` is a valid DOS 8.3 name (no wildcards): a name a
// directory search shows. For views of a folder that only read it.
[[nodiscard]] bool valid_name_8_3(const char* name);

// --- Drives and directories ------------------------------------------------

// Drive letters are 'A'..'Z'; 0 stands for the current drive where noted.
[[nodiscard]] char current_drive();
[[nodiscard]] int set_current_drive(char letter);
// True when the letter names a drive in use (local or mapped).
[[nodiscard]] bool drive_valid(char letter);
// The current directory of a drive (0 = current drive), without the drive
// and without the leading '\'; "" at the root. `buffer` holds 64 bytes.
[[nodiscard]] int get_current_directory(char letter, char* buffer);
[[nodiscard]] int change_directory(const char* path);

struct DiskFree {
  uint32_t sectors_per_cluster = 0;
  uint32_t available_clusters = 0;
  uint32_t bytes_per_sector = 0;
  uint32_t total_clusters = 0;
};
// Free space of a drive (0 = current): the station's setting, or measured on
// the host and saturated at 2,147,483,647 bytes. kInvalidDrive for a drive not
// in use.
[[nodiscard]] int get_free_space(char letter, DiskFree* result);

// Network drives, made and given back by the NetWare shell: the drive's root
// is the root of the server's volume, and `directory` (on the volume, without
// a leading '\') becomes its current directory.
[[nodiscard]] int map_network_drive(char letter, const char* server, const char* volume,
                                    const char* directory);
[[nodiscard]] int unmap_drive(char letter);

// --- System --------------------------------------------------------------

void get_version(uint8_t* major, uint8_t* minor);

struct CountryInfo {
  int date_order = 0;  // 0 month-day-year, 1 day-month-year, 2 year-month-day
  char date_separator[2] = {'/', 0};
  char time_separator[2] = {':', 0};
  bool clock_24h = false;
};
// False when the system supplies no country information.
[[nodiscard]] bool get_country_info(CountryInfo* info);

// Local wall time, as DOS keeps it.
struct DateTime {
  uint16_t year = 1980;
  uint8_t month = 1;
  uint8_t day = 1;
  uint8_t weekday = 0;  // 0 = Sunday
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t hundredths = 0;
};
void get_date_time(DateTime* now);
// The time value (seconds since 1970 UTC) of "now": with the simulated clock,
// the local wall time read as UTC plus `zone_offset` (seconds west of UTC, as
// the C library's timezone); with the real clock, the host's own.
[[nodiscard]] int64_t get_time_value(int64_t zone_offset);
// True while the station runs on the simulated clock.
[[nodiscard]] bool clock_is_simulated();

// Waits `ticks` timer ticks of 1/18.2 s: on a monotonic host clock, or by
// advancing the simulated clock and returning at once.
void wait_ticks(uint32_t ticks);
// Waits `milliseconds` on the host's own clock, whatever clock the station
// gives the workstation: for the host's own work to settle (a process just
// ended whose files the kernel has not let go yet), never for the
// workstation's time to pass.
void host_pause(uint32_t milliseconds);
// The host's monotonic clock in nanoseconds, whatever clock the station
// gives the workstation: how long the run itself takes, for the operator.
[[nodiscard]] uint64_t host_monotonic_ns();
// How many files the host lets the process hold open at once (its soft
// limit; 0 when it will not tell), for a caller deciding how much work it
// may keep under way.
[[nodiscard]] size_t host_open_file_room();
// Handles the layer gives out at most, whatever the host allows.
inline constexpr size_t kMaxOpenHandles = 900;
// Timer ticks waited since the station was installed (tests read it).
[[nodiscard]] uint64_t ticks_waited();

// Readies the process before anything else is opened: a closed standard
// descriptor (0, 1, 2) is opened on /dev/null, so that no file the program
// opens later takes its number and receives what is printed; and SIGXFSZ is
// ignored, so that a write past the file-size limit fails (a full disk, see
// take_file_size_refusal) instead of ending the process. False when a
// closed descriptor cannot be filled: the program must not go on.
[[nodiscard]] bool prepare_process();
// True when a host call met the process's file-size limit since the last
// call (and then *limit, unless null, is that limit in bytes).
[[nodiscard]] bool take_file_size_refusal(uint64_t* limit);
// The process's address-space limit in bytes, or 0 when there is none.
[[nodiscard]] uint64_t address_space_limit();

// Ends the process with the exit code (DOS terminate), flushing standard
// output and error first.
[[noreturn]] void terminate_process(int code);

// The DOS environment; null when the variable is not set.
[[nodiscard]] const char* get_environment(const char* name);

// The system heap behind the memory pool: regions of address space reserved
// as they are needed (the first of 1 MiB, each next one twice the last, at
// most kLargestHeapRegion, at most kHeapRegions of them) and committed only
// as used. `extend_heap` hands out the next `bytes` of the last region,
// adjacent to the previous grant, or when that region has no room the start
// of a new one; null when the limit is reached or the host gives no more.
// The limit (default 1 GiB) counts the bytes granted.
inline constexpr size_t kLargestHeapRegion = size_t{512} << 20;
inline constexpr int kHeapRegions = 30;
void set_heap_limit(size_t bytes);
[[nodiscard]] void* extend_heap(size_t bytes);
// Gives the whole region back and sets a new limit. For tests only: no block
// of the old region may still be in use.
void reset_heap(size_t bytes);

// --- Views of files (mapping.cc) ---------------------------------------------

// A read-only view of the first `size` bytes of an open file, mapped into
// memory and shared with the file: what any program writes into the file
// shows in the view at once. A view outlives the handle it was made from.
// Reading a view never ends the process: bytes that the file no longer has
// (it was cut short under the view) or that the host cannot read read as
// zeros and break the view for good. A reader that reads through `bytes`
// checks view_intact afterwards and trusts what it read only while it says
// true; a broken view is given back and the file read instead.
struct FileView {
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
  int slot = -1;  // the layer's record of the view; -1 when none
};
// kOk with `view` made; kInvalidHandle, kAccessDenied for a handle not open
// for reading, kInvalidParameter for a size of 0, kInsufficientMemory when
// the host has no room (or the layer has no slot: a few views at a time),
// another host fault as its DOS code. A planned read fault fails it.
[[nodiscard]] int map_file(Handle handle, uint64_t size, FileView* view);
// False once a byte of the view could not be read (and for no view).
[[nodiscard]] bool view_intact(const FileView& view);
// Gives the view back (harmless on none) and clears it.
void unmap_file(FileView* view);

// The last host call that failed, for the operator's messages: the call, its
// errno (0 for a planned fault, dos/faults.h, which keeps its DOS error
// instead) and the host path it worked on (empty when none is known). The
// services that make, fill, flush, name and measure copies and parcels set
// it where their host call fails; it stays until the next failure or
// reset_host_fault, so a caller that tells a failure clears it before the
// attempt.
struct HostFault {
  char call[24] = {};
  int error = 0;
  int dos_error = 0;
  char path[256] = {};
};
[[nodiscard]] const HostFault& last_host_fault();
void reset_host_fault();
// "openat: No space left on device (host path /srv/...)" into `output`;
// false (and "") when no host fault is kept.
bool host_fault_text(char* output, size_t size);

}  // namespace dos
