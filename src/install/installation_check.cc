// installation_check.cc: the walk of vorlick --check over the mail tree.
//
// Relies on the start-up steps of installation.h (the clock, the mail root,
// network locking, the host record), the routing directory's records, the
// mail path builder, the path routines' directory test, and the DOS layer
// for folders made, a hidden file that tries whether a folder takes new
// files, and the opening of list files. Each fault becomes a finding; only
// a shortage of file handles ends the run.
#include "install/installation_check.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/hidden.h"
#include "dos/station.h"
#include "util/exit.h"
#include "util/paths.h"
#include "util/text.h"
#include "time/date_format.h"
#include "install/host_locks.h"
#include "install/installation.h"
#include "install/routing_directory.h"

namespace vorlick {
namespace {

// Tried in every folder that must take new files, and removed at once. A
// hidden name: no DOS search, and so no mail program, ever sees it.
constexpr char kProbeName[] = ".vorlick-check";
// The most of a default application's name that delivery uses.
constexpr size_t kApplicationWidth = 9;

constexpr char kCreateHint[] = "make it, or run vorlick --check --create";

// What a folder is for, and what its absence costs.
struct FolderRole {
  std::string what;         // "the mailbox of local user SMITH"
  std::string consequence;  // "mail for SMITH is refused for good (reason 53)"
  bool written = true;      // the run creates files in it
};

struct Walk {
  InstallationCheck* result;
  bool create;
};

void note(Walk& walk, const std::string& text, bool repaired = false) {
  walk.result->findings.push_back(CheckFinding{text, repaired});
}

// A host path as the shell takes it back: quoted unless it holds only
// characters that the shell leaves alone.
std::string for_shell(const std::string& text) {
  bool plain = !text.empty();
  for (char c : text) {
    plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::strchr("-_.,:/=+@%", c) != nullptr);
  }
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string host_path(const char* dos_path) {
  std::string host;
  return dos::host_path_of(dos_path, &host) ? host : std::string(dos_path);
}

// Makes the folder `path` (no final '\'), and every folder above it that is
// missing. kOk, or the DOS error of the first that could not be made.
int make_folders(const char* path) {
  size_t length = std::strlen(path);
  // The drive's root ("I:\") is always there.
  size_t from = length > 3 && path[1] == ':' ? 3 : 0;
  char prefix[kMailPathBuffer];
  for (size_t i = from; i <= length; ++i) {
    if (i < length && path[i] != '\\') continue;
    if (i == 0 || i >= sizeof prefix) continue;
    std::memcpy(prefix, path, i);
    prefix[i] = '\0';
    if (path_kind(prefix, true) == 1) continue;
    int error = dos::make_directory(prefix);
    if (error != dos::kOk) return error;
  }
  return dos::kOk;
}

// kOk when a new file can be made in the folder `folder` (ends in '\').
int try_writing(const char* folder) {
  dos::Handle handle = dos::kNoHandle;
  int error = dos::create_hidden_file(folder, kProbeName, &handle);
  end_run_if_out_of_handles(error);
  if (error != dos::kOk) return error;
  dos::close_file(handle);
  // (void): a probe left behind is hidden, and the next check removes it.
  (void)dos::delete_hidden_file(folder, kProbeName);
  return dos::kOk;
}

// Checks the folder `folder` of the mail directory (ends in '\'); with
// `create`, makes it when it is missing.
void check_folder(Walk& walk, const char* folder, const FolderRole& role) {
  char path[kMailPathBuffer];
  if (!assign_bounded(path, sizeof path, folder)) return;
  (void)strip_trailing_backslash(path);  // (void): the path without it is what is asked
  const std::string where = dos_and_host_path(path);
  int kind = path_kind(path, true);
  if (kind == 0) {
    note(walk, "not a folder: " + where + " is a file, where " + role.what +
                   " should be; move the file away, then " + kCreateHint);
    return;
  }
  if (kind < 0) {
    if (!walk.create) {
      note(walk, "missing folder " + where + ": " + role.what + "; without it " + role.consequence +
                     "; " + kCreateHint);
      return;
    }
    int error = make_folders(path);
    if (error != dos::kOk) {
      note(walk, "cannot make folder " + where + ": " + dos_fault_text(error) + "; " + role.what +
                     "; without it " + role.consequence);
      return;
    }
    ++walk.result->folders_made;
    note(walk, "made folder " + where + ": " + role.what, true);
  }
  if (!role.written) return;
  int error = try_writing(folder);
  if (error != dos::kOk) {
    note(walk, "cannot write in folder " + where + ": " + dos_fault_text(error) + "; it is " +
                   role.what +
                   ", where the run creates files; let the user who runs vorlick "
                   "create files there");
  }
}

// The folder `subdirectory` (ends in '\') of the mail directory.
void check_mail_folder(Walk& walk, const char* subdirectory, const FolderRole& role) {
  char folder[kMailPathBuffer];
  if (mail_path(folder, subdirectory, nullptr) == nullptr) {
    note(walk, std::string("the mail directory is too long for its folder ") + subdirectory + "; " +
                   mail_directory_origin());
    return;
  }
  check_folder(walk, folder, role);
}

// The entries of the routing directory that the walk needs, copied out of
// the shared record buffer.
struct Entries {
  struct User {
    char name[kEntryNameLength + 1] = {};
    char application[kApplicationWidth + 1] = {};
  };
  struct List {
    char name[kEntryNameLength + 1] = {};
    char address[kAddressField + 1] = {};  // '+' or '&' and the file's name
  };
  std::vector<User> users;
  std::vector<List> lists;
  int unreadable = 0;  // records the DOS layer would not read
};

Entries read_entries() {
  Entries entries;
  if (open_routing_directory() == 0) return entries;
  int32_t count = routing_record_count();
  for (int32_t n = 1; n < count; ++n) {
    const RoutingRecord* record = routing_record(n);
    if (record == nullptr) {
      ++entries.unreadable;
      continue;
    }
    if (record->type() == kUserEntry) {
      Entries::User user;
      entry_name(record, user.name);
      copy_bounded(user.application, record->text(kDefaultApplicationOffset),
                   sizeof user.application);
      entries.users.push_back(user);
    } else if (record->type() == kNameEntry) {
      const char* address = record->text(kAddressOffset);
      if (address[0] != '+' && address[0] != '&') continue;
      Entries::List list;
      entry_name(record, list.name);
      copy_bounded(list.address, address, sizeof list.address);
      entries.lists.push_back(list);
    }
  }
  close_routing_directory();
  return entries;
}

void check_user(Walk& walk, const Entries::User& user) {
  const std::string name = user.name;
  char folder[kMailPathBuffer];
  if (mail_path(folder, "USERS\\", user.name) == nullptr ||
      !append_bounded(folder, sizeof folder, "\\")) {
    note(walk, "the mailbox folder of local user " + name + " is too long a path; " +
                   mail_directory_origin());
    return;
  }
  check_folder(walk, folder,
               {"the mailbox of local user " + name, "mail for " + name + " cannot be delivered"});
  size_t mailbox = std::strlen(folder);
  if (append_bounded(folder, sizeof folder, "IPARCEL\\")) {
    check_folder(walk, folder,
                 {"the parcels of local user " + name,
                  "an attachment for " + name + " is refused for good (reason 52)"});
  }
  folder[mailbox] = '\0';
  if (user.application[0] == '\0') return;
  const std::string application = user.application;
  if (append_bounded(folder, sizeof folder, user.application) &&
      append_bounded(folder, sizeof folder, "\\")) {
    check_folder(walk, folder,
                 {"the folder of " + application + ", the default application of " + name,
                  "mail for " + name + " is refused for good (reason 53)"});
  }
}

// A '+' list file is opened by its name (from the current drive and
// directory), a '&' one also under PUBLIC\, as recipient expansion opens
// them.
void check_list(Walk& walk, const Entries::List& list) {
  const char* file = list.address + 1;
  const std::string label = std::string("list ") + list.name + " (" + list.address + ")";
  dos::Handle handle = dos::kNoHandle;
  int error = dos::open_file(file, dos::kAccessRead | dos::kDenyNone, &handle);
  end_run_if_out_of_handles(error);
  char public_path[kMailPathBuffer] = {};
  if (error != dos::kOk && list.address[0] == '&' &&
      mail_path(public_path, "PUBLIC\\", file) != nullptr) {
    error = dos::open_file(public_path, dos::kAccessRead | dos::kDenyNone, &handle);
    end_run_if_out_of_handles(error);
  }
  if (error == dos::kOk) {
    dos::close_file(handle);
    return;
  }
  std::string where = dos_and_host_path(file);
  if (public_path[0] != '\0') where += " or " + dos_and_host_path(public_path);
  note(walk, label + ": the list file " + where + " does not open: " + dos_fault_text(error) +
                 "; its members get no mail; write the file (addresses separated by commas), or "
                 "take the name out of the routing directory");
}

void check_lock_file(Walk& walk) {
  if (init_host_locks(network_type_code(nullptr)) != 0) return;
  std::string text = start_up_diagnosis(StartUpStep::kLocking);
  char path[kMailPathBuffer];
  uint8_t attributes = 0;
  if (mail_path(path, "PUBLIC\\", "NOB.LCK") != nullptr &&
      dos::get_attributes(path, &attributes) == dos::kFileNotFound) {
    text += "; make it (empty will do): : > " + for_shell(host_path(path));
  }
  note(walk, text + "; every run ends with 52 meanwhile");
}

// The routing directory's host record; then its users and lists.
void check_routing_directory(Walk& walk) {
  if (read_host_record() == nullptr) {
    std::string text = start_up_diagnosis(StartUpStep::kRoutingDirectory);
    char path[kMailPathBuffer];
    if (mail_path(path, "PUBLIC\\", "NETDIR.TAB") != nullptr) {
      text += "; build it: vorlick-netdir build netdir.txt " + for_shell(host_path(path));
    }
    note(walk, text + "; every run ends with 52 meanwhile, and no user can be checked");
    return;
  }
  Entries entries = read_entries();
  if (entries.unreadable > 0) {
    char path[kMailPathBuffer];
    (void)mail_path(path, "PUBLIC\\", "NETDIR.TAB");  // (void): it was just read
    note(walk, "routing directory " + dos_and_host_path(path) + ": " +
                   std::to_string(entries.unreadable) +
                   " records could not be read; rebuild it with vorlick-netdir");
  }
  walk.result->local_users = static_cast<int>(entries.users.size());
  walk.result->list_files = static_cast<int>(entries.lists.size());
  for (const Entries::User& user : entries.users) check_user(walk, user);
  for (const Entries::List& list : entries.lists) check_list(walk, list);
}

}  // namespace

bool InstallationCheck::sound() const {
  for (const CheckFinding& finding : findings) {
    if (!finding.repaired) return false;
  }
  return true;
}

InstallationCheck check_installation(bool create) {
  InstallationCheck result;
  Walk walk{&result, create};
  if (!clock_is_set()) note(walk, start_up_diagnosis(StartUpStep::kClock));
  // Without a mail root no path of the tree can be named.
  if (resolve_mail_root() == nullptr) {
    note(walk, start_up_diagnosis(StartUpStep::kMailRoot));
    return result;
  }
  check_lock_file(walk);
  check_mail_folder(walk, "PEV\\",
                    {"the post directory, where mail applications leave their messages",
                     "every run ends with 50"});
  check_mail_folder(
      walk, "OUT\\",
      {"the outbound queue", "copies for other hosts cannot be written and their messages wait"});
  check_mail_folder(walk, "PARCEL\\",
                    {"the parcels of the outbound queue",
                     "attachments for other hosts cannot be written and their messages wait"});
  check_mail_folder(walk, "USERS\\",
                    {"the folder of the local users' mailboxes", "no local user gets mail", false});
  check_routing_directory(walk);
  return result;
}

}  // namespace vorlick
