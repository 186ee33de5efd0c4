// installation_check.h: the check of an installation (vorlick --check).
//
// Reads the DOS environment and the routing directory as a run would, and
// walks the mail tree: the post directory, the outbound queue and its
// parcel folder (there, and open to writing), USERS\, and for every local
// user of the routing directory the mailbox folder, its IPARCEL folder and
// the folder of the user's default application; the lock file; the file of
// every distribution list that the directory names. A missing mailbox or
// parcel folder refuses the user's mail for good without a word (reasons 53
// and 52), which is why the check exists; with `create` it makes every
// missing folder. Nothing else is ever changed.
//
// Every local user's name, and its default application's, must be one that
// a DOS could use as a folder (8.3 of DOS's file-name characters, no device
// name, not "." or ".."): no folder is made for one that is not. The
// identifier record of PUBLIC\ (seal/identifier.h) must be the run's own
// file where it exists; look_at_record is the one rule for that, which new
// identifiers follow too.
//
// Reports by its result: one finding per fault, each a line that says
// what is wrong, the DOS path and the host path behind it, and what to do.
// Too few file handles end the run (exit code 1), as in a run.
#pragma once

#include <string>
#include <vector>

#include "dos/dos.h"

namespace vorlick {

struct CheckFinding {
  std::string text;       // what, where (DOS and host path), what to do
  bool repaired = false;  // a folder that `create` made: no fault any more
};

// A list file that opened: the list ("list STAFF (+STAFF.LST)") and the
// DOS path that opened it, for a reader of its lines.
struct CheckedList {
  std::string label;
  std::string file;
};

struct InstallationCheck {
  std::vector<CheckFinding> findings;  // in the order of the walk
  std::vector<CheckedList> lists_opened;
  int local_users = 0;  // user entries of the routing directory
  int list_files = 0;   // '+' and '&' lists it names
  int folders_made = 0;
  // No finding that still stands.
  [[nodiscard]] bool sound() const;
};

// Checks the installation that the station in place and the DOS
// environment describe; with `create`, makes the folders that are missing
// (and their parents). It makes the start-up checks itself, without ending
// the run when one fails: so start-up must not have run, and the exit work
// must release what it takes (release_installation).
[[nodiscard]] InstallationCheck check_installation(bool create);

// `text` (a host path) as a POSIX shell takes it back: quoted unless it
// holds only characters the shell leaves alone, so that a cure printed with
// it works when pasted as printed.
[[nodiscard]] std::string for_shell(const std::string& text);
// "chown <owner>: <host path>" for the run's account, as a command that
// works pasted as printed (the account's number where it has no name).
[[nodiscard]] std::string chown_command(const std::string& host_path);

// The identifier record: the time of the last new identifier, kept beside
// the lock file; the spare takes its place while the record is no file the
// run may write, and is read beside it.
inline constexpr char kTimeRecordFolder[] = "PUBLIC\\";
inline constexpr char kTimeRecordName[] = ".identifier-time";
inline constexpr char kSpareTimeRecordName[] = ".identifier-time.spare";

// What a hidden record is to the run. Only the run's own plain file is ever
// written: written through another name (a hard link) it would change that
// file, and one that another account may write could be made to say
// anything. A plain file that is not the run's own may still be read: a
// time it holds only holds identifiers later.
enum class RecordUse {
  kAbsent,    // no entry of that name
  kOwn,       // the run account's regular file, one link, written by no other account
  kReadOnly,  // a plain file not to be written: read only
  kRefused,   // no plain file the run may open (a link, a folder, a device, opening refused)
};
struct RecordLook {
  RecordUse use = RecordUse::kAbsent;
  dos::Handle handle = dos::kNoHandle;  // open for kOwn and kReadOnly; the caller closes it
  std::string why;                      // kReadOnly and kRefused: why the run may not write it
  // kReadOnly: a file of the run's account that only it may write, but with
  // more names than one (a hard link, as a restore by "cp -al" leaves it):
  // a new record may take its name, the other names keeping the old file.
  bool replaceable = false;
};
// Opens the hidden file `name` of the DOS folder `folder` (no link is
// followed, nothing but a plain file is opened) and tells what it is to the
// run. Too few file handles end the run, as everywhere.
[[nodiscard]] RecordLook look_at_record(const char* folder, const char* name);
// For the operator: "I:\NOB\MAIL\PUBLIC\.identifier-time (host path
// /srv/.../PUBLIC/.identifier-time)"; the DOS path alone where its drive
// resolves to nothing.
[[nodiscard]] std::string record_where(const char* folder, const char* name);

}  // namespace vorlick
