// routing_directory.cc: opening "PUBLIC\NETDIR.TAB", its host record and
// the bisection over its sorted entries.
//
// Relies on mail_path for the table's place, on open_shared (host_locks.h)
// for the sharing open, on the DOS layer's views (a file mapped into memory),
// on collate_compare for the order of the keys, and on the shared wait's
// steps, print_line and PutError for the wait and the misuse texts. Results
// are 1 or 0, or a record in the one shared buffer, or null; a signal that
// asks the run to stop while the open waits ends the run (exit_routine).
//
// Every open still opens the file, as another workstation may replace or
// remove the table at any time. Its records are read through a view of the
// file rather than by a seek and a read per probe: a bisection touches only
// the pages it probes, so a table of any size costs about what a small one
// does. The view is kept from one open to the next while the open file is
// the very file it was made from: the same device and inode (vorlick-netdir
// replaces the table whole, under a new inode), size and modification time.
// Being shared with the file, it shows a rewrite in place as a read would.
// A view that breaks (the file was cut short under it, or a page could not
// be read) is given up, and the search it broke is made again on the file,
// record by record; so is every search when no view can be made. The file
// gives the same answers, and counts the reads the host refused.
#include "install/routing_directory.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "util/exit.h"
#include "util/messages.h"
#include "util/text.h"
#include "install/host_locks.h"
#include "install/installation.h"

namespace vorlick {
namespace {

constexpr int kOpenAttempts = 20;
constexpr uint16_t kOpenPause = 50;                         // twentieths of a second: 2.5 seconds
constexpr int kAlreadyOpenEntry = kNamesMessageBase + 3;    // 55
constexpr int kWaitingEntry = kNamesMessageBase + 5;        // 57
constexpr int kAlreadyClosedEntry = kNamesMessageBase + 6;  // 58

struct RoutingTable {
  bool open = false;
  dos::Handle handle = dos::kNoHandle;
  int32_t count = 0;
  // The view below shows this open table.
  bool mapped = false;
};

// The view of the table last opened, kept for the run while the table
// stays the file it was made from.
struct TableView {
  dos::FileView view;
  dos::FileIdentity identity;  // of the file it shows
};

RoutingTable g_table;
// While a hold lasts: the table kept open across closes (open false while no
// one has it open; handle kNoHandle while nothing is held yet).
bool g_holding = false;
RoutingTable g_held;
TableView g_view;
// Record reads that the DOS layer refused (not a table cut short), since the
// run began.
uint32_t g_read_faults = 0;
// Every record read lands here; it outlives the open table.
RoutingRecord g_record;
// What a record past the end of the table reads as: every key follows it.
const RoutingRecord kEmptyRecord;

// Reads `count` bytes from `offset` of the open file; false on a fault (its
// DOS error in *error, when given) or a short read.
bool read_at(dos::Handle handle, uint32_t offset, uint8_t* bytes, uint32_t count,
             int* error = nullptr) {
  int result = dos::seek_file(handle, offset, dos::kSeekStart, nullptr);
  uint32_t done = 0;
  if (result == dos::kOk) result = dos::read_file(handle, bytes, count, &done);
  if (error != nullptr) *error = result;
  return result == dos::kOk && done == count;
}

int32_t records_in(uint32_t size) { return static_cast<int32_t>(size / kRoutingRecordSize); }

// The size of the open file, or 0 when it cannot be told.
uint32_t size_of(dos::Handle handle) {
  uint32_t size = 0;
  if (dos::seek_file(handle, 0, dos::kSeekEnd, &size) != dos::kOk) return 0;
  return size;
}

void forget_paths();

void drop_view() {
  forget_paths();
  dos::unmap_file(&g_view.view);
  g_view = TableView{};
}

// The view broke under the open table: from now on the table is read from
// the file.
void lose_view() {
  drop_view();
  g_table.mapped = false;
  g_held.mapped = false;
}

// Makes the view show the table just opened, and tells the table's size.
// The view is kept while the open file is the very file it was made from;
// for any other file a new one is made. True when the view shows the table.
bool bring_view_up_to_date(dos::Handle handle, uint32_t* size) {
  dos::FileIdentity identity;
  if (dos::file_identity(handle, &identity) != dos::kOk || identity.size > UINT32_MAX) {
    // A view of a file that cannot be told from another is never kept.
    drop_view();
    *size = size_of(handle);
    return false;
  }
  *size = static_cast<uint32_t>(identity.size);
  if (g_view.view.bytes != nullptr && dos::view_intact(g_view.view) &&
      g_view.identity.same_file(identity)) {
    return true;
  }
  drop_view();
  // A table without a whole record has nothing to search.
  if (*size < kRoutingRecordSize) return false;
  if (dos::map_file(handle, *size, &g_view.view) != dos::kOk) return false;
  g_view.identity = identity;
  return true;
}

const uint8_t* viewed_record(int32_t n) {
  return g_view.view.bytes + static_cast<size_t>(n) * kRoutingRecordSize;
}

// Puts record `n` of the open table into the shared buffer. A read that
// fails or comes up short leaves the buffer as it was and answers false.
bool read_record(int32_t n) {
  if (!g_table.open || n < 0 || n >= g_table.count) return false;
  uint8_t bytes[kRoutingRecordSize];
  if (g_table.mapped) {
    std::memcpy(bytes, viewed_record(n), kRoutingRecordSize);
    if (dos::view_intact(g_view.view)) {
      std::memcpy(g_record.bytes, bytes, kRoutingRecordSize);
      g_record.terminator = 0;
      return true;
    }
    lose_view();
  }
  int error = dos::kOk;
  if (!read_at(g_table.handle, static_cast<uint32_t>(n) * kRoutingRecordSize, bytes,
               kRoutingRecordSize, &error)) {
    // An entry that could not be read is not one that is missing.
    if (error != dos::kOk) ++g_read_faults;
    return false;
  }
  std::memcpy(g_record.bytes, bytes, kRoutingRecordSize);
  g_record.terminator = 0;
  return true;
}

const char* key_of(const RoutingRecord& record) {
  return reinterpret_cast<const char*>(record.bytes);
}

// A search key, with where its first zero byte is.
struct SearchKey {
  char bytes[kEntryKeyLength] = {};
  int first_zero = kEntryKeyLength;
};

SearchKey search_key(uint8_t type, const char* name) {
  SearchKey key;
  key.bytes[0] = static_cast<char>(type);
  for (int i = 0; i < kEntryNameLength && name != nullptr && name[i] != '\0'; ++i) {
    key.bytes[kEntryNameOffset + i] = name[i];
  }
  for (int i = 0; i < kEntryKeyLength; ++i) {
    if (key.bytes[i] == '\0') {
      key.first_zero = i;
      break;
    }
  }
  return key;
}

// Every byte as collate_compare lowers it before comparing.
struct FoldTable {
  char folded[256];
  FoldTable() {
    for (int c = 0; c < 256; ++c) folded[c] = lower_char(static_cast<char>(c));
  }
};
const FoldTable kFold;

// The first of the 10 key bytes in which `key` and `record` differ; 10
// when they are the same.
int first_difference(const char* key, const uint8_t* record) {
  uint64_t head_key = 0;
  uint64_t head_record = 0;
  std::memcpy(&head_key, key, sizeof head_key);
  std::memcpy(&head_record, record, sizeof head_record);
  if (head_key != head_record) {
    const uint64_t bits = head_key ^ head_record;
    return (std::endian::native == std::endian::little ? std::countr_zero(bits)
                                                       : std::countl_zero(bits)) /
           8;
  }
  for (int i = static_cast<int>(sizeof head_key); i < kEntryKeyLength; ++i) {
    if (static_cast<uint8_t>(key[i]) != record[i]) return i;
  }
  return kEntryKeyLength;
}

// collate_compare(key, record, 10), answered sooner. The bytes before the
// first one in which the two differ are equal under any folding, so the
// order is decided from there on: by that byte when the two still differ
// once lowered (the usual case), else by the rest. A zero byte before it
// ends the comparison as equal, as it does there. `*depends` tells how many
// leading bytes of the key the answer depends on (with this record).
int compare_key(const SearchKey& key, const uint8_t* record, int* depends) {
  const int differ = first_difference(key.bytes, record);
  *depends = kEntryKeyLength;
  if (differ == kEntryKeyLength) return 0;
  if (key.first_zero < differ) {
    *depends = differ;
    return 0;
  }
  const char x = kFold.folded[static_cast<uint8_t>(key.bytes[differ])];
  const char y = kFold.folded[record[differ]];
  if (x != y) {
    *depends = differ + 1;
    return collate_char(x, y);
  }
  return collate_compare(key.bytes + differ, reinterpret_cast<const char*>(record) + differ,
                         static_cast<size_t>(kEntryKeyLength - differ));
}

// The last search of each kind of key through the view: its key and, for
// each probe, how many leading bytes of the key its answer depended on and
// where the bisection stood after it. Consecutive searches share most of
// their probes: the records of another type, and (as list members come in
// collating order) the records far from both names. A probe whose answer
// depended only on bytes that the new key shares with the last one answers
// the same for it; so while the probes are such, the new search takes the
// very steps of the last one, and may start where they lead.
struct PathStep {
  int32_t low = 0;  // the bisection after the step
  int32_t high = 0;
  int32_t probed = -1;  // the last record probed so far
};

struct SearchPath {
  static constexpr int kSteps = 40;  // more than any bisection of 2^31 records takes
  bool valid = false;
  SearchKey key;
  int steps = 0;
  bool found = false;  // the last step found its record
  // For each step, the most leading bytes of the key that it or a step
  // before it depended on: rising, so the steps that hold for a new key are
  // found by bisection.
  int8_t reach[kSteps] = {};
  PathStep step[kSteps];
};

// One path for keys of users and one for the rest, as searches of the two
// kinds interleave and have nothing in common.
SearchPath g_paths[2];

SearchPath& path_for(const SearchKey& key) {
  return g_paths[static_cast<uint8_t>(key.bytes[0]) == kUserEntry ? 0 : 1];
}

void forget_paths() {
  for (SearchPath& path : g_paths) path.valid = false;
}

// How many leading bytes two keys share.
int shared_bytes(const SearchKey& a, const SearchKey& b) {
  return first_difference(a.bytes, reinterpret_cast<const uint8_t*>(b.bytes));
}

// How many leading steps of `path` take the same course for a key that
// shares `shared` leading bytes with its key.
int steps_that_hold(const SearchPath& path, int shared) {
  int low = 0;            // reach[low - 1] <= shared, when low > 0
  int high = path.steps;  // reach[high] > shared, when high < steps
  while (low < high) {
    int middle = (low + high) / 2;
    if (path.reach[middle] <= shared) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// How many records after the last one probed are fetched ahead.
constexpr int32_t kAhead = 2;

// The bisection over the view. It leaves in the shared buffer the last
// record it probed, as reading each probe into the buffer would. False when
// the view broke on the way: nothing it read can be trusted, and the buffer
// is as it was.
bool find_in_view(const SearchKey& key, int32_t count, const RoutingRecord** result) {
  *result = nullptr;
  SearchPath& path = path_for(key);
  int step = 0;
  int32_t low = 0;
  int32_t high = count;
  int32_t probed = -1;
  bool found = false;
  bool ended = false;
  if (path.valid) {
    step = steps_that_hold(path, shared_bytes(key, path.key));
    if (step > 0) {
      const PathStep& last = path.step[step - 1];
      low = last.low;
      high = last.high;
      probed = last.probed;
      ended = step == path.steps;
      found = ended && path.found;
    }
  }
  while (!ended && low <= high) {
    int32_t middle = (low + high + 1) / 2;
    int depends = 0;
    const uint8_t* record = kEmptyRecord.bytes;
    if (middle < count) {
      record = viewed_record(middle);
      probed = middle;
    }
    const int order = compare_key(key, record, &depends);
    if (order == 0) {
      found = middle < count;
      ended = true;
    } else if (order < 0) {
      ended = middle == high;
      high = middle;
    } else {
      ended = middle == low;
      low = middle;
    }
    if (step < SearchPath::kSteps) {
      const int8_t before = step > 0 ? path.reach[step - 1] : 0;
      path.reach[step] = std::max(before, static_cast<int8_t>(depends));
      path.step[step] = PathStep{low, high, probed};
    }
    ++step;
  }
  path.key = key;
  path.steps = step;
  path.found = found;
  path.valid = step <= SearchPath::kSteps;
  uint8_t bytes[kRoutingRecordSize];
  if (probed >= 0) std::memcpy(bytes, viewed_record(probed), kRoutingRecordSize);
  // The members of a list are searched in collating order, so the next
  // search probes the records just after this one last: ask for them now,
  // and their fetch overlaps the work between the two searches. (A prefetch
  // never faults, even past the end of the file.)
  for (int32_t ahead = probed + 1; ahead > 0 && ahead < count && ahead <= probed + kAhead;
       ++ahead) {
    __builtin_prefetch(viewed_record(ahead));
  }
  if (!dos::view_intact(g_view.view)) return false;
  if (probed >= 0) {
    std::memcpy(g_record.bytes, bytes, kRoutingRecordSize);
    g_record.terminator = 0;
  }
  if (found) *result = &g_record;
  return true;
}

// What the open waits for, for the operator: the table, "DOS path (host
// path ...)", and why it did not open.
std::string table_waited_for(const char* path, int error) {
  return "the routing directory " + dos_and_host_path(path) + ", which does not open (" +
         dos_fault_text(error) + ")";
}

}  // namespace

void entry_name(const RoutingRecord* entry, char* name) {
  std::memcpy(name, entry->bytes + kEntryNameOffset, kEntryNameLength);
  name[kEntryNameLength] = '\0';
}

int open_routing_directory() {
  if (g_table.open) {
    PutError(catalogue_text(kAlreadyOpenEntry));
    return 1;
  }
  if (g_holding && g_held.handle != dos::kNoHandle) {
    g_table = g_held;
    g_table.open = true;
    return 1;
  }
  char path[kMailPathBuffer];
  if (mail_path(path, "PUBLIC\\", "NETDIR.TAB") == nullptr) return 0;
  dos::Handle handle = dos::kNoHandle;
  SharedWait wait = begin_shared_wait();
  for (int attempt = 1;; ++attempt) {
    int error = open_shared(path, dos::kAccessRead, &handle);
    if (error == dos::kOk) break;
    // A table (or a folder on its way) that is not there does not come by
    // waiting: only a table that is there may open later.
    if (error == dos::kFileNotFound || error == dos::kPathNotFound) return 0;
    if (attempt == kOpenAttempts) return 0;
    switch (shared_wait_turn(&wait)) {
      case WaitTurn::kGoOn:
        break;
      case WaitTurn::kTell:
        print_wait_told(wait, table_waited_for(path, error).c_str());
        break;
      case WaitTurn::kGiveUp:
        return 0;
      case WaitTurn::kStop:
        print_wait_stopped(table_waited_for(path, error).c_str());
        exit_routine(kExitFailed);
    }
    print_line("%s", catalogue_text(kWaitingEntry));
    shared_wait_step(kOpenPause);
  }
  uint32_t size = 0;
  g_table.mapped = bring_view_up_to_date(handle, &size);
  // What the last searches met holds for the table as it was then.
  forget_paths();
  g_table.open = true;
  g_table.handle = handle;
  g_table.count = records_in(size);
  if (g_holding) g_held = g_table;
  return 1;
}

void close_routing_directory() {
  if (!g_table.open) {
    PutError(catalogue_text(kAlreadyClosedEntry));
    return;
  }
  if (!g_holding || g_table.handle != g_held.handle) dos::close_file(g_table.handle);
  g_table = RoutingTable{};
}

void hold_routing_directory() { g_holding = true; }

void release_routing_directory() {
  // A table still open is closed by its own close.
  if (g_held.handle != dos::kNoHandle && !(g_table.open && g_table.handle == g_held.handle)) {
    dos::close_file(g_held.handle);
  }
  g_holding = false;
  g_held = RoutingTable{};
}

void reset_routing_directory() {
  if (g_table.open) close_routing_directory();
  release_routing_directory();
  drop_view();
  g_read_faults = 0;
}

bool routing_directory_open() { return g_table.open; }

uint32_t routing_directory_read_faults() { return g_read_faults; }

int32_t routing_record_count() { return g_table.open ? g_table.count : 0; }

const RoutingRecord* routing_record(int32_t n) { return read_record(n) ? &g_record : nullptr; }

const RoutingRecord* read_host_record() {
  if (!open_routing_directory()) return nullptr;
  // A table too short to hold a whole host record has none; the buffer
  // keeps what it held.
  bool whole = read_record(0);
  close_routing_directory();
  if (!whole || g_record.bytes[0] != 0 || g_record.bytes[1] != kHostMark) return nullptr;
  return &g_record;
}

const RoutingRecord* find_entry(uint8_t type, const char* name) {
  const SearchKey key = search_key(type, name);
  int32_t count = routing_record_count();
  if (count <= 0) return nullptr;
  if (g_table.mapped) {
    const RoutingRecord* result = nullptr;
    if (find_in_view(key, count, &result)) return result;
    lose_view();  // and search the file itself
  }
  int32_t low = 0;
  int32_t high = count;
  while (low <= high) {
    int32_t middle = (low + high + 1) / 2;
    // Past the end reads as the empty record; a failed read compares with
    // whatever the buffer holds, as the record it stands for.
    const RoutingRecord* record = &kEmptyRecord;
    if (middle < count) {
      read_record(middle);
      record = &g_record;
    }
    int order = collate_compare(key.bytes, key_of(*record), kEntryKeyLength);
    if (order == 0) return record == &kEmptyRecord ? nullptr : record;
    if (order < 0) {
      if (middle == high) return nullptr;
      high = middle;
    } else {
      if (middle == low) return nullptr;
      low = middle;
    }
  }
  return nullptr;
}

const RoutingRecord* look_up(uint8_t type, const char* name) {
  if (!open_routing_directory()) return nullptr;
  const RoutingRecord* entry = find_entry(type, name);
  close_routing_directory();
  return entry;
}

}  // namespace vorlick
