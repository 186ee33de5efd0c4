// message_writer.cc: writes a header field list in the PEV syntax.
//
// Relies on util/stream.h for buffered output and on the text form of
// address/address_format.h for address lists. A failed write of a name, a
// value or an address text ends the writer with 0 at once; failures of the
// single-byte writes show in the final flush.
#include "message/message_writer.h"

#include <cstring>

#include "address/address_format.h"

namespace vorlick {
namespace {

constexpr char kMarkLine[] = "\x03\n";
// Room for the text form of one address in a folded list.
constexpr size_t kAddressBuffer = 260;
static_assert(kAddressBuffer >= kAddressTextSize);

bool put_text(Stream* stream, const char* text) {
  return stream_puts(stream, text) == std::strlen(text);
}

bool is_code_digit(char c) { return c >= '0' && c <= '9'; }

// A code of zeros is not written. Anything but a digit in a code (a field
// made zero-filled by hand) counts as '0'.
bool has_code(const char code[kAttributeCodeLength]) {
  for (int i = 0; i < kAttributeCodeLength; ++i) {
    if (is_code_digit(code[i]) && code[i] != '0') return true;
  }
  return false;
}

// The address list of a field, broken before the address that takes the
// running length past the fold column; a break restarts the count at 1.
bool write_address_list(const HeaderField* field, bool code_written, Stream* stream) {
  size_t running = std::strlen(field->name) + 2 + (code_written ? kAttributeCodeLength : 0);
  char text[kAddressBuffer];
  for (const AddressRecord* record = field->address_list; record != nullptr;
       record = record->next) {
    format_address(text, record);
    running += std::strlen(text);
    if (running > static_cast<size_t>(kFoldColumn)) {
      stream_putc(stream, '\n');
      stream_putc(stream, ' ');
      running = 1;
    }
    if (!put_text(stream, text)) return false;
    if (record->next != nullptr) {
      stream_putc(stream, ',');
      stream_putc(stream, ' ');
      running += 2;
    }
  }
  return true;
}

}  // namespace

int write_message_header(const HeaderField* first, Stream* stream, bool flush) {
  stream_write(stream, kMarkLine, sizeof(kMarkLine) - 1);
  for (const HeaderField* field = first; field != nullptr; field = field->next) {
    bool has_value = field->value != nullptr && field->value[0] != '\0';
    if (!has_value && field->address_list == nullptr) continue;
    bool code_written = has_code(field->attribute_code);
    for (int i = 0; code_written && i < kAttributeCodeLength; ++i) {
      char digit = field->attribute_code[i];
      stream_putc(stream, is_code_digit(digit) ? digit : '0');
    }
    if (!put_text(stream, field->name)) return 0;
    stream_putc(stream, ':');
    stream_putc(stream, ' ');
    if (has_value) {
      if (!put_text(stream, field->value)) return 0;
    } else if (!write_address_list(field, code_written, stream)) {
      return 0;
    }
    stream_putc(stream, '\n');
  }
  stream_putc(stream, '\n');
  if (flush && stream_flush(stream) != 0) return 0;
  return stream_error(stream) ? 0 : 1;
}

}  // namespace vorlick
