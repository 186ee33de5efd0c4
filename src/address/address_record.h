// address_record.h: one parsed mail address, the scanner that reads its text
// form, and the release and completion of records.
//
// Records and their eight texts come from the memory pool; a record owns its
// texts. The scanner never fails as a whole: faults in the text are reported
// as scan flags, and a text that could not be copied for lack of memory stays
// absent after the out-of-memory signal. Installation defaults come from
// host_values.h.
#pragma once

#include <cstdint>

namespace vorlick {

struct AddressRecord {
  AddressRecord* next = nullptr;  // next record of an address list
  char* user = nullptr;           // first word of the local part
  char* application = nullptr;    // second word of the local part
  char* host = nullptr;           // first word of the host part
  char* workgroup = nullptr;      // second word of the host part
  char* host_tail = nullptr;      // further host words, each with its '.'
  char* braced_text = nullptr;    // content of { }
  char* comment = nullptr;        // content of ( )
  char* angled_text = nullptr;    // content of < >
  uint8_t marks = 0;              // kMarkDeliveryList or 0
  // Scratch for the ordering in address_format.cc; meaningless elsewhere.
  uint32_t merge_order = 0;
};

// The user names a distribution list that is expanded only at delivery.
inline constexpr uint8_t kMarkDeliveryList = 0x08;

// Scan flags (a set; 0 means the address is sound).
inline constexpr uint16_t kScanUserEmpty = 0x001;          // local part's first word empty
inline constexpr uint16_t kScanLocalDotNoWord = 0x002;     // '.' in local part without a word
inline constexpr uint16_t kScanLocalTooManyWords = 0x004;  // more than two local words
inline constexpr uint16_t kScanHostEmpty = 0x008;          // host part's first word empty
inline constexpr uint16_t kScanHostDotNoWord = 0x010;      // '.' after the host without a word
inline constexpr uint16_t kScanHostTailTooLong = 0x020;    // host tail over its limit
inline constexpr uint16_t kScanBraceOpen = 0x040;          // { part not closed
inline constexpr uint16_t kScanParenOpen = 0x080;          // ( part not closed
inline constexpr uint16_t kScanUnexpected = 0x100;         // unexpected character follows
inline constexpr uint16_t kScanNothingLeft = 0x200;        // alone: only white space left
inline constexpr uint16_t kScanAngleOpen = 0x400;          // < part not closed

// Limits of the text form.
inline constexpr int kHostTailLimit = 94;      // characters of the host tail
inline constexpr int kBracketDepthLimit = 20;  // nesting levels of one bracketed part
inline constexpr int kDiagnosticCopy = 10;     // characters kept for an empty word
inline constexpr int kOpenPartLimit = 79;      // characters kept of an unclosed part

// A new zero-filled record from the pool; null when the pool is exhausted
// (no signal is given: the caller decides).
[[nodiscard]] AddressRecord* new_address_record();

// Parses one address from `cursor` into `record`, whose texts must all be
// absent (use clear_address before scanning into a used record). Returns the
// scan flags. With only white space left it returns kScanNothingLeft alone and
// changes neither the cursor nor the record; otherwise the cursor is left
// behind the address and its terminating comma (or closing bracket), or on
// the character that stopped the scan.
[[nodiscard]] uint16_t scan_address(const char*& cursor, AddressRecord* record);
[[nodiscard]] inline uint16_t scan_address(char*& cursor, AddressRecord* record) {
  const char* c = cursor;
  uint16_t flags = scan_address(c, record);
  cursor = const_cast<char*>(c);
  return flags;
}

// Releases the eight texts and makes them absent; the link and marks stay.
void clear_address(AddressRecord* record);
// Clears and releases every record of the chain, then clears the head.
void free_address_list(AddressRecord*& head);

// Fills in this installation's defaults for the host part: a host that is
// absent, or that equals the installation code from its fifth character on
// (eight characters, case ignored), becomes the local host name for the user
// Admin and the local host alias for anyone else; an absent workgroup becomes
// the local workgroup name when that is not empty. A copy that fails for lack
// of memory leaves its member absent after the out-of-memory signal.
// Returns 0 (always, so not [[nodiscard]]).
int complete_address(AddressRecord* record);

}  // namespace vorlick
