// post_scan.h: the scan of the post directory and the disposition of each
// message file.
//
// Every plain file that the post pattern matches is claimed (a lock over the
// whole file, held until the file is disposed of), read, sealed, and then
// deleted (sealed), moved to its ".BAD" name (unreadable header or failed
// sealing), or left in place (it could not be opened or claimed, or no copy
// of it could be written). So two runs on one post directory never deliver
// a message twice, and no message is thrown away unwritten. A file that
// another run claimed, or that it sealed or moved since the listing, is
// that run's work: it is skipped, counted neither as found nor as failed.
// While a message is sealed its delivery journal lies beside it; before the
// listing, what killed runs left in the post directory is cleared.
//
// Relies on the DOS layer, the streams, the message reader, sealing and the
// run settings. Reports by its results; with -V the failure texts of each
// file through the failure reporter.
#pragma once

namespace vorlick {

// The number of message files sealed when none failed; -1 when at least one
// failed; 0 when no file was listed or every listed file was skipped.
// `pattern` (drive, directory and file name pattern) is cut down to its
// drive and directory part.
// When a signal asks the run to stop (dos/breaks.h), no message file is
// taken after the one in hand, the files that wait in a batch are disposed
// of, and *stopped (when given) is set; files not taken yet stay for the
// next run.
// With `counts`, what became of the message files this run took.
struct ScanCounts {
  int found = 0;   // claimed and read by this run (another run's are not)
  int sealed = 0;  // deleted, every recipient served or refused for good
  int kept = 0;    // kept under their names for the next run
  int failed = 0;  // moved to ".BAD", left in place, or not deleted
};
[[nodiscard]] int scan_post_directory(char* pattern, bool* stopped = nullptr,
                                      ScanCounts* counts = nullptr);

// Results of dispose_of_file.
inline constexpr int kDisposedSealed = 1;    // sealed and deleted
inline constexpr int kDisposedFailed = 0;    // failed: ".BAD", left in place or kept
inline constexpr int kDisposedSkipped = -1;  // another run claimed, sealed or moved it

// Disposes of the listed file `name` of the directory part `directory`
// (which ends in '\' or ':', or is empty).
[[nodiscard]] int dispose_of_file(const char* name, const char* directory);

}  // namespace vorlick
