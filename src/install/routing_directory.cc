// routing_directory.cc: opening "PUBLIC\NETDIR.TAB", its host record and
// the bisection over its sorted entries.
//
// Relies on mail_path for the table's place, on open_shared (host_locks.h)
// for the sharing open, on collate_compare for the order of the keys, on the
// memory pool for the copy of the table, and on delay, print_line and
// PutError for the wait and the misuse texts. Results are 1 or 0, or a record
// in the one shared buffer, or null.
//
// Every open still opens the file, as another workstation may replace or
// remove the table at any time; what it saves is the reading. The records
// are kept in memory between opens and searched there, and read again only
// when the file just opened is not the one they were read from: another
// device or inode (vorlick-netdir replaces the table whole, under a new
// inode), another size, or another modification time (a table rewritten in
// place). A table changed so recently that a rewrite in place could keep
// its time is read again at every open until it has settled.
// When the copy cannot be made (no memory, a read that fails or comes up
// short) the open table is searched on the file, record by record, with the
// same answers.
#include "install/routing_directory.h"

#include <cstring>

#include "dos/dos.h"
#include "util/messages.h"
#include "util/pool.h"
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
  // The copy below holds this open table's records.
  bool in_memory = false;
};

// The table as last read, in one pool block that lives for the run (grown
// when a larger table comes): the file's bytes, then the 10-byte key of
// every record side by side, which the bisection reads far fewer cache
// lines of than it would of the records.
struct TableCopy {
  uint8_t* block = nullptr;
  uint32_t file_room = 0;  // bytes for the file; the keys of file_room / 128 records follow
  bool valid = false;      // the block holds a table of `size` bytes
  uint32_t size = 0;
  dos::FileIdentity identity;  // of the file it was read from

  const uint8_t* record(int32_t n) const {
    return block + static_cast<size_t>(n) * kRoutingRecordSize;
  }
  char* key(int32_t n) const {
    return reinterpret_cast<char*>(block) + file_room + static_cast<size_t>(n) * kEntryKeyLength;
  }
};

RoutingTable g_table;
// While a hold lasts: the table kept open across closes (open false while no
// one has it open; handle kNoHandle while nothing is held yet).
bool g_holding = false;
RoutingTable g_held;
TableCopy g_copy;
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

// Makes the block hold a file of `bytes` and its keys; false when memory is
// short.
bool reserve(uint32_t bytes) {
  if (bytes <= g_copy.file_room) return true;
  g_copy.valid = false;
  if (g_copy.block != nullptr) pool_release(g_copy.block);
  const uint64_t total = uint64_t{bytes} + uint64_t{bytes / kRoutingRecordSize} * kEntryKeyLength;
  g_copy.block = total > UINT32_MAX
                     ? nullptr
                     : static_cast<uint8_t*>(pool_get(static_cast<uint32_t>(total), 1, false));
  g_copy.file_room = g_copy.block != nullptr ? bytes : 0;
  return g_copy.block != nullptr;
}

// The block now holds the whole file of `size` bytes: lay out its keys.
bool keep_copy(uint32_t size) {
  for (int32_t n = 0; n < records_in(size); ++n) {
    std::memcpy(g_copy.key(n), g_copy.record(n), kEntryKeyLength);
  }
  g_copy.valid = true;
  g_copy.size = size;
  return true;
}

// The size of the open file, or 0 when it cannot be told.
uint32_t size_of(dos::Handle handle) {
  uint32_t size = 0;
  if (dos::seek_file(handle, 0, dos::kSeekEnd, &size) != dos::kOk) return 0;
  return size;
}

// Reads the whole open table of `size` bytes into the copy.
bool read_copy(dos::Handle handle, uint32_t size) {
  g_copy.valid = false;
  if (!reserve(size) || !read_at(handle, 0, g_copy.block, size)) return false;
  return keep_copy(size);
}

// Brings the copy up to date with the table just opened and tells the
// table's size. The copy is kept while the open file is the very file it
// was read from, and was settled when it was read (a rewrite in place within
// the same clock tick would keep its time); any other file is read again.
// The identity is taken before the reading, so that a change made while the
// copy is read shows at the next open. True when the copy holds the table.
bool bring_copy_up_to_date(dos::Handle handle, uint32_t* size) {
  dos::FileIdentity identity;
  if (dos::file_identity(handle, &identity) != dos::kOk || identity.size > UINT32_MAX) {
    // A copy read without knowing what it was read from is never kept.
    g_copy.valid = false;
    g_copy.identity = dos::FileIdentity{};
    *size = size_of(handle);
    return read_copy(handle, *size);
  }
  *size = static_cast<uint32_t>(identity.size);
  if (g_copy.valid && g_copy.identity.settled && g_copy.identity.same_file(identity)) return true;
  if (!read_copy(handle, *size)) return false;
  g_copy.identity = identity;
  return true;
}

// Puts record `n` of the open table into the shared buffer. A read that
// fails or comes up short leaves the buffer as it was and answers false.
bool read_record(int32_t n) {
  if (!g_table.open || n < 0 || n >= g_table.count) return false;
  if (g_table.in_memory) {
    std::memcpy(g_record.bytes, g_copy.record(n), kRoutingRecordSize);
    g_record.terminator = 0;
    return true;
  }
  uint8_t bytes[kRoutingRecordSize];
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

// The bisection over the copy's keys. It leaves in the shared buffer the
// last record it probed, as reading each probe into the buffer would.
const RoutingRecord* find_in_copy(const char* key, int32_t count) {
  int32_t low = 0;
  int32_t high = count;
  int32_t probed = -1;
  const RoutingRecord* result = nullptr;
  while (low <= high) {
    int32_t middle = (low + high + 1) / 2;
    const char* record = key_of(kEmptyRecord);
    if (middle < count) {
      record = g_copy.key(middle);
      probed = middle;
    }
    int order = collate_compare(key, record, kEntryKeyLength);
    if (order == 0) {
      if (middle < count) result = &g_record;
      break;
    }
    if (order < 0) {
      if (middle == high) break;
      high = middle;
    } else {
      if (middle == low) break;
      low = middle;
    }
  }
  if (probed >= 0) read_record(probed);
  return result;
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
  for (int attempt = 1;; ++attempt) {
    int error = open_shared(path, dos::kAccessRead, &handle);
    if (error == dos::kOk) break;
    if (error == dos::kFileNotFound || attempt == kOpenAttempts) return 0;
    print_line("%s", catalogue_text(kWaitingEntry));
    delay(kOpenPause);
  }
  uint32_t size = 0;
  g_table.in_memory = bring_copy_up_to_date(handle, &size);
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
  if (g_copy.block != nullptr) pool_release(g_copy.block);
  g_copy = TableCopy{};
  g_read_faults = 0;
}

bool routing_directory_open() { return g_table.open; }

uint32_t routing_directory_read_faults() { return g_read_faults; }

int32_t routing_record_count() { return g_table.open ? g_table.count : 0; }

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
  char key[kEntryKeyLength] = {};
  key[0] = static_cast<char>(type);
  for (int i = 0; i < kEntryNameLength && name != nullptr && name[i] != '\0'; ++i) {
    key[kEntryNameOffset + i] = name[i];
  }
  int32_t count = routing_record_count();
  if (count <= 0) return nullptr;
  if (g_table.in_memory) return find_in_copy(key, count);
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
    int order = collate_compare(key, key_of(*record), kEntryKeyLength);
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
