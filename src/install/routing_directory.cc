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
// are kept in memory between opens and searched there:
// - a table of up to kReadWholeLimit bytes is simply read again at every
//   open: one read costs no more than asking the file whether it changed,
//   and the copy is then the file itself;
// - a larger table is read again only when the open file differs from the
//   copy in its size, its host record or its last record. vorlick-netdir
//   rebuilds the whole table, so an entry added or removed changes the size;
//   a rebuild of the same size that keeps the first and the last record as
//   they were goes unseen until the program's next run.
// When the copy cannot be made (no memory, a read that fails or comes up
// short) the open table is searched on the file, record by record, with the
// same answers.
#include "install/routing_directory.h"

#include <cstring>

#include "dos/dos.h"
#include "install/host_locks.h"
#include "install/installation.h"
#include "util/messages.h"
#include "util/pool.h"
#include "util/text.h"

namespace vorlick {
namespace {

constexpr int kOpenAttempts = 20;
constexpr uint16_t kOpenPause = 50;                         // twentieths of a second: 2.5 seconds
constexpr int kAlreadyOpenEntry = kNamesMessageBase + 3;    // 55
constexpr int kWaitingEntry = kNamesMessageBase + 5;        // 57
constexpr int kAlreadyClosedEntry = kNamesMessageBase + 6;  // 58
// Tables up to this size are read whole at every open (512 records).
constexpr uint32_t kReadWholeLimit = 64 * 1024;

struct RoutingTable {
  bool open = false;
  dos::Handle handle = dos::kNoHandle;
  int32_t count = 0;
  uint32_t size = 0;
  // The copy below holds this open table's records.
  bool in_memory = false;
};

// The records of the table as last read, in a pool block that lives for the
// run (grown when a larger table comes).
struct TableCopy {
  uint8_t* records = nullptr;
  uint32_t capacity = 0;  // bytes of the block
  int32_t count = 0;      // records held; 0 when the copy is not valid
  uint32_t size = 0;      // the file's size when it was read
};

RoutingTable g_table;
TableCopy g_copy;
// Every record read lands here; it outlives the open table.
RoutingRecord g_record;
// What a record past the end of the table reads as: every key follows it.
const RoutingRecord kEmptyRecord;

// Reads `count` bytes from `offset` of the open file; false on a fault or
// a short read.
bool read_at(dos::Handle handle, uint32_t offset, uint8_t* bytes, uint32_t count) {
  if (dos::seek_file(handle, offset, dos::kSeekStart, nullptr) != dos::kOk) return false;
  uint32_t total = 0;
  while (total < count) {
    uint32_t done = 0;
    if (dos::read_file(handle, bytes + total, count - total, &done) != dos::kOk || done == 0) {
      return false;
    }
    total += done;
  }
  return true;
}

const uint8_t* copied_record(int32_t n) {
  return g_copy.records + static_cast<size_t>(n) * kRoutingRecordSize;
}

// True when the large open table still looks like the copy: the same size,
// host record and last record.
bool copy_matches(dos::Handle handle, int32_t count, uint32_t size) {
  if (g_copy.count == 0 || g_copy.count != count || g_copy.size != size) return false;
  uint8_t bytes[kRoutingRecordSize];
  for (int32_t n : {int32_t{0}, count - 1}) {
    if (!read_at(handle, static_cast<uint32_t>(n) * kRoutingRecordSize, bytes,
                 kRoutingRecordSize) ||
        std::memcmp(bytes, copied_record(n), kRoutingRecordSize) != 0) {
      return false;
    }
  }
  return true;
}

// Reads every whole record of the open table into the copy. False (and no
// valid copy) when memory is short or the read fails.
bool read_copy(dos::Handle handle, int32_t count, uint32_t size) {
  g_copy.count = 0;
  const uint32_t bytes = static_cast<uint32_t>(count) * kRoutingRecordSize;
  if (bytes > g_copy.capacity) {
    if (g_copy.records != nullptr) pool_release(g_copy.records);
    g_copy.records = static_cast<uint8_t*>(pool_get(bytes, 1, false));
    g_copy.capacity = g_copy.records != nullptr ? bytes : 0;
    if (g_copy.records == nullptr) return false;
  }
  if (!read_at(handle, 0, g_copy.records, bytes)) return false;
  g_copy.count = count;
  g_copy.size = size;
  return true;
}

// Makes the copy hold the open table's records, reading them only when
// they may have changed.
bool bring_copy_up_to_date(dos::Handle handle, int32_t count, uint32_t size) {
  if (count <= 0) return false;
  if (size > kReadWholeLimit && copy_matches(handle, count, size)) return true;
  return read_copy(handle, count, size);
}

// Puts record `n` of the open table into the shared buffer. A read that
// fails or comes up short leaves the buffer as it was and answers false.
bool read_record(int32_t n) {
  if (!g_table.open || n < 0 || n >= g_table.count) return false;
  if (g_table.in_memory) {
    std::memcpy(g_record.bytes, copied_record(n), kRoutingRecordSize);
    g_record.terminator = 0;
    return true;
  }
  uint8_t bytes[kRoutingRecordSize];
  if (!read_at(g_table.handle, static_cast<uint32_t>(n) * kRoutingRecordSize, bytes,
               kRoutingRecordSize)) {
    return false;
  }
  std::memcpy(g_record.bytes, bytes, kRoutingRecordSize);
  g_record.terminator = 0;
  return true;
}

const char* key_of(const RoutingRecord& record) {
  return reinterpret_cast<const char*>(record.bytes);
}

// The bisection over the copy. It compares with the records in place and
// leaves in the shared buffer the last record it probed, as reading each
// probe into the buffer would.
const RoutingRecord* find_in_copy(const char* key, int32_t count) {
  int32_t low = 0;
  int32_t high = count;
  int32_t probed = -1;
  const RoutingRecord* result = nullptr;
  while (low <= high) {
    int32_t middle = (low + high + 1) / 2;
    const char* record = key_of(kEmptyRecord);
    if (middle < count) {
      record = reinterpret_cast<const char*>(copied_record(middle));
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
  if (dos::seek_file(handle, 0, dos::kSeekEnd, &size) != dos::kOk) size = 0;
  g_table.open = true;
  g_table.handle = handle;
  g_table.count = static_cast<int32_t>(size / kRoutingRecordSize);
  g_table.size = size;
  g_table.in_memory = bring_copy_up_to_date(handle, g_table.count, size);
  return 1;
}

void close_routing_directory() {
  if (!g_table.open) {
    PutError(catalogue_text(kAlreadyClosedEntry));
    return;
  }
  dos::close_file(g_table.handle);
  g_table = RoutingTable{};
}

bool routing_directory_open() { return g_table.open; }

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
