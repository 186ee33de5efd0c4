// host_values.cc: the process-wide host values (names from the routing
// directory's host record and the installation code).
//
// Held in one static record behind the accessors of host_values.h. Before
// start-up replaces them the names are empty and the installation code holds
// a built-in value whose only meaningful character is the network type
// letter. Nothing here allocates or fails.
#include "address/host_values.h"

#include <cstddef>

namespace vorlick {
namespace {

// The built-in installation code: "NOB", the network type letter (none yet:
// '?' selects no network type), then host number letters 'A'.
constexpr char kBuiltInInstallationCode[] = "NOB?AAAAAA";
static_assert(sizeof(kBuiltInInstallationCode) == 11);

HostValues make_built_in() {
  HostValues values;
  for (size_t i = 0; i < sizeof(kBuiltInInstallationCode); ++i) {
    values.installation_code[i] = kBuiltInInstallationCode[i];
  }
  return values;
}

HostValues& current() {
  static HostValues values = make_built_in();
  return values;
}

// Copies at most size - 1 characters and zero-fills the rest of the field.
template <size_t N>
void copy_field(char (&destination)[N], const char (&source)[N]) {
  size_t i = 0;
  for (; i + 1 < N && source[i] != '\0'; ++i) destination[i] = source[i];
  for (; i < N; ++i) destination[i] = '\0';
}

}  // namespace

const HostValues& host_values() { return current(); }

void set_host_values(const HostValues& values) {
  HostValues& kept = current();
  copy_field(kept.local_host_name, values.local_host_name);
  copy_field(kept.local_host_alias, values.local_host_alias);
  copy_field(kept.local_workgroup_name, values.local_workgroup_name);
  copy_field(kept.installation_code, values.installation_code);
}

void set_network_type_letter(char letter) {
  char* code = current().installation_code;
  // Character 4 holds the letter, or character 5 when 4 is a '/'.
  if (code[3] == '/') {
    code[4] = letter;
  } else {
    code[3] = letter;
  }
}

}  // namespace vorlick
