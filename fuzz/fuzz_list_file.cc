// fuzz_list_file.cc: distribution list files in the mail directory.
#include "address/address_record.h"
#include "recipients/recipient_expansion.h"

#include "fuzz_station.h"

using namespace vorlick;

namespace {
// The input is written and expanded under one full path: a bare name would
// be looked for in the current directory, where no input ever is.
constexpr const char* kListFile = "C:\\MAIL\\PUBLIC\\FUZZ.LST";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::fuzz_station();
  if (!fuzz::put_file(kListFile, data, size)) return 0;
  AddressRecord* list = nullptr;
  // (void): for random input any count of records is right, none at all
  // included; what the target looks for is a crash, a leak or an overrun.
  (void)expand_list_file(kListFile, false, &list);
  free_address_list(list);
  return 0;
}
