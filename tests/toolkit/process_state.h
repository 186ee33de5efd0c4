// process_state.h: the one owner of the process-wide state in the tests.
//
// The program keeps its state for the run in a few records of its parts:
// the memory pool, the DOS layer's station and heap, the NetWare shell,
// the host values, the run settings, the output paths, the identifiers'
// installation code and clock, the exit work, the host locks, the mail
// root and its drive, the routing directory, the recipient iteration and
// the zone, and it reads "RZ", "MAIL", "MAILBOX" and "TZ". ProcessTest gives
// every test a fresh set: before the test it saves the four variables,
// resets each record through the part's own reset and installs a station
// over a fresh temporary folder; after it, it fails the test when a pool
// block is still handed out, then resets everything again and puts the
// variables back. Every fixture derives from it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "toolkit/toolkit.h"

namespace vorlick::testing {

// Pool units handed out and not yet given back.
uint64_t pool_units_in_use();

// Resets every process-wide record of the program to its state at start:
// releases what the parts hold (host locks, the shell's lock settings, the
// mail drive and root, the routing directory, the recipient iteration),
// clears the run's settings, paths, codes and clocks, and starts the shell
// and the pool afresh on the DOS layer's built-in station (over "/"). The
// zone is set up again from "TZ" as it now stands.
void reset_process_state();

class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest() = default;

  // A fixture that overrides these calls them first (SetUp) or last
  // (TearDown).
  void SetUp() override;
  void TearDown() override;

  // The station installed before each test; by default the usual one over
  // the temporary folder (toolkit.h, standard_station).
  virtual StationFile station() const { return standard_station(dir_.path()); }

  // Installs another station over the temporary folder during a test.
  void install(const StationFile& station) { ASSERT_TRUE(install_station(station, dir_.path())); }

  TempDir dir_;

 private:
  // "RZ", "MAIL", "MAILBOX" and "TZ" as they were before the test (nullopt:
  // unset).
  std::optional<std::string> saved_[4];
};

}  // namespace vorlick::testing
