// fuzz_station_file.cc: station files. A faulty file is refused with a
// message, never a crash.
#include <fstream>
#include <string>

#include "dos/station.h"
#include "fuzz_station.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = vorlick::fuzz::fuzz_station() + "/station.toml";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  dos::Station station;
  std::string error;
  if (!dos::read_station_file(path, &station, &error) && error.empty()) __builtin_trap();
  return 0;
}
