// date_parse_test.cc: the date text parser against the current time
// 1991-06-05 10:00:00 (a Wednesday), its year window, the 32-bit limit, and
// the round trip of every text the formatter writes for delivery.
#include "time/date_parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "time/date_format.h"

#include "time_station.h"

namespace vorlick::testing {
namespace {

constexpr const char* kReject = "rejected";
constexpr const char* kNow = "1991-06-05 10:00:00";

struct ParseCase {
  const char* text;
  const char* expected;  // a UTC time, kReject, or "no-date"
};

int64_t expected_value(const char* expected) {
  if (expected == kReject) return 0;
  if (std::string(expected) == "no-date") return kNoDateValue;
  return utc(expected);
}

void expect_parses(const ParseCase* begin, const ParseCase* end) {
  for (const ParseCase* c = begin; c != end; ++c) {
    EXPECT_EQ(parse_date_text(c->text), expected_value(c->expected))
        << "'" << c->text << "' should give " << c->expected;
  }
}

class ParseTest : public TimeTest {};

TEST_F(ParseTest, ReadsEveryFormAgainstTheCurrentTime) {
  const ParseCase cases[] = {
      // The formatter's own form.
      {"27-Dec-86 21:27:05", "1986-12-27 21:27:05"},
      {" 7-Dec-91  9:05:03", "1991-12-07 09:05:03"},
      // A required weekday must fit the final date.
      {"Sat 27-Dec-86 21:27", "1986-12-27 21:27:00"},
      {"Mon 27-Dec-86", kReject},
      // Slash form: month first, next year once the date has passed.
      {"12/25", "1991-12-25 10:00:00"},
      {"1/15", "1992-01-15 10:00:00"},
      {"2/30/91", kReject},
      {"2/29/91", "1991-03-01 10:00:00"},
      {"13/1", kReject},
      {"12/", kReject},
      // Hyphen forms.
      {"6-5-91", "1991-06-05 10:00:00"},
      {"31-Jun", "1991-07-01 10:00:00"},
      {"32-Jun", kReject},
      {"5-Foo-91", kReject},
      {"13-5-91", kReject},
      {"27-Dec-", kReject},
      // Month names.
      {"Dec", "1991-12-01 10:00:00"},
      {"Jun", "1992-06-01 10:00:00"},
      {"Feb 30", kReject},
      {"Dec 27", "1991-12-27 10:00:00"},
      {"Jun 4", "1992-06-04 10:00:00"},
      {"june 5 noon", "1991-06-05 12:00:00"},
      {"Dec noon", "1991-12-01 12:00:00"},
      // Relative days.
      {"tod", kNow},
      {"Today", kNow},
      {"TODAY", kNow},
      {"to", kReject},
      {"todays", kReject},
      {"tom 9am", "1991-06-06 09:00:00"},
      {"y", "1991-06-04 10:00:00"},
      {"asap", "1991-06-10 10:00:00"},
      // Weekdays.
      {"Wed", "1991-06-12 10:00:00"},
      {"Fri noon", "1991-06-07 12:00:00"},
      {"Tuesday", "1991-06-11 10:00:00"},
      {"We", kReject},
      // Times alone: the next such moment after now.
      {"15:30", "1991-06-05 15:30:00"},
      {"9:30", "1991-06-06 09:30:00"},
      {"21:27:05", "1991-06-05 21:27:05"},
      {"10:00", "1991-06-06 10:00:00"},
      {"21:60", kReject},
      {"21:27:60", kReject},
      {"noon", "1991-06-05 12:00:00"},
      {"midnight", "1991-06-06 00:00:00"},
      {"m", "1991-06-06 00:00:00"},
      {"1230", "1991-06-05 12:30:00"},
      {"1260", "1991-06-05 13:00:00"},
      {"2460", kReject},
      {"9 pm", "1991-06-05 21:00:00"},
      {"9: pm", "1991-06-05 21:00:00"},
      {"12am", "1991-06-06 00:00:00"},
      {"12 pm", "1991-06-05 12:00:00"},
      {"9 xyz", "1991-06-06 09:00:00"},
      // A word after a date must be a time of day.
      {"12/27/86 foo", kReject},
      {"12/27/86 21:27 foo", "1986-12-27 21:27:00"},
      // The no-date words.
      {"No-date", "no-date"},
      {"No-rush", "no-date"},
      {"no", "no-date"},
      {"n", "no-date"},
      // Nothing at all is now; anything unreadable is refused.
      {"", kNow},
      {" \t ", kNow},
      {"?", kReject},
      {"xyzzy", kReject},
      // A run of digits too long for any field is refused, not wrapped.
      {"65556", kReject},
      {"12/27/65556", kReject},
  };
  expect_parses(std::begin(cases), std::end(cases));
}

TEST_F(ParseTest, AcceptsTheYearsThatA32BitTimeValueHolds) {
  const ParseCase cases[] = {
      {"27-Dec-20", "2020-12-27 10:00:00"},
      {"27-Dec-2019", "2019-12-27 10:00:00"},
      {"11-Feb-20 18:00:00", "no-date"},
      {"14-Mar-26  8:09:10", "2026-03-14 08:09:10"},
      {"1-Jan-00", "2000-01-01 10:00:00"},
      {"31-Dec-37 23:59:59", "2037-12-31 23:59:59"},
      {"31-Dec-2037 24:00", "2038-01-01 00:00:00"},
      {"12/31/37", "2037-12-31 10:00:00"},
      {"1-Jan-80 0:00:00", "1980-01-01 00:00:00"},
      {"1-Jan-1980", "1980-01-01 10:00:00"},
      {"31-Dec-99", "1999-12-31 10:00:00"},
      {"27-Dec-38", kReject},
      {"27-Dec-2038", kReject},
      {"27-Dec-79", kReject},
      {"27-Dec-1979", kReject},
      {"27-Dec-50", kReject},
      {"27-Dec-100", kReject},
  };
  expect_parses(std::begin(cases), std::end(cases));
}

TEST_F(ParseTest, RefusesDatesBeyondThe32BitLimit) {
  StationClock clock;
  clock.start = "2037-12-31 12:00:00";
  install_clock(clock);
  const ParseCase late_2037[] = {
      {"tom", "2038-01-01 12:00:00"},
      {"1/15", "2038-01-15 12:00:00"},
      {"Jan", "2038-01-01 12:00:00"},
      {"2/15", kReject},
      {"Feb", kReject},
  };
  expect_parses(std::begin(late_2037), std::end(late_2037));

  clock.start = "2038-01-19 03:00:00";
  install_clock(clock);
  const ParseCase last_hour[] = {
      {"3:14", "2038-01-19 03:14:00"},
      {"3:15", kReject},
      {"tom", kReject},
      {"", "2038-01-19 03:00:00"},
  };
  expect_parses(std::begin(last_hour), std::end(last_hour));
}

TEST_F(ParseTest, ReadsLocalTimeUnderTheZoneOffset) {
  use_zone("EST5");
  EXPECT_EQ(parse_date_text("27-Dec-86 21:27:05"), utc("1986-12-28 02:27:05"));
  EXPECT_EQ(parse_date_text(""), utc("1991-06-05 15:00:00"));
  EXPECT_EQ(parse_date_text("No-date"), kNoDateValue);
}

// Every text that delivery writes into a Date field reads back as the same
// time, for every year from 1980 to 2037. The formatter also writes the
// first days of 2038, whose two-digit year the parser does not take.
TEST_F(ParseTest, ReadsBackWhatTheFormatterWrites) {
  auto round_trip = [](int64_t t) {
    const TimeValue value = static_cast<TimeValue>(t);
    std::string text = format_date_time(value, BUILTIN_NAMES | WITH_SECONDS);
    EXPECT_EQ(parse_date_text(text.c_str()), value) << t << " written as '" << text << "'";
  };
  for (int year = 1980; year <= 2037; ++year) {
    const std::string y = std::to_string(year);
    round_trip(utc(y + "-01-01 00:00:00"));
    round_trip(utc(y + "-06-05 10:00:00"));
    round_trip(utc(y + "-12-31 23:59:59"));
  }
  const int64_t last = utc("2037-12-31 23:59:59");
  for (int64_t t = 315532800; t <= last; t += 7777777) round_trip(t);
  round_trip(951782400);
  round_trip(1577874480);
  round_trip(kNoDateValue);
  round_trip(last);

  const char* const year_38 = format_date_time(INT32_MAX, BUILTIN_NAMES | WITH_SECONDS);
  EXPECT_STREQ(year_38, "19-Jan-38  3:14:07");
  EXPECT_EQ(parse_date_text(year_38), 0);
}

}  // namespace
}  // namespace vorlick::testing
