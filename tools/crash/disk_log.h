// disk_log.h: the record of a disk's writes and flushes, as the logging
// disk (logging_disk.cc) keeps it, read back into flush epochs.
//
// The log is a run of records: 'W', the byte offset (8 bytes, little
// endian), the length (4 bytes) and the data; or 'F', a flush. A write the
// disk answered before a flush was asked for is on stable storage once the
// flush is answered; writes between two flushes (one epoch) may reach the
// disk in any order, or some of them not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorlick::crash {

constexpr char kWriteRecord = 'W';
constexpr char kFlushRecord = 'F';
constexpr size_t kRecordHead = 13;  // kind, offset, length

struct LoggedWrite {
  uint64_t offset = 0;
  uint32_t length = 0;
  size_t data = 0;  // where its bytes start in the log
};

// The writes between two flushes, in the order the disk took them.
struct Epoch {
  std::vector<LoggedWrite> writes;
};

struct DiskLog {
  std::string bytes;          // the log itself
  std::vector<Epoch> epochs;  // epoch k ends with the k-th flush; the last may end with none
  size_t flushes = 0;
};

// Reads the records of `path` from byte `from` to byte `to` (the whole rest
// when `to` is 0). False, with `error` set, when the log cannot be read or
// a record is cut short.
bool read_disk_log(const std::string& path, size_t from, size_t to, DiskLog* log,
                   std::string* error);

// Serves one file, `disk`, of `size` bytes in memory at the FUSE mount
// point `mount_point`, and appends every write and flush it is asked for to
// the log at `log_path`. Returns when the mount point is unmounted; the
// exit code for the process.
int serve_logging_disk(const std::string& mount_point, uint64_t size, const std::string& log_path);

}  // namespace vorlick::crash
