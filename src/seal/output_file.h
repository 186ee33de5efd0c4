// output_file.h: uniquely named output files, free space for mail, and the
// output directories of the run.
//
// Every message copy and parcel goes into a new file whose name the DOS
// layer's create-unique service chooses, so that many stations can drop
// files into one shared directory at once. The file is created pending: it
// lives under a hidden name until it is complete and then put in place with
// dos::publish_file (a handle) or stream_publish (a stream), which also makes
// it durable; closing it without publishing deletes it. So no reader ever sees
// half a copy under its final name.
//
// Relies on the DOS layer, the mail path builder and the exit routine.
// Failures: -1 / null to the caller, except a creation that fails for lack of
// file handles (DOS errors 4, 129 and 153), which ends the run with exit code 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"

namespace vorlick {

struct Stream;

// The run's output directories (switches -O and -A): empty, or a directory
// of at most 77 characters ending in '\' or ':'. Set once by run control;
// read by delivery and the parcels.
struct OutputPaths {
  char outpath[78] = {};
  char attpath[78] = {};
};
[[nodiscard]] const OutputPaths& output_paths();
// Texts longer than 77 characters are cut; null counts as empty.
void set_output_paths(const char* outpath, const char* attpath);

// Output directories hold at most 77 characters; an output path has room
// for such a directory, a file name of at most 12 characters and the
// terminator, so no directory that the program accepts is refused for want
// of room for the name.
inline constexpr size_t kMaxOutputDirectory = 77;
inline constexpr size_t kOutputPathBuffer = kMaxOutputDirectory + 12 + 1;
inline constexpr size_t kFileNameBuffer = 13;  // 8.3 name and terminator

// Creates a new pending file of a unique name for writing. `directory` is a
// full directory when its second character is ':', otherwise a
// sub-directory of the mail directory ("OUT\"). `output_path` (room for
// `capacity` bytes) receives the directory and the chosen name. When given,
// `file_name` (kFileNameBuffer bytes) receives the name after the last '\'
// and `directory_part` (`capacity` bytes) the path up to and including its
// last '\'. Returns the handle, or -1; ends the run on DOS errors 4, 129 and
// 153.
[[nodiscard]] dos::Handle create_unique_file(char* output_path, size_t capacity,
                                             const char* directory, char* file_name,
                                             char* directory_part);

// The same, as an output stream that writes bytes unchanged. Null on
// failure (no stream object, or the creation failed). Finish it with
// stream_publish; stream_close or stream_abandon throw the file away.
[[nodiscard]] Stream* open_unique_stream(char* output_path, size_t capacity, const char* directory,
                                         char* file_name, char* directory_part);

// Free bytes for mail: the smaller of the free space of the mail
// directory's drive and of the mailbox directory's drive; -1 when either
// cannot be measured.
[[nodiscard]] int32_t mail_free_space();

// Free bytes on the drive of `path` (null: the current drive), or -1 for a
// path longer than 76 characters, one that cannot be made absolute, or an
// invalid drive. The product of the drive's geometry is taken in 64 bits
// and saturated at 2,147,483,647, so a large disk never reads as negative.
[[nodiscard]] int32_t drive_free_space(const char* path);

}  // namespace vorlick
