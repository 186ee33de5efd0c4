// fuzz_list_file.cc: distribution list files in the mail directory.
#include "address/address_record.h"
#include "address/recipient_expansion.h"
#include "fuzz_station.h"

using namespace vorlick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::fuzz_station();
  if (!fuzz::put_file("C:\\MAIL\\PUBLIC\\FUZZ.LST", data, size)) return 0;
  AddressRecord* list = nullptr;
  expand_list_file("FUZZ.LST", false, &list);
  free_address_list(list);
  return 0;
}
