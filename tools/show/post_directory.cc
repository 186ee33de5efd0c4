// post_directory.cc: the post directory, found as a run finds it.
//
// Relies on the DOS layer's station and path resolution and on the
// installation library's mail root and mail paths (install/installation.h),
// so that the view and the run can never disagree about the folder. The
// default post pattern's directory, PEV\ of the mail directory, is the one
// run control builds.
#include "post_directory.h"

#include <cstdint>

#include "dos/dos.h"
#include "dos/station.h"
#include "time/date_format.h"
#include "install/installation.h"

namespace vorlick::show {

namespace {

// The post directory below the mail directory, as run control names it.
constexpr char kPostSubdirectory[] = "PEV\\";

}  // namespace

bool start_show_station(std::string* fault) {
  if (!dos::start_station(fault)) return false;
  setup_time_zone();
  return true;
}

bool find_post_directory(PostDirectory* post, std::string* fault) {
  if (resolve_mail_root() == nullptr) {
    *fault = start_up_diagnosis(StartUpStep::kMailRoot);
    return false;
  }
  char directory[kMailPathBuffer];
  bool found = mail_path(directory, kPostSubdirectory, nullptr) != nullptr;
  if (!found) {
    *fault = "the post directory cannot be named: " + mail_directory_origin();
  } else {
    // "I:\NOB\MAIL\PEV\" names the folder; without its last '\' it reads as
    // the folder's own name.
    post->dos_path = directory;
    if (post->dos_path.size() > 3 && post->dos_path.back() == '\\') post->dos_path.pop_back();
    post->shown = dos_and_host_path(post->dos_path.c_str());
    post->origin = mail_directory_origin();
    uint8_t attributes = 0;
    int error = dos::get_attributes(post->dos_path.c_str(), &attributes);
    // What is missing is a folder, whichever part of the path it is.
    if (error == dos::kFileNotFound) error = dos::kPathNotFound;
    std::string why = error != dos::kOk                         ? dos_fault_text(error)
                      : (attributes & dos::kAttrDirectory) == 0 ? "a file, not a folder"
                      : !dos::host_path_of(post->dos_path.c_str(), &post->host_path)
                          ? dos_fault_text(dos::kPathNotFound)
                          : "";
    found = why.empty();
    if (!found) *fault = "the post directory " + post->shown + ": " + why + "; " + post->origin;
  }
  release_mail_root();
  return found;
}

}  // namespace vorlick::show
