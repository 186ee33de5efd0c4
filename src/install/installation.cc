// installation.cc: the start-up checks, the kept mail root and host values,
// and the builders of the mail directory's paths.
//
// Relies on the time subsystem's clock check, on drive resolution for the
// mail root, on the host locks and the routing directory, on the host values
// of the address subsystem, and on the DOS environment; the line that
// explains a failure also asks the DOS layer where a path lies on the host
// and reads the station's servers and volumes. A failed start-up check ends
// the run through exit_routine(52); the path builders answer null when a
// path would not fit.
#include "install/installation.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "dos/station.h"
#include "util/exit.h"
#include "util/paths.h"
#include "util/pool.h"
#include "util/text.h"
#include "address/host_values.h"
#include "time/date_format.h"
#include "netvol/drive_resolution.h"
#include "install/host_locks.h"
#include "install/routing_directory.h"

namespace vorlick {
namespace {

constexpr char kMailVariable[] = "MAIL";
constexpr char kMailboxVariable[] = "MAILBOX";
constexpr char kLocationVariable[] = "RZ";
constexpr char kDefaultMailDirectory[] = "C:\\NOB\\MAIL";
constexpr char kDefaultMailboxDirectory[] = "C:\\TOVAL\\BOX";

// Widths of the kept host values, in characters.
constexpr size_t kHostNameWidth = 9;
constexpr size_t kWorkgroupWidth = 9;
constexpr size_t kAliasWidth = 8;
constexpr size_t kCodeWidth = 10;

// The mail root that start-up resolved, in a pool block; null before.
char* g_mail_root = nullptr;

// The start-up failure exit: the failure's text on standard output with -V
// (as the batch files know it), then in every case one line on standard
// error that says what failed, where and why.
[[noreturn]] void start_up_failure(bool verbose, const char* text, const std::string& diagnosis) {
  if (verbose) std::printf("    %s", text);
  std::fflush(stdout);
  std::fprintf(stderr, "vorlick: %s\n", diagnosis.c_str());
  exit_routine(kStartUpFailure);
}

// Why a file of the mail directory could not be used.
std::string file_fault(const char* dos_path) {
  uint8_t attributes = 0;
  int error = dos::get_attributes(dos_path, &attributes);
  if (error != dos::kOk) return dos_fault_text(error);
  if ((attributes & dos::kAttrDirectory) != 0) return "a folder, not a file";
  return "";
}

// What stands behind the "RZ" location, for a mail root that would not map.
std::string location_fault(const char* location) {
  const dos::Station& station = dos::station();
  if (!station.shell) return "the station has no NetWare shell (shell = false)";
  std::string text = location != nullptr ? location : "SYS:";
  size_t colon = text.find(':');
  if (colon == std::string::npos) return "it is not SERVER/VOLUME:DIR, VOLUME:DIR or X:\\DIR";
  std::string before = text.substr(0, colon);
  if (before.size() == 1) {
    return "drive " + before + ": is no drive mapped to a file server, or the folder on it does " +
           "not exist";
  }
  size_t slash = before.find('/');
  std::string server_name = slash == std::string::npos ? "" : before.substr(0, slash);
  std::string volume_name = slash == std::string::npos ? before : before.substr(slash + 1);
  const dos::ServerSpec* server = nullptr;
  for (const dos::ServerSpec& candidate : station.servers) {
    bool wanted = server_name.empty()
                      ? candidate.is_default
                      : strcasecmp(candidate.name.c_str(), server_name.c_str()) == 0;
    if (wanted) server = &candidate;
  }
  if (server == nullptr) {
    return server_name.empty() ? "the station has no default file server"
                               : "file server " + server_name + " is not in the station";
  }
  if (server->connection == 0) return "file server " + server->name + " is not attached";
  const dos::VolumeSpec* volume = nullptr;
  for (const dos::VolumeSpec& candidate : server->volumes) {
    if (strcasecmp(candidate.name.c_str(), volume_name.c_str()) == 0) volume = &candidate;
  }
  if (volume == nullptr) return "volume " + volume_name + " is not on " + server->name;
  std::string host = volume->host_path;
  std::string directory = text.substr(colon + 1);
  if (!directory.empty() && directory[0] != '\\' && directory[0] != '/') host += '/';
  for (char c : directory) host += c == '\\' ? '/' : c;
  // The station names the volume's folder; whether the folder below it is
  // there only a mapping can tell, and that is what failed.
  return "folder " + host + " does not exist (or no drive letter from I: to Z: is free)";
}

// Copies the text of a record field (at most `field` bytes, not necessarily
// terminated) into `out`, cut to `width` characters.
void take_field(const RoutingRecord& record, int offset, size_t field, size_t width, char* out,
                bool trim) {
  char text[64] = {};
  std::memcpy(text, record.bytes + offset, field < sizeof text ? field : sizeof text - 1);
  if (trim) trim_text(text);
  copy_bounded(out, text, width + 1);
}

// Appends `text` to the output of `*length` characters; false when the
// output of `size` bytes has no room for it.
bool append(char* output, size_t size, size_t* length, const char* text) {
  size_t n = std::strlen(text);
  if (*length + n + 1 > size) return false;
  std::memcpy(output + *length, text, n + 1);
  *length += n;
  return true;
}

char last_char(const char* text, size_t length) { return length == 0 ? '\0' : text[length - 1]; }

char* compose_mail_path(char* output, size_t size, const char* subdirectory, const char* file_name,
                        const char* variable, const char* default_path) {
  if (subdirectory == nullptr) subdirectory = "";
  if (file_name == nullptr) file_name = "";
  size_t length = 0;
  output[0] = '\0';
  bool fits = true;
  const char* value = dos::get_environment(variable);
  if (value != nullptr) {
    fits = append(output, size, &length, value);
  } else if (g_mail_root != nullptr) {
    fits = append(output, size, &length, g_mail_root);
    char last = last_char(output, length);
    if (fits && last != ':' && last != '\\') fits = append(output, size, &length, "\\");
    if (fits) fits = append(output, size, &length, default_path + 3);
  } else {
    fits = append(output, size, &length, default_path);
    if (fits) output[0] = default_drive_letter(nullptr);
  }
  char last = last_char(output, length);
  if (fits && length > 0 && last != ':' && last != '\\') {
    fits = append(output, size, &length, "\\");
  }
  if (fits) fits = append(output, size, &length, subdirectory);
  size_t sub_length = std::strlen(subdirectory);
  if (file_name[0] == '.' && sub_length > 0 && subdirectory[sub_length - 1] == '.') ++file_name;
  if (fits) fits = append(output, size, &length, file_name);
  if (!fits) {
    if (size > 0) output[0] = '\0';
    return nullptr;
  }
  if (last_char(output, length) == '.') output[--length] = '\0';
  return output;
}

}  // namespace

std::string start_up_diagnosis(StartUpStep step) {
  switch (step) {
    case StartUpStep::kClock: {
      dos::DateTime now;
      dos::get_date_time(&now);
      char date[16];
      std::snprintf(date, sizeof date, "%04u-%02u-%02u", now.year, now.month, now.day);
      return std::string("clock not set: the date is ") + date +
             "; a year after 1980 is needed (the host's clock, or [clock] start of the station "
             "file)";
    }
    case StartUpStep::kMailRoot: {
      const char* mailbox = dos::get_environment(kMailboxVariable);
      if (mailbox != nullptr && !has_drive_letter(mailbox)) {
        return std::string("invalid MAILBOX=") + mailbox +
               ": the mailbox directory must begin with a drive letter and ':' (C:\\TOVAL\\BOX)";
      }
      const char* location = dos::get_environment(kLocationVariable);
      std::string named = location != nullptr
                              ? std::string("RZ=") + location
                              : std::string("SYS: of the default server (RZ unset)");
      return "cannot map the mail tree " + named + ": " + location_fault(location);
    }
    case StartUpStep::kLocking: {
      uint8_t major = 0, minor = 0;
      dos::get_version(&major, &minor);
      std::string why;
      if (major < 3) {
        why = "DOS " + std::to_string(major) + "." + std::to_string(minor) +
              " has no record locking (the station's dos_version)";
      } else if (!dos::station().shell) {
        why = "the station has no NetWare shell (shell = false)";
      } else {
        char path[kMailPathBuffer];
        // (void): a path that does not fit is left empty, and the diagnosis
        // then names no file; it is the failure, not the path, that matters.
        (void)mail_path(path, "PUBLIC\\", "NOB.LCK");
        std::string fault = file_fault(path);
        why = "lock file " + dos_and_host_path(path) + ": " +
              (fault.empty() ? "cannot be opened" : fault) + "; " + mail_directory_origin();
      }
      return "could not initialise network locking: " + why;
    }
    case StartUpStep::kRoutingDirectory: {
      char path[kMailPathBuffer];
      (void)mail_path(path, "PUBLIC\\", "NETDIR.TAB");  // (void): as for the lock file
      std::string fault = file_fault(path);
      if (fault.empty()) fault = "its first record is no host record (00h 1Ah)";
      return "cannot find the routing directory " + dos_and_host_path(path) + ": " + fault + "; " +
             mail_directory_origin();
    }
  }
  return "";
}

int run_start_up_checks(bool verbose) {
  if (!clock_is_set()) {
    start_up_failure(verbose, kClockNotSetText, start_up_diagnosis(StartUpStep::kClock));
  }
  if (resolve_mail_root() == nullptr) {
    start_up_failure(verbose, kInvalidRzText, start_up_diagnosis(StartUpStep::kMailRoot));
  }
  if (init_host_locks(network_type_code(nullptr)) == 0) {
    start_up_failure(verbose, kNoLanText, start_up_diagnosis(StartUpStep::kLocking));
  }
  const RoutingRecord* host = read_host_record();
  if (host == nullptr) {
    start_up_failure(verbose, kNoRoutingDirectoryText,
                     start_up_diagnosis(StartUpStep::kRoutingDirectory));
  }

  HostValues values;
  take_field(*host, kHostNameOffset, kHostNameField, kHostNameWidth, values.local_host_name, true);
  upper_text(values.local_host_name);
  take_field(*host, kWorkgroupOffset, kWorkgroupField, kWorkgroupWidth, values.local_workgroup_name,
             false);
  take_field(*host, kInstallationCodeOffset, kInstallationCodeField, kCodeWidth,
             values.installation_code, false);
  take_field(*host, kHostAliasOffset, kHostAliasField, kAliasWidth, values.local_host_alias, false);
  set_host_values(values);
  return 0;
}

const char* resolve_mail_root() {
  if (g_mail_root != nullptr) return g_mail_root;
  const char* mailbox = dos::get_environment(kMailboxVariable);
  if (mailbox != nullptr && !has_drive_letter(mailbox)) return nullptr;
  const char* setting = dos::get_environment(kLocationVariable);
  char location[kLocationLength + 1];
  if (setting != nullptr) {
    char* copy = pool_copy_text(setting);
    if (copy == nullptr) return nullptr;
    copy_bounded(location, trim_text(copy), sizeof location);
    pool_release(copy);
  }
  g_mail_root = mail_root_volume(VolumeMode::kStartUp, setting != nullptr ? location : nullptr);
  return g_mail_root;
}

void release_mail_root() {
  if (g_mail_root == nullptr) return;
  (void)mail_root_volume(VolumeMode::kRelease, g_mail_root);  // (void): always null
  g_mail_root = nullptr;
}

const char* mail_root() { return g_mail_root; }

std::string dos_and_host_path(const char* dos_path) {
  // The DOS layer resolves a path whose folders exist; for one that leads
  // through missing folders, the deepest part that resolves is taken and
  // the rest is spelled after it, so the line still says where it looked.
  std::string prefix = dos_path;
  std::string rest;
  std::string host;
  while (!dos::host_path_of(prefix.c_str(), &host)) {
    size_t cut = prefix.find_last_of('\\');
    if (cut == std::string::npos || cut < 2) return dos_path;
    std::string part = prefix.substr(cut + 1);
    if (!part.empty()) rest = "/" + part + rest;
    prefix.erase(cut);
  }
  if (!host.empty() && host.back() == '/' && !rest.empty()) host.pop_back();
  return std::string(dos_path) + " (host path " + host + rest + ")";
}

std::string dos_fault_text(int error) {
  switch (error) {
    case dos::kFileNotFound:
      return "file not found";
    case dos::kPathNotFound:
      return "folder not found";
    case dos::kAccessDenied:
      return "access denied";
    case dos::kInvalidDrive:
      return "drive not in use";
    default:
      return "DOS error " + std::to_string(error);
  }
}

std::string mail_directory_origin() {
  char directory[kMailPathBuffer];
  (void)mail_path(directory, nullptr, nullptr);  // (void): empty when it does not fit
  std::string text = std::string("the mail directory ") + directory + " comes from ";
  const char* mail = dos::get_environment(kMailVariable);
  if (mail != nullptr) return text + "MAIL=" + mail;
  const char* location = dos::get_environment(kLocationVariable);
  text += location != nullptr ? std::string("RZ=") + location : std::string("RZ (unset: SYS:)");
  if (g_mail_root != nullptr) text += std::string(", mapped to ") + g_mail_root;
  return text;
}

void release_installation() {
  release_all_locks();
  release_mail_root();
}

char* mail_path_in(char* output, size_t size, const char* subdirectory, const char* file_name) {
  return compose_mail_path(output, size, subdirectory, file_name, kMailVariable,
                           kDefaultMailDirectory);
}

char* mailbox_path_in(char* output, size_t size, const char* subdirectory, const char* file_name) {
  return compose_mail_path(output, size, subdirectory, file_name, kMailboxVariable,
                           kDefaultMailboxDirectory);
}

char* mail_path(char* output, const char* subdirectory, const char* file_name) {
  return mail_path_in(output, kMailPathBuffer, subdirectory, file_name);
}

char* mailbox_path(char* output, const char* subdirectory, const char* file_name) {
  return mailbox_path_in(output, kMailPathBuffer, subdirectory, file_name);
}

char network_type_letter(const char* code) {
  if (code == nullptr) {
    // The kept code is an 11-byte buffer; before start-up only its type
    // letter is set, with zero bytes in front of it.
    const char* kept = host_values().installation_code;
    return kept[3] == '/' ? kept[4] : kept[3];
  }
  for (int i = 0; i < 4; ++i) {
    if (code[i] == '\0') return '\0';
  }
  return code[3] == '/' ? code[4] : code[3];
}

int network_type_code(const char* code) {
  switch (network_type_letter(code)) {
    case 'A':
      return 10;
    case 'M':
      return 7;
    case 'N':
      return 8;
    case 'O':
      return 4;
    case 'P':
      return 0;
    case 'T':
      return 9;
    default:
      return 0;
  }
}

char default_drive_letter(const char* code) {
  switch (network_type_letter(code)) {
    case 'A':
    case 'M':
    case 'N':
      return 'T';
    case 'T':
      return 'Z';
    default:
      return 'C';
  }
}

}  // namespace vorlick
