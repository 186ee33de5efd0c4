// command_line.h: the switches of the command line, as the run reads them.
//
// Switch arguments begin with '-'; the first argument that does not ends the
// switches. Letters are taken in either case, several value-less letters may
// share one argument, and a value switch (-F, -O, -A) takes the rest of its
// argument. Nothing here prints or ends the run: the result says what was
// wrong, and run control reports it.
//
// Beside the switches the program takes the two long options of every
// command, --help and --version, among the switch arguments; they are read
// before the run begins (main.cc), so run control never meets them. The
// check of an installation, --check (with --create), stands alone on the
// command line; run control takes it before the switches.
#pragma once

#include <cstdio>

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
  int first_ignored = 0;     // index of the argument that ended the switches; 0: none
};

enum class SwitchResult {
  kRead,           // every switch was understood, and -O and -A pair up
  kInvalidSwitch,  // `invalid` holds the letter
  kUnpaired,       // exactly one of -O and -A has a value
};

// Reads the switches of argv[1] .. argv[argc - 1] into `line`.
[[nodiscard]] SwitchResult read_switches(int argc, const char* const* argv, CommandLine* line);

enum class LongOption {
  kNone,     // no argument begins with "--" before the switches end
  kHelp,     // --help
  kVersion,  // --version
  kUnknown,  // another "--" argument; `*unknown` points at it
};

// The first long option among the switch arguments. The arguments are taken
// in order, as read_switches takes them: a switch argument with a letter
// that is no switch, or the first argument without '-', ends the search, so
// every single-letter switch keeps its meaning.
[[nodiscard]] LongOption find_long_option(int argc, const char* const* argv, const char** unknown);

enum class CheckRequest {
  kNone,            // neither --check nor --create before the switches end
  kCheck,           // --check
  kCheckAndCreate,  // --check --create (either order)
  kMisused,         // --create without --check, or another argument beside them
};

// Whether the arguments ask for the check of the installation. The search
// ends where find_long_option's does; once --check or --create is found,
// every argument must be one of the two, and `*misused` points at the first
// that is not (or at --create alone).
[[nodiscard]] CheckRequest find_check_request(int argc, const char* const* argv,
                                              const char** misused);

// When the first argument without '-' left arguments unread, writes one
// warning line to `out` that names them and, where a value switch stood
// empty in front of its value (-F C:\TEST), shows the command with each
// value joined to its letter, quoted for the shell. True when it warned.
[[nodiscard]] bool warn_ignored_arguments(std::FILE* out, int argc, const char* const* argv);

// The text of --help that follows the banner and usage: what each switch
// does, the environment and the exit codes.
void print_help(std::FILE* out);

}  // namespace vorlick
