// diagnostics.cc: why a post pattern or an output directory was refused.
//
// Relies on the DOS layer (which folder a DOS path stands for, whether it
// is there), the path routines and the installation's account of where the
// mail directory came from. Writes one line on standard error.
#include "run/diagnostics.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "dos/station.h"
#include "util/paths.h"
#include "install/installation.h"
#include "install/installation_check.h"

namespace vorlick {
namespace {

// A pattern of this many characters or more is refused.
constexpr size_t kPatternLimit = 77;

std::string with_host(const std::string& dos_path) { return dos_and_host_path(dos_path.c_str()); }

// The folder part of a pattern: up to its last '\' or ':' ("" for none).
std::string folder_of(const char* pattern) {
  const char* slash = std::strrchr(pattern, '\\');
  const char* colon = std::strrchr(pattern, ':');
  const char* last = slash != nullptr && (colon == nullptr || slash > colon) ? slash : colon;
  return last == nullptr ? std::string() : std::string(pattern, last + 1);
}

bool folder_exists(const std::string& folder) {
  if (folder.empty()) return true;
  std::string path = folder;
  // "C:" and "C:\" are the drive itself.
  if (path.size() <= 3 && path.size() >= 2 && path[1] == ':') return dos::drive_valid(path[0]);
  if (path.back() == '\\') path.pop_back();
  uint8_t attributes = 0;
  return dos::get_attributes(path.c_str(), &attributes) == dos::kOk &&
         (attributes & dos::kAttrDirectory) != 0;
}

}  // namespace

void explain_bad_post_pattern(const char* pattern, const char* postpath) {
  std::string origin = postpath != nullptr && postpath[0] != '\0'
                           ? std::string("it comes from -F")
                           : "it is PEV\\ of the mail directory; " + mail_directory_origin();
  std::string why;
  std::string folder = folder_of(pattern);
  if (std::strlen(pattern) >= kPatternLimit) {
    why = "it is longer than " + std::to_string(kPatternLimit - 1) + " characters";
  } else if (has_drive_letter(pattern) && !dos::drive_valid(pattern[0])) {
    why = std::string("drive ") + pattern[0] + ": is not in use";
  } else if (!folder_exists(folder)) {
    why = "the folder " + with_host(folder) + " does not exist";
  } else {
    why = "it is no DOS file name or pattern (8.3 names; no device names)";
  }
  std::fprintf(stderr, "vorlick: bad post pattern %s: %s; %s\n", with_host(pattern).c_str(),
               why.c_str(), origin.c_str());
}

void explain_nothing_named(const char* pattern, const char* postpath) {
  if (postpath == nullptr || postpath[0] == '\0') return;
  // A folder that is not there refused the pattern already (50): here the
  // one file named without a wildcard.
  const char* name = pattern + folder_of(pattern).size();
  uint8_t attributes = 0;
  if (std::strpbrk(name, "*?") != nullptr ||
      dos::get_attributes(pattern, &attributes) == dos::kOk) {
    return;
  }
  std::fprintf(stderr,
               "vorlick: -F%s names nothing: the file %s does not exist; no message file was "
               "sealed\n",
               postpath, with_host(pattern).c_str());
}

std::string why_not_taken(const char* path) {
  char account[64];
  dos::account_name(dos::host_account(), account, sizeof account);
  std::string host;
  const std::string cure =
      dos::host_path_of(path, &host) ? chown_command(host) : std::string("give it to the account");
  uint8_t attributes = 0;
  if (dos::get_attributes(path, &attributes) == dos::kOk &&
      (attributes & dos::kAttrDirectory) != 0) {
    return "it is a folder, no message file";
  }
  dos::Handle handle = dos::kNoHandle;
  int error = dos::open_file(path, dos::kAccessRead | dos::kDenyNone, &handle);
  if (error == dos::kOk) dos::close_file(handle);
  if (error == dos::kAccessDenied) {
    return std::string("the run's account ") + account + " may not read it; give it to " + account +
           " (" + cure + ")";
  }
  if (error != dos::kOk) {
    char fault[320];
    return dos::host_fault_text(fault, sizeof fault) ? fault : "it cannot be opened";
  }
  error = dos::open_file(path, dos::kAccessReadWrite | dos::kDenyNone, &handle);
  if (error == dos::kOk) dos::close_file(handle);
  if (error == dos::kAccessDenied) {
    return std::string("the run's account ") + account +
           " may read it but not write it, and a run claims a message by locking it for "
           "writing; give it to " +
           account + " (" + cure + ")";
  }
  return "another program holds a lock on it";
}

void explain_bad_directory(char letter, const char* value, const char* checked) {
  std::string why;
  if (std::strlen(value) > kPatternLimit) {
    why = "it is longer than " + std::to_string(kPatternLimit) + " characters";
  } else if (has_drive_letter(checked) && !dos::drive_valid(checked[0])) {
    why = std::string("drive ") + checked[0] + ": is not in use";
  } else {
    why = "no such folder";
  }
  std::fprintf(stderr, "vorlick: bad -%c directory %s: %s\n", letter, with_host(checked).c_str(),
               why.c_str());
}

void explain_no_memory() {
  // Plain numbers only: the host has just refused memory.
  const uint64_t limit = dos::address_space_limit();
  if (limit == 0) {
    std::fprintf(stderr, "vorlick: out of memory: the host gives the run no more memory\n");
    return;
  }
  std::fprintf(stderr,
               "vorlick: out of memory: the host gives the run no more memory under the "
               "address-space limit of %llu bytes (ulimit -v %llu)\n",
               static_cast<unsigned long long>(limit),
               static_cast<unsigned long long>(limit / 1024));
}

void explain_file_size_limit(const char* path) {
  uint64_t limit = 0;
  if (!dos::take_file_size_refusal(&limit)) return;
  if (limit == 0 || limit == UINT64_MAX) {
    std::fprintf(stderr,
                 "vorlick: %s: a file could not be written: it met the largest file size of "
                 "its file system; the message keeps what was not delivered for a later run\n",
                 with_host(path).c_str());
    return;
  }
  std::fprintf(stderr,
               "vorlick: %s: a file could not be written: it met the file-size limit of %llu "
               "bytes (ulimit -f); the message keeps what was not delivered for a later run\n",
               with_host(path).c_str(), static_cast<unsigned long long>(limit));
}

}  // namespace vorlick
