// routing_directory.cc: opening "PUBLIC\NETDIR.TAB", its host record and
// the bisection over its sorted entries.
//
// Relies on mail_path for the table's place, on open_shared (host_locks.h)
// for the sharing open, on collate_compare for the order of the keys, and on
// delay, print_line and PutError for the wait and the misuse texts. Results
// are 1 or 0, or a record in the one shared buffer, or null.
#include "install/routing_directory.h"

#include <cstring>

#include "dos/dos.h"
#include "install/host_locks.h"
#include "install/installation.h"
#include "util/messages.h"
#include "util/text.h"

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
};

RoutingTable g_table;
// Reads that the DOS layer refused (not a table cut short), since the start.
uint32_t g_read_faults = 0;
// Every record read lands here; it outlives the open table.
RoutingRecord g_record;
// What a record past the end of the table reads as: every key follows it.
const RoutingRecord kEmptyRecord;

// Reads record `n` of the open table into the shared buffer. A read that
// fails or comes up short leaves the buffer as it was and answers false.
bool read_record(int32_t n) {
  if (!g_table.open || n < 0 || n >= g_table.count) return false;
  if (dos::seek_file(g_table.handle, static_cast<int64_t>(n) * kRoutingRecordSize, dos::kSeekStart,
                     nullptr) != dos::kOk) {
    ++g_read_faults;
    return false;
  }
  uint8_t bytes[kRoutingRecordSize];
  uint32_t done = 0;
  int error = dos::read_file(g_table.handle, bytes, kRoutingRecordSize, &done);
  if (error != dos::kOk) ++g_read_faults;
  if (error != dos::kOk || done != kRoutingRecordSize) return false;
  std::memcpy(g_record.bytes, bytes, kRoutingRecordSize);
  g_record.terminator = 0;
  return true;
}

const char* key_of(const RoutingRecord& record) {
  return reinterpret_cast<const char*>(record.bytes);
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

uint32_t routing_directory_read_faults() { return g_read_faults; }

int32_t routing_record_count() { return g_table.open ? g_table.count : 0; }

const RoutingRecord* read_host_record() {
  if (!open_routing_directory()) return nullptr;
  // The host record is read whatever the record count says; a table too short
  // to hold one has none (the buffer may still hold an older record).
  bool whole = false;
  if (dos::seek_file(g_table.handle, 0, dos::kSeekStart, nullptr) == dos::kOk) {
    uint8_t bytes[kRoutingRecordSize];
    uint32_t done = 0;
    int error = dos::read_file(g_table.handle, bytes, kRoutingRecordSize, &done);
    if (error != dos::kOk) ++g_read_faults;
    if (error == dos::kOk && done == kRoutingRecordSize) {
      std::memcpy(g_record.bytes, bytes, kRoutingRecordSize);
      g_record.terminator = 0;
      whole = true;
    }
  }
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
