// date_format_test.cc: the zone settings, the clock check, the country
// conventions and the date formatter, including both ends of the range of
// times it writes as dates.
#include "time/date_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "time_station.h"

namespace vorlick::testing {
namespace {

// Checks how time values become text and where the settings behind that text come from. Tests
// install a simulated station clock, with a country and DOS version where needed, and set the zone
// through use_zone(); the code under test then reads both. The formatter depends on all of these,
// so its table reinstalls them for each case. The remaining tests look at the shared output
// buffer, the zone, the current time, the clock check and the country conventions separately.
StationFile::Country country(int order, char date_separator, char time_separator, bool clock_24h) {
  StationFile::Country info;
  info.date_order = order;
  info.date_separator = std::string(1, date_separator);
  info.time_separator = std::string(1, time_separator);
  info.clock_24h = clock_24h;
  return info;
}

// One call of the formatter and its exact text, padding included. A case without a country or tz
// runs with no country information and "TZ" unset. In the country cases, date_order 0 puts the
// month first, 1 the day and 2 the year.
struct FormatCase {
  const char* what;
  int64_t t;
  uint16_t options;
  const char* expected;
  std::optional<StationFile::Country> country = std::nullopt;
  const char* tz = nullptr;
};

class FormatTest : public TimeTest {};

// Two values are special below the range: 0 means now and -1 gives an empty text. Other values
// before 315532800, the start of 1980, give "No-date  ". So does 1581444000 alone within the
// range, whose neighbours one second away print as ordinary dates. The range is tested on the
// value before the zone offset is taken off, so under EST5 the first valid value prints as
// 31-Dec-79 19:00:00.
TEST_F(FormatTest, WritesEveryOptionWord) {
  // Its seconds are 05, an odd number, so the blinking separators are blank; adding 1 gives 06 and
  // brings the colons back.
  const int64_t dec86 = utc("1986-12-27 21:27:05");
  const FormatCase cases[] = {
      {"start of the range", 315532800, 0x60, " 1-Jan-80  0:00:00"},
      {"weekday pads the day", 315532800, 0xE0, "Tue  1-Jan-80  0:00:00"},
      {"last second before 1980", 315532799, 0x60, "No-date  "},
      {"one second after 1970", 1, 0x60, "No-date  "},
      {"most negative value", INT32_MIN, 0x60, "No-date  "},
      {"no time at all", -1, 0x60, ""},
      {"leap day of 2000", 951782400, 0x60, "29-Feb-00  0:00:00"},
      {"leap day of 1996", utc("1996-02-29 23:59:59"), 0x60, "29-Feb-96 23:59:59"},
      {"old end of the range, less one", 1577874479, 0x60, " 1-Jan-20 10:27:59"},
      {"old end of the range", 1577874480, 0x60, " 1-Jan-20 10:28:00"},
      {"before the no-date value", 1581443999, 0x60, "11-Feb-20 17:59:59"},
      {"the no-date value", 1581444000, 0x60, "No-date  "},
      {"the no-date value, catalogue names", 1581444000, 0x00, "No-date  "},
      {"after the no-date value", 1581444001, 0x60, "11-Feb-20 18:00:01"},
      {"this year", utc("2026-03-14 08:09:10"), 0x60, "14-Mar-26  8:09:10"},
      {"end of the range", 2147483647, 0x60, "19-Jan-38  3:14:07"},
      {"end of the range with weekday", 2147483647, 0xE0, "Tue 19-Jan-38  3:14:07"},
      {"catalogue names", dec86, 0x00, "27-Dec-86 21:27"},
      {"date only", dec86, DATE_ONLY, "27-Dec-86"},
      {"time only", dec86, TIME_ONLY, "21:27"},
      {"date only wins over time only", dec86, DATE_ONLY | TIME_ONLY, "27-Dec-86"},
      {"twelve-hour just after midnight", utc("1991-06-05 00:05:00"), TIME_ONLY | TWELVE_HOUR,
       "12:05am"},
      {"twelve-hour noon", utc("1991-06-05 12:00:00"), TIME_ONLY | TWELVE_HOUR, "12:00pm"},
      {"twelve-hour afternoon", utc("1991-06-05 13:07:00"), TIME_ONLY | TWELVE_HOUR, " 1:07pm"},
      {"twelve-hour before noon", utc("1991-06-05 11:59:00"), TIME_ONLY | TWELVE_HOUR, "11:59am"},
      {"blink on an odd second", dec86, TIME_ONLY | BLINK_SEPARATOR | WITH_SECONDS, "21 27 05"},
      {"blink on an even second", dec86 + 1, TIME_ONLY | BLINK_SEPARATOR | WITH_SECONDS,
       "21:27:06"},
      {"no year, text style", dec86, DATE_ONLY | NO_YEAR | BUILTIN_NAMES, "27-Dec"},
      {"no year, numeric style", dec86, DATE_ONLY | NO_YEAR | COUNTRY_NUMERIC, "12/27"},
      {"year first puts the weekday after it", dec86, DATE_ONLY | WITH_WEEKDAY | COUNTRY_NUMERIC,
       "1986/Sat 12/27", country(2, '/', ':', false)},
      {"day first with the country's separators", dec86, COUNTRY_NUMERIC | WITH_SECONDS,
       "27.12.1986 21.27.05", country(1, '.', '.', true)},
      {"a 24-hour country cancels twelve-hour", dec86, COUNTRY_NUMERIC | WITH_SECONDS | TWELVE_HOUR,
       "27.12.1986 21.27.05", country(1, '.', '.', true)},
      {"a 12-hour country keeps it", dec86, COUNTRY_NUMERIC | WITH_SECONDS | TWELVE_HOUR,
       "12-27-1986  9:27:05pm", country(0, '-', ':', false)},
      {"the longest text", dec86, WITH_WEEKDAY | COUNTRY_NUMERIC | WITH_SECONDS | TWELVE_HOUR,
       "Sat 12/27/1986  9:27:05pm"},
      {"five hours west: local midnight", 315550800, 0x60, " 1-Jan-80  0:00:00", std::nullopt,
       "EST5"},
      {"five hours west: the range is tested before the offset", 315532800, 0x60,
       "31-Dec-79 19:00:00", std::nullopt, "EST5"},
      {"five hours west: end of the range", 2147483647, 0x60, "18-Jan-38 22:14:07", std::nullopt,
       "EST5"},
      {"now", 0, 0x60, " 5-Jun-91 10:00:00"},
      {"now, five hours west, is the station's wall time", 0, 0xE0, "Wed  5-Jun-91 10:00:00",
       std::nullopt, "EST5"},
  };
  // Clock and zone are set again for every case, since a country or "TZ" left from the case before
  // would change the text.
  for (const FormatCase& c : cases) {
    StationClock clock;
    clock.country = c.country;
    install_clock(clock);
    use_zone(c.tz ? std::optional<std::string>(c.tz) : std::nullopt);
    EXPECT_STREQ(format_date_time(static_cast<TimeValue>(c.t), c.options), c.expected)
        << c.what << " (" << c.t << ", 0x" << std::hex << c.options << ")";
  }
}

// A returned text lasts only until the next call, so a caller that needs two dates at once must
// copy the first.
TEST_F(FormatTest, EveryCallOverwritesTheOneBuffer) {
  const char* first = format_date_time(315532800, 0x60);
  const char* second = format_date_time(951782400, 0x60);
  // This compares the pointers, not the characters: both calls must return the same address, which
  // is why `first` then reads as the second date.
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "29-Feb-00  0:00:00");
  EXPECT_STREQ(format_date_time(-1, 0x60), "");
}

// The offset is the number of seconds to add to local time to reach UTC, so zones west of
// Greenwich are positive: EST5 gives 18000 and CET-1 gives -3600. The daylight flag is set only
// when "TZ" names a second zone.
TEST_F(FormatTest, ZoneSettingsComeFromTz) {
  EXPECT_EQ(zone_offset(), 0);
  EXPECT_FALSE(zone_settings().daylight);
  EXPECT_STREQ(zone_settings().standard_name, "GMT");
  EXPECT_STREQ(zone_settings().daylight_name, "");

  use_zone("EST5EDT");
  EXPECT_EQ(zone_offset(), 5 * 3600);
  EXPECT_TRUE(zone_settings().daylight);
  EXPECT_STREQ(zone_settings().standard_name, "EST");
  EXPECT_STREQ(zone_settings().daylight_name, "EDT");

  use_zone("CET-1");
  EXPECT_EQ(zone_offset(), -3600);
  EXPECT_FALSE(zone_settings().daylight);

  // Unsetting "TZ" must bring back the GMT defaults instead of keeping the settings of CET-1.
  use_zone(std::nullopt);
  EXPECT_EQ(zone_offset(), 0);
  EXPECT_STREQ(zone_settings().standard_name, "GMT");
}

// The station clock holds local wall time, which a zone change does not move. At 10:00 under EST5
// the value is therefore 15:00 UTC, and formatting it takes the five hours off again.
TEST_F(FormatTest, CurrentTimeIsTheStationClockPlusTheOffset) {
  EXPECT_EQ(current_time_value(), utc("1991-06-05 10:00:00"));
  use_zone("EST5");
  EXPECT_EQ(current_time_value(), utc("1991-06-05 15:00:00"));
}

// The whole of 1980 counts as not set, up to its last second; the first second of 1981 is
// accepted.
TEST_F(FormatTest, ClockIsSetFrom1981On) {
  const struct {
    const char* start;
    bool set;
  } cases[] = {
      {"1980-01-01 00:00:00", false}, {"1980-12-31 23:59:59", false}, {"1981-01-01 00:00:00", true},
      {"1991-06-05 10:00:00", true},  {"2026-01-01 00:00:00", true},
  };
  for (const auto& c : cases) {
    StationClock clock;
    clock.start = c.start;
    install_clock(clock);
    EXPECT_EQ(clock_is_set(), c.set) << c.start;
  }
}

// The order is the return value and the rest comes back through the pointers. Versions 3.30 and
// 6.22 supply all four conventions, 2.10 only the order, and 2.0 and earlier none. Whatever is not
// supplied falls back to month first, '/', ':' and a 12-hour clock.
TEST_F(FormatTest, CountryConventionsFollowTheDosVersion) {
  const struct {
    const char* what;
    const char* version;
    std::optional<StationFile::Country> country;
    int order;
    char date_separator, time_separator;
    bool clock_24h;
  } cases[] = {
      {"DOS 6 with a country", "6.22", country(1, '.', ':', true), 1, '.', ':', true},
      {"DOS 3.30 with a country", "3.30", country(2, '-', '.', false), 2, '-', '.', false},
      {"no country information", "6.22", std::nullopt, 0, '/', ':', false},
      {"DOS 2.10 gives the order only", "2.10", country(1, '.', '.', true), 1, '/', ':', false},
      {"DOS 2.0 gives nothing", "2.0", country(1, '.', '.', true), 0, '/', ':', false},
      {"DOS 1.25 gives nothing", "1.25", country(1, '.', '.', true), 0, '/', ':', false},
  };
  for (const auto& c : cases) {
    StationClock clock;
    clock.dos_version = c.version;
    clock.country = c.country;
    install_clock(clock);
    // The outputs start with values that no case expects, the flag as the opposite of the right
    // answer, so an output left unwritten fails the test even where a default is due.
    char date_separator = 'x';
    char time_separator = 'x';
    bool clock_24h = !c.clock_24h;
    EXPECT_EQ(get_country_conventions(&date_separator, &time_separator, &clock_24h), c.order)
        << c.what;
    EXPECT_EQ(date_separator, c.date_separator) << c.what;
    EXPECT_EQ(time_separator, c.time_separator) << c.what;
    EXPECT_EQ(clock_24h, c.clock_24h) << c.what;
  }
}

}  // namespace
}  // namespace vorlick::testing
