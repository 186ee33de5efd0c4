// main.cc: the vorlick program: seals the message files of a post directory.
//
// Takes the long options that every command of the system understands
// (--help, --version) and warns of arguments that the switches leave unread;
// everything else is done by run control (run.h), which ends the process
// with the exit code. Before anything, the process is readied for a hostile
// start (closed standard descriptors, a file-size limit).
#include <cstdio>
#include <new>
#include <string_view>

#include "dos/dos.h"
#include "run/command_line.h"
#include "run/run.h"
#include "run/run_texts.h"

// The banner's release number is the project's version.
static_assert(std::string_view(vorlick::kVersionText).substr(5) == VORLICK_VERSION);

int main(int argc, char** argv) {
  // First of all: a daemon or cron job may have closed standard error, and
  // the lock file must not become it. Without /dev/null there is no safe way
  // on, and nowhere to say so.
  if (!dos::prepare_process()) return vorlick::kExitStartUp;
  std::set_new_handler(vorlick::end_for_want_of_memory);
  const char* unknown = nullptr;
  switch (vorlick::find_long_option(argc, argv, &unknown)) {
    case vorlick::LongOption::kHelp:
      vorlick::print_banner();
      vorlick::print_help(stdout);
      return 0;
    case vorlick::LongOption::kVersion:
      std::printf("vorlick %s\n", VORLICK_VERSION);
      return 0;
    case vorlick::LongOption::kUnknown:
      std::fprintf(stderr, "vorlick: unknown option '%s' (vorlick --help lists the switches)\n",
                   unknown);
      return vorlick::kExitFailed;
    case vorlick::LongOption::kNone:
      break;
  }
  // (void): the warning, if any, is printed; the run goes on either way.
  (void)vorlick::warn_ignored_arguments(stderr, argc, argv);
  vorlick::run_program(argc, argv);
}
