// host_file.h: reading and writing whole host files for the companion
// commands, with the system's reason when it cannot be done.
//
// The commands work on host paths given by their user, not on DOS paths, so
// they use the host directly. A failure is a text "PATH: reason" (the
// system's strerror text); a folder is refused as one ("Is a directory").
// Nothing throws.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace vorlick::tools {

inline std::string fault_text(const std::string& path, int error) {
  return path + ": " + std::strerror(error);
}

// Reads the whole file at `path` into `bytes`; false with `fault` set.
inline bool read_host_file(const std::string& path, std::string* bytes, std::string* fault) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *fault = fault_text(path, errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    *fault = fault_text(path, S_ISDIR(st.st_mode) ? EISDIR : errno);
    close(fd);
    return false;
  }
  bytes->clear();
  char block[65536];
  for (;;) {
    ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *fault = fault_text(path, errno);
      close(fd);
      return false;
    }
    if (got == 0) break;
    bytes->append(block, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

// Writes `bytes` beside `path` and renames the file into place, so that a
// reader never sees it half-written; false with `fault` set (naming `path`).
inline bool write_host_file(const std::string& path, const std::string& bytes, std::string* fault) {
  std::string temporary = path + ".new" + std::to_string(getpid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *fault = fault_text(path, errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *fault = fault_text(path, put < 0 ? errno : ENOSPC);
      close(fd);
      unlink(temporary.c_str());
      return false;
    }
    done += static_cast<size_t>(put);
  }
  int synced = fsync(fd) == 0 ? 0 : errno;
  int closed = close(fd) == 0 ? 0 : errno;
  if (synced != 0 || closed != 0) {
    *fault = fault_text(path, synced != 0 ? synced : closed);
    unlink(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    *fault = fault_text(path, errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace vorlick::tools
