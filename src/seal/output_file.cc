// output_file.cc: uniquely named pending output files and the free space
// for mail.
//
// Relies on the DOS layer (create-unique, free space), the mail path
// builders, the path normaliser and the exit routine. A creation that fails
// for lack of file handles ends the run with exit code 1: nothing further
// could be written anyway, and the exit routine releases the host locks and
// the mail drive. Every other failure is the caller's (-1 or null).
#include "seal/output_file.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "dos/dos.h"
#include "util/exit.h"
#include "util/paths.h"
#include "util/stream.h"
#include "util/text.h"
#include "install/installation.h"

namespace vorlick {

namespace {

// DOS and NetWare shell errors that mean the station has no file handle
// left: the run cannot go on.
constexpr int kShellNoHandles = 129;
constexpr int kShellNoHandlesToo = 153;

constexpr int32_t kFreeSpaceLimit = INT32_MAX;
constexpr size_t kFreeSpacePathLimit = 76;

OutputPaths& output_paths_storage() {
  static OutputPaths paths;
  return paths;
}

}  // namespace

const OutputPaths& output_paths() { return output_paths_storage(); }

void set_output_paths(const char* outpath, const char* attpath) {
  OutputPaths& paths = output_paths_storage();
  copy_bounded(paths.outpath, outpath != nullptr ? outpath : "", sizeof paths.outpath);
  copy_bounded(paths.attpath, attpath != nullptr ? attpath : "", sizeof paths.attpath);
}

dos::Handle create_unique_file(char* output_path, size_t capacity, const char* directory,
                               char* file_name, char* directory_part) {
  if (output_path == nullptr || capacity == 0) return dos::kNoHandle;
  output_path[0] = '\0';
  if (directory == nullptr) directory = "";
  if (directory[0] != '\0' && directory[1] == ':') {
    if (!assign_bounded(output_path, capacity, directory)) {
      output_path[0] = '\0';
      return dos::kNoHandle;
    }
  } else if (mail_path_in(output_path, capacity, directory, "") == nullptr) {
    return dos::kNoHandle;
  }
  dos::Handle handle = dos::kNoHandle;
  int error = dos::create_unique_pending(output_path, capacity, 0, &handle);
  if (error != dos::kOk) {
    if (error == dos::kTooManyOpenFiles || error == kShellNoHandles ||
        error == kShellNoHandlesToo) {
      exit_routine(kExitNoHandles);
    }
    return dos::kNoHandle;
  }
  const char* last = strrchr(output_path, '\\');
  if (file_name != nullptr) {
    const char* name = last != nullptr ? last + 1 : output_path + 2;
    copy_bounded(file_name, name, kFileNameBuffer);
  }
  if (directory_part != nullptr) {
    size_t length = last != nullptr ? static_cast<size_t>(last - output_path) + 1 : 0;
    memcpy(directory_part, output_path, length);
    directory_part[length] = '\0';
  }
  return handle;
}

Stream* open_unique_stream(char* output_path, size_t capacity, const char* directory,
                           char* file_name, char* directory_part) {
  dos::Handle handle =
      create_unique_file(output_path, capacity, directory, file_name, directory_part);
  if (handle == dos::kNoHandle) return nullptr;
  Stream* stream = stream_attach(handle, true, 0);  // a new file stands at its start
  if (stream == nullptr) {
    // Closing an unpublished pending file removes it.
    dos::close_file(handle);
    return nullptr;
  }
  return stream;
}

int32_t drive_free_space(const char* path) {
  char letter = 0;
  if (path != nullptr) {
    if (strlen(path) > kFreeSpacePathLimit) return -1;
    char absolute[kPathBuffer] = {};
    char work[kPathBuffer * 2] = {};
    if (!assign_bounded(absolute, sizeof absolute, path)) return -1;
    if (normalise_path(absolute, "", work, kPathBuffer) != 0) return -1;
    if (!has_drive_letter(absolute)) return -1;
    letter = upper_char(absolute[0]);
  } else {
    letter = dos::current_drive();
  }
  dos::DiskFree free_space;
  if (dos::get_free_space(letter, &free_space) != dos::kOk) return -1;
  // Saturated at every step: a large disk must never read as negative
  // (which would refuse every copy) nor wrap to a small number.
  uint64_t bytes = free_space.available_clusters;
  for (uint64_t factor : {static_cast<uint64_t>(free_space.sectors_per_cluster),
                          static_cast<uint64_t>(free_space.bytes_per_sector)}) {
    if (factor != 0 && bytes > static_cast<uint64_t>(kFreeSpaceLimit) / factor) {
      return kFreeSpaceLimit;
    }
    bytes *= factor;
  }
  if (bytes > static_cast<uint64_t>(kFreeSpaceLimit)) return kFreeSpaceLimit;
  return static_cast<int32_t>(bytes);
}

int32_t mail_free_space() {
  char path[kMailPathBuffer] = {};
  if (mail_path(path, "", "") == nullptr) return -1;
  path[2] = '\0';
  int32_t mail = drive_free_space(path);
  char mail_drive = upper_char(path[0]);
  if (mailbox_path(path, "", "") == nullptr) return -1;
  path[2] = '\0';
  // Most sites keep both on one drive: asked once.
  int32_t mailbox = upper_char(path[0]) == mail_drive ? mail : drive_free_space(path);
  if (mail == -1 || mailbox == -1) return -1;
  return mail < mailbox ? mail : mailbox;
}

}  // namespace vorlick
