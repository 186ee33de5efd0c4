// fuzz_station.h: the station every fuzz target runs on.
//
// Drive C: (and volume FS1/SYS) is a fresh temporary host folder, on the
// simulated clock, so that waits take no time. `put_file` writes one input
// there under a DOS path, through the DOS layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorlick::fuzz {

// Sets the station up once; returns the host folder of drive C:.
const std::string& fuzz_station();
// Writes `size` bytes to the DOS path (directories are created); false on
// failure.
bool put_file(const char* dos_path, const uint8_t* data, size_t size);

}  // namespace vorlick::fuzz
