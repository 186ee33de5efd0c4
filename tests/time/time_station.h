// time_station.h: the stations that the date and time tests run on.
//
// Each test runs on a station with a simulated clock (and, where it
// matters, a DOS version and country information), with "TZ" unset. Times are given as UTC texts
// and turned into time values by the host's own calendar, so the expectations do not share code
// with what they test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "time/date_format.h"

#include "toolkit/process_state.h"
#include "toolkit/toolkit.h"

namespace vorlick::testing {

// The time value of a UTC text "YYYY-MM-DD HH:MM:SS".
inline int64_t utc(const std::string& text) {
  struct tm t = {};
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                  &t.tm_min, &t.tm_sec) != 6) {
    ADD_FAILURE() << "bad time text " << text;
    return 0;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&t));
}

struct StationClock {
  std::string start = "1991-06-05 10:00:00";  // local wall time
  std::optional<StationFile::Country> country;
  std::string dos_version = "6.22";
};

// Sets "TZ" in this process (nullopt unsets it) and sets the zone up again.
inline void use_zone(const std::optional<std::string>& tz) {
  if (tz) {
    setenv("TZ", tz->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  setup_time_zone();
}

// Every test starts on the standard clock with "TZ" unset; the base puts
// "TZ" and the zone back afterwards.
class TimeTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    use_zone(std::nullopt);
  }

  // Installs the standard station with this clock, DOS version and country.
  void install_clock(const StationClock& clock) {
    StationFile station = standard_station(dir_.path(), clock.start);
    station.country = clock.country;
    station.dos_version = clock.dos_version;
    install(station);
  }
};

}  // namespace vorlick::testing
