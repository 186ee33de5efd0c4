// calendar.cc: day and month arithmetic over the Gregorian calendar from
// 1980 on (and, by floor division, the days just before it).
//
// Relies on nothing but the language. Nothing here fails.
#include "time/calendar.h"

namespace vorlick::calendar {

const char* const kMonthNames[12] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};
// The trailing space separates the weekday from the date, since the formatter prints the name
// directly in front of it; the parser compares three letters only.
const char* const kWeekdayNames[7] = {"Sun ", "Mon ", "Tue ", "Wed ", "Thu ", "Fri ", "Sat "};

namespace {
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int year_length(int year) { return is_leap_year(year) ? 366 : 365; }
}  // namespace

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` is a 0-based index and is not checked, so callers must keep it within 0 to 11.
int month_length(int year, int month) {
  if (month == 1 && is_leap_year(year)) return 29;
  return kMonthDays[month];
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Division truncates toward zero, so an inexact quotient of mixed signs is one too high: -5 / 24
  // gives 0, corrected to -1, which makes floor_mod return 19.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

Fields split_time(int64_t t, int64_t offset) {
  Fields f;
  int64_t s = t - (offset + kEpoch1980);
  f.second = static_cast<int>(floor_mod(s, 60));
  s = floor_div(s, 60);
  f.minute = static_cast<int>(floor_mod(s, 60));
  s = floor_div(s, 60);
  f.hour = static_cast<int>(floor_mod(s, 24));
  int64_t days = floor_div(s, 24);
  // 1980-01-01 was a Tuesday.
  f.weekday = static_cast<int>(floor_mod(days + 2, 7));
  f.year = 1980;
  // Leaves `days` as a non-negative day of the year. At 1980-01-01 00:00 UTC with offset 18000,
  // hour is 19 and days -1, which becomes 364 in 1979: December 31.
  while (days < 0) {
    --f.year;
    days += year_length(f.year);
  }
  while (days >= year_length(f.year)) {
    days -= year_length(f.year);
    ++f.year;
  }
  f.month = 0;
  while (days >= month_length(f.year, f.month)) {
    days -= month_length(f.year, f.month);
    ++f.month;
  }
  f.day = static_cast<int>(days) + 1;
  return f;
}

// At most one year loop runs, so earlier years count negative: (1979, 11) gives -365 + 334 = -31.
int64_t days_before(int year, int month) {
  int64_t days = 0;
  for (int y = 1980; y < year; ++y) days += year_length(y);
  for (int y = year; y < 1980; ++y) days -= year_length(y);
  for (int m = 0; m < month; ++m) days += month_length(year, m);
  return days;
}

}  // namespace vorlick::calendar
