// run.h: the run of the program, from the command line to the exit code.
//
// Run control reads the switches, makes the start-up checks in their fixed
// order, builds and checks the post pattern and the -O and -A directories,
// scans the post directory and ends the run through the exit routine, whose
// work (release every host lock, restore the shell's lock settings, give
// the mapped drive back) it installs. The banner, the usage and the switch
// errors are always printed; every other text only with -V.
//
// SIGTERM, SIGINT and SIGHUP stop the run between two messages: the one in
// hand, and the batch it waits in, are disposed of first; the run then ends
// with 255 and a line on standard error. A second signal ends it at once
// (dos/breaks.h). --check, alone on the command line, checks the
// installation instead of sealing (install/installation_check.h).
#pragma once

#include "util/exit.h"

namespace vorlick {

// The failure reporter: returns number + 50. With -V it first prints, for a
// non-zero number, "Error %d: " with number + 50, then the format filled
// with the argument, then a line end. Not [[nodiscard]]: most callers
// report and go on; the ones that end the run take the code.
int report_failure(int number, const char* format, const char* argument);

// The banner and the usage line on standard output.
void print_banner();

// The allocator's new handler: memory that the host refuses ends the run
// through the exit routine with code 52 and one line on standard error,
// never an abort; a refusal on the way out ends the process at once.
void end_for_want_of_memory();

// Runs the program on its arguments and ends the process with the exit
// code.
[[noreturn]] void run_program(int argc, const char* const* argv);

}  // namespace vorlick
