// message_test_support.h: shared set-up of the message format tests.
//
// The usual station with a simulated clock (so the out-of-memory signal
// costs no time), files on its drive C:, streams over them, and a view of a
// header field list as plain values that tests can compare.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "util/stream.h"
#include "message/header_field_list.h"

#include "toolkit/process_state.h"
#include "toolkit/toolkit.h"

namespace vorlick::testing {

struct FieldView {
  std::string name;
  std::string code;
  std::optional<std::string> value;
  bool operator==(const FieldView&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const FieldView& f) {
  return out << f.code << "|" << f.name << "|" << (f.value ? "\"" + *f.value + "\"" : "(absent)");
}

inline std::vector<FieldView> view_fields(const HeaderField* first) {
  std::vector<FieldView> fields;
  for (const HeaderField* f = first; f != nullptr; f = f->next) {
    FieldView view{f->name, std::string(f->attribute_code, kAttributeCodeLength), std::nullopt};
    if (f->value != nullptr) view.value = f->value;
    fields.push_back(view);
  }
  return fields;
}

class MessageTest : public ProcessTest {
 protected:
  // The host path of a file on drive C:.
  std::string host_path(const std::string& name) const { return dir_ / ("c/" + name); }
  std::string dos_path(const std::string& name) const { return "C:\\" + name; }

  Stream* open_bytes(const std::string& bytes, const std::string& name = "MSG.TXT") {
    write_file(host_path(name), bytes);
    Stream* stream = stream_open(dos_path(name).c_str(), dos::kAccessRead);
    EXPECT_NE(stream, nullptr);
    return stream;
  }
};

}  // namespace vorlick::testing
