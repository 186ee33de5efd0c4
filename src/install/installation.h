// installation.h: the start-up checks, the mail root and the paths of the
// mail directory, and what the exit routine gives back.
//
// Start-up checks the clock, resolves the mail root from "RZ" (through
// drive_resolution.h), starts the host locks and reads the routing
// directory's host record, whose texts become the host values
// (address/host_values.h). Every file of the mail system is then named by
// mail_path (the mail directory, "MAIL" or the mail root's NOB\MAIL) or by
// mailbox_path (the mailbox directory, "MAILBOX" or TOVAL\BOX).
//
// A failing start-up check ends the run through exit_routine(52), with its
// text on standard output only in verbose mode, and always with one line
// on standard error that names what failed, the DOS path and the host path
// behind it, and the variable that led there; nothing else here ends the run. The path
// builders refuse a path that would not fit their buffer.
#pragma once

#include <cstddef>
#include <string>

namespace vorlick {

inline constexpr int kStartUpFailure = 52;
// The start-up failure texts.
inline constexpr const char* kClockNotSetText = "Please set clock";
inline constexpr const char* kInvalidRzText = "Can't run with invalid RZ setting! ";
inline constexpr const char* kNoLanText = "Could not initialize Local Area Net. ";
inline constexpr const char* kNoRoutingDirectoryText = "Can't find Routing Directory. ";

// Room that mail_path and mailbox_path need in their output, terminator
// included.
inline constexpr size_t kMailPathBuffer = 128;

// Runs the start-up checks in their order: clock, mail root, network locking
// (host_locks.h), routing directory host record; then keeps the host values.
// Returns 0. On a failure, prints "    " and the failure's text (no line end)
// when `verbose` is set, writes the line "vorlick: WHAT FAILED: ..." on
// standard error, and ends the run through exit_routine(52); so the exit
// work must already release what start-up took (release_installation).
[[nodiscard]] int run_start_up_checks(bool verbose);

// The start-up checks, in their order.
enum class StartUpStep { kClock, kMailRoot, kLocking, kRoutingDirectory };
// Why `step` failed, as the line on standard error says it (without the
// program's name): what failed, the DOS path and the host path behind it,
// and the setting that led there. Only reads.
[[nodiscard]] std::string start_up_diagnosis(StartUpStep step);

// Checks "MAILBOX" (a drive letter and ':' when set), then maps "RZ" (trimmed,
// cut to 76 characters; unset = "SYS:") and keeps the mail root. Returns the
// kept mail root (owned here), or null on failure.
[[nodiscard]] const char* resolve_mail_root();
// Gives the mapped mail drive back and forgets the mail root; nothing when
// there is none.
void release_mail_root();
// The kept mail root ("I:\", "J:\NOB\"), or null before start-up.
[[nodiscard]] const char* mail_root();
// For diagnostics: "I:\NOB\MAIL\PEV (host path /srv/fs1/sys/NOB/MAIL/PEV)",
// also when folders on the way are missing; the DOS path alone when its
// drive resolves to nothing.
[[nodiscard]] std::string dos_and_host_path(const char* dos_path);
// For diagnostics: "the mail directory I:\NOB\MAIL\ comes from RZ=...,
// mapped to I:\" (or from MAIL=...).
[[nodiscard]] std::string mail_directory_origin();

// For diagnostics: a DOS error in words ("file not found", "access
// denied", "DOS error 29").
[[nodiscard]] std::string dos_fault_text(int error);

// The exit routine's work: releases every host lock and restores the shell's
// lock settings, then gives the mail drive back. Safe to call more than once.
void release_installation();

// Fills `output` (kMailPathBuffer bytes) with the mail directory, the
// sub-directory and the file name (either may be null, counting as empty)
// and returns it. Null, with `output` empty, when the path would not fit.
[[nodiscard]] char* mail_path(char* output, const char* subdirectory, const char* file_name);
// The same under the mailbox directory.
[[nodiscard]] char* mailbox_path(char* output, const char* subdirectory, const char* file_name);
// Both with the room of `output` given; null (output empty) when it does not
// fit.
[[nodiscard]] char* mail_path_in(char* output, size_t size, const char* subdirectory,
                                 const char* file_name);
[[nodiscard]] char* mailbox_path_in(char* output, size_t size, const char* subdirectory,
                                    const char* file_name);

// The network type letter: character 4 of the code, or 5 when character 4
// is '/'. `code` null: the kept installation code.
[[nodiscard]] char network_type_letter(const char* code);
// From the network type letter: A 10, M 7, N 8, O 4, P 0, T 9, others 0.
[[nodiscard]] int network_type_code(const char* code);
// From the network type letter: A, M, N 'T'; T 'Z'; others 'C'.
[[nodiscard]] char default_drive_letter(const char* code);

}  // namespace vorlick
