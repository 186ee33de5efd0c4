// dos_fixture.h: a station over a temporary folder for the DOS layer tests.
//
// Drive C: is <tmp>/c, volume FS1/SYS is <tmp>/fs1/sys, simulated clock.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dos/dos.h"
#include "dos/station.h"
#include "toolkit/toolkit.h"

namespace dos_test {

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    station_ = vorlick::testing::standard_station(tmp_.path());
    Customise(&station_);
    ASSERT_TRUE(vorlick::testing::install_station(station_, tmp_.path()));
  }
  void TearDown() override {
    // Leave the process on a station that does not point into a folder
    // about to be removed.
    dos::install_station(dos::builtin_station("/"));
  }
  virtual void Customise(vorlick::testing::StationFile*) {}

  // The host path of C:\<relative> (relative in host spelling, '/' separated).
  std::string c(const std::string& relative = "") const {
    return relative.empty() ? tmp_ / "c" : tmp_ / ("c/" + relative);
  }

  vorlick::testing::TempDir tmp_;
  vorlick::testing::StationFile station_;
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

}  // namespace dos_test
