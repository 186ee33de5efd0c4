// vorlick-show: prints message copies, parcels and reports readably, and
// lists the copies of a folder or what waits in a post directory.
//
//   vorlick-show [--body] FILE|FOLDER...
//   vorlick-show --queue [--json] [POST-DIRECTORY]
//
// Each FILE is a host path: an outbound copy (its queue control record field
// by field, then its header and body size), a local copy or a report (its
// header and body size), or a parcel (its size and first bytes); --body adds
// the body. A FOLDER (a mailbox, the queue OUT) is listed one file a line.
// --queue lists a post directory (when none is named, the one a run of
// vorlick would seal, started in the same place with the same environment:
// post_directory.h): each message file that waits, with what its journal
// tells, each .BAD file and .ANS report, and each file no run will take,
// with why; --json gives one JSON object a line. It only reads.
// The station is started first, as every program of the system starts it
// (times and "Date" texts are read under it). Texts taken from files are
// escaped (text_escape.h), on standard error too.
// A file or folder that cannot be read is named with the system's reason,
// "vorlick-show: PATH: reason". Exit code 0 when everything was read, 1 when
// something could not be, 2 for a bad command line, 52 when the station
// file is refused.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "../host_file.h"
#include "post_directory.h"
#include "queue_view.h"
#include "show_file.h"
#include "text_escape.h"

namespace {

using vorlick::show::terminal_text;

constexpr char kProgram[] = "vorlick-show";
constexpr char kUsage[] =
    "Usage: vorlick-show [--body] FILE|FOLDER...\n"
    "       vorlick-show --queue [--json] [POST-DIRECTORY]\n";
// A station file that is refused ends the command as it ends a run.
constexpr int kStationRefused = 52;
constexpr char kHelp[] =
    "\n"
    "Prints Vorlick message copies, parcels and reports readably: an outbound\n"
    "copy's queue control record field by field, then the header (attribute\n"
    "codes in brackets, identifiers and reason numbers explained) and the size\n"
    "of the body. A folder is listed one file a line, as mailq lists a queue:\n"
    "name, size, queue time, sender, recipient and host, attachment. Times are\n"
    "in UTC (1991-06-05 10:00:01Z); texts from files are escaped as ls -b does.\n"
    "\n"
    "--queue lists what waits in a post directory (default: the one vorlick\n"
    "seals when run in the same place, by the station file and RZ, MAIL): each\n"
    "message file with its size, its age (since a run first kept it, by its\n"
    "journal, else since the file was modified), the recipients served and\n"
    "waiting, and each waiting one's last reason; each .BAD file and each .ANS\n"
    "report with its outcome; each file no run takes, and why. It only reads:\n"
    "nothing is written or locked.\n"
    "\n"
    "  --body     print the body of each message as well\n"
    "  --queue    list a post directory's queue\n"
    "  --json     with --queue: one JSON object a line, for scripts\n"
    "  --help     print this text\n"
    "  --version  print the version\n";

// One line on standard error; `text` may hold bytes from files.
void say(const std::string& text) { std::cerr << kProgram << ": " << terminal_text(text) << "\n"; }
// The same for a line in the program's own words, whose '\' are the DOS
// paths' separators.
void say_words(const std::string& text) {
  std::cerr << kProgram << ": " << vorlick::show::dos_terminal_text(text) << "\n";
}

int bad_command_line(const std::string& text) {
  std::cerr << kProgram << ": " << text << "\n" << kUsage;
  return 2;
}

// The names of the files in a folder, sorted; hidden (pending) files and
// sub-folders left out. False with `fault` set when it cannot be read.
bool folder_files(const std::string& folder, std::vector<std::string>* names, std::string* fault) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    *fault = vorlick::tools::fault_text(folder, errno);
    return false;
  }
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat st {};
    if (stat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    names->push_back(name);
  }
  closedir(dir);
  std::sort(names->begin(), names->end());
  return true;
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The queue view of the post directory at the host path `folder`, headed
// `title`; a folder that cannot be read is named with `origin` after it
// (where a default one came from), when given. The exit code.
int show_queue(const std::string& folder, const std::string& title, const std::string& origin,
               bool as_json) {
  std::vector<vorlick::show::QueueEntry> entries;
  std::vector<std::string> faults;
  std::string fault;
  if (!vorlick::show::read_queue(folder, static_cast<int64_t>(time(nullptr)), &entries, &faults,
                                 &fault)) {
    if (origin.empty()) {
      say(fault);
    } else {
      // Named as the program names it: the DOS path, the host path, and
      // where the mail directory came from.
      const std::string reason = fault.substr(std::min(fault.size(), folder.size() + 2));
      say_words("the post directory " + title + ": " + reason + "; " + origin);
    }
    return 1;
  }
  for (const std::string& text : faults) say(text);
  if (as_json) {
    for (const auto& entry : entries) std::cout << vorlick::show::queue_json(entry);
  } else {
    // A default post directory is named by its DOS path, whose '\' stay.
    std::cout << "== "
              << (origin.empty() ? terminal_text(title) : vorlick::show::dos_terminal_text(title))
              << " ==\n"
              << vorlick::show::queue_heading();
    for (const auto& entry : entries) std::cout << vorlick::show::queue_line(entry);
    std::cout << vorlick::show::queue_count(entries);
  }
  std::cout << std::flush;
  return faults.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  bool with_body = false, queue = false, as_json = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--help") {
      std::cout << kUsage << kHelp;
      return 0;
    }
    if (argument == "--version") {
      std::cout << kProgram << " " << VORLICK_VERSION << "\n";
      return 0;
    }
    if (argument == "--body") {
      with_body = true;
    } else if (argument == "--queue") {
      queue = true;
    } else if (argument == "--json") {
      as_json = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return bad_command_line("unknown option '" + argument + "'");
    } else {
      paths.push_back(argument);
    }
  }
  if (queue) {
    if (with_body) return bad_command_line("--body does not go with --queue");
    if (paths.size() > 1) return bad_command_line("--queue takes one post directory");
  } else {
    if (as_json) return bad_command_line("--json goes with --queue");
    if (paths.empty()) return bad_command_line("name at least one file or folder");
  }
  std::string fault;
  if (!vorlick::show::start_show_station(&fault)) {
    say_words(fault);
    return kStationRefused;
  }
  if (queue) {
    if (!paths.empty()) return show_queue(paths[0], paths[0], "", as_json);
    vorlick::show::PostDirectory post;
    if (!vorlick::show::find_post_directory(&post, &fault)) {
      say_words(fault);
      return 1;
    }
    return show_queue(post.host_path, post.shown, post.origin, as_json);
  }

  int status = 0;
  std::string bytes;
  for (const std::string& path : paths) {
    if (is_folder(path)) {
      std::vector<std::string> names;
      if (!folder_files(path, &names, &fault)) {
        say(fault);
        status = 1;
        continue;
      }
      std::cout << "== " << terminal_text(path) << " ==\n" << vorlick::show::list_heading();
      for (const std::string& name : names) {
        if (!vorlick::tools::read_host_file(path + "/" + name, &bytes, &fault)) {
          say(fault);
          status = 1;
          continue;
        }
        std::cout << vorlick::show::list_line(name, bytes);
      }
      std::cout << "-- " << names.size() << (names.size() == 1 ? " file\n" : " files\n")
                << std::flush;
      continue;
    }
    if (!vorlick::tools::read_host_file(path, &bytes, &fault)) {
      say(fault);
      status = 1;
      continue;
    }
    std::cout << vorlick::show::describe_file(path, bytes, with_body) << std::flush;
  }
  return status;
}
