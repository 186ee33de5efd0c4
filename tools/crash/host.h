// host.h: the host files and programs the crash test works with.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vorlick::crash {

bool write_file(const std::string& path, const std::string& bytes);
// The file's bytes; false when it cannot be read.
bool read_file(const std::string& path, std::string* bytes);
bool make_dirs(const std::string& path);

// How a program is run: variables set and unset, the working folder, and
// the file its output goes to.
struct Command {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> unset;
  std::string cwd = ".";
  std::string output = "/dev/null";
};

// Runs the command and waits: its exit code, 128 + the signal that ended
// it, or -1 when it could not be started.
int run_command(const Command& command);

// Starts the command without waiting; its process id, or -1.
int start_command(const Command& command);
// Waits for a started command: as run_command.
int wait_command(int pid);

}  // namespace vorlick::crash
