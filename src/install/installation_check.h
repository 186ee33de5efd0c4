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
// Reports by its result: one finding per fault, each a line that says
// what is wrong, the DOS path and the host path behind it, and what to do.
// Too few file handles end the run (exit code 1), as in a run.
#pragma once

#include <string>
#include <vector>

namespace vorlick {

struct CheckFinding {
  std::string text;       // what, where (DOS and host path), what to do
  bool repaired = false;  // a folder that `create` made: no fault any more
};

struct InstallationCheck {
  std::vector<CheckFinding> findings;  // in the order of the walk
  int local_users = 0;                 // user entries of the routing directory
  int list_files = 0;                  // '+' and '&' lists it names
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

}  // namespace vorlick
