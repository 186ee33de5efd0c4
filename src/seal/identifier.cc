// identifier.cc: message identifiers: new ones from the file server's
// clock under the identifier lock, their text form, reading and validity.
//
// Relies on the host locks (slot 1), the NetWare shell (server clock and
// preferred connection), the mail drive's connection, the zone offset, the
// delay routine and the copy of the installation code that run control
// hands down.
// Nothing here fails.
#include "seal/identifier.h"

#include <cstdint>

#include "util/messages.h"
#include "util/text.h"
#include "time/date_format.h"
#include "netvol/drive_resolution.h"
#include "netvol/netware_shell.h"
#include "install/host_locks.h"

namespace vorlick {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int32_t kSecondsPerDay = 86400;
// The server clock is not read in the last two seconds of a day, so that
// the date and the time of day belong to the same day.
constexpr int32_t kLateInTheDay = 86398;
constexpr int64_t kSecondsTo1980 = 315532800;
constexpr int kLastClockYear = 2047;

// The time of the last identifier made from the clock in this run.
int32_t last_time = 0;
// The installation code of this host (10 characters), set at start-up.
char host_code[11] = {};

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t days_since_1980(int year, int month, int day) {
  static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int64_t days = 0;
  for (int y = 1980; y < year; ++y) days += is_leap_year(y) ? 366 : 365;
  for (int m = 1; m < month && m <= 12; ++m) {
    days += kMonthDays[m - 1];
    if (m == 2 && is_leap_year(year)) ++days;
  }
  return days + (day - 1);
}

int32_t seconds_of_day(const ServerDateTime& reply) {
  return (reply.hour * 60 + reply.minute) * 60 + reply.second;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

MessageIdentifier assemble(int32_t time, uint8_t type, uint32_t host) {
  MessageIdentifier id;
  uint32_t t = static_cast<uint32_t>(time);
  for (int i = 0; i < 4; ++i) id.bytes[i] = static_cast<uint8_t>(t >> (8 * i));
  id.bytes[4] = type;
  for (int i = 0; i < 3; ++i) id.bytes[5 + i] = static_cast<uint8_t>(host >> (8 * i));
  return id;
}

}  // namespace

void set_installation_code(const char* code) {
  copy_bounded(host_code, code != nullptr ? code : "", sizeof host_code);
}

uint32_t host_number(const char* installation_code) {
  uint32_t number = 0;
  if (installation_code == nullptr) return 0;
  for (int i = 4; i < 10 && installation_code[i] != '\0'; ++i) {
    number = number * 16 + static_cast<uint32_t>(static_cast<unsigned char>(installation_code[i]) -
                                                 static_cast<unsigned char>('A'));
  }
  return number & 0xFFFFFF;
}

int32_t server_clock_time() {
  int remembered = 0;
  bool switched = false;
  int connection = mail_server_connection();
  if (connection != -1) {
    remembered = get_preferred_connection();
    set_preferred_connection(connection);
    switched = true;
  }
  ServerDateTime reply;
  get_server_date_time(&reply);
  while (seconds_of_day(reply) >= kLateInTheDay) {
    // Let the clock move on (the simulated clock moves only while the
    // program waits) rather than spin.
    delay(2);
    get_server_date_time(&reply);
  }
  int year = reply.year <= 79 ? 2000 + reply.year : 1900 + reply.year;
  if (year > kLastClockYear) year = kLastClockYear;
  int64_t seconds = days_since_1980(year, reply.month, reply.day) * kSecondsPerDay +
                    kSecondsTo1980 + zone_offset() + seconds_of_day(reply);
  if (switched) set_preferred_connection(remembered);
  if (seconds > INT32_MAX) return INT32_MAX;
  if (seconds < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(seconds);
}

MessageIdentifier new_identifier(uint8_t type, int32_t base_time) {
  int32_t time = base_time;
  if (time == 0) {
    // Holding the lock through the pause keeps the next workstation of this
    // host from reading the same second.
    int held = lock_slot_waiting(kIdentifierSlot);
    time = server_clock_time();
    delay(kIdentifierDelay);
    // (void): a slot that would not unlock is freed at the run's end.
    if (held) (void)unlock_slot(kIdentifierSlot);
    if (time <= last_time && last_time < INT32_MAX) time = last_time + 1;
    last_time = time;
  }
  return assemble(time, type, host_number(host_code));
}

char* identifier_text(const MessageIdentifier& id, char* text) {
  for (int i = 0; i < 8; ++i) {
    text[2 * i] = kHexDigits[id.bytes[i] >> 4];
    text[2 * i + 1] = kHexDigits[id.bytes[i] & 0x0F];
  }
  text[kIdentifierTextLength] = '\0';
  return text;
}

MessageIdentifier read_identifier(const char* text) {
  MessageIdentifier zero;
  if (text == nullptr) return zero;
  MessageIdentifier id;
  int count = 0;
  const char* p = text;
  while (*p != '\0' && count < 8) {
    int high = hex_value(p[0]);
    int low = high >= 0 ? hex_value(p[1]) : -1;
    if (high >= 0 && low >= 0) {
      id.bytes[count++] = static_cast<uint8_t>(high * 16 + low);
      p += 2;
    } else {
      // '<' and every other character start the collection afresh.
      count = 0;
      ++p;
    }
  }
  if (count != 8) return zero;
  if (*p != '\0' && *p != '>') return zero;
  if (!identifier_valid(id)) return zero;
  return id;
}

bool identifier_valid(const MessageIdentifier& id) {
  return identifier_time(id) > 0 && (id.bytes[4] & 0x0F) <= 4;
}

int32_t identifier_time(const MessageIdentifier& id) {
  uint32_t t = 0;
  for (int i = 3; i >= 0; --i) t = (t << 8) | id.bytes[i];
  return static_cast<int32_t>(t);
}

uint8_t identifier_type(const MessageIdentifier& id) { return id.bytes[4]; }

uint32_t identifier_host(const MessageIdentifier& id) {
  return static_cast<uint32_t>(id.bytes[5]) | (static_cast<uint32_t>(id.bytes[6]) << 8) |
         (static_cast<uint32_t>(id.bytes[7]) << 16);
}

void reset_identifier_clock() { last_time = 0; }

}  // namespace vorlick
