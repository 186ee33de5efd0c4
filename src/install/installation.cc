// installation.cc: the start-up checks, the kept mail root and host values,
// and the builders of the mail directory's paths.
//
// Relies on the time subsystem's clock check, on drive resolution for the
// mail root, on the host locks and the routing directory, on the host values
// of the address subsystem, and on the DOS environment. A failed start-up
// check ends the run through exit_routine(52); the path builders answer null
// when a path would not fit.
#include "install/installation.h"

#include <cstdio>
#include <cstring>

#include "address/host_values.h"
#include "dos/dos.h"
#include "install/host_locks.h"
#include "install/routing_directory.h"
#include "netvol/drive_resolution.h"
#include "time/date_format.h"
#include "util/exit.h"
#include "util/paths.h"
#include "util/pool.h"
#include "util/text.h"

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

[[noreturn]] void start_up_failure(bool verbose, const char* text) {
  if (verbose) std::printf("    %s", text);
  exit_routine(kStartUpFailure);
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

int run_start_up_checks(bool verbose) {
  if (!clock_is_set()) start_up_failure(verbose, kClockNotSetText);
  if (resolve_mail_root() == nullptr) start_up_failure(verbose, kInvalidRzText);
  if (init_host_locks(network_type_code(nullptr)) == 0) start_up_failure(verbose, kNoLanText);
  const RoutingRecord* host = read_host_record();
  if (host == nullptr) start_up_failure(verbose, kNoRoutingDirectoryText);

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
