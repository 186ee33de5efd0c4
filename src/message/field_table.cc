// field_table.cc: the attribute-code rule of the field table's names.
//
// Pure text work on the caller's name; nothing allocates or fails.
#include "message/field_table.h"

namespace vorlick {
namespace {

bool is_decimal(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void field_attribute_code(const char* name, char code[4]) {
  bool ended = false;
  for (int i = 0; i < 4; ++i) {
    if (!ended && name[i] == '\0') ended = true;
    code[i] = (!ended && is_decimal(name[i])) ? name[i] : '0';
  }
}

const char* field_name_proper(const char* name) {
  while (is_decimal(*name)) ++name;
  return name;
}

}  // namespace vorlick
