// exit.h: the single way out of a run once the switches are read.
//
// Run control installs the exit routine's work (release the host locks,
// restore the shell's lock settings, give the mapped mail drive back); parts
// below it that meet a fatal condition (too many open files, a failed
// start-up check) end the run through exit_routine with their exit code.
#pragma once

namespace vorlick {

using ExitWork = void (*)();

// Sets the work that exit_routine does before the process ends (null: none).
void set_exit_work(ExitWork work);
// Does the exit work once, flushes standard output and ends the process with
// `code`.
[[noreturn]] void exit_routine(int code);

}  // namespace vorlick
