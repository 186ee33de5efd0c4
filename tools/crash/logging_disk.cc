// logging_disk.cc: a disk image served through FUSE that writes down every
// write and flush, the way dm-log-writes does below a device mapper.
//
// A loop device over the served file gives the file system under test a
// disk whose every block write reaches this process as a write, and whose
// every cache flush (a file system's commit, a barrier) as an fsync. The
// file is opened for direct I/O, so no page cache lies between the loop and
// the log, and requests are answered one at a time, in the order they came:
// the log's order is the order the disk acknowledged them.
#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "disk_log.h"

namespace vorlick::crash {
namespace {

constexpr const char* kDiskPath = "/disk";

struct Disk {
  unsigned char* bytes = nullptr;
  uint64_t size = 0;
  int log = -1;
  bool log_failed = false;
};

Disk& disk() {
  static Disk d;
  return d;
}

void put_le(unsigned char* out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

bool write_all(int fd, const void* data, size_t length) {
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t done = write(fd, at, length);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    at += done;
    length -= static_cast<size_t>(done);
  }
  return true;
}

// A record that cannot be logged fails the request, so the file system
// above sees an I/O error rather than a log that lies.
bool log_record(char kind, uint64_t offset, const char* data, uint32_t length) {
  Disk& d = disk();
  unsigned char head[kRecordHead] = {};
  head[0] = static_cast<unsigned char>(kind);
  put_le(head + 1, offset, 8);
  put_le(head + 9, length, 4);
  bool ok = write_all(d.log, head, sizeof head) && (length == 0 || write_all(d.log, data, length));
  if (!ok) d.log_failed = true;
  return ok;
}

int disk_getattr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (std::strcmp(path, kDiskPath) != 0) return -ENOENT;
  st->st_mode = S_IFREG | 0600;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(disk().size);
  st->st_blksize = 4096;
  st->st_blocks = static_cast<blkcnt_t>(disk().size / 512);
  return 0;
}

int disk_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                 fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, kDiskPath + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int disk_open(const char* path, fuse_file_info* fi) {
  if (std::strcmp(path, kDiskPath) != 0) return -ENOENT;
  fi->direct_io = 1;  // no page cache between the loop device and the log
  fi->keep_cache = 0;
  return 0;
}

int disk_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info*) {
  Disk& d = disk();
  if (offset < 0 || static_cast<uint64_t>(offset) >= d.size) return 0;
  size_t length = static_cast<size_t>(std::min<uint64_t>(size, d.size - offset));
  std::memcpy(buffer, d.bytes + offset, length);
  return static_cast<int>(length);
}

int disk_write(const char*, const char* data, size_t size, off_t offset, fuse_file_info*) {
  Disk& d = disk();
  if (offset < 0 || static_cast<uint64_t>(offset) + size > d.size) return -ENOSPC;
  if (!log_record(kWriteRecord, static_cast<uint64_t>(offset), data, static_cast<uint32_t>(size)))
    return -EIO;
  std::memcpy(d.bytes + offset, data, size);
  return static_cast<int>(size);
}

int disk_fsync(const char*, int, fuse_file_info*) {
  return log_record(kFlushRecord, 0, nullptr, 0) ? 0 : -EIO;
}

int disk_truncate(const char*, off_t, fuse_file_info*) { return 0; }

}  // namespace

int serve_logging_disk(const std::string& mount_point, uint64_t size, const std::string& log_path) {
  Disk& d = disk();
  d.size = size;
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    std::fprintf(stderr, "vorlick-crash: no memory for a disk of %llu bytes\n",
                 static_cast<unsigned long long>(size));
    return 1;
  }
  d.bytes = static_cast<unsigned char*>(memory);
  d.log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (d.log < 0) {
    std::fprintf(stderr, "vorlick-crash: %s: %s\n", log_path.c_str(), std::strerror(errno));
    return 1;
  }
  fuse_operations ops{};
  ops.getattr = disk_getattr;
  ops.readdir = disk_readdir;
  ops.open = disk_open;
  ops.read = disk_read;
  ops.write = disk_write;
  ops.fsync = disk_fsync;
  ops.truncate = disk_truncate;
  // Foreground, one request at a time (the log's order is the answers').
  std::string program = "vorlick-crash";
  std::string target = mount_point;
  std::string foreground = "-f", single = "-s", option = "-o";
  std::string options = "fsname=vorlick-crash";
  char* argv[] = {program.data(), target.data(), foreground.data(), single.data(), option.data(),
                  options.data(), nullptr};
  int code = fuse_main(6, argv, &ops, nullptr);
  close(d.log);
  if (d.log_failed) {
    std::fprintf(stderr, "vorlick-crash: %s: a record could not be written\n", log_path.c_str());
    return 1;
  }
  return code;
}

}  // namespace vorlick::crash
