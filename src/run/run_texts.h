// run_texts.h: the texts that run control prints, byte for byte.
//
// The banner and usage, the two switch errors (standard error), and the
// progress and failure texts that only -V shows. Formats take the argument
// noted beside them. Nothing here allocates or prints.
#pragma once

namespace vorlick {

// "VORL 1.13" and the network type letter make the version text.
inline constexpr char kVersionText[] = "VORL 1.13";
inline constexpr char kBannerText[] = "Vorlick V %s%c\n";
inline constexpr char kUsageText[] =
    "Usage: Vorlick {-F<postpath>} {-O<outpath>} {-A<attpath>} {-TQV}\n";

// --help, after the usage line (standard output).
inline constexpr char kHelpText[] =
    "Seals the message files of a NOB post directory.\n"
    "\n"
    "  -F<postpath>  the message files: a directory (its files without an extension)\n"
    "                or a file name pattern; default PEV\\ of the mail directory\n"
    "  -O<outpath>   write every copy into this directory (together with -A)\n"
    "  -A<attpath>   write every parcel into this directory (together with -O)\n"
    "  -T            fill in no application fields\n"
    "  -Q            answer every message with a report NAME.ANS\n"
    "  -V            print progress and the texts of failures\n"
    "  --check       check the installation: its folders, the lock file, the routing\n"
    "                directory and its list files (--check --create: make the missing\n"
    "                folders); exit code 0 when it is sound, 1 when not\n"
    "  --help        print this text\n"
    "  --version     print the version\n"
    "\n"
    "A value goes in the same argument as its letter (-FC:\\POST, quoted for the\n"
    "shell: '-FC:\\POST'); the first argument without '-' ends the switches.\n"
    "Environment: VORLICK_STATION (the station file), RZ, MAIL, MAILBOX, TZ.\n"
    "Exit codes: 0 sealed, 1 no message file, 50 bad file or path name,\n"
    "52 start-up failed, 74 the output was lost, 255 bad switch, a message failed\n"
    "or a signal stopped the run.\n";

// Standard error, whatever -V says.
inline constexpr char kInvalidSwitchText[] = "\aInvalid switch: '%c'\n\n";
inline constexpr char kUnpairedText[] =
    "\aInvalid switch combination:\n    -O and -A switches must appear together\n\n";

// Standard error, when a signal stopped the run (the signal's name) and
// when a second one ended it at once.
inline constexpr char kStoppedText[] =
    "vorlick: %s: stopped between two messages; the message files not taken yet wait for the "
    "next run\n";
inline constexpr char kStoppedAtOnceText[] =
    "vorlick: a second signal: stopped at once; the message in hand keeps its journal, and the "
    "next run serves only the recipients it has not reached\n";
// Standard error, when standard output could not be written (the exit code
// the run would have had).
inline constexpr char kOutputLostText[] =
    "vorlick: standard output could not be written (a closed pipe, a full disk); the run was "
    "otherwise complete and would have ended with %d\n";
// Standard error, when --check or --create is given with what does not go
// with it (the argument).
inline constexpr char kCheckMisusedText[] =
    "vorlick: '%s' does not go with --check: the check takes no argument but --create\n";
inline constexpr char kCreateAloneText[] = "vorlick: --create goes only with --check\n";

// Standard error, at the end of a run that found at least one message file:
// found, sealed, kept for the next run, failed, and the seconds the run took
// (last, so that everything before it is the same from run to run).
inline constexpr char kSummaryText[] =
    "vorlick: %d found, %d sealed, %d kept for the next run, %d failed, in %.2f s\n";

// Failure reporter texts: a bad post pattern, and a bad -O or -A value.
inline constexpr char kBadFileNameText[] = " Bad file name: %s";
inline constexpr char kBadPathNameText[] = " Bad path name: %s";

// Progress of the run (the post pattern).
inline constexpr char kSealingText[] = "PEVsealing: %s\n";
inline constexpr char kNoFilesText[] = "No files found for PEVsealing!\n";
inline constexpr char kDoneText[] = "Done PEVsealing!\n";

// Per-file failures of the scan (the full path of the message file).
inline constexpr char kCannotOpenText[] = " Can't find file to seal: %s ";
inline constexpr char kBadHeaderText[] = " Bad ZTK entry in file : %s ";
// A message kept for a later run: how many recipients were served (now or
// by an earlier run) and how many wait for a cause that may pass.
inline constexpr char kKeptText[] = " Kept for the next run, %d served, %d to retry: %s ";
// On standard error: a kept message whose wait ran past the queue's
// lifetime is failed for good.
inline constexpr char kExpiredText[] =
    "vorlick: %s has waited %s, longer than the queue's lifetime of %s: failed for good, "
    "renamed .BAD; %d recipient%s never served\n";
// A message file that another run has claimed, sealed or moved: its work.
inline constexpr char kOtherRunsText[] = " Taken by another run, skipped: %s ";
inline constexpr char kNotRemovedText[] = " Sealed, but the message file could not be deleted: %s ";

// On standard error, whatever the switches, one line for each message file
// that failed or was refused: the file ("DOS path (host path ...)"), why,
// and where it is now.
inline constexpr char kMessageFailedText[] = "vorlick: %s: failed: %s; %s\n";
// And for one sealed whose file would not go (the host's reason).
inline constexpr char kMessageNotRemovedText[] =
    "vorlick: %s: sealed, but the file could not be deleted (%s); the next run finds its copies "
    "in place and deletes it\n";

}  // namespace vorlick
