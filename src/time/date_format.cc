// date_format.cc: the zone settings, the clock check, the date formatter and
// the country conventions.
//
// Relies on the DOS layer for the clock, the system date, the version and
// the country information, on the C library's reading of "TZ", and on the
// message catalogue for names. Reports nothing as an error: a time outside
// the range the system can write becomes "No-date  ", and missing country
// information gives month-day-year with "/" and ":".
#include "time/date_format.h"

#include <time.h>

#include <cstdio>
#include <limits>

#include "dos/dos.h"
#include "util/messages.h"
#include "util/text.h"
#include "time/calendar.h"

namespace vorlick {

namespace {

// Held by the formatter itself, whatever BUILTIN_NAMES says.
constexpr char kNoDateText[] = "No-date  ";

constexpr int kMonthNameEntry = 8;
constexpr int kWeekdayNameEntry = 20;
constexpr int kAmEntry = 35;
constexpr int kPmEntry = 36;

ZoneSettings zone;

// 25 characters and the terminator; the longest text any option word makes.
char result_buffer[26] = "Sat 27-Dec-86 21:27";

int32_t clamp_to_32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

const char* result(const char* text) {
  copy_bounded(result_buffer, text, sizeof result_buffer);
  return result_buffer;
}

}  // namespace

void setup_time_zone() {
  zone = ZoneSettings{};
  if (dos::get_environment("TZ") != nullptr) {
    // The C library's own reading of TZ: zone name, hours west, daylight name.
    tzset();
    zone.offset = clamp_to_32(::timezone);
    zone.daylight = ::daylight != 0;
    copy_bounded(zone.standard_name, ::tzname[0] ? ::tzname[0] : "", sizeof zone.standard_name);
    copy_bounded(zone.daylight_name, ::tzname[1] ? ::tzname[1] : "", sizeof zone.daylight_name);
    return;
  }
  zone.offset = 0;
  zone.daylight = false;
  copy_bounded(zone.standard_name, "GMT", sizeof zone.standard_name);
  zone.daylight_name[0] = '\0';
}

const ZoneSettings& zone_settings() { return zone; }

int32_t zone_offset() { return zone.offset; }

TimeValue current_time_value() { return clamp_to_32(dos::get_time_value(zone.offset)); }

bool clock_is_set() {
  dos::DateTime now;
  dos::get_date_time(&now);
  return static_cast<unsigned>(now.year) > 1980u;
}

int get_country_conventions(char* date_separator, char* time_separator, bool* clock_24h) {
  *date_separator = '/';
  *time_separator = ':';
  *clock_24h = false;
  uint8_t major = 0;
  uint8_t minor = 0;
  dos::get_version(&major, &minor);
  // The layer reports neither an OEM nor a user number: both count as 0.
  if (major == 0 || major < 2 || (major == 2 && minor < 10)) return 0;
  dos::CountryInfo info;
  if (!dos::get_country_info(&info)) return 0;
  int order = info.date_order;
  // DOS 2 has no separator fields in its country block.
  if (major == 2) return order;
  *date_separator = info.date_separator[0];
  *time_separator = info.time_separator[0];
  *clock_24h = info.clock_24h;
  return order;
}

const char* format_date_time(TimeValue t, uint16_t options) {
  if (t == 0) t = current_time_value();
  if (t == -1) return result("");
  // The test is made on t itself, before the zone offset applies. The
  // no-date value keeps its text so that a "No-date" field reads back as
  // it was written.
  if (t < kFirstDateValue || t == kNoDateValue) return result(kNoDateText);

  calendar::Fields f = calendar::split_time(t, zone.offset);
  const bool builtin = (options & BUILTIN_NAMES) != 0;
  const char* prefix = "";
  if (options & WITH_WEEKDAY) {
    prefix = builtin ? calendar::kWeekdayNames[f.weekday]
                     : catalogue_text(kWeekdayNameEntry + f.weekday);
  }

  char date_part[64];
  char time_separator = ':';
  if (options & COUNTRY_NUMERIC) {
    char date_separator = '/';
    bool clock_24h = false;
    int order = get_country_conventions(&date_separator, &time_separator, &clock_24h);
    int first = order == 1 ? f.day : f.month + 1;
    int second = order == 1 ? f.month + 1 : f.day;
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, "%.20s%02d%c%02d", prefix, first, date_separator,
                  second);
    if (options & NO_YEAR) {
      copy_bounded(date_part, numbers, sizeof date_part);
    } else if (order == 2) {
      std::snprintf(date_part, sizeof date_part, "%04d%c%s", f.year, date_separator, numbers);
    } else {
      std::snprintf(date_part, sizeof date_part, "%s%c%04d", numbers, date_separator, f.year);
    }
    if (clock_24h) options &= static_cast<uint16_t>(~TWELVE_HOUR);
  } else {
    const char* month =
        builtin ? calendar::kMonthNames[f.month] : catalogue_text(kMonthNameEntry + f.month);
    if (options & NO_YEAR) {
      std::snprintf(date_part, sizeof date_part, "%.20s%2d-%.3s", prefix, f.day, month);
    } else {
      std::snprintf(date_part, sizeof date_part, "%.20s%2d-%.3s-%02d", prefix, f.day, month,
                    f.year % 100);
    }
  }

  char time_part[48];
  bool morning = f.hour < 12;
  int hour = f.hour;
  if (options & TWELVE_HOUR) {
    hour %= 12;
    if (hour == 0) hour = 12;
  }
  if ((options & BLINK_SEPARATOR) && (f.second & 1)) time_separator = ' ';
  int length =
      std::snprintf(time_part, sizeof time_part, "%2d%c%02d", hour, time_separator, f.minute);
  if (options & WITH_SECONDS) {
    length += std::snprintf(time_part + length, sizeof time_part - length, "%c%02d", time_separator,
                            f.second);
  }
  if (options & TWELVE_HOUR) {
    std::snprintf(time_part + length, sizeof time_part - length, "%.8s",
                  catalogue_text(morning ? kAmEntry : kPmEntry));
  }

  if (options & DATE_ONLY) return result(date_part);
  if (options & TIME_ONLY) return result(time_part);
  char whole[sizeof date_part + sizeof time_part + 1];
  std::snprintf(whole, sizeof whole, "%s %s", date_part, time_part);
  return result(whole);
}

}  // namespace vorlick
