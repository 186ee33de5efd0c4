// calendar.h: the calendar arithmetic that the formatter and the date text
// parser share (inside the time library only).
//
// Local time is counted from 1980-01-01 00:00:00, the first day the system
// knows; days before it are reached by floor division so that a zone offset
// west of UTC cannot yield negative fields. Nothing here fails.
#pragma once

#include <cstdint>

namespace vorlick::calendar {

// Seconds from 1970-01-01 to 1980-01-01.
inline constexpr int64_t kEpoch1980 = 315532800;
inline constexpr int64_t kSecondsPerDay = 86400;

// The English names the formatter and the parser carry with them.
extern const char* const kMonthNames[12];   // "January" .. "December"
extern const char* const kWeekdayNames[7];  // "Sun " .. "Sat "

// A time value split into local fields.
struct Fields {
  int year = 1980;
  int month = 0;  // 0 = January
  int day = 1;    // 1-based day of the month
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 0;  // 0 = Sunday
};

[[nodiscard]] bool is_leap_year(int year);
// 28 or 29 for February by the Gregorian rule.
[[nodiscard]] int month_length(int year, int month);
// Floor division and its remainder, which is never negative.
[[nodiscard]] int64_t floor_div(int64_t a, int64_t b);
[[nodiscard]] int64_t floor_mod(int64_t a, int64_t b);
// Splits time value `t` into local time under `offset` (seconds west).
[[nodiscard]] Fields split_time(int64_t t, int64_t offset);
// Days from 1980-01-01 to the first of `month` in `year`.
[[nodiscard]] int64_t days_before(int year, int month);

}  // namespace vorlick::calendar
