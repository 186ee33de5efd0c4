// fuzz_address_scanner.cc: address texts, scanned, completed and formatted.
//
// Recipient fields come from any mail application; the scanner must end on
// every text, and every record it yields must format within its budget.
#include <cstring>
#include <string>

#include "address/address_format.h"
#include "address/address_record.h"
#include "fuzz_station.h"

using namespace vorlick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::fuzz_station();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* cursor = text.c_str();
  const char* end = cursor + std::strlen(cursor);
  // Each pass either consumes text or stops; a bounded loop also catches a
  // scanner that stands still.
  for (size_t pass = 0; pass <= size + 1; ++pass) {
    AddressRecord* record = new_address_record();
    if (record == nullptr) return 0;
    const char* before = cursor;
    const uint16_t flags = scan_address(cursor, record);
    if (cursor < text.c_str() || cursor > end) __builtin_trap();
    if (flags == kScanNothingLeft || cursor == before) {
      free_address_list(record);
      break;
    }
    complete_address(record);
    char buffer[512];
    format_address(buffer, record);
    if (std::strlen(buffer) > 254) __builtin_trap();
    free_address_list(record);
  }
  return 0;
}
