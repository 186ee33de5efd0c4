// netdir_table.cc: building "NETDIR.TAB" from its text description and
// describing a table in text again.
//
// Relies on the program's collation (util/text.h) for the order of the
// entries and on the record layout of install/routing_directory.h. A table is
// only built when the description has no fault and every entry can be found
// again by the program's bisection; faults and warnings are returned as texts.
#include "netdir_table.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string_view>

#include "install/routing_directory.h"
#include "util/text.h"

namespace vorlick::netdir {
namespace {

// The maxima are the longest texts a field can take. Those written as a field size minus one keep
// a zero byte at the end: the alias limit of 8 stated in the help text means a field of 9 bytes.
// Names have no such reserve, so a name of full length fills its field and is ended only by the
// field's size, which is why field_text takes a size as well as an offset.
constexpr size_t kRecord = kRoutingRecordSize;
constexpr size_t kNameMax = kEntryNameLength;  // user and entry names, host name
constexpr size_t kAliasMax = kHostAliasField - 1;
constexpr size_t kWorkgroupMax = 9;
constexpr size_t kCodeLength = 10;
constexpr size_t kApplicationMax = 9;
constexpr size_t kDescriptionMax = kDescriptionField - 1;
constexpr size_t kAddressMax = kAddressField - 1;

const char kHelp[] =
    "The description is a text file of lines; blanks (spaces, tabs) separate words.\n"
    "Blank lines and lines that begin with '#' are ignored. Texts are copied as bytes\n"
    "(the mail system stores code page 437); with --utf8 the description is UTF-8\n"
    "and is turned into code page 437 (and back, for dump).\n"
    "\n"
    "  host NAME ALIAS WORKGROUP CODE\n"
    "      The host record, exactly once. NAME: the local host name, 1 to 9\n"
    "      characters; ALIAS: the local host alias, at most 8; WORKGROUP: the local\n"
    "      workgroup name, at most 9; write '-' for an empty alias or workgroup.\n"
    "      CODE: the installation code, exactly 10 characters.\n"
    "  user NAME [APPLICATION]\n"
    "      A local user (entry type 2). NAME: 1 to 9 characters; APPLICATION: the\n"
    "      user's default application folder, at most 9 characters.\n"
    "  name NAME ADDRESS\n"
    "      A name that stands for an address (entry type 3). ADDRESS is the rest of\n"
    "      the line, 1 to 92 characters: '+FILE' is a distribution list expanded\n"
    "      with the field, '&FILE' one expanded at delivery, anything else the\n"
    "      address the name is an alias of.\n"
    "  description TEXT\n"
    "      The description of the name on the line just before it (blank lines\n"
    "      and comments aside), at most 24 characters; for an alias it becomes\n"
    "      the comment of the address.\n"
    "\n"
    "Names compare without regard to letter case; the entries are sorted in the\n"
    "program's collating order. A name used twice for the same type is a fault.\n"
    "\n"
    "Example:\n"
    "  host   NOBHOST NOB SALES NOBNAAAABC\n"
    "  user   SMITH INBOX\n"
    "  user   JONES\n"
    "  name   TEAM +TEAM.LST\n"
    "  description Sales team\n"
    "  name   BOSS J.Boss@HQ\n";

// The characters of code page 437 from 80h to FFh.
constexpr char32_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The next word of `rest`, which is left at the text after it (trimmed).
std::string_view next_word(std::string_view* rest) {
  std::string_view text = trim(*rest);
  size_t end = 0;
  while (end < text.size() && !is_blank(text[end])) ++end;
  // When no word is left this is an empty view and `rest` becomes empty too, so callers can ask
  // for more words than the line has and test the last one. Both views point into the caller's
  // text and copy nothing.
  std::string_view word = text.substr(0, end);
  *rest = trim(text.substr(end));
  return word;
}

// Overwrites exactly as many bytes as the text has, so the record keeps its length and the bytes
// behind the text stay zero from empty_record and end it. Nothing is cut here: callers must have
// checked the length first, since a longer text would run into the next field or lengthen the
// record.
void put_text(std::string* record, size_t offset, std::string_view text) {
  record->replace(offset, text.size(), text.data(), text.size());
}

std::string empty_record() { return std::string(kRecord, '\0'); }

std::string host_record(std::string_view name, std::string_view alias, std::string_view workgroup,
                        std::string_view code) {
  std::string record = empty_record();
  record[0] = 0;
  record[1] = static_cast<char>(kHostMark);
  put_text(&record, kHostNameOffset, name);
  put_text(&record, kWorkgroupOffset, workgroup);
  put_text(&record, kInstallationCodeOffset, code);
  put_text(&record, kHostAliasOffset, alias);
  return record;
}

std::string user_record(std::string_view name, std::string_view application) {
  std::string record = empty_record();
  record[0] = static_cast<char>(kUserEntry);
  put_text(&record, kEntryNameOffset, name);
  put_text(&record, kDefaultApplicationOffset, application);
  return record;
}

std::string name_record(std::string_view name, std::string_view description,
                        std::string_view address) {
  std::string record = empty_record();
  record[0] = static_cast<char>(kNameEntry);
  put_text(&record, kEntryNameOffset, name);
  put_text(&record, kDescriptionOffset, description);
  put_text(&record, kAddressOffset, address);
  return record;
}

// Compares only the leading key bytes, the entry type followed by the name, so whole records and
// bare search keys can be mixed freely. Both strings must hold at least kEntryKeyLength bytes. The
// sign tells the order, and 0 means the same entry as far as the collation is concerned.
int compare_keys(const std::string& a, const std::string& b) {
  return collate_compare(a.data(), b.data(), kEntryKeyLength);
}

// A stable merge sort: safe with any comparison, even one that does not
// order all keys consistently (the check after the sort finds those).
void sort_entries(std::vector<size_t>* order, const std::vector<std::string>& records) {
  std::vector<size_t> work(order->size());
  // Each pass merges neighbouring sorted runs of `width` entries into runs twice as long: 5
  // entries take passes of width 1, 2 and 4. At the end of the list `middle` and `high` are
  // clamped, so a run without a partner is simply copied. The whole list must reach `work` in each
  // pass because the two vectors are swapped afterwards.
  for (size_t width = 1; width < order->size(); width *= 2) {
    for (size_t low = 0; low < order->size(); low += 2 * width) {
      size_t middle = std::min(low + width, order->size());
      size_t high = std::min(low + 2 * width, order->size());
      size_t a = low, b = middle, out = low;
      while (a < middle && b < high) {
        // The right-hand entry is taken only when it is strictly smaller, so equal keys keep the
        // order of their lines in the description.
        if (compare_keys(records[(*order)[b]], records[(*order)[a]]) < 0) {
          work[out++] = (*order)[b++];
        } else {
          work[out++] = (*order)[a++];
        }
      }
      while (a < middle) work[out++] = (*order)[a++];
      while (b < high) work[out++] = (*order)[b++];
    }
    order->swap(work);
  }
}

// The program's bisection over a table of `records` (record 0 the host
// record): the index of the record whose key equals `key`, or 0 for none.
size_t bisect(const std::vector<std::string>& records, const std::string& key) {
  const std::string empty = empty_record();
  size_t count = records.size();
  if (count == 0) return 0;
  size_t low = 0, high = count;
  while (low <= high) {
    // Rounding up keeps `middle` at 1 or more, so the host record is never compared and 0 is free
    // to mean "not found". With 4 records, the key of record 3 probes 2, then (2+4+1)/2 = 3, and
    // is found; a key below record 1 probes 2, then 1, then 1 again, and ends because `middle`
    // equals `high`.
    size_t middle = (low + high + 1) / 2;
    // As `high` starts at the record count, a key behind the last record leads to a probe one past
    // the end. A record of zeros stands in there, so the search needs no separate bound and reads
    // nothing outside the vector.
    const std::string& record = middle < count ? records[middle] : empty;
    int order = compare_keys(key, record);
    if (order == 0) return middle;
    if (order < 0) {
      if (middle == high) return 0;
      high = middle;
    } else {
      if (middle == low) return 0;
      low = middle;
    }
  }
  return 0;
}

// The key of a name as the program builds its search key: lowered letters,
// so that names that compare equal have the same key.
std::string folded_key(const std::string& record) {
  // The type byte is part of the key, so a user and a name entry may share a name, while "Smith"
  // and "SMITH" of one type give the same key.
  std::string key(record, 0, kEntryKeyLength);
  for (char& c : key) c = lower_char(c);
  return key;
}

const char* type_word(uint8_t type) { return type == kUserEntry ? "user" : "name"; }

// One accepted user or name line. The finished record is what goes into the table; the line number
// and the name as it was typed are kept for fault texts that can only be made after sorting.
struct Entry {
  std::string record;
  size_t line = 0;
  std::string name;
};

// Collects the lines of one description and turns them into a table. take_line must be called for
// the lines in file order, then finish once. A faulty line adds a text to the caller's list and
// work goes on, so one run reports as many faults as it can. The fault list belongs to the caller
// and must outlive the builder.
class Builder {
 public:
  Builder(const std::string& source, std::vector<std::string>* faults)
      : source_(source), faults_(faults) {}

  void fault(size_t line, const std::string& text) {
    faults_->push_back(source_ + ":" + std::to_string(line) + ": " + text);
  }

  bool check_length(size_t line, const char* what, std::string_view text, size_t most) {
    if (text.size() <= most) return true;
    fault(line, std::string(what) + " \"" + std::string(text) + "\" is longer than " +
                    std::to_string(most) + " characters");
    return false;
  }

  bool check_name(size_t line, const char* what, std::string_view name) {
    if (name.empty()) {
      fault(line, std::string(what) + " is missing");
      return false;
    }
    return check_length(line, what, name, kNameMax);
  }

  void take_line(size_t number, std::string_view line) {
    // A zero byte ends a text inside a record, so whatever followed it in a field would be lost
    // when the table is read again.
    if (line.find('\0') != std::string_view::npos) {
      fault(number, "the line holds a zero byte");
      last_name_ = -1;
      return;
    }
    std::string_view rest = line;
    std::string_view keyword = next_word(&rest);
    // The state is saved and then cleared before the keyword is looked at, so a name line permits
    // a description on the very next line taken and no later. A second description in a row is
    // therefore a fault.
    bool after_name = last_name_ >= 0;
    last_name_ = -1;
    if (keyword == "host") {
      take_host(number, rest);
    } else if (keyword == "user") {
      take_user(number, rest);
    } else if (keyword == "name") {
      take_name(number, rest);
    } else if (keyword == "description") {
      take_description(number, rest, after_name);
    } else {
      fault(number, "unknown line \"" + std::string(line) +
                        "\" (expected host, user, name or description)");
    }
  }

  void take_host(size_t line, std::string_view rest) {
    std::string_view name = next_word(&rest);
    std::string_view alias = next_word(&rest);
    std::string_view workgroup = next_word(&rest);
    std::string_view code = next_word(&rest);
    // Words are taken in order, so an empty code means that at least one of the four is missing,
    // and text left in `rest` means that there are too many.
    if (code.empty() || !rest.empty()) {
      fault(line, "the host line is \"host NAME ALIAS WORKGROUP CODE\"");
      return;
    }
    if (host_line_ != 0) {
      fault(line, "a second host line (the first is line " + std::to_string(host_line_) + ")");
      return;
    }
    // Set before the values are checked: a host line with a bad value still counts as the host
    // line, so a later one is reported as the second and finish does not add "no host line" on
    // top.
    host_line_ = line;
    if (alias == "-") alias = {};
    if (workgroup == "-") workgroup = {};
    bool good = check_name(line, "host name", name);
    // The check stands before `&& good` so that it is called even after an earlier failure; the
    // other way round, only the first bad value of the line would be reported.
    good = check_length(line, "host alias", alias, kAliasMax) && good;
    good = check_length(line, "workgroup name", workgroup, kWorkgroupMax) && good;
    if (code.size() != kCodeLength) {
      fault(line, "installation code \"" + std::string(code) + "\" is not " +
                      std::to_string(kCodeLength) + " characters long");
      good = false;
    }
    if (good) host_ = host_record(name, alias, workgroup, code);
  }

  void take_user(size_t line, std::string_view rest) {
    std::string_view name = next_word(&rest);
    std::string_view application = next_word(&rest);
    if (!rest.empty()) {
      fault(line, "the user line is \"user NAME [APPLICATION]\"");
      return;
    }
    bool good = check_name(line, "user name", name);
    good = check_length(line, "default application", application, kApplicationMax) && good;
    if (good) add_entry(line, name, user_record(name, application));
  }

  void take_name(size_t line, std::string_view rest) {
    std::string_view name = next_word(&rest);
    // The address is the rest of the line, not a word, so blanks inside it are kept. Those around
    // it were already removed by next_word.
    std::string_view address = rest;
    if (name.empty() || address.empty()) {
      fault(line, "the name line is \"name NAME ADDRESS\"");
      return;
    }
    bool good = check_name(line, "name", name);
    good = check_length(line, "address", address, kAddressMax) && good;
    // Indexing the first character is possible because an empty address has already returned. A
    // line such as "name TEAM +" ends here, since nothing follows the mark.
    if ((address[0] == '+' || address[0] == '&') && trim(address.substr(1)).empty()) {
      fault(line, "the distribution list \"" + std::string(address) + "\" names no file");
      good = false;
    }
    if (good) {
      add_entry(line, name, name_record(name, {}, address));
      last_name_ = static_cast<long>(entries_.size()) - 1;
    }
  }

  void take_description(size_t line, std::string_view rest, bool after_name) {
    // The name line just before is the last entry added.
    if (!after_name) {
      fault(line, "a description must follow the name line it describes");
      return;
    }
    if (!check_length(line, "description", rest, kDescriptionMax)) return;
    Entry& entry = entries_.back();
    // The record is already stored, so the text is written into it in place. A description without
    // text writes nothing and leaves the field empty.
    put_text(&entry.record, kDescriptionOffset, rest);
  }

  void add_entry(size_t line, std::string_view name, std::string record) {
    std::string key = folded_key(record);
    // emplace leaves an existing key alone and hands back its place, which supplies the line
    // number of the first use for the fault text.
    auto [place, fresh] = keys_.emplace(key, line);
    if (!fresh) {
      fault(line, std::string("duplicate ") + type_word(static_cast<uint8_t>(record[0])) + " \"" +
                      std::string(name) + "\" (first at line " + std::to_string(place->second) +
                      ")");
      return;
    }
    entries_.push_back(Entry{std::move(record), line, std::string(name)});
  }

  // Produces the table only if no fault was recorded by any line or by the search test below;
  // until then `table` is left untouched. The host record goes first and the sorted entries follow
  // it.
  bool finish(std::string* table) {
    if (host_line_ == 0) {
      faults_->push_back(source_ + ": no host line");
      return false;
    }
    // This must come before the table is put together: after a faulty host line `host_` is still
    // empty, and a table begun with it would have all its records shifted.
    if (!faults_->empty()) return false;
    std::vector<std::string> records;
    for (const Entry& entry : entries_) records.push_back(entry.record);
    std::vector<size_t> order(entries_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts positions, not records, so that `order` can lead from a place in the table back to the
    // entry with its line number and name.
    sort_entries(&order, records);
    std::vector<std::string> table_records;
    table_records.reserve(entries_.size() + 1);
    table_records.push_back(host_);
    for (size_t index : order) table_records.push_back(entries_[index].record);
    // Every entry must be found again the way the program looks for it.
    for (size_t i = 0; i < order.size(); ++i) {
      const Entry& entry = entries_[order[i]];
      size_t found = bisect(table_records, entry.record.substr(0, kEntryKeyLength));
      // Table position 0 is the host record, so the entry at sorted place i must be found at i +
      // 1. Another nonzero result means that a different entry compares equal, which folded_key
      // can miss if the collation treats more characters alike than lower_char does. Zero means
      // that the search went the wrong way at some probe.
      if (found == i + 1) continue;
      if (found != 0) {
        const Entry& other = entries_[order[found - 1]];
        fault(entry.line, std::string("duplicate ") +
                              type_word(static_cast<uint8_t>(entry.record[0])) + " \"" +
                              entry.name + "\" (also at line " + std::to_string(other.line) + ")");
      } else {
        fault(entry.line, std::string(type_word(static_cast<uint8_t>(entry.record[0]))) + " \"" +
                              entry.name +
                              "\" cannot be found in the collating order of its neighbours");
      }
    }
    if (!faults_->empty()) return false;
    table->clear();
    for (const std::string& record : table_records) table->append(record);
    return true;
  }

 private:
  std::string source_;
  std::vector<std::string>* faults_;
  // Line numbers start at 1, so 0 means that no complete host line has been seen.
  size_t host_line_ = 0;
  std::string host_;
  std::vector<Entry> entries_;
  // Maps each folded key to the line that first used it.
  std::map<std::string, size_t> keys_;
  long last_name_ = -1;
};

// The text at `offset` of a record, up to its terminator or `field` bytes.
std::string field_text(const std::string& record, size_t offset, size_t field) {
  std::string text;
  for (size_t i = offset; i < offset + field && i < record.size() && record[i] != '\0'; ++i) {
    text.push_back(record[i]);
  }
  return text;
}

// Tells whether a text would fall apart as one word of a description line. Addresses and
// descriptions run to the end of their line, so for them has_line_break and trimmed are tested
// instead.
bool has_blank(const std::string& text) {
  for (char c : text) {
    if (is_blank(c) || c == '\n' || c == '\r') return true;
  }
  return false;
}

bool has_line_break(const std::string& text) {
  return text.find('\n') != std::string::npos || text.find('\r') != std::string::npos;
}

bool trimmed(const std::string& text) { return trim(text) == std::string_view(text); }

}  // namespace

const char* format_help() { return kHelp; }

bool build_table(const std::string& description, const std::string& source, std::string* table,
                 std::vector<std::string>* faults) {
  Builder builder(source, faults);
  size_t number = 0;
  size_t start = 0;
  while (start < description.size()) {
    size_t end = description.find('\n', start);
    if (end == std::string::npos) end = description.size();
    std::string_view line(description.data() + start, end - start);
    // A last line without a line feed is still taken, since `end` is then the size of the text and
    // the loop stops after it. A line feed at the very end does not produce an extra empty line.
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    // Skipped lines are counted in `number` but never reach the builder, which is why a comment or
    // blank line may stand between a name and its description.
    if (line.empty() || line.front() == '#') continue;
    builder.take_line(number, line);
  }
  return builder.finish(table);
}

// Writes as much of the table as a description can express and returns true only if there was no
// warning. Each entry is tested in two ways: its record is rebuilt from the printed texts and
// compared byte for byte, and its key is looked up by bisection.
bool dump_table(const std::string& table, std::string* description,
                std::vector<std::string>* warnings) {
  description->clear();
  size_t count = table.size() / kRecord;
  bool faithful = true;
  auto warn = [&](const std::string& text) {
    warnings->push_back(text);
    faithful = false;
  };
  if (table.size() % kRecord != 0) {
    warn("the last " + std::to_string(table.size() % kRecord) +
         " bytes are not a whole record and are ignored");
  }
  if (count == 0) {
    warn("the table has no host record");
    return false;
  }
  std::vector<std::string> records;
  for (size_t i = 0; i < count; ++i) records.push_back(table.substr(i * kRecord, kRecord));

  *description += "# Routing directory: host record and " + std::to_string(count - 1) +
                  (count == 2 ? " entry\n" : " entries\n");
  const std::string& host = records[0];
  std::string name = field_text(host, kHostNameOffset, kHostNameField);
  std::string alias = field_text(host, kHostAliasOffset, kHostAliasField);
  std::string workgroup = field_text(host, kWorkgroupOffset, kWorkgroupField);
  std::string code = field_text(host, kInstallationCodeOffset, kInstallationCodeField);
  if (host[0] != 0 || static_cast<uint8_t>(host[1]) != kHostMark) {
    warn("record 0 is not a valid host record (it does not begin with 00h 1Ah)");
  }
  // The length tests must stand before host_record, which does not check them itself. The final
  // comparison catches bytes that the texts do not show, such as leftovers behind a terminating
  // zero. An alias that really is "-" is refused because the description would read it back as
  // empty.
  if (name.empty() || has_blank(name) || has_blank(alias) || has_blank(workgroup) ||
      has_blank(code) || alias == "-" || workgroup == "-" || name.size() > kNameMax ||
      alias.size() > kAliasMax || workgroup.size() > kWorkgroupMax || code.size() != kCodeLength ||
      host_record(name, alias, workgroup, code) != host) {
    warn("record 0 (the host record) holds what the description cannot carry");
  }
  *description += "host " + name + " " + (alias.empty() ? "-" : alias) + " " +
                  (workgroup.empty() ? "-" : workgroup) + " " + code + "\n";

  for (size_t i = 1; i < count; ++i) {
    const std::string& record = records[i];
    uint8_t type = static_cast<uint8_t>(record[0]);
    std::string entry = field_text(record, kEntryNameOffset, kEntryNameLength);
    std::string where = "record " + std::to_string(i);
    bool name_ok = !entry.empty() && !has_blank(entry);
    if (type == kUserEntry) {
      // The application is read up to the end of the record, so one that is too long is printed in
      // full and then reported by the size test, not silently cut.
      std::string application =
          field_text(record, kDefaultApplicationOffset, kRecord - kDefaultApplicationOffset);
      *description += "user " + entry + (application.empty() ? "" : " " + application) + "\n";
      if (!name_ok || has_blank(application) || application.size() > kApplicationMax ||
          user_record(entry, application) != record) {
        warn(where + " (user " + entry + ") holds what the description cannot carry");
      }
    } else if (type == kNameEntry) {
      std::string text = field_text(record, kDescriptionOffset, kDescriptionField);
      std::string address = field_text(record, kAddressOffset, kAddressField);
      *description += "name " + entry + " " + address + "\n";
      if (!text.empty()) *description += "description " + text + "\n";
      // Blanks inside an address or description survive a rebuild, but leading or trailing ones
      // would be trimmed away, so they count as something the description cannot carry.
      if (!name_ok || address.empty() || !trimmed(address) || !trimmed(text) ||
          has_line_break(address) || has_line_break(text) || text.size() > kDescriptionMax ||
          address.size() > kAddressMax || name_record(entry, text, address) != record) {
        warn(where + " (name " + entry + ") holds what the description cannot carry");
      }
    } else {
      *description +=
          "# " + where + ": an entry of type " + std::to_string(type) + " is not described\n";
      warn(where + " is an entry of unknown type " + std::to_string(type));
      // An entry of unknown type leaves only a comment line in the description, and it is not
      // looked up.
      continue;
    }
    // Getting another index back means that an equal key was reached first; 0 means that the
    // neighbours are not in collating order.
    if (bisect(records, record.substr(0, kEntryKeyLength)) != i) {
      warn(where + " (" + type_word(type) + " " + entry +
           ") is out of order or a duplicate: the program cannot find it");
    }
  }
  return faithful;
}

// Looks only at the size and the first two bytes; the size test comes first so that both bytes
// exist. Incomplete records at the end and bad entries do not matter here, as dump_table reports
// them.
bool is_table(const std::string& table, std::string* fault) {
  if (table.size() < kRecord) {
    *fault = "not a routing directory table (shorter than one record of " +
             std::to_string(kRecord) + " bytes)";
    return false;
  }
  if (table[0] != 0 || static_cast<uint8_t>(table[1]) != kHostMark) {
    *fault = "not a routing directory table (its first record is no host record, 00h 1Ah)";
    return false;
  }
  return true;
}

// Runs one bisection for each entry type and returns the hits as description lines, the user
// first, or an empty string if there is none. Bytes behind the last whole record are ignored.
std::string query_table(const std::string& table, const std::string& name) {
  std::vector<std::string> records;
  for (size_t at = 0; at + kRecord <= table.size(); at += kRecord) {
    records.push_back(table.substr(at, kRecord));
  }
  std::string found;
  for (uint8_t type : {kUserEntry, kNameEntry}) {
    std::string key(kEntryKeyLength, '\0');
    key[0] = static_cast<char>(type);
    // Builds the key in the same form as folded_key. "Smithsonian" is cut to "smithsoni", 9
    // characters, and a shorter name leaves zeros behind it, just as in a record.
    for (size_t i = 0; i < name.size() && i < kNameMax; ++i) key[1 + i] = lower_char(name[i]);
    size_t index = bisect(records, key);
    if (index == 0) continue;
    const std::string& record = records[index];
    std::string entry = field_text(record, kEntryNameOffset, kEntryNameLength);
    if (type == kUserEntry) {
      std::string application =
          field_text(record, kDefaultApplicationOffset, kRecord - kDefaultApplicationOffset);
      found += "user " + entry + (application.empty() ? "" : " " + application) + "\n";
    } else {
      std::string text = field_text(record, kDescriptionOffset, kDescriptionField);
      found += "name " + entry + " " + field_text(record, kAddressOffset, kAddressField) + "\n";
      if (!text.empty()) found += "description " + text + "\n";
    }
  }
  return found;
}

// Converts as far as possible and reports each fault with its line, so `out` is incomplete when
// the result is false. `out` must not be the same string as `text`, because it is cleared first.
bool utf8_to_cp437(const std::string& text, const std::string& source, std::string* out,
                   std::vector<std::string>* faults) {
  out->clear();
  size_t line = 1;
  bool good = true;
  for (size_t i = 0; i < text.size();) {
    unsigned char first = static_cast<unsigned char>(text[i]);
    if (first == '\n') ++line;
    if (first < 0x80) {
      out->push_back(static_cast<char>(first));
      ++i;
      continue;
    }
    // The first byte gives the length of the sequence and the top bits of the code; 80h to BFh
    // cannot begin one and get length 0. For C3h 87h the length is 2 and the code starts as 3,
    // then becomes 3 * 64 + 7 = C7h, which is entry 0 of the table and so byte 80h.
    size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 0;
    char32_t code = length == 4 ? first & 0x07u : length == 3 ? first & 0x0Fu : first & 0x1Fu;
    // A sequence cut off by the end of the text is refused here, before the loop reads its further
    // bytes.
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3Fu);
    }
    int byte = -1;
    for (int k = 0; valid && k < 128; ++k) {
      if (kCp437High[k] == code) byte = 0x80 + k;
    }
    if (byte < 0) {
      faults->push_back(
          source + ":" + std::to_string(line) + ": " +
          (valid ? "a character that code page 437 does not have" : "text that is not UTF-8"));
      good = false;
      // Go on after the faulty byte or character, to report the next line.
      i += valid ? length : 1;
      continue;
    }
    out->push_back(static_cast<char>(byte));
    i += length;
  }
  return good;
}

// The reverse of utf8_to_cp437, and it cannot fail, as each byte from 80h up has an entry in the
// table.
std::string cp437_to_utf8(const std::string& text) {
  std::string out;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
      continue;
    }
    char32_t code = kCp437High[byte - 0x80];
    // Codes below 800h take two bytes and the others three; the table holds none that would need
    // four. Byte B0h has the code 2591h and becomes E2h 96h 91h.
    if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
  return out;
}

}  // namespace vorlick::netdir
