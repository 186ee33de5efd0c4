// toolkit.h: what every test needs to set up a station and a mail tree.
//
// A test makes a TempDir, describes a station with StationFile (drives,
// servers, maps, simulated clock, free space), writes files into the tree,
// then either installs the station in its own process (install_station) or
// runs a real program on it (run_program, or BackgroundProgram for runs
// that are killed or waited on), and reads back what was left.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vorlick::testing {

// A fresh folder under the system's temporary directory, removed with all
// its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const;

 private:
  std::string path_;
};

// A station file, written out as TOML. Host paths may be relative to the
// folder the file is written into.
struct StationFile {
  struct Drive {
    char letter = 'C';
    std::string path;
    std::string current_dir;
    std::optional<int64_t> free_bytes;
  };
  struct Server {
    std::string name = "FS1";
    std::vector<std::pair<std::string, std::string>> volumes;  // name, host path
    std::optional<int> connection = 1;
    bool is_default = false;
    bool preferred = false;
    std::optional<std::string> address;  // 20 hex digits
    std::optional<int64_t> free_bytes;
  };
  struct Map {
    char letter = 'F';
    std::string server = "FS1";
    std::string volume = "SYS";
    std::string current_dir;
  };
  struct Country {
    int date_order = 1;
    std::string date_separator = ".";
    std::string time_separator = ":";
    bool clock_24h = true;
  };

  char current_drive = 'C';
  std::string dos_version = "6.22";
  bool shell = true;
  std::optional<std::string> queue_lifetime;  // "5d"; absent: the default
  std::optional<Country> country;
  std::optional<std::string> clock_start;  // "YYYY-MM-DD HH:MM:SS"
  std::optional<int64_t> server_offset;
  std::vector<Drive> drives;
  std::vector<Server> servers;
  std::vector<Map> maps;
  std::string extra;  // raw TOML appended as is (for tests of faulty files)

  std::string toml() const;
  // Writes the TOML to `host_path` and returns that path.
  std::string write(const std::string& host_path) const;
};

// The usual station of the tests over `root`: drive C: at root/c (created),
// server FS1 attached at connection 1, default and preferred, with volume SYS
// at root/fs1/sys (created); simulated clock at `clock_start`.
StationFile standard_station(const std::string& root,
                             const std::string& clock_start = "1991-06-05 10:00:00");

// Writes the station file into `dir`/station.toml, reads it with the DOS
// layer and installs it in this process. Fails the current test (and returns
// false) when the layer refuses it.
bool install_station(const StationFile& station, const std::string& dir);

// Files on the host.
void make_dirs(const std::string& host_path);
void write_file(const std::string& host_path, const std::string& bytes);
std::string read_file(const std::string& host_path);  // "" when missing
// The lines of `text`, without their line ends.
std::vector<std::string> lines_of(const std::string& text);
bool file_exists(const std::string& host_path);
// The names in a folder, sorted; empty when the folder is missing.
std::vector<std::string> list_dir(const std::string& host_path);

// A standard NOB mail tree under a volume's host folder `volume_root`:
// NOB/MAIL/{PEV,USERS,OUT,PARCEL,PUBLIC}, and USERS/<name> for each user.
// Returns the host path of NOB/MAIL.
std::string make_mail_tree(const std::string& volume_root,
                           const std::vector<std::string>& users = {});

// The host path of a program built beside the tests (build/<name>).
std::string program_path(const std::string& name);

// Changes to the test's own environment: a value of nullopt unsets the
// variable.
using Environment = std::map<std::string, std::optional<std::string>>;

// How a program is started. Standard input is always empty (/dev/null).
// Nothing the test holds open is the program's: every descriptor above the
// three standard ones is closed before the program starts (a test run under
// `time -o`, or by a shell that left one open, would otherwise hand it on),
// and the signal mask and SIGPIPE are the defaults again.
struct ProgramStart {
  Environment env;
  std::string cwd = ".";  // the host folder it runs in
  // Standard output and error: run_program captures each unless a host file
  // is named here (created afresh; the same path for both makes one file); a
  // BackgroundProgram throws them away unless one is named. out_descriptor,
  // when not -1, is a descriptor of the test that becomes standard output
  // instead (a pipe whose reader has gone, /dev/full).
  std::string out_file;
  std::string err_file;
  int out_descriptor = -1;
  // Standard descriptors (0, 1, 2) the program finds closed.
  std::set<int> closed;
  // Resource limits it runs under (RLIMIT_FSIZE, RLIMIT_NOFILE ...), soft
  // and hard alike.
  std::vector<std::pair<int, uint64_t>> limits;
  // The host account (user and group of that number, no other groups) it
  // runs as: tests run as root, which may write any file, so a file that
  // the program must find unwritable needs a run as someone else.
  std::optional<uint32_t> account;
};

struct RunResult {
  int exit_code = -1;  // the exit status, or 128 + signal
  std::string out;     // captured, or read back from the file named for it
  std::string err;
};
// Runs `program` with `args` as `start` says and waits for it.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const ProgramStart& start);
// The same in the host folder `cwd`, with the test's environment changed by
// `env`, both outputs captured.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const Environment& env = {}, const std::string& cwd = ".");

// A program started in the background, for runs at the same time as others
// or killed at a moment of the test's choosing; killed and waited for when
// the object goes, unless it has ended by then.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::string& program, const std::vector<std::string>& args,
                    const ProgramStart& start = {});
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Sends `signal` to the program while it runs.
  void signal_it(int signal) const;
  // True when it has ended by now (its exit code is then kept).
  bool ended();
  // Kills it unless it has ended already; true when the kill landed on a
  // running program.
  bool kill_now();
  // The exit code (128 + the signal that ended it) once it has ended; -1
  // when it could not be started.
  int wait();
  std::chrono::steady_clock::time_point started() const { return started_; }

 private:
  void keep(int status);
  pid_t pid_ = -1;
  int code_ = -1;
  std::chrono::steady_clock::time_point started_;
};

// The summary line that ends a run which found message files, on standard
// error, with its duration written "T" as without_duration writes it.
std::string summary_line(int found, int sealed, int kept, int failed);
// Standard error with the duration of every summary line written "T": the
// one text of a run that differs from run to run.
std::string without_duration(const std::string& err);

}  // namespace vorlick::testing
