// recipient_expansion.cc: recipient fields and '+' list files into ordered
// address lists, and the fault texts of distribution lists.
//
// Relies on the address scanner and the batch ordering of address_format.h,
// the header field list, the routing directory (name entries) and the
// streams. Records are gathered in the order they are found and ordered
// once at the end, which gives the very list that merging them one at a
// time would give, at n log n instead of n squared. Faulty addresses are
// skipped (fault text 1 when reporting); memory exhaustion gives the
// out-of-memory signal and an empty list.
#include "recipients/recipient_expansion.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "util/exit.h"
#include "util/messages.h"
#include "util/pool.h"
#include "util/stream.h"
#include "util/text.h"
#include "address/address_format.h"
#include "address/address_record.h"
#include "message/header_field_list.h"
#include "install/routing_directory.h"

namespace vorlick {

namespace {

constexpr const char* kListFaultTexts[] = {
    "Could not parse address in distribution list",
    "Not a valid address in distribution list",
    "Illegal nested distribution list",
    "Inexistent distribution list",
    "Could not open distribution list",
};
constexpr int kNestedListMessage = 68;
constexpr char kCtrlZ = 0x1A;

// The address text and description of a name entry, copied out of the
// routing directory's shared record buffer before anything else reads it.
struct NameEntry {
  char address[kAddressField + 1] = {};
  char description[kDescriptionField + 1] = {};
};

void copy_entry(const RoutingRecord* entry, NameEntry* copy) {
  copy_bounded(copy->address, entry->text(kAddressOffset), sizeof copy->address);
  copy_bounded(copy->description, entry->text(kDescriptionOffset), sizeof copy->description);
}

bool names_list(const char* address_text) {
  return address_text[0] == '&' || address_text[0] == '+';
}

void release_record(AddressRecord* record) {
  record->next = nullptr;
  free_address_list(record);
}

// True when the scan that began at `start` and stopped at `cursor` went
// past the comma that ends its address: the last character it consumed,
// white space aside, is a comma. The scanner consumes the terminating comma
// itself, and its progress step may step over a comma where a word was
// expected; either way that comma ended the faulty address. (A comma inside
// a closed bracketed part is always followed by its closing bracket.)
bool scan_consumed_comma(const char* start, const char* cursor) {
  const char* p = cursor;
  while (p > start && is_space(p[-1])) --p;
  return p > start && p[-1] == ',';
}

// Drops an address that did not scan cleanly, with its fault text when
// asked, and moves the cursor to the address after the comma that ends it:
// where the scan stopped when the scan already consumed that comma, else past
// the next comma. False when no comma is left: nothing more can be read from
// the text.
bool skip_faulty_address(const char* start, const char*& cursor, AddressRecord* record,
                         bool report) {
  if (report) print_list_fault(kListInvalidAddress);
  release_record(record);
  if (scan_consumed_comma(start, cursor)) return true;
  const char* comma = strchr(cursor, ',');
  if (comma == nullptr) return false;
  cursor = comma + 1;
  return true;
}

// Gives up an expansion for want of memory: the signal, and nothing kept.
AddressRecord* out_of_memory(AddressChain& chain) {
  signal_out_of_memory();
  chain_free(chain);
  return nullptr;
}

// The routing directory held open for a while: opened here unless it is
// open already, and then closed again.
class DirectoryHold {
 public:
  DirectoryHold() {
    if (routing_directory_open()) {
      open_ = true;
    } else {
      open_ = owned_ = open_routing_directory() == 1;
    }
  }
  ~DirectoryHold() {
    if (owned_ && routing_directory_open()) close_routing_directory();
  }
  DirectoryHold(const DirectoryHold&) = delete;
  DirectoryHold& operator=(const DirectoryHold&) = delete;
  bool open() const { return open_; }

 private:
  bool open_ = false;
  bool owned_ = false;
};

// A list file read as DOS reads a text file: CR LF pairs come as LF, and
// the file ends at its first Ctrl-Z.
class TextFile {
 public:
  explicit TextFile(const char* path) : stream_(stream_open(path, dos::kAccessRead, &error_)) {}
  ~TextFile() {
    if (stream_ != nullptr) (void)stream_close(stream_);  // (void): only read
  }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  bool is_open() const { return stream_ != nullptr; }
  int error() const { return error_; }
  // True once a read failed: the text ended early, not at its end.
  bool failed() const { return stream_ != nullptr && stream_error(stream_); }

  // Reads up to `count` bytes; fewer only at the end of the text.
  size_t read(char* buffer, size_t count) {
    size_t done = 0;
    while (done < count && !ended_) {
      int c = stream_getc(stream_);
      if (c == kEndOfStream || c == kCtrlZ) {
        ended_ = true;
        break;
      }
      if (c == '\r') {
        int following = stream_getc(stream_);
        if (following == '\n') {
          c = '\n';
        } else if (following != kEndOfStream) {
          stream_ungetc(stream_, following);
        }
      }
      buffer[done++] = static_cast<char>(c);
    }
    return done;
  }

 private:
  int error_ = dos::kOk;
  Stream* stream_;
  bool ended_ = false;
};

// A copy of a text in a pool block, or null (no signal: the caller falls
// back to the block it has).
char* copy_quietly(const char* text) {
  if (text == nullptr) return nullptr;
  size_t size = strlen(text) + 1;
  auto* copy = static_cast<char*>(pool_get(static_cast<uint32_t>(size), 1, false));
  if (copy != nullptr) memcpy(copy, text, size);
  return copy;
}

// The texts of a record, in the order clear_address gives them back.
char* AddressRecord::*const kRecordTexts[] = {
    &AddressRecord::user,      &AddressRecord::application, &AddressRecord::host,
    &AddressRecord::workgroup, &AddressRecord::host_tail,   &AddressRecord::braced_text,
    &AddressRecord::comment,   &AddressRecord::angled_text};
constexpr int kRecordTextCount = sizeof kRecordTexts / sizeof kRecordTexts[0];

// A copy of one record with all its texts, or null. The record is taken
// first and its texts after it in the reverse of their release order: the
// pool hands out blocks downwards, so the copy's blocks are given back in
// rising order of place.
AddressRecord* copy_record(const AddressRecord* record) {
  AddressRecord* copy = new_address_record();
  if (copy == nullptr) return nullptr;
  for (int i = kRecordTextCount - 1; i >= 0; --i) {
    char* AddressRecord::*text = kRecordTexts[i];
    if (record->*text == nullptr) continue;
    char* duplicate = copy_quietly(record->*text);
    if (duplicate == nullptr) {
      release_record(copy);
      return nullptr;
    }
    copy->*text = duplicate;
  }
  copy->marks = record->marks;
  return copy;
}

// Gives back a record and its texts in rising order of place.
void release_by_place(AddressRecord* record) {
  void* blocks[kRecordTextCount + 1];
  int count = 0;
  for (char* AddressRecord::*text : kRecordTexts) {
    if (record->*text != nullptr) blocks[count++] = record->*text;
  }
  blocks[count++] = record;
  for (int i = 1; i < count; ++i) {
    for (int j = i; j > 0 && reinterpret_cast<uintptr_t>(blocks[j - 1]) >
                                 reinterpret_cast<uintptr_t>(blocks[j]);
         --j) {
      std::swap(blocks[j - 1], blocks[j]);
    }
  }
  for (int i = 0; i < count; ++i) pool_release(blocks[i]);
}

// Sorts a chain by the records' places, lowest first (merge sort).
AddressRecord* sort_by_place(AddressRecord* list) {
  if (list == nullptr || list->next == nullptr) return list;
  AddressRecord* slow = list;
  for (AddressRecord* fast = list->next; fast != nullptr && fast->next != nullptr;
       fast = fast->next->next) {
    slow = slow->next;
  }
  AddressRecord* second = slow->next;
  slow->next = nullptr;
  AddressRecord* a = sort_by_place(list);
  AddressRecord* b = sort_by_place(second);
  AddressRecord* head = nullptr;
  AddressRecord** tail = &head;
  while (a != nullptr && b != nullptr) {
    AddressRecord*& lower = reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b) ? a : b;
    *tail = lower;
    tail = &lower->next;
    lower = lower->next;
  }
  *tail = a != nullptr ? a : b;
  return head;
}

AddressRecord* reversed(AddressRecord* list) {
  AddressRecord* result = nullptr;
  while (list != nullptr) {
    AddressRecord* next = list->next;
    list->next = result;
    result = list;
    list = next;
  }
  return result;
}

// Lists below this size are left where they are.
constexpr int kLayOutThreshold = 256;

// The pool keeps its free blocks in address order and walks from its rover
// to the place of every block given back, so releasing blocks in falling or
// scattered order costs a walk over the free list each time. A long list
// gathered in the order met and then sorted lies scattered, and its
// release (by whoever owns it later) would cost the square of its length.
// So the list is copied afresh, from its end, into blocks that its own
// order gives back rising; the old records are given back rising too. When
// memory is short the rest of the list simply stays where it is.
AddressRecord* lay_out_in_order(AddressRecord* list, int count) {
  if (count < kLayOutThreshold) return list;
  AddressRecord* rest = reversed(list);
  AddressRecord* copies = nullptr;
  AddressRecord* originals = nullptr;
  while (rest != nullptr) {
    AddressRecord* copy = copy_record(rest);
    if (copy == nullptr) break;
    copy->next = copies;
    copies = copy;
    AddressRecord* done = rest;
    rest = rest->next;
    done->next = originals;
    originals = done;
  }
  AddressRecord* head = reversed(rest);
  if (head == nullptr) {
    head = copies;
  } else {
    AddressRecord* last = head;
    while (last->next != nullptr) last = last->next;
    last->next = copies;
  }
  for (AddressRecord* old = sort_by_place(originals); old != nullptr;) {
    AddressRecord* next = old->next;
    release_by_place(old);
    old = next;
  }
  return head;
}

// Line numbers in a list file read through a window that slides: the
// window's bytes as read (line breaks kept) beside the blanked text the
// scanner reads.
struct ListLines {
  char raw[kListWindow + 1] = {};
  uint32_t first_line = 1;  // the line the window begins on

  static uint32_t breaks(const char* from, size_t count) {
    uint32_t n = 0;
    for (size_t i = 0; i < count; ++i) n += from[i] == '\n' ? 1 : 0;
    return n;
  }
  // Tells the hook of the address of `file` that begins at offset `start`
  // of the window and ends at `end` (its leading blanks not counted).
  void tell(const char* file, size_t start, size_t end, int fault) const {
    while (start < end && is_space(raw[start])) ++start;
    char text[kListLineText + 1] = {};
    size_t length = std::min(end - start, static_cast<size_t>(kListLineText));
    memcpy(text, raw + start, length);
    blank_line_breaks(text);
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == ','))
      text[--length] = '\0';
    report_list_line(ListLine{file, first_line + breaks(raw, start), text, fault});
  }
  // The window moves on by `consumed` bytes, of which `rest` stay.
  void slide(size_t consumed, size_t rest) {
    first_line += breaks(raw, consumed);
    memmove(raw, raw + consumed, rest);
  }
};

int count_records(const AddressRecord* list) {
  int count = 0;
  for (; list != nullptr; list = list->next) ++count;
  return count;
}

}  // namespace

void print_list_fault(int code) {
  if (code < 0 || code >= static_cast<int>(sizeof kListFaultTexts / sizeof kListFaultTexts[0]))
    return;
  print_line("    %s\r", kListFaultTexts[code]);
}

void blank_line_breaks(char* text) {
  if (text == nullptr) return;
  for (char* c = text; *c != '\0'; ++c) {
    if (*c == '\r' || *c == '\n' || *c == '\f' || *c == '\t' || *c == kCtrlZ) *c = ' ';
  }
}

bool is_distribution_list(const char* name) {
  if (name == nullptr || open_routing_directory() == 0) return false;
  const RoutingRecord* entry = find_entry(kNameEntry, name);
  bool list = entry != nullptr && names_list(entry->text(kAddressOffset));
  close_routing_directory();
  return list;
}

int expand_list_file(const char* file_name, bool report, AddressRecord** list) {
  *list = nullptr;
  TextFile file(file_name);
  if (!file.is_open()) {
    // Without file handles nothing more can be read: the run ends rather
    // than take the list for an empty one.
    end_run_if_out_of_handles(file.error());
    return -1;
  }

  // The directory is held open for the whole file rather than opened for
  // each member: the answers are the same, and a list of many thousand
  // members is not made to open the table as often.
  DirectoryHold directory;
  auto names_a_list = [&directory](const char* user) {
    if (!directory.open() || user == nullptr) return false;
    const RoutingRecord* entry = find_entry(kNameEntry, user);
    return entry != nullptr && names_list(entry->text(kAddressOffset));
  };
  AddressChain chain;
  int count = 0;
  char window[kListWindow + 1] = {};
  ListLines lines;
  size_t filled = file.read(window, kListWindow);
  bool ended = filled < static_cast<size_t>(kListWindow);
  window[filled] = '\0';
  memcpy(lines.raw, window, filled + 1);
  blank_line_breaks(window);

  for (;;) {
    AddressRecord* record = new_address_record();
    if (record == nullptr) {
      out_of_memory(chain);
      return 0;
    }
    const char* cursor = window;
    uint16_t flags = scan_address(cursor, record);
    if (flags == kScanNothingLeft) {
      release_record(record);
      break;
    }
    if (flags != 0) {
      bool more = skip_faulty_address(window, cursor, record, report);
      lines.tell(file_name, 0, more ? static_cast<size_t>(cursor - window) : strlen(window),
                 kListInvalidAddress);
      if (!more) break;
    } else if (names_a_list(record->user)) {
      if (report) print_catalogue_message(0, 0, kNestedListMessage, record->user);
      lines.tell(file_name, 0, static_cast<size_t>(cursor - window), kListNested);
      release_record(record);
    } else {
      complete_address(record);
      chain_append(chain, record);
      ++count;
    }
    // Slide the unread rest to the front and fill up behind it.
    size_t rest = strlen(cursor);
    lines.slide(static_cast<size_t>(cursor - window), rest);
    memmove(window, cursor, rest);
    size_t want = kListWindow - rest;
    size_t got = ended ? 0 : file.read(window + rest, want);
    if (got < want) ended = true;
    window[rest + got] = '\0';
    memcpy(lines.raw + rest, window + rest, got + 1);
    blank_line_breaks(window + rest);
  }
  if (file.failed()) {
    // A list cut short by a read error is a list that could not be read,
    // not a shorter one.
    chain_free(chain);
    return -1;
  }
  *list = chain_order(chain);
  count = 0;
  for (const AddressRecord* r = *list; r != nullptr; r = r->next) ++count;
  return count;
}

int check_list_file(const char* file_name, ListLineHook hook, void* context) {
  ListLineHook before = nullptr;
  void* before_context = nullptr;
  list_line_hook(&before, &before_context);
  set_list_line_hook(hook, context);
  AddressRecord* members = nullptr;
  int count = expand_list_file(file_name, false, &members);
  free_address_list(members);
  set_list_line_hook(before, before_context);
  return count;
}

AddressRecord* parse_address_list(const char* text, bool lookup, bool report) {
  if (text == nullptr) return nullptr;
  if (lookup && open_routing_directory() == 0) return nullptr;
  AddressChain chain;
  const char* cursor = text;
  for (;;) {
    AddressRecord* record = new_address_record();
    if (record == nullptr) {
      if (lookup && routing_directory_open()) close_routing_directory();
      return out_of_memory(chain);
    }
    const char* start = cursor;
    uint16_t flags = scan_address(cursor, record);
    if (flags == kScanNothingLeft) {
      release_record(record);
      break;
    }
    if (flags != 0) {
      if (!skip_faulty_address(start, cursor, record, report)) break;
      continue;
    }
    if (record->host != nullptr) {
      chain_append(chain, record);
      continue;
    }
    if (record->application != nullptr) {
      complete_address(record);
      chain_append(chain, record);
      continue;
    }
    if (!lookup) {
      chain_append(chain, record);
      continue;
    }
    const RoutingRecord* entry = find_entry(kNameEntry, record->user);
    if (entry == nullptr) {
      complete_address(record);
      chain_append(chain, record);
      continue;
    }
    NameEntry found;
    copy_entry(entry, &found);
    if (found.address[0] == '&') {
      record->marks |= kMarkDeliveryList;
      chain_append(chain, record);
    } else if (found.address[0] == '+') {
      // The list file is read with the directory closed: its members are
      // looked up one by one, each opening the directory itself.
      close_routing_directory();
      char list_name[kAddressField + 1] = {};
      copy_bounded(list_name, record->user != nullptr ? record->user : "", sizeof list_name);
      release_record(record);
      AddressRecord* members = nullptr;
      int expanded = expand_list_file(found.address + 1, report, &members);
      open_routing_directory();
      if (expanded > 0) chain_append(chain, members);
      if (expanded < 0) report_unreadable_list(list_name);
    } else {
      clear_address(record);
      const char* alias = found.address;
      if (scan_address(alias, record) != 0) {
        if (report) print_list_fault(kListInvalidAddress);
        release_record(record);
        continue;
      }
      if (found.description[0] != '\0') {
        pool_release_ref(&record->comment);
        record->comment = pool_copy_text(found.description);
      }
      complete_address(record);
      chain_append(chain, record);
    }
  }
  if (lookup && routing_directory_open()) close_routing_directory();
  AddressRecord* list = chain_order(chain);
  return lay_out_in_order(list, count_records(list));
}

int expand_field_addresses(HeaderField* field, bool lookup, bool report) {
  if (field == nullptr) return 0;
  set_field_addresses(field, nullptr);
  if (field_is_blank(field)) return 0;
  AddressRecord* list = parse_address_list(field->value, lookup, report);
  set_field_addresses(field, list);
  int count = 0;
  for (const AddressRecord* r = list; r != nullptr; r = r->next) ++count;
  return count;
}

}  // namespace vorlick
