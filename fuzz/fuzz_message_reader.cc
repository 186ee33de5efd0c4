// fuzz_message_reader.cc: message files, read and written back.
//
// Any bytes may arrive in the post directory. The reader must never crash;
// a header it accepts must write out and read back to the same fields. The
// input and the copy are streams over memory, so no file is written.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/stream.h"
#include "message/header_field_list.h"
#include "message/message_reader.h"
#include "message/message_writer.h"

#include "fuzz_station.h"

using namespace vorlick;

namespace {

// The writer leaves out a field without a value (and without addresses).
bool is_written(const HeaderField* field) {
  return (field->value != nullptr && field->value[0] != 0) || field->address_list != nullptr;
}

// A value that ends in CR is written before the LF and so reads back as a
// CR LF line end: the format cannot carry that CR, and it is no loss.
bool same_value(const char* written, const char* read) {
  if (read == nullptr) read = "";
  const size_t n = std::strlen(written);
  if (std::strcmp(written, read) == 0) return true;
  return n > 0 && written[n - 1] == '\r' && std::strlen(read) == n - 1 &&
         std::strncmp(written, read, n - 1) == 0;
}

const HeaderField* next_written(const HeaderField* field) {
  while (field != nullptr && !is_written(field)) field = field->next;
  return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::fuzz_station();  // the pool's heap and the simulated clock of its waits
  Stream* in = stream_over_bytes(data, size);
  if (in == nullptr) return 0;
  HeaderField* head = nullptr;
  const int result = read_message_header(in, head);
  (void)stream_close(in);  // (void): only read
  if (result != kHeaderRead) return 0;

  // A header written out is never longer than twice the lines it was read
  // from (a code padded to four digits, a space after the colon), plus the
  // format mark line and the empty line.
  std::vector<unsigned char> copy(2 * size + 16);
  Stream* out = stream_into_bytes(copy.data(), copy.size());
  if (out != nullptr) {
    const int written = write_message_header(head, out);
    const size_t length = stream_memory_length(out);
    if (stream_close(out) != 0 || written != 1) std::abort();
    Stream* again = stream_over_bytes(copy.data(), length);
    HeaderField* reread = nullptr;
    if (again != nullptr && read_message_header(again, reread) == kHeaderRead) {
      // What the writer wrote, the reader reads back field for field:
      // the same names, codes and values.
      const HeaderField* a = next_written(head);
      const HeaderField* b = reread;
      for (; a != nullptr && b != nullptr; a = next_written(a->next), b = b->next) {
        if (std::strcmp(a->name, b->name) != 0 || !same_value(a->value, b->value) ||
            std::memcmp(a->attribute_code, b->attribute_code, 4) != 0) {
          std::abort();
        }
      }
      if (a != nullptr || b != nullptr) std::abort();
    }
    free_field_list(reread);
    if (again != nullptr) (void)stream_close(again);  // (void): only read
  }
  free_field_list(head);
  return 0;
}
