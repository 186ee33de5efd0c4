// date_format.h: the program's notion of the current time and of local time.
//
// setup_time_zone fixes the zone settings once at start-up; every later
// conversion between a time value and local time (the formatter, the date
// text parser, the message identifiers) uses the zone offset it leaves.
// The current time and the system date come from the DOS layer, never from
// the host. Nothing here fails loudly: an out-of-range time formats as
// "No-date  ", and missing country information gives the defaults.
#pragma once

#include <cstdint>

namespace vorlick {

// A time value: seconds since 1970-01-01 00:00:00 UTC, signed 32 bits.
using TimeValue = int32_t;

// The process-wide zone settings. The offset is in seconds west of UTC
// (local time = UTC - offset).
struct ZoneSettings {
  int32_t offset = 0;
  bool daylight = false;
  char standard_name[16] = {'G', 'M', 'T'};
  char daylight_name[16] = {};
};

// Reads "TZ" through the C library's own interpretation (tzset); without
// "TZ" the offset is 0, no daylight saving, names "GMT" and "".
void setup_time_zone();
// The settings that setup_time_zone left (the defaults before it runs).
[[nodiscard]] const ZoneSettings& zone_settings();
// Shorthand for zone_settings().offset.
[[nodiscard]] int32_t zone_offset();

// The current time value, from the DOS layer's clock and the zone offset.
// Saturates at the ends of the 32-bit range.
[[nodiscard]] TimeValue current_time_value();

// True when the system date's year is 1981 or later.
[[nodiscard]] bool clock_is_set();

// Option bits of the date option word.
inline constexpr uint16_t DATE_ONLY = 0x01;
inline constexpr uint16_t TIME_ONLY = 0x02;
inline constexpr uint16_t TWELVE_HOUR = 0x04;
inline constexpr uint16_t BLINK_SEPARATOR = 0x08;
inline constexpr uint16_t NO_YEAR = 0x10;
inline constexpr uint16_t BUILTIN_NAMES = 0x20;
inline constexpr uint16_t WITH_SECONDS = 0x40;
inline constexpr uint16_t WITH_WEEKDAY = 0x80;
inline constexpr uint16_t COUNTRY_NUMERIC = 0x100;

// The lowest time value that formats as a date (1980-01-01 00:00:00 UTC).
inline constexpr TimeValue kFirstDateValue = 315532800;
// The value that the no-date words stand for; it formats as "No-date  ".
inline constexpr TimeValue kNoDateValue = 1581444000;

// Writes time value `t` (0 = now, -1 = no time: the empty text) under the
// option word into the formatter's single result buffer (26 bytes) and
// returns it. Every call overwrites the buffer; copy the text to keep it.
// Times before 1980 and the no-date value give "No-date  ".
[[nodiscard]] const char* format_date_time(TimeValue t, uint16_t options);

// The country's date order (0 month-day-year, 1 day-month-year,
// 2 year-month-day), from the DOS version and country information. The
// three places are always written; the defaults are "/", ":", 12-hour.
[[nodiscard]] int get_country_conventions(char* date_separator, char* time_separator,
                                          bool* clock_24h);

}  // namespace vorlick
