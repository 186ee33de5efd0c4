// parcel.cc: one recipient's copy of the message's attachment.
//
// Relies on the header field list, the output files and free space, the
// mail path builder, the path routines and the DOS layer. The parcel is a
// pending file from its creation until delivery publishes it together with
// the message copy, so a parcel that fails half-way (or whose copy fails)
// leaves nothing behind. Failures are reason numbers; running out of file
// handles while creating the parcel ends the run (output_file.cc).
#include "seal/parcel.h"

#include <cstdint>
#include <cstring>

#include "dos/dos.h"
#include "util/exit.h"
#include "util/paths.h"
#include "util/pool.h"
#include "util/text.h"
#include "message/field_table.h"
#include "message/header_field_list.h"
#include "install/installation.h"
#include "seal/delivery.h"
#include "seal/journal.h"
#include "seal/output_file.h"

namespace vorlick {

namespace {

// The block through which the data is copied: one fixed block, so memory
// does not grow with the attachment; a small one on the stack when the pool
// cannot spare the large one.
constexpr uint32_t kCopyBlock = 32768;
constexpr uint32_t kFallbackBlock = 256;

// The parcel directory of the recipient, or a reason.
int parcel_directory(const char* user, bool local, char* directory, size_t size) {
  const OutputPaths& paths = output_paths();
  if (paths.attpath[0] != '\0') {
    copy_bounded(directory, paths.attpath, size);
    return 0;
  }
  if (local) {
    if (mail_path_in(directory, size, "USERS\\", user) == nullptr ||
        path_kind(directory, true) != 1)
      return reason::kUnknownUser;
    if (!append_bounded(directory, size, "\\IPARCEL\\")) return reason::kParcelCreate;
    if (path_kind(directory, true) != 1) return reason::kNoParcelDirectory;
    return 0;
  }
  if (mail_path_in(directory, size, "PARCEL\\", "") == nullptr) return reason::kParcelCreate;
  return 0;
}

// The size of the source as the free-space test needs it, in 64 bits: the
// directory search's answer, or the open file's own length when the search
// finds nothing (a name the search cannot list must not skip the test).
int64_t source_size(const char* source, dos::Handle handle) {
  int32_t size = file_size(source);
  if (size >= 0) return size;
  uint32_t end = 0;
  if (dos::seek_file(handle, 0, dos::kSeekEnd, &end) != dos::kOk) return -1;
  // (void): seeking back to the start fails only with a bad handle, which
  // the copy's first read reports.
  (void)dos::seek_file(handle, 0, dos::kSeekStart, nullptr);
  return end;
}

bool copy_data(dos::Handle from, dos::Handle to, char* block, uint32_t block_size) {
  for (;;) {
    uint32_t got = 0;
    // A read error is a failure, not an end: a parcel cut short would pass
    // for the whole attachment.
    if (dos::read_file(from, block, block_size, &got) != dos::kOk) return false;
    if (got == 0) return true;
    uint32_t written = 0;
    if (dos::write_file(to, block, got, &written) != dos::kOk || written < got) return false;
  }
}

}  // namespace

const char* base_name(const char* path) {
  if (path == nullptr || path[0] == '\0') return "";
  // A folder names no file; nor does a path longer than the mail paths.
  if (strlen(path) < kMailPathBuffer && path_kind(path, true) == 1) return "";
  const char* backslash = strrchr(path, '\\');
  if (backslash != nullptr) return backslash + 1;
  const char* colon = strrchr(path, ':');
  if (colon != nullptr) return colon + 1;
  return path;
}

int32_t file_size(const char* path) {
  if (path == nullptr) return -1;
  dos::FindData found;
  if (dos::find_first(path, 0, &found) != dos::kOk) return -1;
  dos::find_close(&found);
  // A file past the signed range reads as the largest size, never as a
  // negative one that would pass every space test.
  return found.size > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX
                                                       : static_cast<int32_t>(found.size);
}

int prepare_parcel(HeaderField* header, const char* user, bool local, Parcel* parcel,
                   Journal* journal, const JournalKey* key) {
  *parcel = Parcel{};
  const HeaderField* field = find_field(header, kFieldAttachmentName);
  const char* source = field != nullptr && field->value != nullptr ? field->value : "";
  if (!assign_bounded(parcel->source, sizeof parcel->source, source)) {
    *parcel = Parcel{};  // nothing is left
    return reason::kParcelCopy;
  }

  char directory[kMailPathBuffer] = {};
  int failure = parcel_directory(user != nullptr ? user : "", local, directory, sizeof directory);
  if (failure != 0) return failure;
  if (strlen(directory) > kMaxOutputDirectory) return reason::kParcelCreate;

  char name[kFileNameBuffer] = {};
  if (journal != nullptr && key != nullptr) journal_intent(journal, 'P', *key, directory);
  parcel->handle = create_unique_file(parcel->path, sizeof parcel->path, directory, name, nullptr);
  if (parcel->handle == dos::kNoHandle) {
    journal_chosen(journal, nullptr);
    *parcel = Parcel{};
    return reason::kParcelCreate;
  }
  journal_chosen(journal, name);
  hold_pending(parcel->handle);
  copy_bounded(parcel->name, name, sizeof parcel->name);
  return 0;
}

bool copy_parcel_data(const char* source, Parcel* parcel, HeaderField** header, bool local) {
  dos::Handle from = dos::kNoHandle;
  int error = source != nullptr ? dos::open_file(source, dos::kAccessRead, &from) : dos::kOk;
  if (source == nullptr || error != dos::kOk) {
    discard_parcel(parcel);
    end_run_if_out_of_handles(error);
    return false;
  }
  // Twice the size must be less than the free space, both taken in 64 bits
  // so that a large attachment cannot wrap around and pass.
  int64_t size = source_size(source, from);
  int64_t free_space = mail_free_space();
  bool copied = 2 * size < free_space;
  if (copied) {
    char* block = static_cast<char*>(pool_get(kCopyBlock, 1, false));
    if (block != nullptr) {
      copied = copy_data(from, parcel->handle, block, kCopyBlock);
      pool_release(block);
    } else {
      char small[kFallbackBlock];
      copied = copy_data(from, parcel->handle, small, kFallbackBlock);
    }
  }
  dos::close_file(from);
  if (!copied) {
    discard_parcel(parcel);
    return false;
  }
  if (local) {
    // (void): an Attachment that could not be copied is absent, after the
    // out-of-memory signal.
    (void)set_field_value(add_field(*header, kFieldAttachment, true), parcel->name);
    remove_first_field(*header, kFieldNetAttachment);
  } else {
    remove_first_field(*header, kFieldAttachment);
  }
  return true;
}

bool publish_parcel(Parcel* parcel) {
  if (parcel->handle == dos::kNoHandle) return false;
  int error = dos::publish_file(parcel->handle);
  parcel->handle = dos::kNoHandle;
  if (error != dos::kOk) {
    // The name may be in place already (the folder's commit failed after
    // it): a parcel reported failed must not stay behind. (A name taken by
    // another file meanwhile was never ours.)
    // (void): a parcel that will not go either is the same failure.
    if (error != dos::kFileExists) (void)dos::delete_file(parcel->path);
    parcel->name[0] = '\0';
    parcel->path[0] = '\0';
    end_run_if_out_of_handles(error);
    return false;
  }
  return true;
}

void discard_parcel(Parcel* parcel) {
  if (parcel->handle != dos::kNoHandle) {
    // An unpublished parcel vanishes with its handle.
    dos::close_file(parcel->handle);
  } else if (parcel->path[0] != '\0') {
    (void)dos::delete_file(parcel->path);  // (void): discarding cannot fail the message
  }
  char source[sizeof parcel->source];
  memcpy(source, parcel->source, sizeof source);
  *parcel = Parcel{};
  memcpy(parcel->source, source, sizeof source);
}

}  // namespace vorlick
