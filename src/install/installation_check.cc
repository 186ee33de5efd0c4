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
#include <cstdio>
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

std::string chown_command(const std::string& host_path) {
  char account[64];
  dos::account_name(dos::host_account(), account, sizeof account);
  std::string owner = account;
  if (owner.rfind("uid ", 0) == 0) owner = owner.substr(4);
  return "chown " + owner + ": " + for_shell(host_path);
}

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

// The names DOS keeps for its devices: a file or folder of such a name,
// with any extension, is the device instead.
constexpr const char* kDeviceNames[] = {"CON",  "PRN",  "AUX",  "NUL",  "CLOCK$", "COM1",
                                        "COM2", "COM3", "COM4", "COM5", "COM6",   "COM7",
                                        "COM8", "COM9", "LPT1", "LPT2", "LPT3",   "LPT4",
                                        "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// A routing directory's name as one line shows it: as ls -b does, every
// byte that is no printable ASCII as an escape (\n, \t, \ooo), and the
// backslash and the space escaped too, so that the line stays one line and
// the name can be told exactly.
std::string escaped_name(const char* name) {
  std::string shown;
  for (const char* p = name; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    switch (c) {
      case '\a':
        shown += "\\a";
        break;
      case '\b':
        shown += "\\b";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\n':
        shown += "\\n";
        break;
      case '\v':
        shown += "\\v";
        break;
      case '\f':
        shown += "\\f";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\\':
        shown += "\\\\";
        break;
      case ' ':
        shown += "\\ ";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                                static_cast<char>('0' + ((c >> 3) & 7)),
                                static_cast<char>('0' + (c & 7)), '\0'};
          shown += octal;
        } else {
          shown += static_cast<char>(c);
        }
    }
  }
  return shown;
}

// Code page 437's letters beyond ASCII (0x80 to 0x9A and 0xA0 to 0xA5):
// the only bytes above 0x7F that a DOS file name holds here.
bool national_letter(unsigned char c) {
  return (c >= 0x80 && c <= 0x9A) || (c >= 0xA0 && c <= 0xA5);
}

// Why no DOS could use `name` as the name of a folder, or "" when one
// could: a device name (with or without extension), "." or "..", a byte
// outside DOS's file-name characters, more than 8.3.
std::string unusable_folder_name(const char* name) {
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    return std::string("it is '") + name + "', which DOS keeps for a folder's own entries";
  }
  for (const char* p = name; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80 && !national_letter(c)) {
      const char one[] = {static_cast<char>(c), '\0'};
      return "it holds the byte " + escaped_name(one) + ", which DOS takes in no file name";
    }
  }
  if (!dos::valid_name_8_3(name)) {
    return "it is no DOS file name (at most 8 characters and an extension of 3, without spaces, "
           "controls or any of \"*+,./:;<=>?[\\]|)";
  }
  const std::string base = std::string(name).substr(0, std::strcspn(name, "."));
  for (const char* device : kDeviceNames) {
    if (collate_compare(base.c_str(), device, base.size() + 1) == 0) {
      return std::string("it is the DOS device ") + device;
    }
  }
  return std::string();
}

// True when `name` can be a folder of a DOS path; otherwise one finding,
// "LABEL: the name can be no DOS folder: WHY; AFTERWARDS", and false.
bool usable_folder_name(Walk& walk, const char* name, const std::string& label,
                        const std::string& afterwards) {
  const std::string why = unusable_folder_name(name);
  if (why.empty()) return true;
  note(walk, label + ": the name can be no DOS folder: " + why + "; " + afterwards);
  return false;
}

void check_user(Walk& walk, const Entries::User& user) {
  const std::string name = user.name;
  if (!usable_folder_name(walk, user.name, "local user '" + escaped_name(user.name) + "'",
                          "no folder is made or checked for the user; rename the user in the "
                          "routing directory")) {
    return;
  }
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
  if (!usable_folder_name(
          walk, user.application,
          "default application '" + escaped_name(user.application) + "' of local user " + name,
          "its folder is not made or checked; change it in the routing directory")) {
    return;
  }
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
    walk.result->lists_opened.push_back(
        CheckedList{label, public_path[0] != '\0' ? std::string(public_path) : std::string(file)});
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

// A hidden plain file of that name in the folder: found by the listing.
bool listed_as_plain_file(const char* folder, const char* name) {
  struct Search {
    const char* name;
    bool found;
  } search{name, false};
  auto visit = [](const dos::HiddenEntry& entry, void* context) {
    auto* s = static_cast<Search*>(context);
    s->found = std::strcmp(entry.name, s->name) == 0;
    return !s->found;
  };
  return dos::list_hidden_files(folder, visit, &search) == dos::kOk && search.found;
}

std::string mode_text(uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string account_text(uint32_t account) {
  char name[64];
  dos::account_name(account, name, sizeof name);
  return name;
}

// Why an open plain file that is not the run's own may not be written;
// empty when it may.
std::string why_not_own(const dos::FileTrust& trust) {
  if (trust.links != 1) {
    return "it has " + std::to_string(trust.links) +
           " names (a hard link), so that writing it would change the file of another name";
  }
  if (trust.owner != dos::host_account()) {
    return "it belongs to " + account_text(trust.owner) + ", not to the run's account";
  }
  if ((trust.mode & 022) != 0) {
    return "other accounts may write it (mode " + mode_text(trust.mode) + ")";
  }
  if ((trust.mode & 0200) == 0) return "it is read-only (mode " + mode_text(trust.mode) + ")";
  return trust.own ? std::string() : "it is not the run's own file";
}

// A record found where the run keeps its time, that it may not write.
void check_record(Walk& walk, const char* folder, const char* name, const std::string& account) {
  RecordLook look = look_at_record(folder, name);
  if (look.handle != dos::kNoHandle) dos::close_file(look.handle);
  if (look.use == RecordUse::kAbsent || look.use == RecordUse::kOwn) return;
  std::string host;
  const bool known = dos::host_path_of(folder, &host);
  note(walk, "identifier record " + record_where(folder, name) + ": " + look.why +
                 "; the run may not use it to keep new identifiers from repeating after the clock "
                 "steps back; remove it" +
                 (known ? " (rm -d " + for_shell(host + "/" + name) + ")" : std::string()) +
                 ", and the next run (account " + account + ") makes it anew");
}

// The lock file must be writable by the run's account: a run locks its
// slots for writing, and one it cannot write it can never lock.
void check_lock_file_access(Walk& walk) {
  char path[kMailPathBuffer];
  if (mail_path(path, "PUBLIC\\", "NOB.LCK") == nullptr) return;
  dos::Handle handle = dos::kNoHandle;
  const int error = dos::open_file(path, dos::kAccessReadWrite | dos::kDenyNone, &handle);
  end_run_if_out_of_handles(error);
  if (error == dos::kOk) dos::close_file(handle);
  if (error != dos::kAccessDenied) return;
  const std::string account = account_text(dos::host_account());
  note(walk, "the lock file " + dos_and_host_path(path) +
                 " may not be written by the run's account " + account +
                 ": no run can take a host lock, and every message that needs a new "
                 "identifier waits; give it to " +
                 account + ": " + chown_command(host_path(path)));
}

// What a run trips on in the post directory `folder`, one finding each:
// a folder the run's account may not write (no message file can be
// deleted or renamed), a sticky bit (only the run's own files can be),
// message files the run's account may not write (no run can claim them),
// journals that are not the run's own (every run sets them aside) and
// files that no run takes.
void check_post_files(Walk& walk, const char* folder) {
  const std::string account = account_text(dos::host_account());
  dos::FileTrust trust;
  bool writable = false;
  if (dos::look_at_folder(folder, &trust, &writable) != dos::kOk) return;  // told already
  const std::string where = for_shell(host_path(folder));
  if (!writable) {
    note(walk, "the post directory " + dos_and_host_path(folder) +
                   " may not be written by the run's account " + account +
                   ": no message file can be deleted or renamed once sealed, and every run seals "
                   "it again; give it to " +
                   account + ": " + chown_command(host_path(folder)));
  } else if ((trust.mode & 01000) != 0 && trust.owner != dos::host_account()) {
    note(walk, "the post directory " + dos_and_host_path(folder) + " has the sticky bit (mode " +
                   mode_text(trust.mode) + "): the run's account " + account +
                   " may delete or rename there only the files it owns, so a sealed message of "
                   "another account stays and every run seals it again; chmod -t " +
                   where);
  }
  struct Context {
    Walk* walk;
    const char* folder;
    const std::string* account;
  } context{&walk, folder, &account};
  auto visit = [](const dos::HostEntry& entry, void* data) {
    auto* c = static_cast<Context*>(data);
    const std::string name = entry.name;
    const std::string dos_path = std::string(c->folder) + name;
    if (name[0] == '.') {
      // The program's own bookkeeping: a journal must be the run's.
      if (name.size() < 9 || name.compare(name.size() - 8, 8, ".journal") != 0) return true;
      dos::FileTrust journal;
      if (dos::look_at_hidden(c->folder, name.c_str(), &journal) != dos::kOk || journal.own) {
        return true;
      }
      note(*c->walk, "the journal " + dos_path + " (host path " + host_path(dos_path.c_str()) +
                         ") is not the run's own (" +
                         (journal.regular ? why_not_own(journal) : "it is no plain file") +
                         "): every run sets it aside unread; where a run of another host wrote "
                         "it, run every host under one account (" +
                         *c->account + ")");
      return true;
    }
    if (entry.folder) return true;
    std::string why;
    if (!entry.regular) {
      why = "it is no plain file";
    } else if (!dos::valid_name_8_3(entry.name)) {
      why =
          "its name is no DOS name (at most 8 characters, a dot and 3), so no DOS search shows it";
    } else if (name.find('.') != std::string::npos) {
      const std::string extension = name.substr(name.find('.'));
      if (same_text_nocase(extension.c_str(), ".BAD") ||
          same_text_nocase(extension.c_str(), ".ANS")) {
        return true;  // a refused message, a report: the runs' own
      }
      why = "the post pattern *. takes only names without an extension";
    } else if (name.find('%') != std::string::npos) {
      why = "a run passes over names with %";
    }
    if (!why.empty()) {
      note(*c->walk, "the file " + host_path(c->folder) + "/" + for_shell(name) +
                         " in the post directory is never taken by a run: " + why +
                         "; give it a name of at most 8 letters and digits, or take it away");
      return true;
    }
    dos::Handle handle = dos::kNoHandle;
    const int error =
        dos::open_file(dos_path.c_str(), dos::kAccessReadWrite | dos::kDenyNone, &handle);
    end_run_if_out_of_handles(error);
    if (error == dos::kOk) dos::close_file(handle);
    if (error == dos::kAccessDenied) {
      note(*c->walk, "the message file " + dos_and_host_path(dos_path.c_str()) +
                         " may not be written by the run's account " + *c->account +
                         ": a run claims a message by locking it for writing, so none takes it; " +
                         chown_command(host_path(dos_path.c_str())));
    }
    return true;
  };
  (void)dos::list_host_entries(folder, visit, &context);  // (void): the folder was told of already
}

// The identifier record and its spare (look_at_record).
void check_time_records(Walk& walk) {
  char folder[kMailPathBuffer];
  if (mail_path(folder, kTimeRecordFolder, nullptr) == nullptr) return;
  const std::string account = account_text(dos::host_account());
  check_record(walk, folder, kTimeRecordName, account);
  check_record(walk, folder, kSpareTimeRecordName, account);
}

}  // namespace

RecordLook look_at_record(const char* folder, const char* name) {
  RecordLook look;
  dos::Handle handle = dos::kNoHandle;
  const int error = dos::open_hidden_file(folder, name, &handle);
  end_run_if_out_of_handles(error);
  if (error == dos::kFileNotFound) return look;
  if (error != dos::kOk) {
    look.use = RecordUse::kRefused;
    look.why = listed_as_plain_file(folder, name)
                   ? "it does not open for writing (" + dos_fault_text(error) + ")"
                   : "it is no plain file (a link, a folder or a device, which the run never "
                     "follows or opens)";
    return look;
  }
  dos::FileTrust trust;
  const int asked = dos::file_trust(handle, &trust);
  look.handle = handle;
  look.why = asked != dos::kOk ? "who may write it cannot be told (" + dos_fault_text(asked) + ")"
                               : why_not_own(trust);
  look.use = look.why.empty() ? RecordUse::kOwn : RecordUse::kReadOnly;
  look.replaceable = asked == dos::kOk && trust.links > 1 && trust.owner == dos::host_account() &&
                     (trust.mode & 022) == 0 && (trust.mode & 0200) != 0;
  return look;
}

std::string record_where(const char* folder, const char* name) {
  std::string host;
  if (!dos::host_path_of(folder, &host)) return std::string(folder) + name;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return std::string(folder) + name + " (host path " + host + "/" + name + ")";
}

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
  check_mail_folder(
      walk, "PUBLIC\\",
      {"the folder of the routing directory and the lock file", "every run ends with 52", false});
  check_lock_file(walk);
  check_lock_file_access(walk);
  check_time_records(walk);
  check_mail_folder(walk, "PEV\\",
                    {"the post directory, where mail applications leave their messages",
                     "every run ends with 50"});
  char post[kMailPathBuffer];
  if (mail_path(post, "PEV\\", nullptr) != nullptr) check_post_files(walk, post);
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
