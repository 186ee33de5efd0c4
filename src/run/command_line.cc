// command_line.cc: reads the switches into a CommandLine.
//
// Relies on nothing but the argument vector. Reports by its result.
#include "run/command_line.h"

namespace vorlick {
namespace {

bool has_value(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

SwitchResult read_switches(int argc, const char* const* argv, CommandLine* line) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] != '-') break;  // it and all that follow are not switches
    for (const char* p = argument + 1; *p != '\0'; ++p) {
      switch (*p) {
        case 'F':
        case 'f':
          line->postpath = p + 1;
          break;
        case 'O':
        case 'o':
          line->outpath = p + 1;
          break;
        case 'A':
        case 'a':
          line->attpath = p + 1;
          break;
        case 'T':
        case 't':
          line->no_defaults = true;
          continue;
        case 'Q':
        case 'q':
          line->report = true;
          continue;
        case 'V':
        case 'v':
          line->verbose = true;
          continue;
        default:
          line->invalid = *p;
          return SwitchResult::kInvalidSwitch;
      }
      break;  // a value switch took the rest of the argument
    }
  }
  if (has_value(line->outpath) != has_value(line->attpath)) return SwitchResult::kUnpaired;
  return SwitchResult::kRead;
}

}  // namespace vorlick
