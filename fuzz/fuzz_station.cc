// fuzz_station.cc: the station every fuzz target runs on.
#include "fuzz_station.h"

#include <cstdlib>
#include <filesystem>

#include "dos/dos.h"
#include "dos/station.h"

namespace vorlick::fuzz {

const std::string& fuzz_station() {
  // The lambda runs on the first call only, so later inputs in the same process share one folder
  // and whatever earlier inputs left there.
  static const std::string root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlick-fuzz-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    // mkdtemp fills in the X's within pattern itself and returns null on failure; the current
    // directory then serves as drive C:.
    std::string folder = made != nullptr ? made : ".";
    std::filesystem::create_directories(folder + "/MAIL/PUBLIC");
    dos::Station station = dos::builtin_station(folder);
    station.clock_start = dos::DateTime{1991, 6, 5, 3, 10, 0, 0, 0};
    dos::install_station(station);
    // Paths under the mail directory resolve without a mapped mail root.
    ::setenv("MAIL", "C:\\MAIL", 1);
    return folder;
  }();
  return root;
}

// Does not install the station itself, so fuzz_station must have run first.
bool put_file(const char* dos_path, const uint8_t* data, size_t size) {
  dos::Handle handle = dos::kNoHandle;
  if (dos::create_file(dos_path, 0, &handle) != dos::kOk) return false;
  uint32_t done = 0;
  const int error = dos::write_file(handle, data, static_cast<uint32_t>(size), &done);
  dos::close_file(handle);
  // A short write counts as failure, as does a size cut down by the 32-bit cast.
  return error == dos::kOk && done == size;
}

}  // namespace vorlick::fuzz
