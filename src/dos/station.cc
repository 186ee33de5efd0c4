// station.cc: the station file, the built-in station and their installation.
//
// A station file is TOML (read with toml++). Every key is checked: unknown
// keys, bad values, maps to servers that are not attached, letters used
// twice and host folders that do not exist are refused with one message,
// "station file PATH: FAULT", and nothing of the file is installed. The
// parser's own exception is caught here and turned into that message; no
// exception leaves this file.
#include "dos/station.h"

#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "dos/internal.h"

namespace dos {
namespace {

using internal::State;

// A fault in the file; the first one met is reported.
struct Reader {
  std::string file;   // the path as the caller gave it (for the message)
  std::string base;   // the folder that relative host paths start from
  std::string fault;  // empty while all is well

  // Returns false in every case, so a reader can record its message and leave with a single
  // `return r.fail(...)`. A later call keeps the earlier text, which is therefore the one
  // read_station_file reports.
  bool fail(const std::string& text) {
    if (fault.empty()) fault = text;
    return false;
  }
};

// Accepts either letter case and hands back the upper-case letter, so key "c" gives 'C'. That
// makes [drive.c] and [drive.C], two different keys to TOML, the same drive, which is why the
// callers check for duplicates themselves. On false `*letter` is left as it was.
bool is_letter_key(const std::string& key, char* letter) {
  if (key.size() != 1 || !std::isalpha(static_cast<unsigned char>(key[0]))) return false;
  *letter = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  return true;
}

// Works on the text alone: ".." is folded without looking at the disk, so symbolic links are not
// resolved. From base "/srv/st", the path "../data/" becomes "/srv/data/" and then "/srv/data". An
// empty path would yield the base folder itself, so callers must refuse it on their own.
std::string absolute_from(const std::string& base, const std::string& path) {
  std::filesystem::path p(path);
  if (p.is_relative()) p = std::filesystem::path(base) / p;
  // Normalizing keeps a trailing slash, which the loop below strips. The size test spares the root
  // folder "/", which would otherwise become an empty text.
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// stat follows symbolic links, so a link to a folder counts as one. Any failure to look, not just
// a missing entry, gives false.
bool is_directory(const std::string& host) {
  struct stat st {};
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Checks that every key of `table` is one of `known`.
bool only_keys(Reader& r, const toml::table& table, const std::string& where,
               std::initializer_list<const char*> known) {
  // toml++ keeps the keys of a table sorted, so with several unknown keys the one reported is the
  // first by name, not the first in the file.
  for (const auto& [key, node] : table) {
    bool found = false;
    for (const char* name : known) found = found || key.str() == name;
    if (!found) return r.fail("unknown key \"" + std::string(key.str()) + "\" in " + where);
  }
  return true;
}

// A missing key is a success that leaves `*out` alone, so whatever the caller put there beforehand
// is the default. A caller that must tell a missing key from an empty text has to ask
// table.get(key) as well.
bool get_string(Reader& r, const toml::table& table, const char* key, const std::string& where,
                std::string* out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return true;
  if (!node->is_string()) return r.fail(where + " " + key + " must be a text");
  *out = node->as_string()->get();
  return true;
}

// Follows get_string: a missing key keeps the value already in `*out`. Only a TOML boolean passes;
// the text "true" or the number 1 is refused.
bool get_bool(Reader& r, const toml::table& table, const char* key, const std::string& where,
              bool* out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return true;
  if (!node->is_boolean()) return r.fail(where + " " + key + " must be true or false");
  *out = node->as_boolean()->get();
  return true;
}

// The optional lets the caller tell a missing key, which leaves it as it was, from a key that says
// 0. Ranges are left to the caller. A float such as 1.0 is not an integer to TOML and is refused.
bool get_int(Reader& r, const toml::table& table, const char* key, const std::string& where,
             std::optional<int64_t>* out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return true;
  if (!node->is_integer()) return r.fail(where + " " + key + " must be a whole number");
  *out = node->as_integer()->get();
  return true;
}

// get_int must come first, since the sign can only be judged once a value is there. Zero is
// accepted and means something other than a missing key, which leaves the optional untouched.
bool get_free_bytes(Reader& r, const toml::table& table, const std::string& where,
                    std::optional<int64_t>* out) {
  if (!get_int(r, table, "free_bytes", where, out)) return false;
  if (out->has_value() && **out < 0) return r.fail(where + " free_bytes must not be negative");
  return true;
}

// A DOS directory as a station names it: '\' or '/' separated, no drive.
bool dos_directory(Reader& r, const std::string& text, const std::string& where, std::string* out) {
  std::string result;
  size_t start = 0;
  // The bound is inclusive because the last part sets `end` to the text's size and `start` one
  // past it, which ends the loop. An empty text makes one round with an empty part and so yields
  // an empty result, the root.
  while (start <= text.size()) {
    size_t end = text.find_first_of("\\/", start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    // Skipping empty parts swallows leading, trailing and doubled separators: "\work//mail/"
    // becomes "WORK\MAIL". check_current_dirs relies on this form, with single backslashes and
    // none at either end.
    if (!part.empty()) {
      if (!internal::valid_8_3(part)) {
        return r.fail(where + " current_dir \"" + text + "\" is not a DOS directory");
      }
      if (!result.empty()) result += '\\';
      result += internal::upper(part);
    }
    start = end + 1;
  }
  // Measured on the cleaned result, so surplus separators in the station file do not count against
  // the limit.
  if (result.size() > 63) {
    return r.fail(where + " current_dir \"" + text + "\" is longer than DOS allows (63)");
  }
  *out = result;
  return true;
}

// Takes one or two digits on each side of the dot: "6.22" gives 6 and 22, "5.0" gives 5 and 0,
// "3.03" gives 3 and 3. Both numbers stay at 99 or below and so fit in a byte. The outputs are
// written only on success.
bool parse_version(const std::string& text, uint8_t* major, uint8_t* minor) {
  size_t dot = text.find('.');
  if (dot == std::string::npos || dot == 0 || dot > 2) return false;
  std::string high = text.substr(0, dot);
  std::string low = text.substr(dot + 1);
  if (low.empty() || low.size() > 2) return false;
  // This also catches a second dot: "6.2." leaves "2." as the low part, whose length is allowed
  // but whose dot is not a digit.
  for (char c : high + low) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  int value_major = std::atoi(high.c_str());
  int value_minor = std::atoi(low.c_str());
  // The test is on the number of digits, not on the value, so "3.3" becomes 30 while "3.03" stays
  // 3.
  if (low.size() == 1) value_minor *= 10;  // "3.3" is DOS 3.30
  if (value_major < 1) return false;
  *major = static_cast<uint8_t>(value_major);
  *minor = static_cast<uint8_t>(value_minor);
  return true;
}

// `month` must be 1 to 12, since it indexes the table directly; parse_clock checks it before
// calling. The century rule makes 2000 a leap year.
int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// "YYYY-MM-DD HH:MM:SS", within DOS's calendar (1980-2099).
bool parse_clock(const std::string& text, DateTime* out) {
  // The exact length has to be settled first, because the loop below indexes the text and the
  // shape in step.
  if (text.size() != 19) return false;
  // In the shape a 'd' stands for any digit, and every other character must appear as it is.
  // Single-digit months or hours therefore need their leading zero.
  const char* shape = "dddd-dd-dd dd:dd:dd";
  for (size_t i = 0; i < 19; ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                        : text[i] != shape[i]) {
      return false;
    }
  }
  // atoi reports no errors, which does not matter here: the shape check has already proved that
  // these positions hold only digits.
  auto number = [&](size_t at, size_t width) { return std::atoi(text.substr(at, width).c_str()); };
  int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // The month must be known to be in range before the next line passes it to days_in_month.
  if (year < 1980 || year > 2099 || month < 1 || month > 12) return false;
  if (day < 1 || day > days_in_month(year, month)) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  out->year = static_cast<uint16_t>(year);
  out->month = static_cast<uint8_t>(month);
  out->day = static_cast<uint8_t>(day);
  out->hour = static_cast<uint8_t>(hour);
  out->minute = static_cast<uint8_t>(minute);
  out->second = static_cast<uint8_t>(second);
  out->hundredths = 0;
  // Weekday of the date (1980-01-01 was a Tuesday).
  int64_t days = 0;
  // Counts the days from 1980-01-01 to the date: whole years first, then whole months of the year,
  // then the days before this one. The loop over years stays short because the year is at most
  // 2099.
  for (int y = 1980; y < year; ++y) days += 365 + (days_in_month(y, 2) == 29 ? 1 : 0);
  for (int m = 1; m < month; ++m) days += days_in_month(year, m);
  days += day - 1;
  // Day 0 was a Tuesday, hence the 2, with Sunday as 0. For 2000-01-01 there are 20 * 365 + 5 =
  // 7305 days, and 7307 % 7 is 6, a Saturday.
  out->weekday = static_cast<uint8_t>((days + 2) % 7);
  return true;
}

// Reads two hexadecimal digits for each byte, the high one first, in either letter case: "1A"
// gives 1 * 16 + 10 = 26. No separators are allowed. A bad digit returns false with the earlier
// bytes already written, so the output counts only on success.
bool parse_address(const std::string& text, std::array<uint8_t, 10>* out) {
  if (text.size() != 20) return false;
  for (size_t i = 0; i < 10; ++i) {
    int value = 0;
    for (size_t j = 0; j < 2; ++j) {
      char c = text[2 * i + j];
      int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                              : -1;
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    (*out)[i] = static_cast<uint8_t>(value);
  }
  return true;
}

// The address of a server the station gives none: the network number is a
// hash of its name, the node 1, so every described server has its own.
std::array<uint8_t, 10> derived_address(const std::string& name, uint32_t salt) {
  // This is 32-bit FNV-1a with the salt mixed into its starting value. Salt 0 gives the plain
  // hash, which read_address uses; separate_addresses tries other salts when two servers meet.
  // Characters are upper-cased, so the spelling of a name does not change its address.
  uint32_t hash = 2166136261u ^ salt;
  for (char c : name) {
    hash ^= static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(c)));
    hash *= 16777619u;
  }
  if (hash == 0 || hash == 0xFFFFFFFFu) hash = 1;  // neither "this" nor "all" networks
  std::array<uint8_t, 10> address{};
  // The network number goes into the first four bytes, high byte first. Bytes 4 to 8 stay zero
  // from the initialization, and the last byte carries the node's 1.
  address[0] = static_cast<uint8_t>(hash >> 24);
  address[1] = static_cast<uint8_t>(hash >> 16);
  address[2] = static_cast<uint8_t>(hash >> 8);
  address[3] = static_cast<uint8_t>(hash);
  address[9] = 1;
  return address;
}

// Allows 1 to 47 bytes of printable ASCII without blanks or the listed punctuation. Bytes from
// 0x7F up are refused, so a name with accented letters fails.
bool valid_server_name(const std::string& name) {
  if (name.empty() || name.size() > 47) return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    // The control character test must stand before strchr, which would also find a zero byte, as
    // the end of its list.
    if (u <= ' ' || u >= 0x7F || std::strchr("\"*+,./:;<=>?[\\]|", c) != nullptr) return false;
  }
  return true;
}

// Volume names follow the same character rules as server names, with tighter lengths of 2 to 15.
bool valid_volume_name(const std::string& name) {
  return name.size() >= 2 && name.size() <= 15 && valid_server_name(name);
}

// "<number><unit>", the unit one of s, m, h and d (Postfix's time units),
// at least a second and at most ten years.
bool parse_lifetime(const std::string& text, int64_t* seconds) {
  // The upper limit leaves at most seven digits before the unit. The largest product, 9999999 *
  // 86400, is far inside 64 bits, so the range test further down cannot be misled by an overflow.
  if (text.size() < 2 || text.size() > 8) return false;
  int64_t number = 0;
  // Stops one short of the end, as the last character is the unit. A sign or a blank is not a
  // digit and is refused.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    number = number * 10 + (text[i] - '0');
  }
  int64_t unit = 0;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    default:
      return false;
  }
  // Zero is refused with any unit. "5d" gives 5 * 86400 = 432000 seconds, and "3650d" is the
  // longest time in days that passes.
  if (number == 0 || number * unit > int64_t{3650} * 86400) return false;
  *seconds = number * unit;
  return true;
}

bool read_station_table(Reader& r, const toml::table& t, Station* s) {
  const toml::node* node = t.get("station");
  // Without a [station] table the fields keep what Station starts with; the "C" and "6.22" below
  // apply only when the table is there but lacks the key.
  if (node == nullptr) return true;
  if (!node->is_table()) return r.fail("[station] must be a table");
  const toml::table& table = *node->as_table();
  if (!only_keys(r, table, "[station]",
                 {"current_drive", "dos_version", "shell", "queue_lifetime"})) {
    return false;
  }
  std::string lifetime;
  if (!get_string(r, table, "queue_lifetime", "[station]", &lifetime)) return false;
  // Asks whether the key is present, not whether the text is empty: a missing key keeps the
  // lifetime the station already has, while `queue_lifetime = ""` goes to parse_lifetime and is
  // refused.
  if (table.get("queue_lifetime") != nullptr &&
      !parse_lifetime(lifetime, &s->queue_lifetime_seconds)) {
    return r.fail("[station] queue_lifetime \"" + lifetime +
                  "\" is not a time such as \"5d\", \"12h\", \"30m\" or \"90s\"");
  }
  std::string drive = "C";
  if (!get_string(r, table, "current_drive", "[station]", &drive)) return false;
  // Checks only that it is a letter. Whether a drive or a map uses it cannot be known until those
  // tables are read, so read_table tests that at its end.
  if (!is_letter_key(drive, &s->current_drive)) {
    return r.fail("[station] current_drive \"" + drive + "\" is not a drive letter");
  }
  std::string version = "6.22";
  if (!get_string(r, table, "dos_version", "[station]", &version)) return false;
  if (!parse_version(version, &s->dos_major, &s->dos_minor)) {
    return r.fail("[station] dos_version \"" + version + "\" is not a DOS version");
  }
  return get_bool(r, table, "shell", "[station]", &s->shell);
}

// `out` must have room for two characters and hold its default on entry, since a missing key falls
// back to out[0]. The length counts bytes, so a character that takes several in UTF-8 is refused.
bool one_character(Reader& r, const toml::table& table, const char* key, char* out) {
  std::string text(1, out[0]);
  if (!get_string(r, table, key, "[country]", &text)) return false;
  if (text.size() != 1 || static_cast<unsigned char>(text[0]) < ' ') {
    return r.fail(std::string("[country] ") + key + " \"" + text + "\" must be one character");
  }
  out[0] = text[0];
  out[1] = 0;
  return true;
}

bool read_country(Reader& r, const toml::table& t, Station* s) {
  const toml::node* node = t.get("country");
  if (node == nullptr) return true;
  if (!node->is_table()) return r.fail("[country] must be a table");
  const toml::table& table = *node->as_table();
  if (!only_keys(r, table, "[country]",
                 {"date_order", "date_separator", "time_separator", "clock_24h"})) {
    return false;
  }
  // The settings are gathered in a fresh CountryInfo, whose own initial values serve as defaults
  // for missing keys, and are stored in the station only once all of them have passed.
  CountryInfo info;
  std::optional<int64_t> order;
  if (!get_int(r, table, "date_order", "[country]", &order)) return false;
  if (order.has_value()) {
    if (*order < 0 || *order > 2) return r.fail("[country] date_order must be 0, 1 or 2");
    info.date_order = static_cast<int>(*order);
  }
  if (!one_character(r, table, "date_separator", info.date_separator)) return false;
  if (!one_character(r, table, "time_separator", info.time_separator)) return false;
  if (!get_bool(r, table, "clock_24h", "[country]", &info.clock_24h)) return false;
  s->country = info;
  return true;
}

bool read_clock(Reader& r, const toml::table& t, Station* s) {
  const toml::node* node = t.get("clock");
  if (node == nullptr) return true;
  if (!node->is_table()) return r.fail("[clock] must be a table");
  const toml::table& table = *node->as_table();
  if (!only_keys(r, table, "[clock]", {"start", "server_offset"})) return false;
  if (const toml::node* start = table.get("start"); start != nullptr) {
    std::string text;
    if (start->is_string()) {
      text = start->as_string()->get();
    } else if (start->is_date_time() && !start->as_date_time()->get().offset.has_value()) {
      // A bare TOML local date-time says the same thing.
      const toml::date_time& dt = start->as_date_time()->get();
      // Rewriting the date-time as text sends both spellings through parse_clock and its range
      // checks. Fractions of a second have no place in the format and are dropped.
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", dt.date.year,
                    dt.date.month, dt.date.day, dt.time.hour, dt.time.minute, dt.time.second);
      text = buffer;
    } else {
      // A date-time with a UTC offset also ends here, as does a bare date or a bare time.
      return r.fail("[clock] start must be a text \"YYYY-MM-DD HH:MM:SS\"");
    }
    DateTime when;
    if (!parse_clock(text, &when)) {
      return r.fail("[clock] start \"" + text + "\" is not a time \"YYYY-MM-DD HH:MM:SS\"" +
                    " from 1980 to 2099");
    }
    s->clock_start = when;
  }
  std::optional<int64_t> offset;
  if (!get_int(r, table, "server_offset", "[clock]", &offset)) return false;
  if (offset.has_value()) {
    // The limit is 36500 days either way, inclusive. That is 3153600000, more than 32 bits hold
    // with a sign, hence the LL factors.
    if (*offset < -86400LL * 36500 || *offset > 86400LL * 36500) {
      return r.fail("[clock] server_offset is out of range");
    }
    s->server_offset = *offset;
  }
  return true;
}

bool read_drives(Reader& r, const toml::table& t, Station* s) {
  const toml::node* node = t.get("drive");
  if (node == nullptr) return true;
  if (!node->is_table()) return r.fail("[drive] must hold tables [drive.X]");
  for (const auto& [key, value] : *node->as_table()) {
    std::string name(key.str());
    DriveSpec drive;
    if (!is_letter_key(name, &drive.letter)) {
      return r.fail("[drive." + name + "] is not a drive letter");
    }
    std::string where = "[drive." + name + "]";
    if (!value.is_table()) return r.fail(where + " must be a table");
    const toml::table& table = *value.as_table();
    if (!only_keys(r, table, where, {"path", "current_dir", "free_bytes"})) return false;
    // TOML refuses a repeated key by itself, but "c" and "C" are different keys, so the clash only
    // shows once the letters are upper-cased.
    for (const DriveSpec& other : s->drives) {
      if (other.letter == drive.letter) {
        return r.fail("drive " + std::string(1, drive.letter) + ": is described twice");
      }
    }
    std::string path;
    if (!get_string(r, table, "path", where, &path)) return false;
    // get_string accepts a missing key, so the demand for a path is made here. An empty path has
    // to be refused before absolute_from, which would turn it into the station file's own folder.
    if (table.get("path") == nullptr || path.empty()) return r.fail(where + " has no path");
    drive.host_path = absolute_from(r.base, path);
    if (!is_directory(drive.host_path)) {
      return r.fail(where + " path \"" + path + "\" is not a folder");
    }
    // Left empty when the key is missing, which dos_directory turns into the root. Only the form
    // of the directory is checked here; check_current_dirs looks for it on the host later.
    std::string current;
    if (!get_string(r, table, "current_dir", where, &current)) return false;
    if (!dos_directory(r, current, where, &drive.current_dir)) return false;
    if (!get_free_bytes(r, table, where, &drive.free_bytes)) return false;
    s->drives.push_back(drive);
  }
  return true;
}

// One [server.NAME] table as it is read: where messages say it is, its
// keys, and the server they describe so far.
struct ServerTable {
  std::string where;
  // Borrowed from the parsed document, not owned. It holds as long as the toml::table in
  // read_station_file does, which outlives the whole reading.
  const toml::table* keys = nullptr;
  ServerSpec server;
  // Tells separate_addresses whether it may move this server's address or must leave it as the
  // station file has it.
  bool address_given = false;
};

// Its volumes, each a valid name once and an existing folder.
bool read_volumes(Reader& r, ServerTable* t) {
  const std::string& where = t->where;
  ServerSpec& server = t->server;
  const toml::node* volumes = t->keys->get("volumes");
  // A server may have no volumes at all, though no map can then name it successfully.
  if (volumes == nullptr) return true;
  if (!volumes->is_table()) return r.fail(where + " volumes must be a table NAME = \"folder\"");
  for (const auto& [volume_key, volume_value] : *volumes->as_table()) {
    std::string volume_name(volume_key.str());
    VolumeSpec volume;
    volume.name = internal::upper(volume_name);
    if (!valid_volume_name(volume_name)) {
      return r.fail(where + " volume \"" + volume_name + "\" is not a volume name");
    }
    // Names are compared upper-cased, so "sys" beside "SYS" is a duplicate even though TOML takes
    // them for two keys.
    for (const VolumeSpec& other : server.volumes) {
      if (other.name == volume.name) {
        return r.fail(where + " volume " + volume.name + " is described twice");
      }
    }
    if (!volume_value.is_string()) {
      return r.fail(where + " volume " + volume.name + " must name a folder");
    }
    std::string path = volume_value.as_string()->get();
    volume.host_path = absolute_from(r.base, path);
    // The empty path needs its own test, since absolute_from has already turned it into the base
    // folder, which exists.
    if (path.empty() || !is_directory(volume.host_path)) {
      return r.fail(where + " volume " + volume.name + " folder \"" + path + "\" is not a folder");
    }
    server.volumes.push_back(volume);
  }
  return true;
}

// Its connection slot (attached when it has one), shared with no server
// read before it.
bool read_connection(Reader& r, const Station& s, ServerTable* t) {
  const std::string& where = t->where;
  ServerSpec& server = t->server;
  std::optional<int64_t> connection;
  if (!get_int(r, *t->keys, "connection", where, &connection)) return false;
  // Returning here leaves the connection at its initial value, and 0 is what read_roles and
  // read_maps take for "not attached". It also keeps unattached servers out of the comparison
  // below, where they would all seem to share a slot.
  if (!connection.has_value()) return true;
  if (*connection < 1 || *connection > 8) {
    return r.fail(where + " connection " + std::to_string(*connection) +
                  " is not a slot from 1 to 8");
  }
  server.connection = static_cast<int>(*connection);
  for (const ServerSpec& other : s.servers) {
    if (other.connection == server.connection) {
      return r.fail("servers " + other.name + " and " + server.name + " share connection " +
                    std::to_string(server.connection));
    }
  }
  return true;
}

// Whether it is the default or the preferred server: only an attached one,
// and no other server read before it is the same.
bool read_roles(Reader& r, const Station& s, ServerTable* t) {
  const std::string& where = t->where;
  ServerSpec& server = t->server;
  if (!get_bool(r, *t->keys, "default", where, &server.is_default)) return false;
  if (!get_bool(r, *t->keys, "preferred", where, &server.preferred)) return false;
  // Depends on read_connection having run for this server; read_server calls them in that order.
  if ((server.is_default || server.preferred) && server.connection == 0) {
    return r.fail(where + " is " + (server.is_default ? "the default" : "preferred") +
                  " but not attached (no connection)");
  }
  for (const ServerSpec& other : s.servers) {
    if (server.is_default && other.is_default) {
      return r.fail("servers " + other.name + " and " + server.name + " are both the default");
    }
    if (server.preferred && other.preferred) {
      return r.fail("servers " + other.name + " and " + server.name + " are both preferred");
    }
  }
  return true;
}

// Its address as given, or else derived from its name (separate_addresses
// may move it later).
bool read_address(Reader& r, ServerTable* t) {
  ServerSpec& server = t->server;
  std::string address;
  if (!get_string(r, *t->keys, "address", t->where, &address)) return false;
  // Records the key's presence, not its content, so `address = ""` counts as given and is refused
  // below instead of being replaced by a derived address.
  t->address_given = t->keys->get("address") != nullptr;
  if (!t->address_given) {
    server.address = derived_address(server.name, 0);
    return true;
  }
  if (!parse_address(address, &server.address)) {
    return r.fail(t->where + " address \"" + address + "\" is not 20 hexadecimal digits");
  }
  return true;
}

// The server `name` = `value` whole, checked against the servers `s` holds
// already; the first fault stops it.
bool read_server(Reader& r, const Station& s, const std::string& name, const toml::node& value,
                 ServerTable* t) {
  t->where = "[server." + name + "]";
  t->server.name = internal::upper(name);
  // The name is judged as the file spells it, while the upper-cased form stored above is the one
  // used for comparing with other servers.
  if (!valid_server_name(name)) return r.fail(t->where + " is not a file server name");
  if (!value.is_table()) return r.fail(t->where + " must be a table");
  t->keys = value.as_table();
  if (!only_keys(r, *t->keys, t->where,
                 {"volumes", "connection", "default", "preferred", "address", "free_bytes"})) {
    return false;
  }
  for (const ServerSpec& other : s.servers) {
    if (other.name == t->server.name) {
      return r.fail("server " + t->server.name + " is described twice");
    }
  }
  // The order matters: read_roles needs the connection that read_connection sets. The chain stops
  // at the first step that fails, whose message is already in the reader.
  return read_volumes(r, t) && read_connection(r, s, t) && read_roles(r, s, t) &&
         read_address(r, t) && get_free_bytes(r, *t->keys, t->where, &t->server.free_bytes);
}

// Moves derived addresses off any other server's; given ones must not meet
// each other. address_given[i] tells of s->servers[i].
bool separate_addresses(Reader& r, const std::vector<bool>& address_given, Station* s) {
  for (size_t i = 0; i < s->servers.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (s->servers[i].address != s->servers[j].address) continue;
      if (address_given[i] && address_given[j]) {
        return r.fail("servers " + s->servers[j].name + " and " + s->servers[i].name +
                      " have the same address");
      }
      // A given address stays put, so if server i has one, the derived address of j moves. If
      // neither was given, the later server i moves and the earlier keeps its unsalted address.
      size_t moved = address_given[i] ? j : i;
      for (uint32_t salt = 1; salt < 1000; ++salt) {
        s->servers[moved].address = derived_address(s->servers[moved].name, salt);
        bool clash = false;
        // Compares with every other server, including those the outer loops have not reached yet,
        // so a move does not settle one clash by making another.
        for (size_t k = 0; k < s->servers.size(); ++k) {
          clash = clash || (k != moved && s->servers[k].address == s->servers[moved].address);
        }
        if (!clash) break;
      }
    }
  }
  return true;
}

bool read_servers(Reader& r, const toml::table& t, Station* s) {
  const toml::node* node = t.get("server");
  if (node == nullptr) return true;
  if (!node->is_table()) return r.fail("[server] must hold tables [server.NAME]");
  std::vector<bool> address_given;
  for (const auto& [key, value] : *node->as_table()) {
    ServerTable server;
    if (!read_server(r, *s, std::string(key.str()), value, &server)) return false;
    // Pushed together with the server below, so that index i means the same server in both
    // vectors, as separate_addresses requires.
    address_given.push_back(server.address_given);
    s->servers.push_back(server.server);
  }
  // Has to wait until all servers are read, because a later one may give the very address that was
  // derived for an earlier one.
  return separate_addresses(r, address_given, s);
}

// Returns a pointer into the station's own vector, or null when no server matches. Adding servers
// may invalidate it, so it is meant for use once the list is complete.
const ServerSpec* find_server(const Station& s, const std::string& name) {
  for (const ServerSpec& server : s.servers) {
    if (internal::same_name_blind(server.name, name)) return &server;
  }
  return nullptr;
}

const VolumeSpec* find_volume(const ServerSpec& server, const std::string& name) {
  for (const VolumeSpec& volume : server.volumes) {
    if (internal::same_name_blind(volume.name, name)) return &volume;
  }
  return nullptr;
}

// Relies on the shell setting, the drives and the servers being read already, since each map is
// checked against all three.
bool read_maps(Reader& r, const toml::table& t, Station* s) {
  const toml::node* node = t.get("map");
  if (node == nullptr) return true;
  if (!node->is_table()) return r.fail("[map] must hold tables [map.X]");
  for (const auto& [key, value] : *node->as_table()) {
    std::string name(key.str());
    MapSpec map;
    if (!is_letter_key(name, &map.letter))
      return r.fail("[map." + name + "] is not a drive letter");
    std::string where = "[map." + name + "]";
    std::string letter(1, map.letter);
    if (!value.is_table()) return r.fail(where + " must be a table");
    const toml::table& table = *value.as_table();
    if (!only_keys(r, table, where, {"server", "volume", "current_dir"})) return false;
    for (const MapSpec& other : s->maps) {
      if (other.letter == map.letter) return r.fail("map " + letter + ": is described twice");
    }
    // Drives and maps share one set of letters, so a letter may belong to only one of them.
    for (const DriveSpec& drive : s->drives) {
      if (drive.letter == map.letter) {
        return r.fail("drive " + letter + ": is both a local drive and a map");
      }
    }
    if (!s->shell) return r.fail(where + " needs the NetWare shell, but shell = false");
    if (!get_string(r, table, "server", where, &map.server)) return false;
    // A missing key and an empty text both leave the name empty, and both are refused here.
    if (map.server.empty()) return r.fail(where + " names no server");
    const ServerSpec* server = find_server(*s, map.server);
    if (server == nullptr) return r.fail(where + " server " + map.server + " is not described");
    if (server->connection == 0) {
      return r.fail(where + " server " + server->name + " is not attached (no connection)");
    }
    // Stores the server's own upper-cased spelling in place of the file's. The same is done for
    // the volume below, and check_current_dirs looks both up again by these names.
    map.server = server->name;
    if (!get_string(r, table, "volume", where, &map.volume)) return false;
    if (map.volume.empty()) return r.fail(where + " names no volume");
    const VolumeSpec* volume = find_volume(*server, map.volume);
    if (volume == nullptr) {
      return r.fail(where + " volume " + map.volume + " is not a volume of " + server->name);
    }
    map.volume = volume->name;
    std::string current;
    if (!get_string(r, table, "current_dir", where, &current)) return false;
    if (!dos_directory(r, current, where, &map.current_dir)) return false;
    s->maps.push_back(map);
  }
  return true;
}

// [environment]: the DOS variables the program reads, as texts. Only those
// names are known; a table names the whole environment, so the host's
// variables are not read beside it.
bool read_environment(Reader& r, const toml::table& t, Station* s) {
  const toml::node* node = t.get("environment");
  if (node == nullptr) return true;
  if (!node->is_table()) return r.fail("[environment] must be a table");
  const toml::table& table = *node->as_table();
  if (!only_keys(r, table, "[environment]", {"RZ", "MAIL", "MAILBOX"})) return false;
  // A table without keys still ends in assigning an empty map, whereas a missing table has
  // returned above and leaves the field as it was.
  std::map<std::string, std::string> variables;
  for (const auto& [key, value] : table) {
    std::string name(key.str());
    if (!value.is_string()) return r.fail("[environment] " + name + " must be a text");
    variables[name] = value.as_string()->get();
  }
  s->environment = variables;
  return true;
}

// A current directory must be there: DOS never has one that is not.
bool check_current_dirs(Reader& r, const Station& s) {
  // Follows a DOS directory down from a host folder one part at a time, taking for each the
  // spelling that find_entry_blind puts in `found`. With host folders "work" and "Mail",
  // "WORK\MAIL" under "/srv/c" leads to "/srv/c/work/Mail".
  auto check = [&](const std::string& root, const std::string& dir, char letter) {
    std::string host = root;
    size_t start = 0;
    // The test for an empty directory is needed because the inclusive bound would otherwise make
    // one round and look for an entry without a name.
    while (!dir.empty() && start <= dir.size()) {
      size_t end = dir.find('\\', start);
      if (end == std::string::npos) end = dir.size();
      std::string part = dir.substr(start, end - start);
      std::string found;
      if (!internal::find_entry_blind(host, part, &found)) {
        return r.fail("current_dir \"" + dir + "\" of " + std::string(1, letter) +
                      ": is not a folder");
      }
      host += "/" + found;
      start = end + 1;
    }
    // The walk finds entries of any kind, so the last one may still be a file. For an empty
    // directory this checks the root folder itself.
    if (!is_directory(host)) {
      return r.fail("current_dir \"" + dir + "\" of " + std::string(1, letter) +
                    ": is not a folder");
    }
    return true;
  };
  for (const DriveSpec& drive : s.drives) {
    if (!check(drive.host_path, drive.current_dir, drive.letter)) return false;
  }
  for (const MapSpec& map : s.maps) {
    // No null test is needed for the server or the volume: read_maps refuses a map unless it finds
    // both, and it stored the names they were found under.
    const ServerSpec* server = find_server(s, map.server);
    const VolumeSpec* volume = find_volume(*server, map.volume);
    if (!check(volume->host_path, map.current_dir, map.letter)) return false;
  }
  return true;
}

bool read_table(Reader& r, const toml::table& t, Station* s) {
  // Top-level names are checked before any table is read, so a misspelled table is reported ahead
  // of faults inside the others.
  for (const auto& [key, node] : t) {
    bool known = false;
    for (const char* name :
         {"station", "country", "clock", "drive", "server", "map", "environment"}) {
      known = known || key.str() == name;
    }
    if (!known) {
      return r.fail(std::string(node.is_table() ? "unknown table [" : "unknown key \"") +
                    std::string(key.str()) + (node.is_table() ? "]" : "\""));
    }
  }
  // The order is part of the checking: read_maps needs the shell setting, the drives and the
  // servers. It also decides which fault is reported when a file has several.
  if (!read_station_table(r, t, s) || !read_country(r, t, s) || !read_clock(r, t, s) ||
      !read_drives(r, t, s) || !read_servers(r, t, s) || !read_maps(r, t, s) ||
      !read_environment(r, t, s)) {
    return false;
  }
  if (!check_current_dirs(r, *s)) return false;
  // The current drive may be a local drive or a map. A file that describes neither is therefore
  // refused, as is one with only [drive.D] whose [station] leaves current_drive at its default
  // "C".
  bool current_in_use = false;
  for (const DriveSpec& drive : s->drives) current_in_use |= drive.letter == s->current_drive;
  for (const MapSpec& map : s->maps) current_in_use |= map.letter == s->current_drive;
  if (!current_in_use) {
    return r.fail("current_drive " + std::string(1, s->current_drive) + ": is not in use");
  }
  return true;
}

}  // namespace

// Drive C: and volume SYS both show the same host folder. The server is attached in slot 1 and is
// both default and preferred, but no drive letter is mapped to it here.
Station builtin_station(const std::string& cwd) {
  Station s;
  DriveSpec drive;
  drive.letter = 'C';
  drive.host_path = cwd;
  s.drives.push_back(drive);
  ServerSpec server;
  server.name = "FS1";
  server.volumes.push_back(VolumeSpec{"SYS", cwd});
  server.connection = 1;
  server.is_default = true;
  server.preferred = true;
  server.address = derived_address(server.name, 0);
  s.servers.push_back(server);
  return s;
}

// `*station` is written only after everything has passed, so on false the caller's station is
// unchanged. `error` may be null when the message is not wanted.
bool read_station_file(const std::string& host_path, Station* station, std::string* error) {
  Reader r;
  r.file = host_path;
  std::error_code cwd_error;
  std::string cwd = std::filesystem::current_path(cwd_error).string();
  // The working folder matters only for a relative path; an absolute one can be read even when the
  // working folder is gone. The error_code form above keeps current_path from throwing.
  if (cwd_error && !std::filesystem::path(host_path).is_absolute()) {
    if (error != nullptr) {
      *error = "station file " + host_path + ": the working folder cannot be read";
    }
    return false;
  }
  std::string absolute = absolute_from(cwd, host_path);
  // Relative host paths start from the folder that holds the station file, not from the working
  // folder, so the file means the same wherever the program is started.
  r.base = std::filesystem::path(absolute).parent_path().string();
  Station s;
  s.source = host_path;
  // Clears whatever drives and servers a new Station may start with, so that only those the file
  // describes count.
  s.drives.clear();
  s.servers.clear();
  auto refuse = [&](const std::string& fault) {
    if (error != nullptr) *error = "station file " + host_path + ": " + fault;
    return false;
  };
  struct stat st {};
  // Looking before parsing gives the system's own reason for a file that cannot be reached, and
  // lets the next check turn away folders, pipes and devices before anything is opened.
  if (stat(absolute.c_str(), &st) != 0) {
    return refuse(std::string("cannot be read: ") + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return refuse("not a file");
  toml::table table;
  try {
    table = toml::parse_file(absolute);
  } catch (const toml::parse_error& e) {
    std::string where;
    // Line numbers in toml++ start at 1, so 0 means the parser has no position to give, and the
    // message goes without one.
    if (e.source().begin.line != 0) {
      where = " (line " + std::to_string(e.source().begin.line) + ")";
    }
    return refuse(std::string(e.description()) + where);
  } catch (...) {
    return refuse("cannot be read");
  }
  // Each reader that returns false has set `fault` through Reader::fail, so the message has its
  // text. The partly filled station is dropped with the local `s`.
  if (!read_table(r, table, &s)) return refuse(r.fault);
  *station = s;
  return true;
}

void install_station(const Station& station) {
  State& s = internal::raw_state();
  // The files are reset while the former station is still in place. The drives and the clock are
  // set up only after the new one is stored, since those calls get nothing but `s` to work from.
  internal::reset_files(s);
  s.station = station;
  s.installed = true;
  internal::set_up_drives(s);
  internal::reset_clock(s);
}

bool start_station(std::string* error) {
  const char* file = std::getenv("VORLICK_STATION");
  // A variable that is set but empty counts as not set and leads to the built-in station.
  if (file != nullptr && *file != 0) {
    Station s;
    // A station file that was named but cannot be used ends the start with its message; it does
    // not fall back to the built-in station.
    if (!read_station_file(file, &s, error)) return false;
    install_station(s);
    return true;
  }
  char buffer[4096];
  // Also fails when the path of the working folder does not fit in the buffer, and errno then
  // gives the reason for the message.
  if (getcwd(buffer, sizeof buffer) == nullptr) {
    if (error != nullptr) *error = std::string("built-in station: ") + std::strerror(errno);
    return false;
  }
  install_station(builtin_station(buffer));
  return true;
}

// Hands out a reference into the shared state, not a copy. A caller that needs the old settings
// after another install_station must copy them first.
const Station& station() { return internal::state().station; }

}  // namespace dos
