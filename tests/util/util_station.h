// util_station.h: a station for the utility tests whose drives are fresh
// temporary folders: C: (current, in \WORK) and D: (in \DATA), on the
// simulated clock.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dos/dos.h"
#include "dos/station.h"
#include "util/pool.h"

namespace vorlick::testing {

class UtilStation : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vorlick-util-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* folder : {"c/WORK", "c/MAIL/PEV", "c/MAIL/OUT", "d/DATA/SUB"})
      std::filesystem::create_directories(root_ / folder);
    dos::Station station = dos::builtin_station((root_ / "c").string());
    station.clock_start = dos::DateTime{1991, 6, 5, 3, 10, 0, 0, 0};
    station.drives.clear();
    station.drives.push_back({'C', (root_ / "c").string(), "WORK", std::nullopt});
    station.drives.push_back({'D', (root_ / "d").string(), "DATA", std::nullopt});
    station.maps.clear();
    dos::install_station(station);
  }
  void TearDown() override {
    dos::install_station(dos::builtin_station(std::filesystem::temp_directory_path().string()));
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The host path of a file on drive C: ("MAIL/PEV/X.PEV").
  std::string host(const std::string& relative) const { return (root_ / "c" / relative).string(); }
  void write(const std::string& relative, const std::string& bytes) const {
    std::ofstream(host(relative), std::ios::binary) << bytes;
  }
  std::string read(const std::string& relative) const {
    std::ifstream in(host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& relative) const { return std::filesystem::exists(host(relative)); }

  std::filesystem::path root_;
};

}  // namespace vorlick::testing
