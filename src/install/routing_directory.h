// routing_directory.h: the routing directory table "PUBLIC\NETDIR.TAB".
//
// The table is a sequence of 128-byte records. Record 0 is the host record
// (byte 0 is 0, byte 1 is 26); records 1 and on are the entries, sorted by
// their 10-byte keys (type byte, 9-byte name) under collate_compare, so that
// find_entry can bisect. The program only reads the table; it is opened with
// open_shared (host_locks.h), shared with every other workstation.
//
// Every record read lands in one shared buffer: a record returned here stays
// valid until the next record is read (closing the table does not disturb
// it). Operations report by result: 1 or 0, or a record or null.
//
// The file is opened at every open, but its records are searched through a
// view of the file mapped into memory (kept for the run while the table is
// the same file), so a search reads only the pages it probes and makes no
// system call.
#pragma once

#include <cstdint>

namespace vorlick {

inline constexpr uint32_t kRoutingRecordSize = 128;

// Entry types.
inline constexpr uint8_t kHostRecordType = 0;
inline constexpr uint8_t kUserEntry = 2;
inline constexpr uint8_t kNameEntry = 3;

// Host record layout: offsets, and the largest text each field holds.
inline constexpr int kHostMark = 26;  // byte 1 of a valid host record
inline constexpr int kHostNameOffset = 2;
inline constexpr int kHostTextOffset = 46;  // not used by the program
inline constexpr int kWorkgroupOffset = 76;
inline constexpr int kInstallationCodeOffset = 100;
inline constexpr int kHostAliasOffset = 118;
inline constexpr int kHostNameField = 44;  // bytes 2 to 45
inline constexpr int kHostTextField = 30;  // bytes 46 to 75
inline constexpr int kWorkgroupField = 24;
inline constexpr int kInstallationCodeField = 18;
inline constexpr int kHostAliasField = 9;

// Entry layout.
inline constexpr int kEntryKeyLength = 10;  // type byte and 9-byte name
inline constexpr int kEntryNameOffset = 1;
inline constexpr int kEntryNameLength = 9;
inline constexpr int kDefaultApplicationOffset = 46;  // type 2
inline constexpr int kDescriptionOffset = 10;         // type 3, bytes 10 to 34
inline constexpr int kDescriptionField = 25;
inline constexpr int kAddressOffset = 35;  // type 3, bytes 35 to 127
inline constexpr int kAddressField = 93;

// One record. The byte after the record is always zero, so a text that runs
// to the end of the record is still terminated.
struct RoutingRecord {
  uint8_t bytes[kRoutingRecordSize] = {};
  uint8_t terminator = 0;

  uint8_t type() const { return bytes[0]; }
  // The text that begins at `offset` (terminated by the record's zero
  // bytes, at the latest by the byte after the record).
  const char* text(int offset) const { return reinterpret_cast<const char*>(bytes) + offset; }
};

// Copies an entry's name (at most 9 characters) into `name` (10 bytes).
void entry_name(const RoutingRecord* entry, char* name);

// Opens the table for reading: 1 when it is open (also when it was open
// already, which PutError reports), 0 when it does not open. A missing table,
// or a missing folder on its way, answers 0 at once; any other failure is
// waited for (20 attempts, 2.5 seconds apart, each announced; bounded and
// told on standard error as every wait for a shared file is, messages.h). Too
// few file handles end the run (code 1), and so does a signal that asks the
// run to stop during the wait (kExitFailed).
int open_routing_directory();
// Closes the table (PutError when it is not open).
void close_routing_directory();
// From the next open that succeeds until release_routing_directory, a close
// leaves the file open and the next open takes it up again without opening
// anything: the look-ups of one message then all read the one table that
// was there when the message began, for the price of one open. Releasing
// closes the file (at once, or at the close of a table still open).
void hold_routing_directory();
void release_routing_directory();
bool routing_directory_open();
// How many record reads the DOS layer has refused since the run began: an
// entry that could not be read is not an entry that is missing, and a caller
// that took it for one can tell.
uint32_t routing_directory_read_faults();
// Closes the table if it is open, gives back the view of the last table
// opened (which otherwise lives for the run) and clears the count of refused
// reads. For tests: the routing directory starts afresh.
void reset_routing_directory();
// The open table's record count (its size / 128); 0 when closed.
int32_t routing_record_count();

// Record `n` (0 to routing_record_count() - 1) of the open table, in the
// shared buffer; null when the table is closed, `n` is out of range or the
// read failed. For a walk over every entry (the check of an installation).
const RoutingRecord* routing_record(int32_t n);

// The host record when the table opens and the record is valid, else null.
// Opens and closes the table itself.
const RoutingRecord* read_host_record();
// The entry of that type and name (cut to 9 characters, compared
// case-blind in the collating order), or null. Only while the table is open.
const RoutingRecord* find_entry(uint8_t type, const char* name);
// Opens the table, finds the entry and closes the table again.
const RoutingRecord* look_up(uint8_t type, const char* name);

}  // namespace vorlick
