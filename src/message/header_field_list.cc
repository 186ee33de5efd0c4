// header_field_list.cc: the header field list and its six operations.
//
// Fields, names and values come from the memory pool; address lists are
// released through address_record.h. On memory exhaustion the out-of-memory
// signal is given and the operation reports failure by its result, leaving
// the list as it was.
#include "message/header_field_list.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "util/pool.h"
#include "message/field_table.h"

namespace vorlick {
namespace {

// Names match with bits 0x20 (letter case) and 0x80 cleared.
bool same_name_char(char a, char b) {
  constexpr unsigned char kIgnored = 0xA0;
  return (static_cast<unsigned char>(a) & ~kIgnored) == (static_cast<unsigned char>(b) & ~kIgnored);
}

bool name_matches(const char* field_name, const char* wanted, size_t wanted_length) {
  if (std::strlen(field_name) != wanted_length) return false;
  for (size_t i = 0; i < wanted_length; ++i) {
    if (!same_name_char(field_name[i], wanted[i])) return false;
  }
  return true;
}

void release_field(HeaderField* field) {
  pool_release_ref(&field->name);
  pool_release_ref(&field->value);
  free_address_list(field->address_list);
  pool_release(field);
}

}  // namespace

HeaderField* find_field(HeaderField* first, const char* name) {
  const char* wanted = field_name_proper(name);
  size_t length = std::strlen(wanted);
  for (HeaderField* field = first; field != nullptr; field = field->next) {
    if (name_matches(field->name, wanted, length)) return field;
  }
  return nullptr;
}

const HeaderField* find_field(const HeaderField* first, const char* name) {
  return find_field(const_cast<HeaderField*>(first), name);
}

HeaderField* add_field(HeaderField*& head, const char* name, bool at_front) {
  if (HeaderField* found = find_field(head, name)) return found;

  void* block = pool_alloc_zeroed(sizeof(HeaderField), 1);
  if (block == nullptr) {
    signal_out_of_memory();
    return nullptr;
  }
  HeaderField* field = new (block) HeaderField{};
  field->name = pool_copy_text(field_name_proper(name));
  if (field->name == nullptr) {
    pool_release(field);
    return nullptr;
  }
  field_attribute_code(name, field->attribute_code);

  if (at_front || head == nullptr) {
    field->next = head;
    head = field;
  } else {
    HeaderField* last = head;
    while (last->next != nullptr) last = last->next;
    last->next = field;
  }
  return field;
}

int set_field_value(HeaderField* field, const char* text) {
  if (field == nullptr) return 0;
  // Copy before releasing: the text may be the field's own value.
  char* copy = text != nullptr ? pool_copy_text(text) : nullptr;
  pool_release_ref(&field->value);
  free_address_list(field->address_list);
  field->value = copy;
  return copy != nullptr ? 1 : 0;
}

void set_field_addresses(HeaderField* field, AddressRecord* list) {
  if (field == nullptr) {
    free_address_list(list);
    return;
  }
  if (field->address_list != list) free_address_list(field->address_list);
  field->address_list = list;
}

int remove_field(HeaderField*& head, HeaderField*& place) {
  HeaderField* target = place;
  if (target == nullptr) return 0;
  HeaderField** link = &head;
  while (*link != nullptr && *link != target) link = &(*link)->next;
  if (*link == nullptr) return 0;
  *link = target->next;
  release_field(target);
  // When `place` was the link just rewritten it now holds the next field,
  // which must stay.
  if (place == target) place = nullptr;
  return 1;
}

void remove_first_field(HeaderField*& head, const char* name) {
  HeaderField* field = find_field(head, name);
  if (field != nullptr) (void)remove_field(head, field);  // (void): found in the list
}

void free_field_list(HeaderField*& head) {
  HeaderField* field = head;
  head = nullptr;
  while (field != nullptr) {
    HeaderField* next = field->next;
    release_field(field);
    field = next;
  }
}

bool field_is_blank(const HeaderField* field) {
  return field == nullptr || field->value == nullptr || field->value[0] == '\0';
}

}  // namespace vorlick
