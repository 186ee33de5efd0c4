// util_station.h: the station of the utility tests, whose drives are fresh
// temporary folders: C: (current, in \WORK) and D: (in \DATA), on the
// simulated clock, with no file server.
#pragma once

#include <string>

#include "toolkit/process_state.h"
#include "toolkit/toolkit.h"

namespace vorlick::testing {

class UtilStation : public ProcessTest {
 protected:
  StationFile station() const override {
    for (const char* folder : {"c/WORK", "c/MAIL/PEV", "c/MAIL/OUT", "d/DATA/SUB"})
      make_dirs(dir_ / folder);
    StationFile station;
    station.drives.push_back({'C', dir_ / "c", "WORK", std::nullopt});
    station.drives.push_back({'D', dir_ / "d", "DATA", std::nullopt});
    station.clock_start = "1991-06-05 10:00:00";
    return station;
  }

  // The host path of a file on drive C: ("MAIL/PEV/X.PEV").
  std::string host(const std::string& relative) const { return dir_ / ("c/" + relative); }
  void write(const std::string& relative, const std::string& bytes) const {
    write_file(host(relative), bytes);
  }
  std::string read(const std::string& relative) const { return read_file(host(relative)); }
  bool exists(const std::string& relative) const { return file_exists(host(relative)); }
};

}  // namespace vorlick::testing
