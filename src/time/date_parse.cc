// date_parse.cc: the date text parser.
//
// A small tokenizer (words, numbers, "-", "/", ":") feeds a reader of the
// numeric, word and time forms; the date and time it builds are local time,
// completed from the current time that is read once per call. Words come
// from the message catalogue first and then from the English copies below.
// Relies on the calendar arithmetic, the zone offset and the text routines.
// Reports by its result only: 0 for a rejected text.
#include "time/date_parse.h"

#include <cstdint>
#include <limits>

#include "util/messages.h"
#include "util/text.h"
#include "time/calendar.h"

namespace vorlick {

namespace {

constexpr int kMonthNameEntry = 8;
constexpr int kWeekdayNameEntry = 20;
constexpr int kRelativeDayEntry = 27;  // TODay, TOMorrow, Yesterday, Asap
constexpr int kNoonEntry = 31;
constexpr int kMidnightEntry = 32;
constexpr int kNoRushEntry = 33;
constexpr int kNoDateEntry = 34;

// The built-in English copies of the keywords (times of day have none).
constexpr const char* kRelativeDayWords[4] = {"TODay", "TOMorrow", "Yesterday", "Asap"};
constexpr const char* kNoRushWord = "No-rush  ";
constexpr const char* kNoDateWord = "No-date  ";

constexpr int kRunLimit = 14;
// A digit run too long for any field reads as this value, which every
// position refuses, rather than wrapping into a plausible small number.
constexpr int32_t kTooLarge = 1000000;

enum class Kind { kWord, kNumber, kHyphen, kSlash, kColon, kOther, kEnd };

struct Token {
  Kind kind = Kind::kEnd;
  char word[kRunLimit + 1] = {};
  int32_t number = 0;
};

class Tokenizer {
 public:
  explicit Tokenizer(const char* text) : at_(text) {}

  Token next() {
    while (*at_ == ' ' || *at_ == '\t') ++at_;
    Token token;
    char c = *at_;
    if (c == '\0') return token;
    if (is_letter(c)) {
      token.kind = Kind::kWord;
      int n = 0;
      while (n < kRunLimit && is_letter(*at_)) token.word[n++] = *at_++;
      return token;
    }
    if (c >= '0' && c <= '9') {
      token.kind = Kind::kNumber;
      int n = 0;
      while (n < kRunLimit && *at_ >= '0' && *at_ <= '9') {
        if (token.number < kTooLarge) token.number = token.number * 10 + (*at_ - '0');
        ++at_;
        ++n;
      }
      if (token.number > kTooLarge) token.number = kTooLarge;
      return token;
    }
    switch (c) {
      case '-':
        token.kind = Kind::kHyphen;
        break;
      case '/':
        token.kind = Kind::kSlash;
        break;
      case ':':
        token.kind = Kind::kColon;
        break;
      default:
        // Not consumed: reading stops here.
        token.kind = Kind::kOther;
        return token;
    }
    ++at_;
    return token;
  }

  Token peek() {
    const char* saved = at_;
    Token token = next();
    at_ = saved;
    return token;
  }

 private:
  const char* at_;
};

// Names match on their first three letters; the word needs three at least.
bool name_matches(const char* word, const char* name) {
  for (int i = 0; i < 3; ++i) {
    if (word[i] == '\0' || lower_char(word[i]) != lower_char(name[i])) return false;
  }
  return true;
}

bool word_is(const Token& t, int entry, const char* builtin) {
  return keyword_matches(t.word, catalogue_text(entry)) ||
         (builtin != nullptr && keyword_matches(t.word, builtin));
}

// 0 TODay, 1 TOMorrow, 2 Yesterday, 3 Asap; -1 for none.
int relative_day(const Token& t) {
  for (int i = 3; i >= 0; --i) {
    if (word_is(t, kRelativeDayEntry + i, kRelativeDayWords[i])) return i;
  }
  return -1;
}

int weekday_name(const Token& t) {
  for (int w = 6; w >= 0; --w) {
    if (name_matches(t.word, catalogue_text(kWeekdayNameEntry + w)) ||
        name_matches(t.word, calendar::kWeekdayNames[w])) {
      return w;
    }
  }
  return -1;
}

int month_name(const Token& t) {
  if (t.kind != Kind::kWord) return -1;
  for (int m = 11; m >= 0; --m) {
    if (name_matches(t.word, catalogue_text(kMonthNameEntry + m)) ||
        name_matches(t.word, calendar::kMonthNames[m])) {
      return m;
    }
  }
  return -1;
}

bool no_date_word(const Token& t) {
  return word_is(t, kNoRushEntry, kNoRushWord) || word_is(t, kNoDateEntry, kNoDateWord);
}

// While the text is read February counts 29 days.
int reading_month_length(int month) {
  return month == 1 ? 29 : calendar::month_length(1981, month);
}

// 0-37 are 2000-2037, 80-99 are 1980-1999, 1980-2037 stand for themselves:
// the years whose dates a signed 32-bit time value can hold.
int valid_year(int32_t n) {
  if (n >= 0 && n <= 37) return 2000 + n;
  if (n >= 80 && n <= 99) return 1900 + n;
  if (n >= 1980 && n <= 2037) return n;
  return -1;
}

enum class Outcome { kFinish, kReject, kNoDate };

class DateReader {
 public:
  explicit DateReader(const char* text)
      : tokens_(text), offset_(zone_offset()), now_(current_time_value()) {
    today_ = calendar::split_time(now_, offset_);
    year_ = today_.year;
    month_ = today_.month;
    day_ = today_.day;
    hour_ = today_.hour;
    minute_ = today_.minute;
    second_ = today_.second;
  }

  TimeValue run() {
    switch (read()) {
      case Outcome::kReject:
        return 0;
      case Outcome::kNoDate:
        return kNoDateValue;
      case Outcome::kFinish:
        break;
    }
    return finish();
  }

 private:
  Outcome read() {
    for (;;) {
      Token t = tokens_.next();
      if (t.kind == Kind::kEnd) return Outcome::kFinish;
      if (t.kind == Kind::kNumber) return numeric(t.number);
      if (t.kind != Kind::kWord) return time_part(t);
      if (int r = relative_day(t); r >= 0) return relative(r);
      if (int w = weekday_name(t); w >= 0) {
        required_weekday_ = w;
        day_ += w == today_.weekday ? 7 : (w - today_.weekday + 7) % 7;
        date_mark_ = true;
        continue;
      }
      if (int m = month_name(t); m >= 0) return month_form(m);
      if (no_date_word(t)) return Outcome::kNoDate;
      return time_part(t);
    }
  }

  Outcome numeric(int32_t n) {
    Token after = tokens_.peek();
    if (after.kind == Kind::kHyphen) {
      tokens_.next();
      Token t = tokens_.next();
      if (t.kind == Kind::kWord) {
        int m = month_name(t);
        if (n < 1 || n > 31 || m < 0) return Outcome::kReject;
        day_ = n;
        month_ = m;
        date_mark_ = true;
      } else if (t.kind == Kind::kNumber) {
        // Month first: '6-5-91' is the fifth of June.
        if (n < 1 || n > 12 || t.number < 1 || t.number > 31) return Outcome::kReject;
        month_ = n - 1;
        day_ = t.number;
        date_mark_ = true;
      }
      year_rule();
      return year_part(Kind::kHyphen);
    }
    if (after.kind == Kind::kSlash) {
      tokens_.next();
      if (n < 1 || n > 12) return Outcome::kReject;
      month_ = n - 1;
      Token t = tokens_.next();
      if (t.kind != Kind::kNumber || t.number < 1 || t.number > reading_month_length(month_)) {
        return Outcome::kReject;
      }
      day_ = t.number;
      date_mark_ = true;
      year_rule();
      return year_part(Kind::kSlash);
    }
    return time_number(n);
  }

  // A date without a year that has already passed this year means next year.
  void year_rule() {
    if (today_.month > month_ || (today_.month == month_ && today_.day > day_)) ++year_;
  }

  Outcome year_part(Kind separator) {
    Token t = tokens_.next();
    if (t.kind == Kind::kEnd) return Outcome::kFinish;
    if (t.kind != separator) return time_part(t);
    Token y = tokens_.next();
    int year = y.kind == Kind::kNumber ? valid_year(y.number) : -1;
    if (year < 0) return Outcome::kReject;
    year_ = year;
    t = tokens_.next();
    if (t.kind == Kind::kEnd) return Outcome::kFinish;
    return time_part(t);
  }

  Outcome relative(int which) {
    static constexpr int kAsapDays[7] = {3, 3, 3, 5, 5, 5, 4};  // Sunday first
    int days = 0;
    switch (which) {
      case 1:
        days = 1;
        break;
      case 2:
        days = -1;
        break;
      case 3:
        days = kAsapDays[today_.weekday];
        break;
      default:
        break;
    }
    calendar::Fields f =
        calendar::split_time(static_cast<int64_t>(now_) + days * calendar::kSecondsPerDay, offset_);
    year_ = f.year;
    month_ = f.month;
    day_ = f.day;
    date_mark_ = true;
    Token t = tokens_.next();
    if (t.kind == Kind::kEnd) return Outcome::kFinish;
    return time_part(t);
  }

  Outcome month_form(int m) {
    date_mark_ = true;
    year_ = today_.year;
    month_ = today_.month;
    day_ = today_.day;
    Token t = tokens_.next();
    if (t.kind == Kind::kEnd) {
      if (m <= today_.month) ++year_;
      day_ = 1;
      month_ = m;
      return Outcome::kFinish;
    }
    if (t.kind == Kind::kNumber) {
      if (t.number < 1 || t.number > reading_month_length(m)) return Outcome::kReject;
      if (m < today_.month || (m == today_.month && t.number < today_.day)) ++year_;
      day_ = t.number;
      month_ = m;
      t = tokens_.next();
      if (t.kind == Kind::kEnd) return Outcome::kFinish;
      return time_part(t);
    }
    day_ = 1;
    month_ = m;
    return time_part(t);
  }

  Outcome time_part(const Token& t) {
    if (t.kind == Kind::kNumber) return time_number(t.number);
    if (t.kind == Kind::kWord) {
      int hour = -1;
      if (keyword_matches(t.word, catalogue_text(kMidnightEntry))) {
        hour = 24;
      } else if (keyword_matches(t.word, catalogue_text(kNoonEntry))) {
        hour = 12;
      }
      if (hour >= 0) {
        hour_ = hour;
        minute_ = 0;
        second_ = 0;
        time_mark_ = true;
        return Outcome::kFinish;
      }
    }
    return Outcome::kReject;
  }

  Outcome time_number(int32_t n) {
    if (n <= 24) {
      hour_ = n;
      minute_ = 0;
      second_ = 0;
      if (tokens_.peek().kind == Kind::kColon) {
        tokens_.next();
        if (tokens_.peek().kind == Kind::kNumber) {
          Token minute = tokens_.next();
          if (minute.number > 59) return Outcome::kReject;
          minute_ = minute.number;
          if (tokens_.peek().kind == Kind::kColon) {
            tokens_.next();
            if (tokens_.peek().kind == Kind::kNumber) {
              Token second = tokens_.next();
              if (second.number > 59) return Outcome::kReject;
              second_ = second.number;
            }
          }
        }
      }
    } else if (n <= 2459) {
      // Minutes above 59 are kept; they carry into the next hour.
      hour_ = n / 100;
      minute_ = n % 100;
      second_ = 0;
    } else {
      return Outcome::kReject;
    }
    time_mark_ = true;
    Token t = tokens_.next();
    if (t.kind == Kind::kWord) am_pm(t.word);
    return Outcome::kFinish;
  }

  void am_pm(const char* word) {
    int base;
    char first = lower_char(word[0]);
    if (first == 'a') {
      base = 0;
    } else if (first == 'p') {
      base = 12;
    } else {
      return;
    }
    if (hour_ >= 1 && hour_ <= 11) {
      hour_ += base;
    } else if (hour_ == 12) {
      hour_ = base;
    }
  }

  TimeValue finish() {
    int length = calendar::month_length(year_, month_);
    if (day_ > length) {
      day_ -= length;
      if (++month_ > 11) {
        month_ = 0;
        ++year_;
      }
    }
    int64_t days = calendar::days_before(year_, month_) + day_ - 1;
    if (required_weekday_ >= 0 && calendar::floor_mod(days + 2, 7) != required_weekday_) return 0;
    int64_t value =
        ((days * 24 + hour_) * 60 + minute_) * 60 + second_ + offset_ + calendar::kEpoch1980;
    if (time_mark_ && !date_mark_) {
      // A time alone means its next moment after now.
      int64_t time_of_day = calendar::floor_mod(value, calendar::kSecondsPerDay);
      bool tomorrow = time_of_day <= calendar::floor_mod(now_, calendar::kSecondsPerDay);
      value = calendar::floor_div(now_, calendar::kSecondsPerDay) * calendar::kSecondsPerDay +
              (tomorrow ? calendar::kSecondsPerDay : 0) + time_of_day;
    }
    // A date that a signed 32-bit time value cannot hold is refused.
    if (value <= 0 || value > std::numeric_limits<int32_t>::max()) return 0;
    return static_cast<TimeValue>(value);
  }

  Tokenizer tokens_;
  int32_t offset_;
  TimeValue now_;
  calendar::Fields today_;
  int year_;
  int month_;
  int day_;
  int hour_;
  int minute_;
  int second_;
  int required_weekday_ = -1;
  bool date_mark_ = false;
  bool time_mark_ = false;
};

}  // namespace

TimeValue parse_date_text(const char* text) {
  if (text == nullptr) return 0;
  return DateReader(text).run();
}

}  // namespace vorlick
