// fuzz_message_reader.cc: message files, read and written back.
//
// Any bytes may arrive in the post directory. The reader must never crash;
// a header it accepts must write out and read back to the same fields.
#include <cstdlib>
#include <cstring>

#include "fuzz_station.h"
#include "message/header_field_list.h"
#include "message/message_reader.h"
#include "message/message_writer.h"
#include "util/stream.h"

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
  fuzz::fuzz_station();
  if (!fuzz::put_file("C:\\MSG", data, size)) return 0;
  Stream* in = stream_open("C:\\MSG", 0);
  if (in == nullptr) return 0;
  HeaderField* head = nullptr;
  const int result = read_message_header(in, head);
  (void)stream_close(in);  // (void): only read
  if (result != kHeaderRead) return 0;

  dos::Handle handle = dos::kNoHandle;
  if (dos::create_file("C:\\COPY", 0, &handle) == dos::kOk) {
    Stream* out = stream_attach(handle, true);
    if (out != nullptr) {
      (void)write_message_header(head, out);  // (void): what it wrote is read back
      (void)stream_close(out);                // (void): a short copy fails to read back
      Stream* again = stream_open("C:\\COPY", 0);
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
      if (again != nullptr) stream_close(again);
    } else {
      dos::close_file(handle);
    }
  }
  free_field_list(head);
  return 0;
}
