// breaks.h: the workstation's Ctrl-Break, and a console that went away.
//
// On DOS a Ctrl-Break reached the program through its break handler; on
// the host it is a signal: SIGINT from the terminal, SIGTERM from a service
// manager or kill, SIGHUP when the terminal closes. The first one only sets
// the break flag, which the program reads between messages, so that the
// message in hand is finished and nothing is left half-done. A second ends
// the process at once, as a kill would, which loses no mail either (the
// handler says why). SIGPIPE is ignored: output to a pipe whose reader has
// gone fails like a full disk, with an error the caller sees, instead of
// killing the run in the middle of a message.
#pragma once

namespace dos {

// Installs the handlers. `last_words` (a whole line, kept by the caller for
// the life of the process) is written on standard error when a second
// signal ends the process, with `exit_code`. Installing again replaces
// both and clears the break flag.
void install_break_handler(const char* last_words, int exit_code);

// The first signal that asked the run to stop (SIGTERM, SIGINT or SIGHUP),
// or 0 when none came.
[[nodiscard]] int break_signal();

// "SIGTERM", "SIGINT", "SIGHUP", or "a signal".
[[nodiscard]] const char* break_signal_name(int signal);

}  // namespace dos
