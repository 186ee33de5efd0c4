// dos_fixture.h: a station over a temporary folder for the DOS layer tests.
//
// Drive C: is <tmp>/c, volume FS1/SYS is <tmp>/fs1/sys, simulated clock.
// The process state, the fault seam among it, is the base's to reset.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "dos/dos.h"
#include "dos/station.h"

#include "toolkit/process_state.h"
#include "toolkit/toolkit.h"

namespace dos_test {

// The host-file helpers every DOS test uses.
using vorlick::testing::file_exists;
using vorlick::testing::list_dir;
using vorlick::testing::make_dirs;
using vorlick::testing::read_file;
using vorlick::testing::write_file;

class DosTest : public vorlick::testing::ProcessTest {
 protected:
  vorlick::testing::StationFile station() const override {
    vorlick::testing::StationFile station = vorlick::testing::standard_station(dir_.path());
    Customise(&station);
    return station;
  }
  // Changes the usual station before it is installed.
  virtual void Customise(vorlick::testing::StationFile*) const {}

  // The host path of C:\<relative> (relative in host spelling, '/' separated).
  std::string c(const std::string& relative = "") const {
    return relative.empty() ? dir_ / "c" : dir_ / ("c/" + relative);
  }
};

// Reads a whole file through the layer; "" on any fault.
inline std::string dos_read(const char* path) {
  dos::Handle h = dos::kNoHandle;
  if (dos::open_file(path, dos::kAccessRead, &h) != dos::kOk) return "";
  std::string text;
  char buffer[512];
  uint32_t done = 0;
  while (dos::read_file(h, buffer, sizeof buffer, &done) == dos::kOk && done > 0) {
    text.append(buffer, done);
  }
  dos::close_file(h);
  return text;
}

// Writes a whole file through the layer (created or replaced).
inline int dos_write(const char* path, const std::string& bytes) {
  dos::Handle h = dos::kNoHandle;
  int result = dos::create_file(path, 0, &h);
  if (result != dos::kOk) return result;
  uint32_t done = 0;
  result = dos::write_file(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
  int closed = dos::close_file(h);
  return result != dos::kOk ? result : closed;
}

// Whether another process can lock the first 16 bytes of `path` now (a
// child that opens the file and tries).
inline bool lockable_elsewhere(const char* path) {
  pid_t child = fork();
  if (child == 0) {
    dos::Handle h = dos::kNoHandle;
    int result = dos::open_file(path, dos::kAccessReadWrite, &h);
    if (result == dos::kOk) result = dos::lock_region(h, 0, 16);
    _exit(result == dos::kOk ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace dos_test
