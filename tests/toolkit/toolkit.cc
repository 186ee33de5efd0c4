// toolkit.cc: temporary folders, station files, mail trees and program runs
// for the tests.
//
// Relies on the DOS layer (to read and install a station in the test's own
// process) and on GoogleTest (a refused station fails the current test).
// Host file helpers report by their result ("" or false); run_program gives
// exit code -1 when the program cannot be started at all, 127 when the
// child cannot set it up or run it.
#include "toolkit/toolkit.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "dos/station.h"

// Turns an in-memory description of a station into a TOML file and host folders, and starts
// programs in child processes whose outputs and exit codes it brings back. StationFile::toml makes
// the text, write puts it on disk, and install_station reads it back from there before installing
// it. Both run_program and BackgroundProgram build a Launch first, hand it to start_child, and
// decode the wait status with exit_code_of. A child is waited for once: run_program does it before
// returning, while BackgroundProgram keeps the code and forgets the pid.
extern char** environ;

namespace vorlick::testing {
namespace {

namespace fs = std::filesystem;

// A TOML basic string.
std::string quoted(const std::string& text) {
  // The loop below takes each byte as unsigned, so bytes from 0x80 up (UTF-8 text) are not
  // mistaken for control characters and pass through unchanged.
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// A bare TOML key when it can be one, else a quoted key.
std::string key(const std::string& text) {
  // An empty text cannot be a bare key and comes out as a pair of quotes. FS1 stays bare; a name
  // with a space or a dot is quoted, since a bare dot would split it into nested tables.
  bool bare = !text.empty();
  for (unsigned char c : text) bare = bare && (std::isalnum(c) || c == '_' || c == '-');
  return bare ? text : quoted(text);
}

const char* boolean(bool value) { return value ? "true" : "false"; }

}  // namespace

// On failure path_ stays empty, which the destructor takes as nothing to remove; the test is
// marked failed but goes on running.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/vorlick-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable copy that ends in
  // a zero byte.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder from " << pattern << ": "
                  << std::strerror(errno);
    return;
  }
  // The real path, so that host paths the layer reports compare equal.
  std::error_code error;
  fs::path real = fs::canonical(buffer.data(), error);
  path_ = error ? std::string(buffer.data()) : real.string();
}

// Errors go into an error_code, so cleaning up never throws out of the destructor on account of a
// file that will not go.
TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code error;
  // Folders made read-only by a test must still go.
  for (auto it = fs::recursive_directory_iterator(path_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // The iterator yields a folder before it descends into it, so the rights added here are in
    // place when increment opens it. Symbolic links are passed over because changing their
    // permissions would change the target, which may lie outside the tree.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path_, error);
}

std::string TempDir::operator/(const std::string& relative) const { return path_ + "/" + relative; }

// Optional values that are unset, and empty current directories, are left out altogether, so the
// reader of the file sees them as absent and not as empty. Each table starts with its own header,
// so a new station key must be written before the first of the later headers.
std::string StationFile::toml() const {
  std::ostringstream out;
  out << "[station]\n";
  out << "current_drive = " << quoted(std::string(1, current_drive)) << "\n";
  out << "dos_version = " << quoted(dos_version) << "\n";
  out << "shell = " << boolean(shell) << "\n";
  if (queue_lifetime.has_value()) out << "queue_lifetime = " << quoted(*queue_lifetime) << "\n";
  if (country.has_value()) {
    out << "\n[country]\n";
    out << "date_order = " << country->date_order << "\n";
    out << "date_separator = " << quoted(country->date_separator) << "\n";
    out << "time_separator = " << quoted(country->time_separator) << "\n";
    out << "clock_24h = " << boolean(country->clock_24h) << "\n";
  }
  if (clock_start.has_value() || server_offset.has_value()) {
    out << "\n[clock]\n";
    if (clock_start.has_value()) out << "start = " << quoted(*clock_start) << "\n";
    if (server_offset.has_value()) out << "server_offset = " << *server_offset << "\n";
  }
  for (const Drive& drive : drives) {
    out << "\n[drive." << drive.letter << "]\n";
    out << "path = " << quoted(drive.path) << "\n";
    if (!drive.current_dir.empty()) out << "current_dir = " << quoted(drive.current_dir) << "\n";
    if (drive.free_bytes.has_value()) out << "free_bytes = " << *drive.free_bytes << "\n";
  }
  for (const Server& server : servers) {
    out << "\n[server." << key(server.name) << "]\n";
    out << "volumes = {";
    // One volume gives { SYS = "/tmp/x/fs1/sys" }, further ones follow after a comma, and no
    // volumes give {}.
    for (size_t i = 0; i < server.volumes.size(); ++i) {
      out << (i == 0 ? " " : ", ") << key(server.volumes[i].first) << " = "
          << quoted(server.volumes[i].second);
    }
    out << (server.volumes.empty() ? "}" : " }") << "\n";
    if (server.connection.has_value()) out << "connection = " << *server.connection << "\n";
    out << "default = " << boolean(server.is_default) << "\n";
    out << "preferred = " << boolean(server.preferred) << "\n";
    if (server.address.has_value()) out << "address = " << quoted(*server.address) << "\n";
    if (server.free_bytes.has_value()) out << "free_bytes = " << *server.free_bytes << "\n";
  }
  for (const Map& map : maps) {
    out << "\n[map." << map.letter << "]\n";
    out << "server = " << quoted(map.server) << "\n";
    out << "volume = " << quoted(map.volume) << "\n";
    if (!map.current_dir.empty()) out << "current_dir = " << quoted(map.current_dir) << "\n";
  }
  // Being last, raw text that opens with a plain key falls into whichever table was written just
  // before it; text meant for another table must bring its own header.
  if (!extra.empty()) out << "\n" << extra << (extra.back() == '\n' ? "" : "\n");
  return out.str();
}

std::string StationFile::write(const std::string& host_path) const {
  write_file(host_path, toml());
  return host_path;
}

// Creates the folders at once but only returns the description, so a caller can still change it
// before writing or installing it. An empty clock_start leaves the clock unset, and toml then
// writes no clock table.
StationFile standard_station(const std::string& root, const std::string& clock_start) {
  StationFile station;
  make_dirs(root + "/c");
  make_dirs(root + "/fs1/sys");
  StationFile::Drive drive;
  drive.letter = 'C';
  drive.path = root + "/c";
  station.drives.push_back(drive);
  StationFile::Server server;
  server.name = "FS1";
  server.volumes.emplace_back("SYS", root + "/fs1/sys");
  server.connection = 1;
  server.is_default = true;
  server.preferred = true;
  station.servers.push_back(server);
  if (!clock_start.empty()) station.clock_start = clock_start;
  return station;
}

// Goes through the real file and reader, so a test's station meets the same checks as any station
// file. A refused station is never installed: whatever was installed before stays in force. Each
// call overwrites station.toml in the same folder.
bool install_station(const StationFile& station, const std::string& dir) {
  std::string path = station.write(dir + "/station.toml");
  dos::Station read;
  std::string error;
  if (!dos::read_station_file(path, &read, &error)) {
    ADD_FAILURE() << "the DOS layer refused the station: " << error << "\n" << station.toml();
    return false;
  }
  dos::install_station(read);
  return true;
}

void make_dirs(const std::string& host_path) {
  std::error_code error;
  fs::create_directories(host_path, error);
}

// Missing parent folders are made first, and an existing file is replaced. Binary mode keeps the
// bytes exactly as given.
void write_file(const std::string& host_path, const std::string& bytes) {
  fs::path path(host_path);
  if (path.has_parent_path()) make_dirs(path.parent_path().string());
  std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << host_path;
}

// A final line end opens no further line, but empty lines in between count: "a\n\nb\n" gives "a",
// "" and "b", and an empty text gives no lines. A carriage return stays part of its line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// An empty file and one that cannot be opened give the same result; use file_exists to tell them
// apart.
std::string read_file(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool file_exists(const std::string& host_path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link counts even when its target is gone. Folders
  // count too.
  return lstat(host_path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& host_path) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = fs::directory_iterator(host_path, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  // The directory iterator promises no order, so sorting is what lets tests compare the list
  // directly.
  std::sort(names.begin(), names.end());
  return names;
}

std::string make_mail_tree(const std::string& volume_root, const std::vector<std::string>& users) {
  std::string mail = volume_root + "/NOB/MAIL";
  for (const char* sub : {"PEV", "USERS", "OUT", "PARCEL", "PUBLIC"}) make_dirs(mail + "/" + sub);
  for (const std::string& user : users) make_dirs(mail + "/USERS/" + user);
  return mail;
}

std::string program_path(const std::string& name) {
  return std::string(VORLICK_BINARY_DIR) + "/" + name;
}

// The wording must stay in step with the pattern in without_duration, or comparisons of the two
// will fail.
std::string summary_line(int found, int sealed, int kept, int failed) {
  return "vorlick: " + std::to_string(found) + " found, " + std::to_string(sealed) + " sealed, " +
         std::to_string(kept) + " kept for the next run, " + std::to_string(failed) +
         " failed, in T s\n";
}

std::string without_duration(const std::string& err) {
  // Built once and reused. Only a duration with exactly two decimals matches: "in 0.42 s" becomes
  // "in T s", and a line of any other shape is left as it is.
  static const std::regex summary(
      "(vorlick: [0-9]+ found, [0-9]+ sealed, [0-9]+ kept for the next run, [0-9]+ failed, in )"
      "[0-9]+\\.[0-9]{2}( s\n)");
  return std::regex_replace(err, summary, "$1T$2");
}

namespace {

// Everything the child needs, built before the fork: after it the child
// only makes system calls.
struct Launch {
  std::vector<std::string> arg_texts;
  std::vector<std::string> env_texts;
  std::vector<char*> argv;
  std::vector<char*> envp;

  // argv and envp point into the strings of arg_texts and env_texts, so each list of texts is
  // completed before its pointers are taken; adding a text later could move the strings. For the
  // same reason a Launch is passed by reference and must outlive the start of the child.
  Launch(const std::string& program, const std::vector<std::string>& args, const Environment& env) {
    arg_texts.push_back(program);
    arg_texts.insert(arg_texts.end(), args.begin(), args.end());
    for (std::string& text : arg_texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      // Drops each inherited variable that env names. Those with a value are added back below, so
      // one set to nullopt ends up unset.
      if (env.count(text.substr(0, text.find('='))) == 0) env_texts.push_back(text);
    }
    for (const auto& [name, value] : env) {
      if (value.has_value()) env_texts.push_back(name + "=" + *value);
    }
    for (std::string& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
  }
};

[[noreturn]] void child_fails(const char* text) {
  // Descriptor 2 is already the program's standard error here, so the text reaches the captured
  // output or the error file. _exit leaves without running the test process's exit handlers or
  // flushing its copied stdio buffers.
  ssize_t ignored = write(2, text, std::strlen(text));
  (void)ignored;
  _exit(127);
}

// A descriptor of the child moved above the standard three, so that
// putting one source in place cannot close another.
int above_standard(int fd) {
  // A source left at 0, say, would be overwritten by dup2(in, 0). One already at its target number
  // would keep its close-on-exec flag, since dup2 onto itself changes nothing, and vanish at
  // execve. A failed open (-1) passes through for the caller to check.
  if (fd < 0 || fd > 2) return fd;
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

int open_output(const std::string& path) {
  return open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
              0644);
}

// Forks and starts the program; `out_pipe` and `err_pipe`, when not -1, are
// the write ends that capture the outputs. The child's pid, or -1.
pid_t start_child(const std::string& program, Launch& launch, const ProgramStart& start,
                  int out_pipe, int err_pipe) {
  // Converted before the fork because growing a vector allocates memory, which the child must not
  // do.
  std::vector<struct rlimit> limits;
  for (const auto& [resource, value] : start.limits) {
    limits.push_back({static_cast<rlim_t>(value), static_cast<rlim_t>(value)});
  }
  // Writes out the test's buffered text while only one process holds it, and ahead of anything the
  // program prints.
  std::fflush(nullptr);
  pid_t child = fork();
  // The parent leaves here with the pid, or -1 when the fork failed; everything below runs in the
  // child.
  if (child != 0) return child;

  // A blocked signal mask and an ignored SIGPIPE both survive execve, so they have to be undone
  // here.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  int in = above_standard(open("/dev/null", O_RDONLY | O_CLOEXEC));
  int out = out_pipe >= 0               ? out_pipe
            : start.out_descriptor >= 0 ? start.out_descriptor
                                        : open_output(start.out_file);
  out = above_standard(out);
  int err = err_pipe;
  if (err < 0) {
    // Sharing one descriptor also shares one file position, so the two outputs follow each other;
    // a second open would truncate the file and let them overwrite one another.
    err = !start.err_file.empty() && start.err_file == start.out_file
              ? out
              : above_standard(open_output(start.err_file));
  }
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
    _exit(127);
  }
  // Comes after the output files are opened, so their relative paths count from the test's own
  // folder, where run_program reads them back. A relative program path is looked up from the new
  // folder.
  if (chdir(start.cwd.c_str()) != 0)
    child_fails("run_program: cannot change to the working folder\n");
  // Must follow the dup2 calls, as it also closes the originals they copied. If the call is
  // refused, descriptors are closed one by one up to the soft limit, capped at 1048576 so that a
  // huge limit does not make the loop endless.
  if (close_range(3, ~0U, 0) != 0) {
    struct rlimit open_files {};
    getrlimit(RLIMIT_NOFILE, &open_files);
    rlim_t last = std::min<rlim_t>(open_files.rlim_cur, rlim_t{1} << 20);
    for (rlim_t fd = 3; fd < last; ++fd) close(static_cast<int>(fd));
  }
  for (int fd : start.closed) close(fd);
  // Set only now because a low RLIMIT_NOFILE would hinder the opens and shorten the closing loop
  // above, and before the change of account because raising a hard limit takes privileges.
  for (size_t i = 0; i < limits.size(); ++i) {
    if (setrlimit(start.limits[i].first, &limits[i]) != 0)
      child_fails("run_program: cannot set a limit\n");
  }
  if (start.account.has_value()) {
    const auto account = static_cast<uid_t>(*start.account);
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(account)) != 0 ||
        setuid(account) != 0) {
      child_fails("run_program: cannot become the account asked for\n");
    }
  }
  execve(program.c_str(), launch.argv.data(), launch.envp.data());
  child_fails("run_program: cannot start the program\n");
}

// A program ended by SIGKILL (9) gives 137, which is the same number as a plain exit with status
// 137.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const ProgramStart& start) {
  RunResult result;
  Launch launch(program, args, start.env);
  // An output sent to out_descriptor is neither captured nor read back, so result.out stays empty
  // for it.
  const bool capture_out = start.out_file.empty() && start.out_descriptor < 0;
  const bool capture_err = start.err_file.empty();
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if ((capture_out && pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (capture_err && pipe2(err_pipe, O_CLOEXEC) != 0)) {
    result.err = std::string("pipe: ") + std::strerror(errno);
    // If the second pipe fails, the first is already open and must be closed; where the first one
    // failed, both entries are still -1.
    for (int fd : {out_pipe[0], out_pipe[1]}) {
      if (fd >= 0) close(fd);
    }
    return result;
  }
  pid_t child = start_child(program, launch, start, out_pipe[1], err_pipe[1]);
  // The parent must give up its write ends, or the reads below would never see the end of the
  // output.
  for (int fd : {out_pipe[1], err_pipe[1]}) {
    if (fd >= 0) close(fd);
  }
  if (child < 0) {
    for (int fd : {out_pipe[0], err_pipe[0]}) {
      if (fd >= 0) close(fd);
    }
    result.err = std::string("fork: ") + std::strerror(errno);
    return result;
  }
  // Both pipes are drained together so that neither can fill and stall the child.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = (capture_out ? 1 : 0) + (capture_err ? 1 : 0);
  // Runs until both write ends are closed everywhere, so a process the program leaves behind with
  // an inherited output keeps it waiting.
  while (open_pipes > 0) {
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors and reports 0 for them, which covers both an output that
      // is not captured and one already finished.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  // Only finds something open when poll failed and the loop was broken off.
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = exit_code_of(status);
  // Read after the wait, when the program can write no more.
  if (!start.out_file.empty()) result.out = read_file(start.out_file);
  if (!start.err_file.empty()) result.err = read_file(start.err_file);
  return result;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const Environment& env, const std::string& cwd) {
  ProgramStart start;
  start.env = env;
  start.cwd = cwd;
  return run_program(program, args, start);
}

BackgroundProgram::BackgroundProgram(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const ProgramStart& start) {
  Launch launch(program, args, start.env);
  // Without pipes nobody has to drain the outputs, so the program cannot stall on a full one while
  // the test does other work.
  pid_ = start_child(program, launch, start, -1, -1);
  started_ = std::chrono::steady_clock::now();
}

BackgroundProgram::~BackgroundProgram() { (void)kill_now(); }

void BackgroundProgram::signal_it(int signal) const {
  // The check is vital: kill with -1 would signal every process the test may reach, and pid_ is -1
  // after a failed start or once the end was recorded.
  if (pid_ > 0) kill(pid_, signal);
}

bool BackgroundProgram::ended() {
  if (pid_ <= 0) return true;
  int status = 0;
  // With WNOHANG, 0 means still running. Otherwise the child has been collected, and keep must
  // store its status because it cannot be fetched again.
  if (waitpid(pid_, &status, WNOHANG) == 0) return false;
  keep(status);
  return true;
}

bool BackgroundProgram::kill_now() {
  if (ended()) return false;
  // Until it is waited for, the pid stays reserved for this child, so the signal cannot hit a
  // stranger even if the program ends just now.
  kill(pid_, SIGKILL);
  wait();
  return true;
}

// May be called repeatedly: after the first time it returns the kept code without waiting.
int BackgroundProgram::wait() {
  if (pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    keep(status);
  }
  return code_;
}

void BackgroundProgram::keep(int status) {
  code_ = exit_code_of(status);
  pid_ = -1;
}

}  // namespace vorlick::testing
