// disk_log.cc: the logging disk's records read back into flush epochs.
#include "disk_log.h"

#include <fstream>
#include <iterator>

namespace vorlick::crash {
namespace {

// Walks the log once from `from` to `to` and sorts its writes by flush: a write joins the epoch at
// the end of the list and a flush opens a new one, so a finished read has one epoch more than
// flushes. The entries hold positions in log->bytes, which keeps the whole log whatever range was
// asked for, so those bytes must stay unchanged while the entries are in use.
uint64_t get_le(const std::string& bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

}  // namespace

bool read_disk_log(const std::string& path, size_t from, size_t to, DiskLog* log,
                   std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  log->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (to == 0 || to > log->bytes.size()) to = log->bytes.size();
  log->epochs.assign(1, Epoch{});
  log->flushes = 0;
  size_t at = from;
  while (at < to) {
    if (at + kRecordHead > to) {
      *error = path + ": a record is cut short at byte " + std::to_string(at);
      return false;
    }
    char kind = log->bytes[at];
    LoggedWrite write;
    write.offset = get_le(log->bytes, at + 1, 8);
    write.length = static_cast<uint32_t>(get_le(log->bytes, at + 9, 4));
    write.data = at + kRecordHead;
    if (kind == kFlushRecord) {
      ++log->flushes;
      log->epochs.emplace_back();
    } else if (kind == kWriteRecord) {
      if (write.data + write.length > to) {
        *error = path + ": a write is cut short at byte " + std::to_string(at);
        return false;
      }
      log->epochs.back().writes.push_back(write);
    } else {
      *error = path + ": no record begins at byte " + std::to_string(at);
      return false;
    }
    // A flush is its 13-byte head alone. A 4096-byte write whose head starts at byte 0 has its
    // data at 13 and the next record at 4109.
    at = write.data + (kind == kWriteRecord ? write.length : 0);
  }
  return true;
}

}  // namespace vorlick::crash
