// vorlick-show: prints message copies, parcels and reports readably, and
// lists the copies of a folder.
//
//   vorlick-show [--body] FILE|FOLDER...
//
// Each FILE is a host path: an outbound copy (its queue control record field
// by field, then its header and body size), a local copy or a report (its
// header and body size), or a parcel (its size and first bytes); --body adds
// the body. A FOLDER (a mailbox, the queue OUT) is listed one file a line.
// A file or folder that cannot be read is named with the system's reason,
// "vorlick-show: PATH: reason". Exit code 0 when everything was read, 1 when
// something could not be, 2 for a bad command line.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "../host_file.h"
#include "show_file.h"

namespace {

constexpr char kProgram[] = "vorlick-show";
constexpr char kUsage[] = "Usage: vorlick-show [--body] FILE|FOLDER...\n";
constexpr char kHelp[] =
    "\n"
    "Prints Vorlick message copies, parcels and reports readably: an outbound\n"
    "copy's queue control record field by field, then the header (attribute\n"
    "codes in brackets, identifiers and reason numbers explained) and the size\n"
    "of the body. A folder is listed one file a line, as mailq lists a queue:\n"
    "name, size, queue date and time, sender, recipient and host, attachment.\n"
    "\n"
    "  --body     print the body of each message as well\n"
    "  --help     print this text\n"
    "  --version  print the version\n";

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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  bool with_body = false;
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
    } else if (argument.size() > 1 && argument[0] == '-') {
      return bad_command_line("unknown option '" + argument + "'");
    } else {
      paths.push_back(argument);
    }
  }
  if (paths.empty()) return bad_command_line("name at least one file or folder");

  char scratch[] = "/tmp/vorlick-show-XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    std::cerr << kProgram << ": " << vorlick::tools::fault_text("/tmp", errno) << "\n";
    return 1;
  }
  int status = 0;
  std::string bytes, fault;
  for (const std::string& path : paths) {
    if (is_folder(path)) {
      std::vector<std::string> names;
      if (!folder_files(path, &names, &fault)) {
        std::cerr << kProgram << ": " << fault << "\n";
        status = 1;
        continue;
      }
      std::cout << "== " << path << " ==\n" << vorlick::show::list_heading();
      for (const std::string& name : names) {
        if (!vorlick::tools::read_host_file(path + "/" + name, &bytes, &fault)) {
          std::cerr << kProgram << ": " << fault << "\n";
          status = 1;
          continue;
        }
        std::cout << vorlick::show::list_line(name, bytes, scratch);
      }
      std::cout << "-- " << names.size() << (names.size() == 1 ? " file\n" : " files\n")
                << std::flush;
      continue;
    }
    if (!vorlick::tools::read_host_file(path, &bytes, &fault)) {
      std::cerr << kProgram << ": " << fault << "\n";
      status = 1;
      continue;
    }
    std::cout << vorlick::show::describe_file(path, bytes, scratch, with_body) << std::flush;
  }
  rmdir(scratch);
  return status;
}
