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
    "  --help        print this text\n"
    "  --version     print the version\n"
    "\n"
    "A value goes in the same argument as its letter (-FC:\\POST, quoted for the\n"
    "shell: '-FC:\\POST'); the first argument without '-' ends the switches.\n"
    "Environment: VORLICK_STATION (the station file), RZ, MAIL, MAILBOX, TZ.\n"
    "Exit codes: 0 sealed, 1 no message file, 50 bad file or path name,\n"
    "52 start-up failed, 255 bad switch or a message failed.\n";

// Standard error, whatever -V says.
inline constexpr char kInvalidSwitchText[] = "\aInvalid switch: '%c'\n\n";
inline constexpr char kUnpairedText[] =
    "\aInvalid switch combination:\n    -O and -A switches must appear together\n\n";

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
// A message file that another run has claimed, sealed or moved: its work.
inline constexpr char kOtherRunsText[] = " Taken by another run, skipped: %s ";
inline constexpr char kNotRemovedText[] = " Sealed, but the message file could not be deleted: %s ";

}  // namespace vorlick
