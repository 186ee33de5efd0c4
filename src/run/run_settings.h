// run_settings.h: the settings of one run, read from the command line once
// and then read by run control.
//
// Run control fills the record while it reads the switches and checks the
// -O and -A directories; after that the settings stay fixed for the run.
// The record is run control's own: no part below it includes this header.
// What those parts need, run control hands down at start-up: outpath and
// attpath to the output files (seal/output_file.h, set_output_paths), the
// installation code to the identifiers (seal/identifier.h,
// set_installation_code). Nothing here allocates or fails.
#pragma once

#include <cstdint>

namespace vorlick {

// Stored texts hold at most this many characters (and their terminator).
inline constexpr int kSettingTextLength = 77;

struct RunSettings {
  bool verbose = false;                            // -V: progress and failure texts
  uint16_t application_defaults = 1;               // -T clears it: sealing fills fields
  bool report = false;                             // -Q: a ".ANS" report per message
  char outpath[kSettingTextLength + 1] = {};       // -O: empty, or ends in '\' or ':'
  char attpath[kSettingTextLength + 1] = {};       // -A: empty, or ends in '\' or ':'
  char post_pattern[kSettingTextLength + 1] = {};  // -F, made into the pattern
  char identifier_code[11] = {};                   // copy of the installation code (10 characters)
};

namespace detail {
[[nodiscard]] inline RunSettings& run_settings_storage() {
  static RunSettings settings;
  return settings;
}
}  // namespace detail

// The settings of this run (defaults until run control sets them).
[[nodiscard]] inline const RunSettings& run_settings() { return detail::run_settings_storage(); }

// Replaces the settings. Run control calls it while it starts the run.
inline void set_run_settings(const RunSettings& settings) {
  detail::run_settings_storage() = settings;
}

}  // namespace vorlick
