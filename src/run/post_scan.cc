// post_scan.cc: lists the post directory, claims, reads and seals each
// message file, and deletes, renames or keeps it.
//
// A message file is claimed before it is read: a lock over the whole file,
// held through the open stream until the file has been deleted or renamed.
// After the claim the name must still name the same file, since another run
// may have sealed and removed or renamed it in between; a file claimed by
// another run counts as one that cannot be opened. Delivery publishes every
// copy durably before it returns, so the file is only deleted once its
// copies are safe.
//
// Relies on the DOS layer, the streams, the message reader, sealing, the
// report's file naming and the run settings. Failures are reported through
// the failure reporter (texts only with -V) and by the results.
#include "run/post_scan.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "message/header_field_list.h"
#include "message/message_reader.h"
#include "run/run.h"
#include "run/run_settings.h"
#include "run/run_texts.h"
#include "seal/report.h"
#include "seal/sealing.h"
#include "util/stream.h"
#include "util/text.h"

namespace vorlick {
namespace {

// Room for a directory part and a listed 8.3 name, and for the same path
// with a new extension.
constexpr size_t kFullPathRoom = 128;
// The claim covers every byte the file may ever have.
constexpr uint32_t kWholeFile = 0xFFFFFFFFu;

// Opens and claims the message file; null when it cannot be opened, is
// claimed by another run, or no longer is the file that was opened.
Stream* open_and_claim(const char* path) {
  Stream* stream = stream_open(path, dos::kAccessRead | dos::kDenyNone);
  if (stream == nullptr) return nullptr;
  dos::Handle handle = stream_handle(stream);
  if (dos::lock_region(handle, 0, kWholeFile) != dos::kOk ||
      !dos::handle_names_file(handle, path)) {
    (void)stream_close(stream);  // (void): only read, nothing to lose
    return nullptr;
  }
  return stream;
}

// Moves the message file to its ".BAD" name, replacing any file of that
// name. A file that already bears ".BAD" is its own ".BAD" name: it stays as
// it is (deleting "the file of that name" would delete the message).
void move_to_bad_name(const char* path) {
  char bad[kFullPathRoom];
  if (with_extension(bad, sizeof bad, path, kBadExtension) == nullptr) return;
  if (same_text_nocase(bad, path)) return;
  dos::delete_file(bad);
  if (dos::rename_file(path, bad) == dos::kOk) dos::commit_directory_of(bad);
}

// False when the file stays: then every later run would deliver it again,
// so the batch file must hear of it.
bool delete_message(const char* path) {
  if (dos::delete_file(path) != dos::kOk) return false;
  dos::commit_directory_of(path);
  return true;
}

// The directory part of a pattern: up to and including its last '\' (or
// '/'), or its drive ("C:") when it has no directory.
void cut_to_directory(char* pattern) {
  char* end = pattern;
  for (char* p = pattern; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || (*p == ':' && p == pattern + 1)) end = p + 1;
  }
  *end = '\0';
}

}  // namespace

int dispose_of_file(const char* name, const char* directory) {
  char path[kFullPathRoom];
  if (strlen(directory) + strlen(name) >= sizeof path) {
    report_failure(0, kCannotOpenText, name);
    return 0;
  }
  strcpy(stpcpy(path, directory), name);
  if (run_settings().verbose) printf("    %s        \r", name);

  Stream* message = open_and_claim(path);
  if (message == nullptr) {
    report_failure(0, kCannotOpenText, path);
    return 0;
  }

  HeaderField* head = nullptr;
  int read = read_message_header(message, head);
  if (read != kHeaderRead) {
    report_failure(0, kBadHeaderText, path);
    move_to_bad_name(path);
    (void)stream_close(message);  // the claim ends only now that the file is moved
    return 0;
  }

  const RunSettings& settings = run_settings();
  int sealed = seal_message(head, message, settings.application_defaults, kMinimumFreeSpace, path,
                            settings.report);
  int result = 0;
  if (sealed == kSealFailed) {
    move_to_bad_name(path);
  } else if (sealed == kSealKept) {
    report_failure(0, kKeptText, path);
  } else if (delete_message(path)) {
    result = 1;
  } else {
    report_failure(0, kNotRemovedText, path);
  }
  (void)stream_close(message);  // (void): only read, nothing to lose
  free_field_list(head);
  return result;
}

int scan_post_directory(char* pattern) {
  char search[kFullPathRoom];
  if (strlen(pattern) >= sizeof search) return 0;
  strcpy(search, pattern);
  cut_to_directory(pattern);

  int sealed = 0;
  bool failed = false;
  dos::FindData entry;
  // Plain files only: hidden, system, directory and volume entries are not
  // asked for.
  for (int error = dos::find_first(search, 0, &entry); error == dos::kOk;
       error = dos::find_next(&entry)) {
    if (entry.name[0] == '\0' || entry.name[0] == '.' || strchr(entry.name, '%') != nullptr) {
      continue;
    }
    if (dispose_of_file(entry.name, pattern) == 1) {
      ++sealed;
    } else {
      failed = true;
    }
  }
  dos::find_close(&entry);
  return failed ? -1 : sealed;
}

}  // namespace vorlick
