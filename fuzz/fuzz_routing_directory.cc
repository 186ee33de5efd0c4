// fuzz_routing_directory.cc: routing directory tables, truncated or garbage.
//
// The host record and look-ups by bisection must stay inside the table
// whatever it holds.
#include <cstring>

#include "fuzz_station.h"
#include "install/routing_directory.h"

using namespace vorlick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::fuzz_station();
  if (!fuzz::put_file("C:\\MAIL\\PUBLIC\\NETDIR.TAB", data, size)) return 0;
  read_host_record();
  if (open_routing_directory() != 1) return 0;
  // Names taken from the input itself hit existing keys as well as gaps.
  static const char* const fixed[] = {"", "SMITH", "ADMIN", "zzzzzzzzz", "\x8e"};
  for (const char* name : fixed) {
    find_entry(kUserEntry, name);
    find_entry(kNameEntry, name);
  }
  for (size_t at = 1; at + 10 <= size && at < 4096; at += 128) {
    char name[10] = {};
    std::memcpy(name, data + at, 9);
    find_entry(data[at - 1], name);
  }
  close_routing_directory();
  return 0;
}
