// header_field_list.h: a message header held in memory, as the ordered chain
// of its fields, and the six operations on it.
//
// Fields and their names, values and address lists come from the memory
// pool; a field owns all three. Lookups ignore letter case and the leading
// attribute digits of the searched name. Operations that can run out of
// memory give the out-of-memory signal and report failure by their result
// (absent field, or 0), leaving the list consistent.
#pragma once

#include "address/address_record.h"

namespace vorlick {

inline constexpr int kAttributeCodeLength = 4;

struct HeaderField {
  HeaderField* next = nullptr;            // next field of the list
  char* name = nullptr;                   // the name without its leading digits
  char* value = nullptr;                  // one line of text; absent when none
  AddressRecord* address_list = nullptr;  // parsed addresses; absent until attached
  char attribute_code[kAttributeCodeLength] = {'0', '0', '0', '0'};  // not terminated
};

// The first field of the list `first` whose name matches `name` (leading
// digits of `name` skipped; bits 0x20 and 0x80 of each character ignored),
// or null.
[[nodiscard]] HeaderField* find_field(HeaderField* first, const char* name);
[[nodiscard]] const HeaderField* find_field(const HeaderField* first, const char* name);

// The field of that name, found (unchanged, wherever it stands) or created
// with the attribute code of `name` (field_table.h) as the new first field
// (`at_front`) or after the last. Null on memory exhaustion, after the
// out-of-memory signal; the list is then unchanged.
[[nodiscard]] HeaderField* add_field(HeaderField*& head, const char* name, bool at_front);

// Drops the field's value and address list and stores a copy of `text`.
// Returns 1 when the field now holds the copy; 0 when `field` is null
// (nothing changes), when `text` is null (value left absent) or when the copy
// failed (value absent, after the out-of-memory signal). `text` may be the
// field's own value.
[[nodiscard]] int set_field_value(HeaderField* field, const char* text);

// Replaces the field's address list by `list` (releasing the old one); the
// field takes ownership. With a null field the list is released.
void set_field_addresses(HeaderField* field, AddressRecord* list);

// Unlinks and releases the field that `place` holds (found by identity) and
// clears `place`; returns 1. Returns 0, changing nothing, when that field is
// not in the list. `place` may be the head itself or a field's `next` link:
// a place that the unlinking has rewritten to the following field is left
// holding it, so the rest of the list is never lost.
[[nodiscard]] int remove_field(HeaderField*& head, HeaderField*& place);
// Removes the first field named `name` (compared as find_field compares),
// if there is one.
void remove_first_field(HeaderField*& head, const char* name);

// Releases every field with its name, value and address list; clears head.
void free_field_list(HeaderField*& head);

// True when the field is absent, or its value is absent or empty (an address
// list does not count).
[[nodiscard]] bool field_is_blank(const HeaderField* field);

}  // namespace vorlick
