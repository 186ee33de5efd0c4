// host_values.h: who this host is, as the address code needs to know it.
//
// Start-up fills these from the routing directory's host record; until then
// they are empty and the installation code holds its built-in value. Tests
// set them directly.
#pragma once

namespace vorlick {

struct HostValues {
  char local_host_name[10] = {};       // at most 9 characters, upper case
  char local_host_alias[9] = {};       // at most 8 characters
  char local_workgroup_name[10] = {};  // at most 9 characters; may be empty
  char installation_code[11] = {};     // exactly 10 characters once set
};

// The host values of this run (process-wide, set once at start-up).
[[nodiscard]] const HostValues& host_values();
// Replaces them; texts longer than their fields are cut.
void set_host_values(const HostValues& values);
// Sets the network type letter (character 4 of the installation code, or 5
// when character 4 is '/').
void set_network_type_letter(char letter);

}  // namespace vorlick
