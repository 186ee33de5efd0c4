// recipient_expansion.h: recipient fields into ordered address lists, and
// the recipients of one list one at a time.
//
// A recipient field holds comma-separated addresses in which a bare name
// may be an alias or a distribution list of the routing directory: a '+'
// list is expanded with the field, a '&' list only when delivery meets it.
// Lists are kept in collating order of the user (eight characters, case
// ignored) without two records that same_address calls equal; among equal
// users the record met first comes first. Expansion collects the records
// and orders them in one batch (order_address_list), so a field or list of
// any size costs n log n, not n squared. A record that names a '&' list
// carries kMarkDeliveryList and keeps no host.
//
// Relies on the address scanner, formatter and merge, the header field
// list, the routing directory and the mail path builder. Faults in the texts
// skip the address and print a distribution list fault text; memory
// exhaustion gives the out-of-memory signal and an empty list.
#pragma once

#include <cstdint>

namespace vorlick {

struct AddressRecord;
struct HeaderField;

// Distribution list fault texts, printed as "    %s\r\n" whatever the
// verbose setting.
enum ListFault {
  kListCannotParse = 0,     // "Could not parse address in distribution list"
  kListInvalidAddress = 1,  // "Not a valid address in distribution list"
  kListNested = 2,          // "Illegal nested distribution list"
  kListInexistent = 3,      // "Inexistent distribution list"
  kListCannotOpen = 4,      // "Could not open distribution list"
};
void print_list_fault(int code);

// Every address of a list file must lie within this window.
inline constexpr int kListWindow = 512;

// Releases the field's address list, parses its value and attaches the
// result; returns the number of records kept (0 for an absent or blank
// value). Not [[nodiscard]]: sealing wants the list, not its count.
int expand_field_addresses(HeaderField* field, bool lookup, bool report);

// The ordered address list of a text (null: nothing could be parsed). With
// `lookup`, bare names are looked up in the routing directory (aliases
// replaced, '+' lists expanded, '&' lists marked); with `report`, faulty
// addresses print fault text 1. The caller owns the list.
[[nodiscard]] AddressRecord* parse_address_list(const char* text, bool lookup, bool report);

// The addresses of a '+' list file (opened in text mode: it ends at a
// Ctrl-Z) as an ordered list in *list. Returns the number of records, or -1
// when the file cannot be opened (*list is then null). Nested list names are
// dropped, with the nested-list catalogue text when `report` is set.
[[nodiscard]] int expand_list_file(const char* file_name, bool report, AddressRecord** list);

// True when the routing directory has a name entry `name` whose address
// text begins with '&' or '+'. Opens and closes the directory itself; false
// when it cannot be opened.
[[nodiscard]] bool is_distribution_list(const char* name);

// Delivery's iterator over `list`. With `first`, closes a list file left
// open and starts at the first record. Fills `out` with the next recipient
// and returns 1, or returns 0 when the recipients are exhausted. With
// `reset`, only closes an open list file, forgets the position and returns 0.
// `out` must be a zero-filled record that the caller never releases: its
// texts are either borrowed from `list` or owned by the iterator, which
// releases them on its next step, when it is exhausted or reset (and `out` is
// then all absent again). One list is iterated at a time.
[[nodiscard]] int next_recipient(AddressRecord* out, AddressRecord* list, bool first, bool reset);

// Told the name of each distribution list whose file could not be read: a
// '+' list as parse_address_list expands it, a '&' list as next_recipient
// meets it. Its members were not served, and a file that cannot be read now
// may be readable later, so delivery gives it a status entry of its own.
using UnreadableListHook = void (*)(const char* list_name, void* context);
// Sets the hook (null: none) and its context.
void set_unreadable_list_hook(UnreadableListHook hook, void* context);
// Tells the hook, if one is set.
void report_unreadable_list(const char* list_name);

// A place in a list file that yields no recipient: the file as it was
// opened (a DOS path), the line it begins on (from 1), its text (line
// breaks as spaces, at most kListLineText characters) and the fault (a
// ListFault code: kListCannotParse, kListInvalidAddress or kListNested).
inline constexpr int kListLineText = 60;
struct ListLine {
  const char* file = nullptr;
  uint32_t line = 0;
  const char* text = nullptr;
  int fault = 0;
};
// Told of each such place, whether or not the fault text is printed: a
// '+' list's as expand_list_file reads it, a '&' list's as next_recipient
// meets it. The operator must learn which list, which line.
using ListLineHook = void (*)(const ListLine& line, void* context);
// Sets the hook (null: none) and its context; list_line_hook tells the
// ones set now.
void set_list_line_hook(ListLineHook hook, void* context);
void list_line_hook(ListLineHook* hook, void** context);
// Tells the hook, if one is set.
void report_list_line(const ListLine& line);
// Reads the list file `file_name` as a '+' list is read, telling `hook` of
// each place that yields no recipient (the hook set before is restored
// after). Returns what expand_list_file returns: the members, or -1 when
// the file cannot be opened.
[[nodiscard]] int check_list_file(const char* file_name, ListLineHook hook, void* context);

// Replaces every CR, LF, FF, TAB and Ctrl-Z in `text` by a space, in place.
void blank_line_breaks(char* text);

}  // namespace vorlick
