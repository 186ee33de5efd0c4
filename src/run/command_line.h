// command_line.h: the switches of the command line, as the run reads them.
//
// Switch arguments begin with '-'; the first argument that does not ends the
// switches. Letters are taken in either case, several value-less letters may
// share one argument, and a value switch (-F, -O, -A) takes the rest of its
// argument. Nothing here prints or ends the run: the result says what was
// wrong, and run control reports it.
#pragma once

namespace vorlick {

struct CommandLine {
  // The values as given (the later of two wins); null or empty: not given.
  // They point into the argument vector, which lives for the whole run.
  const char* postpath = nullptr;
  const char* outpath = nullptr;
  const char* attpath = nullptr;
  bool verbose = false;      // -V
  bool no_defaults = false;  // -T
  bool report = false;       // -Q
  char invalid = 0;          // the switch letter that was refused
};

enum class SwitchResult {
  kRead,           // every switch was understood, and -O and -A pair up
  kInvalidSwitch,  // `invalid` holds the letter
  kUnpaired,       // exactly one of -O and -A has a value
};

// Reads the switches of argv[1] .. argv[argc - 1] into `line`.
SwitchResult read_switches(int argc, const char* const* argv, CommandLine* line);

}  // namespace vorlick
