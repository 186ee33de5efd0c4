// command_line.cc: reads the switches into a CommandLine, finds the long
// options, and warns of arguments that the switches leave unread.
//
// Relies on nothing but the argument vector and the run's texts. Reports by
// its result; the warning and the help are written where the caller says.
#include "run/command_line.h"

#include <cstring>
#include <initializer_list>

#include "run/run_texts.h"

namespace vorlick {
namespace {

bool has_value(const char* value) { return value != nullptr && value[0] != '\0'; }

bool is_value_letter(char c) {
  return c == 'F' || c == 'f' || c == 'O' || c == 'o' || c == 'A' || c == 'a';
}

bool is_flag_letter(char c) {
  return c == 'T' || c == 't' || c == 'Q' || c == 'q' || c == 'V' || c == 'v';
}

bool is_long_option(const char* argument) { return argument[0] == '-' && argument[1] == '-'; }

constexpr char kCheckOption[] = "--check";
constexpr char kCreateOption[] = "--create";

bool is_check_option(const char* argument) {
  return std::strcmp(argument, kCheckOption) == 0 || std::strcmp(argument, kCreateOption) == 0;
}

// True when the switch argument has only letters the program knows (a value
// switch ends the letters).
bool letters_known(const char* argument) {
  for (const char* p = argument + 1; *p != '\0'; ++p) {
    if (is_value_letter(*p)) return true;
    if (!is_flag_letter(*p)) return false;
  }
  return true;
}

// True when the switch argument ends in a value letter with nothing after
// it: the value was meant to be the next argument.
bool ends_in_empty_value(const char* argument) {
  for (const char* p = argument + 1; *p != '\0'; ++p) {
    if (is_value_letter(*p)) return p[1] == '\0';
    if (!is_flag_letter(*p)) return false;
  }
  return false;
}

bool shell_plain(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("-_.,:/=+@%", c) != nullptr;
}

// Writes `first` and `second` (one argument) as the shell takes it back: in
// single quotes unless it holds only characters that the shell leaves alone.
void put_quoted(std::FILE* out, const char* first, const char* second = "") {
  bool plain = first[0] != '\0' || second[0] != '\0';
  for (const char* part : {first, second}) {
    for (const char* p = part; *p != '\0' && plain; ++p) plain = shell_plain(*p);
  }
  if (plain) {
    std::fputs(first, out);
    std::fputs(second, out);
    return;
  }
  std::fputc('\'', out);
  for (const char* part : {first, second}) {
    for (const char* p = part; *p != '\0'; ++p) {
      if (*p == '\'') {
        std::fputs("'\\''", out);
      } else {
        std::fputc(*p, out);
      }
    }
  }
  std::fputc('\'', out);
}

// True when argv[i] is a value switch left empty with its value after it.
bool value_stands_apart(int argc, const char* const* argv, int i) {
  return i + 1 < argc && argv[i][0] == '-' && ends_in_empty_value(argv[i]) && argv[i + 1][0] != '-';
}

}  // namespace

SwitchResult read_switches(int argc, const char* const* argv, CommandLine* line) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] != '-') {  // it and all that follow are not switches
      line->first_ignored = i;
      break;
    }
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

LongOption find_long_option(int argc, const char* const* argv, const char** unknown) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] != '-') break;
    if (is_long_option(argument)) {
      if (std::strcmp(argument, "--help") == 0) return LongOption::kHelp;
      if (std::strcmp(argument, "--version") == 0) return LongOption::kVersion;
      // Run control's own (find_check_request).
      if (is_check_option(argument)) continue;
      if (unknown != nullptr) *unknown = argument;
      return LongOption::kUnknown;
    }
    if (!letters_known(argument)) break;  // the invalid switch error comes first
  }
  return LongOption::kNone;
}

CheckRequest find_check_request(int argc, const char* const* argv, const char** misused) {
  bool asked = false;
  for (int i = 1; i < argc && !asked; ++i) {
    const char* argument = argv[i];
    if (argument[0] != '-') break;
    if (is_check_option(argument)) asked = true;
    if (!is_long_option(argument) && !letters_known(argument)) break;
  }
  if (!asked) return CheckRequest::kNone;
  bool check = false;
  bool create = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kCheckOption) == 0) {
      check = true;
    } else if (std::strcmp(argv[i], kCreateOption) == 0) {
      create = true;
    } else {
      if (misused != nullptr) *misused = argv[i];
      return CheckRequest::kMisused;
    }
  }
  if (!check) {
    if (misused != nullptr) *misused = kCreateOption;
    return CheckRequest::kMisused;
  }
  return create ? CheckRequest::kCheckAndCreate : CheckRequest::kCheck;
}

bool warn_ignored_arguments(std::FILE* out, int argc, const char* const* argv) {
  CommandLine line;
  if (read_switches(argc, argv, &line) == SwitchResult::kInvalidSwitch) return false;
  if (line.first_ignored == 0) return false;
  std::fputs("vorlick: arguments ignored:", out);
  for (int i = line.first_ignored; i < argc; ++i) {
    std::fputc(' ', out);
    put_quoted(out, argv[i]);
  }
  std::fputs(" (the switches end at the first argument that does not begin with '-')", out);
  bool joined = false;
  for (int i = 1; i < argc && !joined; ++i) joined = value_stands_apart(argc, argv, i);
  if (joined) {
    std::fputs("; a value goes in the same argument as its letter: vorlick", out);
    for (int i = 1; i < argc; ++i) {
      std::fputc(' ', out);
      if (value_stands_apart(argc, argv, i)) {
        put_quoted(out, argv[i], argv[i + 1]);
        ++i;
      } else {
        put_quoted(out, argv[i]);
      }
    }
  }
  std::fputc('\n', out);
  return true;
}

void print_help(std::FILE* out) { std::fputs(kHelpText, out); }

}  // namespace vorlick
