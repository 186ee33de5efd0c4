// address_test_support.h: shared set-up of the address tests.
//
// A fixture that sets host values, records built from plain texts, and a
// view of a record as plain values.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "util/pool.h"
#include "address/address_record.h"
#include "address/host_values.h"

#include "toolkit/process_state.h"

namespace vorlick::testing {

using Text = std::optional<std::string>;

inline Text text_of(const char* p) { return p != nullptr ? Text(p) : std::nullopt; }
inline char* pool_text(const Text& t) { return t ? pool_copy_text(t->c_str()) : nullptr; }

struct AddressView {
  Text user = {}, application = {}, host = {}, workgroup = {}, host_tail = {}, comment = {},
       angled_text = {}, braced_text = {};
  bool operator==(const AddressView&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const AddressView& v) {
  auto put = [&](const char* label, const Text& t) {
    if (t) out << label << "=\"" << *t << "\" ";
  };
  put("user", v.user);
  put("app", v.application);
  put("host", v.host);
  put("wg", v.workgroup);
  put("tail", v.host_tail);
  put("comment", v.comment);
  put("angled", v.angled_text);
  put("braced", v.braced_text);
  return out;
}

inline AddressView view_of(const AddressRecord* r) {
  return {text_of(r->user),        text_of(r->application), text_of(r->host),
          text_of(r->workgroup),   text_of(r->host_tail),   text_of(r->comment),
          text_of(r->angled_text), text_of(r->braced_text)};
}

inline AddressRecord* make_record(const AddressView& v) {
  AddressRecord* r = new_address_record();
  r->user = pool_text(v.user);
  r->application = pool_text(v.application);
  r->host = pool_text(v.host);
  r->workgroup = pool_text(v.workgroup);
  r->host_tail = pool_text(v.host_tail);
  r->comment = pool_text(v.comment);
  r->angled_text = pool_text(v.angled_text);
  r->braced_text = pool_text(v.braced_text);
  return r;
}

// A record of user and host (either may be absent).
inline AddressRecord* make_record(Text user, Text host = std::nullopt) {
  AddressView v;
  v.user = std::move(user);
  v.host = std::move(host);
  return make_record(v);
}

// Links records into a list in the given order.
inline AddressRecord* make_list(const std::vector<AddressRecord*>& records) {
  AddressRecord* head = nullptr;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    (*it)->next = head;
    head = *it;
  }
  return head;
}

inline std::vector<AddressRecord*> records_of(AddressRecord* head) {
  std::vector<AddressRecord*> out;
  for (; head != nullptr; head = head->next) out.push_back(head);
  return out;
}

// The process base restores the host values and fails a test that leaves
// pool blocks behind.
class AddressTest : public ProcessTest {
 protected:
  static void set_hosts(const char* name, const char* alias, const char* workgroup,
                        const char* code) {
    HostValues v;
    copy(v.local_host_name, name);
    copy(v.local_host_alias, alias);
    copy(v.local_workgroup_name, workgroup);
    copy(v.installation_code, code);
    set_host_values(v);
  }

 private:
  template <size_t N>
  static void copy(char (&to)[N], const char* from) {
    size_t i = 0;
    for (; i + 1 < N && from[i] != '\0'; ++i) to[i] = from[i];
    to[i] = '\0';
  }
};

}  // namespace vorlick::testing
