// recipient_iterator.cc: delivery's recipients one at a time, with the '&'
// lists opened and read as they are met.
//
// Relies on the address scanner, the routing directory's name entries, the
// mail path builder (a list file not found by its own name is looked for in
// "PUBLIC\") and the DOS layer's raw file access. A list file is read through
// a window of 512 bytes at a 32-bit read position. Faults print a
// distribution list fault text and skip the list or the entry; nothing here
// fails as a whole.
//
// One iteration runs at a time, so its state is one instance here. The
// output record only ever borrows texts: from the recipient list, or from
// the iterator's own scratch record, which holds the address last read from
// a list file and is released on the next step, at the end and on a reset.
#include <algorithm>
#include <cstring>

#include "dos/dos.h"
#include "util/exit.h"
#include "util/text.h"
#include "address/address_record.h"
#include "install/installation.h"
#include "install/routing_directory.h"
#include "recipients/recipient_expansion.h"

namespace vorlick {

namespace {

struct Iterator {
  dos::Handle list_file = dos::kNoHandle;
  uint32_t position = 0;
  AddressRecord* current = nullptr;
  AddressRecord scratch;  // owns the texts of the address read from a list file
  UnreadableListHook unreadable_hook = nullptr;
  void* unreadable_context = nullptr;
  ListLineHook line_hook = nullptr;
  void* line_context = nullptr;
  // The list file as it was opened, and the line `position` is on.
  char file_name[kMailPathBuffer] = {};
  uint32_t line = 1;
};

Iterator& iterator() {
  static Iterator state;
  return state;
}

void close_list_file(Iterator& it) {
  if (it.list_file != dos::kNoHandle) dos::close_file(it.list_file);
  it.list_file = dos::kNoHandle;
  it.position = 0;
  it.line = 1;
}

void release_scratch(Iterator& it) {
  clear_address(&it.scratch);
  it.scratch.marks = 0;
  it.scratch.next = nullptr;
}

// Makes `out` show the members of `source` (borrowed, never linked on).
void show(AddressRecord* out, const AddressRecord* source) {
  *out = *source;
  out->next = nullptr;
}

void show_nothing(AddressRecord* out) { *out = AddressRecord{}; }

// The address text of the name entry `name` (copied out of the shared
// record buffer), or false when there is none.
bool name_entry_address(const char* name, char* address, size_t size) {
  if (name == nullptr) return false;
  const RoutingRecord* entry = look_up(kNameEntry, name);
  if (entry == nullptr) return false;
  copy_bounded(address, entry->text(kAddressOffset), size);
  return true;
}

// Opens the file of a '&' list: by its name, then under "PUBLIC\".
bool open_list_file(Iterator& it, const char* name) {
  dos::Handle handle = dos::kNoHandle;
  int error = dos::open_file(name, dos::kAccessRead | dos::kDenyNone, &handle);
  end_run_if_out_of_handles(error);
  if (error != dos::kOk) {
    char path[kMailPathBuffer] = {};
    if (mail_path(path, "PUBLIC\\", name) == nullptr) return false;
    error = dos::open_file(path, dos::kAccessRead | dos::kDenyNone, &handle);
    end_run_if_out_of_handles(error);
    if (error != dos::kOk) return false;
    copy_bounded(it.file_name, path, sizeof it.file_name);
  } else {
    copy_bounded(it.file_name, name, sizeof it.file_name);
  }
  it.list_file = handle;
  it.position = 0;
  it.line = 1;
  return true;
}

// Reads the next address of the open list file into the scratch record:
// true with an address, false when the list is exhausted (or ends at a
// fault, which is printed).
bool read_list_address(Iterator& it) {
  for (;;) {
    char window[kListWindow + 1] = {};
    uint32_t got = 0;
    if (dos::seek_file(it.list_file, it.position, dos::kSeekStart, nullptr) != dos::kOk ||
        dos::read_file(it.list_file, window, kListWindow, &got) != dos::kOk) {
      // The rest of the list could not be read: its members were not served.
      report_unreadable_list(it.current != nullptr ? it.current->user : "");
      return false;
    }
    if (got == 0) return false;
    window[got] = '\0';
    char raw[kListWindow + 1];
    memcpy(raw, window, got + 1);
    blank_line_breaks(window);
    release_scratch(it);
    const char* cursor = window;
    uint16_t flags = scan_address(cursor, &it.scratch);
    uint32_t consumed = static_cast<uint32_t>(cursor - window);
    // Where the address began, for the operator: its line and its text.
    auto tell = [&](int fault, size_t end) {
      size_t start = 0;
      while (start < end && is_space(window[start])) ++start;
      uint32_t line = it.line;
      for (size_t i = 0; i < start; ++i) line += raw[i] == '\n' ? 1 : 0;
      // The faulty address ends at the comma after it.
      const char* comma = static_cast<const char*>(memchr(window + start, ',', end - start));
      if (comma != nullptr) end = static_cast<size_t>(comma - window);
      char text[kListLineText + 1] = {};
      size_t length = std::min(end - start, static_cast<size_t>(kListLineText));
      memcpy(text, window + start, length);
      while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == ',')) {
        text[--length] = '\0';
      }
      report_list_line(ListLine{it.file_name, line, text, fault});
    };
    if (flags == kScanNothingLeft) {
      print_list_fault(kListCannotParse);
      tell(kListCannotParse, got);
      return false;
    }
    if (flags != 0 || consumed == 0) {
      print_list_fault(kListInvalidAddress);
      tell(kListInvalidAddress, got);
      return false;
    }
    size_t start = 0;
    while (start < consumed && is_space(window[start])) ++start;
    uint32_t address_line = it.line;
    for (uint32_t i = 0; i < consumed; ++i) {
      if (raw[i] == '\n') {
        ++it.line;
        if (i < start) ++address_line;
      }
    }
    it.position += consumed;
    if (it.scratch.host != nullptr) {
      complete_address(&it.scratch);
      return true;
    }
    char address[kAddressField + 1] = {};
    if (!name_entry_address(it.scratch.user, address, sizeof address)) {
      complete_address(&it.scratch);
      return true;
    }
    if (address[0] == '&' || address[0] == '+') {
      print_list_fault(kListNested);
      report_list_line(ListLine{it.file_name, address_line, it.scratch.user, kListNested});
      continue;
    }
    clear_address(&it.scratch);
    const char* alias = address;
    if (scan_address(alias, &it.scratch) != 0) {
      print_list_fault(kListInvalidAddress);
      continue;
    }
    complete_address(&it.scratch);
    return true;
  }
}

}  // namespace

void set_unreadable_list_hook(UnreadableListHook hook, void* context) {
  iterator().unreadable_hook = hook;
  iterator().unreadable_context = context;
}

void set_list_line_hook(ListLineHook hook, void* context) {
  iterator().line_hook = hook;
  iterator().line_context = context;
}

void list_line_hook(ListLineHook* hook, void** context) {
  *hook = iterator().line_hook;
  *context = iterator().line_context;
}

void report_list_line(const ListLine& line) {
  Iterator& it = iterator();
  if (it.line_hook != nullptr) it.line_hook(line, it.line_context);
}

void report_unreadable_list(const char* list_name) {
  Iterator& it = iterator();
  if (it.unreadable_hook != nullptr) it.unreadable_hook(list_name, it.unreadable_context);
}

int next_recipient(AddressRecord* out, AddressRecord* list, bool first, bool reset) {
  Iterator& it = iterator();
  if (reset) {
    close_list_file(it);
    release_scratch(it);
    it.current = nullptr;
    if (out != nullptr) show_nothing(out);
    return 0;
  }
  if (first) {
    close_list_file(it);
    release_scratch(it);
    it.current = list;
  }
  for (;;) {
    if (it.list_file != dos::kNoHandle) {
      if (read_list_address(it)) {
        show(out, &it.scratch);
        return 1;
      }
      close_list_file(it);
      release_scratch(it);
      if (it.current != nullptr) it.current = it.current->next;
    }
    if (it.current == nullptr) {
      show_nothing(out);
      return 0;
    }
    AddressRecord* record = it.current;
    if ((record->marks & kMarkDeliveryList) != 0 || record->host == nullptr ||
        record->host[0] == '\0') {
      char address[kAddressField + 1] = {};
      if (!name_entry_address(record->user, address, sizeof address)) {
        print_list_fault(kListInexistent);
        it.current = record->next;
        continue;
      }
      if (!open_list_file(it, address + 1)) {
        print_list_fault(kListCannotOpen);
        report_unreadable_list(record->user);
        it.current = record->next;
      }
      continue;
    }
    release_scratch(it);
    show(out, record);
    it.current = record->next;
    return 1;
  }
}

}  // namespace vorlick
