// message_reader.cc: the PEV format mark line, the header lines and the
// parsing of one field line.
//
// Reads through util/stream.h one byte at a time with one byte of push-back;
// the character classes come from util/text.h. The line buffer and the
// fields come from the memory pool; every failure releases what was built
// and is reported by the result alone (nothing is printed).
#include "message/message_reader.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "util/pool.h"
#include "util/text.h"

namespace vorlick {
namespace {

constexpr int kCtrlZ = 0x1A;
constexpr int kCr = 0x0D;
constexpr int kLf = 0x0A;
constexpr char kFormatTag[] = "PEV-64";
constexpr int kMarkByte = 0x03;
// The stream ended right after a Ctrl-Z within the format mark line.
constexpr int kEndAfterCtrlZ = -2;

// One byte of the format mark line: a Ctrl-Z is skipped once, the top bit
// is cleared and lower-case ASCII letters are raised.
int read_mark_byte(Stream* stream) {
  int c = stream_getc(stream);
  if (c == kCtrlZ) {
    c = stream_getc(stream);
    if (c == kEndOfStream) return kEndAfterCtrlZ;
  }
  if (c == kEndOfStream) return c;
  c &= 0x7F;
  if (c >= 'a' && c <= 'z') c -= 0x20;
  return c;
}

// The line buffer of the header reader, a pool block that grows with the
// line. It always keeps room for one more byte and the terminator.
class LineBuffer {
 public:
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer() {
    if (bytes_ != nullptr) pool_release(bytes_);
  }

  bool start() {
    bytes_ = static_cast<char*>(pool_alloc(kInitialSize));
    size_ = bytes_ != nullptr ? kInitialSize : 0;
    return bytes_ != nullptr;
  }
  // Appends one byte; false when the buffer could not grow.
  bool append(char c) {
    if (length_ + 2 > size_ && !grow()) return false;
    bytes_[length_++] = c;
    return true;
  }
  uint32_t length() const { return length_; }
  char last() const { return bytes_[length_ - 1]; }
  void drop_last() { --length_; }
  void clear() { length_ = 0; }
  const char* text() {
    bytes_[length_] = '\0';
    return bytes_;
  }

 private:
  static constexpr uint32_t kInitialSize = 512;
  static constexpr uint32_t kMaxSize = UINT32_MAX - 64;

  // Grows by half its size (at least 512 bytes), so that a long line costs
  // linear time to gather.
  bool grow() {
    uint32_t step = size_ / 2 > kInitialSize ? size_ / 2 : kInitialSize;
    if (size_ > kMaxSize - step) return false;
    uint32_t new_size = size_ + step;
    char* larger = static_cast<char*>(pool_alloc(new_size));
    if (larger == nullptr) return false;
    std::memcpy(larger, bytes_, length_);
    pool_release(bytes_);
    bytes_ = larger;
    size_ = new_size;
    return true;
  }

  char* bytes_ = nullptr;
  uint32_t size_ = 0;
  uint32_t length_ = 0;
};

bool is_name_char(char c) { return is_letter(c) || is_digit(c) || c == '-'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

int check_format_mark(Stream* stream) {
  int c = read_mark_byte(stream);
  if (c == kEndOfStream || c == kEndAfterCtrlZ) return kEmptyFile;
  if (c == kMarkByte) {
    do {
      c = read_mark_byte(stream);
    } while (c == kMarkByte);
  } else {
    if (c != kFormatTag[0]) return kNotAMessage;
    // A beginning of the tag is accepted as well as the whole of it.
    size_t matched = 1;
    c = read_mark_byte(stream);
    while (matched < sizeof(kFormatTag) - 1 && c == kFormatTag[matched]) {
      ++matched;
      c = read_mark_byte(stream);
    }
  }
  if (c == kCr) c = read_mark_byte(stream);
  if (c == kEndAfterCtrlZ) return kEmptyFile;
  return c == kLf ? kHeaderRead : kNotAMessage;
}

HeaderField* parse_field_line(const char* line) {
  if (line[0] == '\0' || is_space(line[0])) return nullptr;
  const char* digits_end = line;
  while (is_digit(*digits_end)) ++digits_end;
  const char* name_end = digits_end;
  while (is_name_char(*name_end)) ++name_end;
  if (name_end == digits_end) return nullptr;
  const char* p = name_end;
  while (is_blank(*p)) ++p;
  if (*p != ':') return nullptr;
  ++p;
  while (is_blank(*p)) ++p;

  void* block = pool_alloc_zeroed(sizeof(HeaderField), 1);
  if (block == nullptr) {
    signal_out_of_memory();
    return nullptr;
  }
  HeaderField* field = new (block) HeaderField{};
  for (int i = 0; i < kAttributeCodeLength && line + i < digits_end; ++i) {
    field->attribute_code[i] = line[i];
  }
  size_t name_length = static_cast<size_t>(name_end - digits_end);
  field->name = static_cast<char*>(pool_alloc(static_cast<uint32_t>(name_length + 1)));
  if (field->name == nullptr) {
    signal_out_of_memory();
    pool_release(field);
    return nullptr;
  }
  std::memcpy(field->name, digits_end, name_length);
  field->name[name_length] = '\0';
  if (*p != '\0') {
    field->value = pool_copy_text(p);
    if (field->value == nullptr) {
      HeaderField* partial = field;
      free_field_list(partial);
      return nullptr;
    }
  }
  return field;
}

HeaderField* read_header_fields(Stream* stream) {
  LineBuffer line;
  if (!line.start()) {
    signal_out_of_memory();
    return nullptr;
  }
  HeaderField* head = nullptr;
  HeaderField* last = nullptr;
  for (;;) {
    int c = stream_getc(stream);
    if (c == kEndOfStream || c == kCtrlZ) {
      // The header has no end: nothing of it is kept.
      free_field_list(head);
      return nullptr;
    }
    if (c != kLf) {
      if (!line.append(static_cast<char>(c))) {
        signal_out_of_memory();
        free_field_list(head);
        return nullptr;
      }
      continue;
    }
    if (line.length() > 0 && line.last() == '\r') line.drop_last();
    if (line.length() == 0) return head;  // the empty line ends the header
    int next = stream_getc(stream);
    if (next == ' ' || next == '\t') {
      // A continuation: its line end and first blank become one space.
      if (!line.append(' ')) {
        signal_out_of_memory();
        free_field_list(head);
        return nullptr;
      }
      continue;
    }
    if (next != kEndOfStream) stream_ungetc(stream, next);
    if (HeaderField* field = parse_field_line(line.text())) {
      if (last == nullptr) {
        head = field;
      } else {
        last->next = field;
      }
      last = field;
    }
    line.clear();
  }
}

int read_message_header(Stream* stream, HeaderField*& head) {
  head = nullptr;
  int mark = check_format_mark(stream);
  if (mark != kHeaderRead) return mark;
  head = read_header_fields(stream);
  return head != nullptr ? kHeaderRead : kNotAMessage;
}

}  // namespace vorlick
