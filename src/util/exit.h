// exit.h: the single way out of a run once the switches are read.
//
// Run control installs the exit routine's work (release the host locks,
// restore the shell's lock settings, give the mapped mail drive back); parts
// below it that meet a fatal condition (too many open files, a failed
// start-up check) end the run through exit_routine with their exit code.
#pragma once

namespace vorlick {

// The run's exit codes, for the batch file that started it.
inline constexpr int kExitSealed = 0;  // every message file found was sealed
// Nothing matched; also a host lock refused for good, or too few file
// handles (kExitNoHandles).
inline constexpr int kExitNothing = 1;
inline constexpr int kExitNoHandles = kExitNothing;
inline constexpr int kExitBadName = 50;  // a bad post pattern, -O or -A
inline constexpr int kExitStartUp = 52;  // a start-up check failed
// Standard output could not be written (a closed pipe, a full disk) in a
// run that would have ended with 0 or 1: the mail is sealed, but what the
// run printed is lost (sysexits' EX_IOERR).
inline constexpr int kExitOutputLost = 74;
inline constexpr int kExitFailed = 255;  // an invalid switch, or a message failed

using ExitWork = void (*)();

// Sets the work that exit_routine does before the process ends (null: none).
void set_exit_work(ExitWork work);
// Does the exit work once, flushes standard output and ends the process with
// `code`.
[[noreturn]] void exit_routine(int code);
// Ends the run with kExitNoHandles when `error` (a DOS answer) says the file
// handles ran out: nothing further could be done.
void end_run_if_out_of_handles(int error);

}  // namespace vorlick
