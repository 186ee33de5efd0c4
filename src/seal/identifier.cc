// identifier.cc: message identifiers: new ones from the file server's
// clock under the identifier lock, their text form, reading and validity.
//
// Relies on the host locks (slot 1), the NetWare shell (server clock and
// preferred connection), the mail drive's connection, the zone offset, the
// delay routine, the copy of the installation code that run control hands
// down, the DOS layer's hidden files for the time record of PUBLIC\, and
// the installation check's rule for which record the run may write. A time
// record that cannot be read leaves the run with the times of its own
// identifiers and those of the spare; one that may not be written is said
// once on standard error, and when the spare may not be written either the
// run ends (52) rather than make an identifier that may repeat.
#include "seal/identifier.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "dos/dos.h"
#include "dos/hidden.h"
#include "util/exit.h"
#include "util/messages.h"
#include "util/text.h"
#include "time/date_format.h"
#include "netvol/drive_resolution.h"
#include "netvol/netware_shell.h"
#include "install/host_locks.h"
#include "install/installation.h"
#include "install/installation_check.h"

namespace vorlick {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int32_t kSecondsPerDay = 86400;
// The server clock is not read in the last two seconds of a day, so that
// the date and the time of day belong to the same day.
constexpr int32_t kLateInTheDay = 86398;
constexpr int64_t kSecondsTo1980 = 315532800;
constexpr int kLastClockYear = 2047;

// The time of the last identifier made from the clock: in this run, or in
// an earlier one as the time record says.
int32_t last_time = 0;

// The time record: the last time across runs and workstations of this
// host, so that a clock set back between two runs (the station's clock
// restarted, the host's stepped back) does not repeat identifiers. A hidden
// file beside the lock file, which no DOS search shows and no other program
// of the system opens; it is read and written only under the identifier
// lock, so workstations that follow the lock see nothing new. It is opened
// at the run's first identifier and kept open; each identifier made from
// the clock reads it (another workstation may have written it since) and
// writes its own time: a read and a write of 12 bytes beside the second
// that the lock is held anyway. Its bytes are a mark, the time
// (little-endian) and a check of the two; anything else (absent, short,
// damaged) means "no earlier time", never a refusal. It is not flushed:
// after a power loss it may be lost, and a clock that is right does not
// need it.
//
// It is written only as the run's own file (look_at_record): never through
// a link, never over another account's file, never where it is read-only.
// A record the run may not write still bounds the times where it can be
// read, and the spare beside it, the run's own, keeps them instead; the
// spare is read beside the record ever after, so that removing the record
// loses nothing. With neither to write, a clock that stepped back would
// repeat identifiers unseen: the run ends instead, before it makes one.
constexpr uint8_t kTimeRecordMark[4] = {'N', 'O', 'B', 'T'};
constexpr uint32_t kTimeRecordSize = 12;
// A recorded time more than this far ahead of the clock is not followed.
// Within it lie the steps back that a clock takes when it is right again
// (a daylight saving change, a time synchronisation's correction, a
// station's clock restarted): identifiers then go on one second after the
// record until the clock passes it. Beyond it the record was made by a
// clock that was wrong, or this one is (a workstation of this host whose
// clock is far off): following it would hold identifiers that far ahead of
// the clock, and two workstations with clocks far apart would share one
// run of times. Such a record is taken as no earlier time, and this
// identifier's time replaces it.
constexpr int32_t kFarAhead = 6 * 3600;

struct TimeRecord {
  bool tried = false;                   // the record was looked for in this run
  dos::Handle handle = dos::kNoHandle;  // the record: read, and written when `own`
  bool own = false;
  dos::Handle spare = dos::kNoHandle;  // the spare: read, and written when the record is not
  bool spare_own = false;
};
TimeRecord time_record;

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

uint32_t record_check(const uint8_t* bytes) {
  // FNV-1a over the mark and the time.
  uint32_t hash = 2166136261u;
  for (uint32_t i = 0; i < 8; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

// The recorded time, or 0 when the record holds none.
int32_t read_time_record(dos::Handle handle) {
  if (handle == dos::kNoHandle) return 0;
  uint8_t bytes[kTimeRecordSize] = {};
  uint32_t done = 0;
  if (dos::seek_file(handle, 0, 0, nullptr) != dos::kOk ||
      dos::read_file(handle, bytes, kTimeRecordSize, &done) != dos::kOk ||
      done != kTimeRecordSize) {
    return 0;
  }
  for (int i = 0; i < 4; ++i) {
    if (bytes[i] != kTimeRecordMark[i]) return 0;
  }
  uint32_t check = 0;
  for (int i = 3; i >= 0; --i) check = (check << 8) | bytes[8 + i];
  if (check != record_check(bytes)) return 0;
  uint32_t time = 0;
  for (int i = 3; i >= 0; --i) time = (time << 8) | bytes[4 + i];
  return static_cast<int32_t>(time) > 0 ? static_cast<int32_t>(time) : 0;
}

// Makes the hidden record `name` where there is none, and looks at what
// was made (another may have put a file there meanwhile).
RecordLook make_record(const char* folder, const char* name) {
  RecordLook look;
  dos::Handle handle = dos::kNoHandle;
  const int error = dos::create_hidden_file(folder, name, &handle);
  end_run_if_out_of_handles(error);
  if (error != dos::kOk) {
    look.use = RecordUse::kRefused;
    look.why = "it is missing and cannot be made (" + dos_fault_text(error) + ")";
    return look;
  }
  (void)dos::close_file(handle);  // (void): it is opened again, and looked at
  return look_at_record(folder, name);
}

// The record or the spare as the run found it: a handle to keep, whether
// it may be written; an unusable one is closed.
RecordLook find_record(const char* folder, const char* name) {
  RecordLook look = look_at_record(folder, name);
  if (look.use == RecordUse::kAbsent) look = make_record(folder, name);
  return look;
}

void write_time_record(int32_t time);

// A record of the run's own but for its other names: its name is given to
// a new record that keeps its time, the other names keeping the old file
// unchanged; said once. The new record, or the old one to be read only
// when it cannot be replaced.
RecordLook replace_linked_record(const char* folder, RecordLook linked) {
  const int32_t time = read_time_record(linked.handle);
  if (dos::delete_hidden_file(folder, kTimeRecordName) != dos::kOk) return linked;
  (void)dos::close_file(linked.handle);  // (void): only read
  RecordLook fresh = find_record(folder, kTimeRecordName);
  if (fresh.use != RecordUse::kOwn) return fresh;
  char account[64];
  dos::account_name(dos::host_account(), account, sizeof account);
  const std::string line = "vorlick: identifier record " + record_where(folder, kTimeRecordName) +
                           ": " + linked.why +
                           "; the record is made anew under that name for the run's account (" +
                           account + "), with the time it held, if any\n";
  std::fputs(line.c_str(), stderr);
  time_record.own = true;
  time_record.handle = fresh.handle;
  if (time > 0) write_time_record(time);
  return fresh;
}

// The one line on standard error when the record may not be written;
// without a spare to write either, the run ends before its first
// identifier from the clock.
void tell_unusable(const char* folder, const RecordLook& record, const RecordLook& spare) {
  char account[64];
  dos::account_name(dos::host_account(), account, sizeof account);
  std::string line =
      "vorlick: identifier record " + record_where(folder, kTimeRecordName) + ": " + record.why;
  if (spare.use == RecordUse::kOwn) {
    line +=
        "; new identifiers follow the time it holds, if any, and are kept from repeating "
        "after the clock steps back by the spare " +
        record_where(folder, kSpareTimeRecordName) +
        " instead; remove the record, and the next run (account " + account + ") makes it anew\n";
    std::fputs(line.c_str(), stderr);
    return;
  }
  line += "; and its spare " + record_where(folder, kSpareTimeRecordName) + ": " + spare.why +
          "; without a record of its own a clock that stepped back would repeat identifiers, "
          "so the run ends (52) before it makes one; remove both, and the next run (account " +
          account + ") makes them anew\n";
  std::fputs(line.c_str(), stderr);
  exit_routine(kExitStartUp);
}

// At the run's first identifier: opens (or makes) the record and the
// spare. The record is kept open when it may be read, and the spare when
// it exists (it is made when the record may not be written).
void open_time_records() {
  time_record.tried = true;
  char folder[kMailPathBuffer];
  if (mail_path(folder, kTimeRecordFolder, nullptr) == nullptr) return;
  RecordLook record = find_record(folder, kTimeRecordName);
  if (record.replaceable) record = replace_linked_record(folder, record);
  time_record.handle = record.handle;
  time_record.own = record.use == RecordUse::kOwn;
  const RecordLook spare = time_record.own ? look_at_record(folder, kSpareTimeRecordName)
                                           : find_record(folder, kSpareTimeRecordName);
  time_record.spare = spare.handle;
  time_record.spare_own = spare.use == RecordUse::kOwn;
  if (!time_record.own) tell_unusable(folder, record, spare);
}

// (void) results: a record that cannot be written leaves this run's own
// order of times, as without a record.
void write_time_record(int32_t time) {
  const dos::Handle handle = time_record.own         ? time_record.handle
                             : time_record.spare_own ? time_record.spare
                                                     : dos::kNoHandle;
  if (handle == dos::kNoHandle) return;
  uint8_t bytes[kTimeRecordSize];
  for (int i = 0; i < 4; ++i) bytes[i] = kTimeRecordMark[i];
  const auto t = static_cast<uint32_t>(time);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(t >> (8 * i));
  const uint32_t check = record_check(bytes);
  for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(check >> (8 * i));
  uint32_t done = 0;
  if (dos::seek_file(handle, 0, 0, nullptr) != dos::kOk) return;
  (void)dos::write_file(handle, bytes, kTimeRecordSize, &done);
}

// The latest time that a new identifier must follow, of the record and the
// spare; 0 when both are absent, damaged or far ahead of `clock`.
int32_t recorded_time(int32_t clock) {
  if (!time_record.tried) open_time_records();
  int32_t latest = 0;
  for (const dos::Handle handle : {time_record.handle, time_record.spare}) {
    const int32_t recorded = read_time_record(handle);
    if (recorded > clock && static_cast<int64_t>(recorded) - clock > kFarAhead) continue;
    if (recorded > latest) latest = recorded;
  }
  return latest;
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
    // The time record is shared through the lock alone: without locking
    // (no lock file) this run keeps its own times only.
    if (held) {
      const int32_t recorded = recorded_time(time);
      if (recorded > last_time) last_time = recorded;
    }
    if (time <= last_time && last_time < INT32_MAX) time = last_time + 1;
    last_time = time;
    if (held) write_time_record(time);
    delay(kIdentifierDelay);
    // (void): a slot that would not unlock is freed at the run's end.
    if (held) (void)unlock_slot(kIdentifierSlot);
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

void reset_identifier_clock() {
  last_time = 0;
  for (const dos::Handle handle : {time_record.handle, time_record.spare}) {
    if (handle != dos::kNoHandle) (void)dos::close_file(handle);
  }
  time_record = TimeRecord{};
}

}  // namespace vorlick
