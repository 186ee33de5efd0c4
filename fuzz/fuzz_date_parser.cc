// fuzz_date_parser.cc: Date field texts.
//
// Every text parses to a time value or the no-date value without a fault;
// a time the parser accepts formats without a fault.
#include <string>

#include "fuzz_station.h"
#include "time/date_format.h"
#include "time/date_parse.h"

using namespace vorlick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::fuzz_station();
  static const bool zone = [] {
    setup_time_zone();
    return true;
  }();
  (void)zone;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TimeValue t = parse_date_text(text.c_str());
  (void)format_date_time(t, 0x60);  // (void): only that it formats without a fault
  return 0;
}
