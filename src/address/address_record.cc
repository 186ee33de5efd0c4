// address_record.cc: the address scanner, the release of address records and
// their completion with this installation's defaults.
//
// Relies on the character classes of util/text.h, the memory pool and the
// host values. Faults in the text never stop the scan; they are returned as
// scan flags. A text that cannot be copied for lack of memory stays absent,
// after the out-of-memory signal, and the scan goes on.
#include "address/address_record.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "util/pool.h"
#include "util/text.h"
#include "address/host_values.h"

namespace vorlick {
namespace {

constexpr char kCtrlZ = 0x1A;

bool is_word_char(char c) {
  return is_letter(c) || is_digit(c) || c == '-' || c == '$' || c == '#';
}

const char* skip_space(const char* p) {
  while (*p != '\0' && is_space(*p)) ++p;
  return p;
}

const char* skip_word(const char* p) {
  while (*p != '\0' && is_word_char(*p)) ++p;
  return p;
}

// A pool copy of `length` characters at `text` (the out-of-memory signal and
// null on exhaustion).
char* copy_span(const char* text, size_t length) {
  char* copy = static_cast<char*>(pool_alloc(static_cast<uint32_t>(length + 1)));
  if (copy == nullptr) {
    signal_out_of_memory();
    return nullptr;
  }
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Stores in *place the word that starts at p and ends at end; an empty word
// sets `flag` and stores the next ten characters instead, for diagnostics.
uint16_t take_word(const char* p, const char* end, char** place, uint16_t flag) {
  if (end == p) {
    *place = copy_span(p, strnlen(p, kDiagnosticCopy));
    return flag;
  }
  *place = copy_span(p, static_cast<size_t>(end - p));
  return 0;
}

struct DottedFlags {
  uint16_t first_empty;
  uint16_t second_empty;
  uint16_t tail_fault;
};

constexpr DottedFlags kLocalFlags = {kScanUserEmpty, kScanLocalDotNoWord, kScanLocalTooManyWords};
constexpr DottedFlags kHostFlags = {kScanHostEmpty, kScanHostDotNoWord, kScanHostTailTooLong};

struct DottedResult {
  uint16_t flags = 0;
  bool has_tail = false;
};

// One part of the address by the dotted-word rule: first word, '.' second
// word, then a tail of further '.' words. The tail is stored in *tail when
// `tail` is given.
DottedResult scan_dotted(const char*& cursor, char** first, char** second, char** tail,
                         const DottedFlags& flags) {
  DottedResult result;
  const char* begin = cursor;
  const char* p = skip_space(cursor);
  const char* end = skip_word(p);
  result.flags |= take_word(p, end, first, flags.first_empty);
  p = skip_space(end);
  if (*p != '.') {
    // A scan always makes progress, even over a character it cannot use.
    if (p == begin && *p != '\0') ++p;
    cursor = p;
    return result;
  }
  p = skip_space(p + 1);
  end = skip_word(p);
  result.flags |= take_word(p, end, second, flags.second_empty);
  p = skip_space(end);

  char text[kHostTailLimit + 1];
  int length = 0;
  while (*p == '.') {
    result.has_tail = true;
    p = skip_space(p + 1);
    if (length < kHostTailLimit - 2) {
      text[length++] = '.';
    } else {
      result.flags |= flags.tail_fault;
    }
    for (; *p != '\0' && is_word_char(*p); ++p) {
      if (length < kHostTailLimit) {
        text[length++] = *p;
      } else {
        result.flags |= flags.tail_fault;
      }
    }
    p = skip_space(p);
  }
  text[length] = '\0';
  if (result.has_tail && tail != nullptr) *tail = copy_span(text, static_cast<size_t>(length));
  cursor = p;
  return result;
}

bool ends_bracket_scan(char c) { return c == '\0' || c == '\n' || c == '\r' || c == kCtrlZ; }

// A closed part: the content up to and including its closing character, with
// every inner run of white space reduced to its first character, cut at the
// last closing character.
char* copy_closed_part(const char* start, const char* close, char closing) {
  size_t span = static_cast<size_t>(close - start) + 1;
  char* copy = static_cast<char*>(pool_alloc(static_cast<uint32_t>(span + 1)));
  if (copy == nullptr) {
    signal_out_of_memory();
    return nullptr;
  }
  size_t length = 0;
  for (size_t i = 0; i < span; ++i) {
    if (is_space(start[i]) && i > 0 && is_space(start[i - 1])) continue;
    copy[length++] = start[i];
  }
  while (length > 0 && is_space(copy[length - 1])) --length;
  copy[length] = '\0';
  char* last = std::strrchr(copy, closing);
  if (last != nullptr) *last = '\0';
  return copy;
}

// A bracketed part opened at *cursor; stores its content in *place
// (replacing an earlier one) and returns `open_flag` when it is not closed.
uint16_t scan_bracketed(const char*& cursor, char opening, char closing, char** place,
                        uint16_t open_flag) {
  const char* start = skip_space(cursor + 1);
  const char* open_at[kBracketDepthLimit];
  open_at[0] = cursor;
  int depth = 1;
  const char* p = start;
  bool closed = false;
  for (; !ends_bracket_scan(*p); ++p) {
    if (*p == opening) {
      if (depth == kBracketDepthLimit) break;
      open_at[depth++] = p;
    } else if (*p == closing) {
      if (--depth == 0) {
        closed = true;
        break;
      }
    }
  }

  pool_release_ref(place);
  uint16_t flags = 0;
  if (closed) {
    *place = copy_closed_part(start, p, closing);
    cursor = skip_space(p + 1);
  } else {
    flags = open_flag;
    size_t length = strnlen(start, kOpenPartLimit);
    const char* comma = static_cast<const char*>(std::memchr(start, ',', length));
    if (comma != nullptr) length = static_cast<size_t>(comma - start);
    *place = copy_span(start, length);
    const char* resume = std::strchr(open_at[depth - 1], ',');
    cursor = resume != nullptr ? resume : open_at[depth - 1] + std::strlen(open_at[depth - 1]);
  }
  return flags;
}

bool at_host_introducer(const char* p, const char** after) {
  if (*p == '@') {
    *after = p + 1;
    return true;
  }
  if ((p[0] == 'a' || p[0] == 'A') && (p[1] == 't' || p[1] == 'T') && p[2] != '\0' &&
      is_space(p[2])) {
    *after = p + 2;
    return true;
  }
  return false;
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// Equal over at most n characters, ASCII letter case ignored.
bool same_prefix_nocase(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

}  // namespace

AddressRecord* new_address_record() {
  void* block = pool_alloc_zeroed(sizeof(AddressRecord), 1);
  if (block == nullptr) return nullptr;
  return new (block) AddressRecord{};
}

uint16_t scan_address(const char*& cursor, AddressRecord* record) {
  const char* p = skip_space(cursor);
  if (*p == '\0') return kScanNothingLeft;

  uint16_t flags = 0;
  DottedResult local = scan_dotted(p, &record->user, &record->application, nullptr, kLocalFlags);
  flags |= local.flags;
  // A local part has two words at most: a third one is a fault, and dropped.
  if (local.has_tail) flags |= kScanLocalTooManyWords;

  // The progress step of an empty word may have left the cursor on a blank.
  p = skip_space(p);
  const char* after = nullptr;
  if (at_host_introducer(p, &after)) {
    p = skip_space(after);
    DottedResult host =
        scan_dotted(p, &record->host, &record->workgroup, &record->host_tail, kHostFlags);
    flags |= host.flags;
  }

  for (;;) {
    p = skip_space(p);
    char c = *p;
    if (c == '(') {
      flags |= scan_bracketed(p, '(', ')', &record->comment, kScanParenOpen);
    } else if (c == '{') {
      flags |= scan_bracketed(p, '{', '}', &record->braced_text, kScanBraceOpen);
    } else if (c == '<') {
      flags |= scan_bracketed(p, '<', '>', &record->angled_text, kScanAngleOpen);
    } else if (c == ',' || c == ')' || c == '}' || c == '>') {
      ++p;
      break;
    } else if (c == '\0') {
      break;
    } else {
      flags |= kScanUnexpected;
      break;
    }
  }
  cursor = p;
  return flags;
}

void clear_address(AddressRecord* record) {
  if (record == nullptr) return;
  pool_release_ref(&record->user);
  pool_release_ref(&record->application);
  pool_release_ref(&record->host);
  pool_release_ref(&record->workgroup);
  pool_release_ref(&record->host_tail);
  pool_release_ref(&record->braced_text);
  pool_release_ref(&record->comment);
  pool_release_ref(&record->angled_text);
}

void free_address_list(AddressRecord*& head) {
  AddressRecord* record = head;
  head = nullptr;
  while (record != nullptr) {
    AddressRecord* next = record->next;
    clear_address(record);
    pool_release(record);
    record = next;
  }
}

int complete_address(AddressRecord* record) {
  const HostValues& values = host_values();
  // The host part of the installation code names this host too.
  const char* own_host = values.installation_code + 4;
  if (record->host == nullptr || same_prefix_nocase(record->host, own_host, 8)) {
    bool admin = record->user != nullptr && same_text_nocase(record->user, "Admin");
    pool_release_ref(&record->host);
    record->host = pool_copy_text(admin ? values.local_host_name : values.local_host_alias);
  }
  if (record->workgroup == nullptr && values.local_workgroup_name[0] != '\0') {
    record->workgroup = pool_copy_text(values.local_workgroup_name);
  }
  return 0;
}

}  // namespace vorlick
