// parcel.h: attachments, copied as one parcel per recipient.
//
// A message may name one attachment file in its Attachment-name field.
// Every recipient gets a private copy, a parcel: a local recipient's in
// "USERS\<user>\IPARCEL\", a remote recipient's in "PARCEL\" (its name
// travels in the queue control record), or every parcel in the -A
// directory. A parcel is created pending (hidden) and stays so until
// delivery has written the recipient's message copy; then publish_parcel
// puts it in place before the copy itself, and discard_parcel throws it away
// when the copy fails. So nothing half-made is ever left behind.
//
// Relies on the header field list, the output files and free space, the
// mail path builder and the path routines. Failures are reason numbers
// (101, 52, 131, 105); a creation that runs out of file handles ends the run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"
#include "seal/output_file.h"

namespace vorlick {

struct HeaderField;
struct Journal;
struct JournalKey;

// Source paths longer than this are refused (reason 105): the working
// buffers hold no more.
inline constexpr size_t kMaxAttachmentName = 77;
// Parcel names are cut to this length.
inline constexpr size_t kMaxParcelName = 12;

// One recipient's parcel, from prepare_parcel to publish_parcel or
// discard_parcel.
struct Parcel {
  char source[kMaxAttachmentName + 1] = {};  // the Attachment-name value
  char path[kOutputPathBuffer] = {};         // full path of the parcel file
  char name[kMaxParcelName + 1] = {};        // empty while no parcel exists
  dos::Handle handle = dos::kNoHandle;       // open while pending
};

// Takes the source path from Attachment-name and creates the pending parcel
// file in the recipient's parcel directory. 0 with `parcel` filled, or the
// reason: 101 (the local user's directory is missing), 52 (its IPARCEL
// directory is missing), 131 (the file could not be created), 105 (the
// source path is longer than kMaxAttachmentName). Nothing is left on failure.
// With a journal, the parcel's directory is recorded under `key` before the
// file is made and its name once it is chosen.
[[nodiscard]] int prepare_parcel(HeaderField* header, const char* user, bool local, Parcel* parcel,
                                 Journal* journal = nullptr, const JournalKey* key = nullptr);

// Copies the source file into the pending parcel and adjusts the header:
// a local copy gets Attachment = the parcel name and loses Net-attachment; a
// remote copy loses Attachment. The copy is refused unless twice the
// source's size (without 32-bit overflow) is less than the free space. True
// on success; on failure the parcel is thrown away and false returned (the
// caller records reason 105).
[[nodiscard]] bool copy_parcel_data(const char* source, Parcel* parcel, HeaderField** header,
                                    bool local);

// Puts the completed parcel in place under its name (data and folder made
// durable). False when that failed; the parcel is then gone, also when only
// the folder's commit failed once the name was in place. A shortage of file
// handles ends the run (exit code 1) once the parcel is gone.
[[nodiscard]] bool publish_parcel(Parcel* parcel);
// Throws the parcel away (pending or already published) and empties `parcel`.
void discard_parcel(Parcel* parcel);

// The file name part of a path: after the last '\', else after the last
// ':', else the whole text. The empty text for null, for "" and for a path
// that names an existing directory. Points into `path` (or at a constant "").
[[nodiscard]] const char* base_name(const char* path);

// Size in bytes of the plain file that `path` names (a directory search: no
// hidden, system or directory entries), or -1 when none is found.
[[nodiscard]] int32_t file_size(const char* path);

}  // namespace vorlick
