// run_test_support.h: a mail tree in a temporary folder, described by a
// station file, on which the real vorlick program is run as a batch file
// would run it.
//
// The tree is the standard one of the toolkit (volume SYS of FS1, which the
// program maps to I:), with a routing directory that vorlick-netdir builds,
// the lock file, and the users SMITH, JONES and ADMIN. Tests post message
// files, run the program, and read back copies, reports and ".BAD" files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/toolkit.h"

namespace vorlick::testing {

// The routing directory of the tests' host NOBHOST (alias NOB, no
// workgroup, host number 18).
inline constexpr char kRoutingDescription[] =
    "host NOBHOST NOB - NOBNAAAABC\n"
    "user SMITH\n"
    "user JONES\n"
    "user ADMIN\n"
    "user LEE\n"
    "name BOSS SMITH\n"
    "description The boss\n"
    "name STAFF +STAFF.LST\n"
    "name TEAM &TEAM.LST\n";

// The banner and usage line, as the program prints them.
inline constexpr char kBanner[] =
    "Vorlick V VORL 1.13N\n"
    "Usage: Vorlick {-F<postpath>} {-O<outpath>} {-A<attpath>} {-TQV}\n";

// Identifier texts of the simulated clock's start (1991-06-05 10:00:00 UTC)
// at host 18, and of the second after it.
inline constexpr char kFirstMessageId[] = "20B64C2801120000";
inline constexpr char kFirstConversationId[] = "20B64C2802120000";
inline constexpr char kSecondMessageId[] = "21B64C2801120000";

class MailTree {
 public:
  explicit MailTree(const std::string& clock = "1991-06-05 10:00:00",
                    const std::string& routing = kRoutingDescription) {
    station_ = standard_station(root_.path(), clock);
    mail_ = make_mail_tree(root_ / "fs1/sys", {"SMITH", "JONES", "ADMIN", "LEE"});
    write_file(mail_ + "/PUBLIC/NOB.LCK", "");
    write_file(root_ / "netdir.txt", routing);
    RunResult built = run_program(program_path("vorlick-netdir"),
                                  {"build", root_ / "netdir.txt", mail_ + "/PUBLIC/NETDIR.TAB"});
    EXPECT_EQ(built.exit_code, 0) << built.err;
    write_station();
  }

  // The station file again, after a change to station().
  void write_station() { station_.write(root_ / "station.toml"); }
  StationFile& station() { return station_; }
  // Free space of the server that holds the mail tree (and so the mailbox
  // directory); nullopt measures the host.
  void set_free_space(std::optional<int64_t> bytes) {
    station_.servers[0].free_bytes = bytes;
    write_station();
  }

  const std::string& root() const { return root_.path(); }
  // Host paths below the mail directory NOB/MAIL.
  std::string mail(const std::string& relative = "") const {
    return relative.empty() ? mail_ : mail_ + "/" + relative;
  }
  std::string pev(const std::string& name) const { return mail("PEV/" + name); }

  void post(const std::string& name, const std::string& bytes) const {
    write_file(pev(name), bytes);
  }

  // The environment of a run: the station file, and no mail setting of the
  // test's own.
  std::map<std::string, std::optional<std::string>> environment(
      const std::map<std::string, std::optional<std::string>>& env = {}) const {
    std::map<std::string, std::optional<std::string>> all = {
        {"VORLICK_STATION", root_ / "station.toml"},
        {"RZ", std::nullopt},
        {"MAIL", std::nullopt},
        {"MAILBOX", std::nullopt},
        {"TZ", std::nullopt},
    };
    for (auto& [name, value] : env) all[name] = value;
    return all;
  }

  RunResult run(const std::vector<std::string>& args,
                const std::map<std::string, std::optional<std::string>>& env = {}) const {
    return run_program(program_path("vorlick"), args, environment(env), root_.path());
  }
  // How a run of the program on the tree is started: in the tree's root,
  // with its environment.
  ProgramStart start() const {
    ProgramStart start;
    start.env = environment();
    start.cwd = root_.path();
    return start;
  }

  // The names in a folder below the mail directory; hidden (pending) names
  // included, so that a test sees anything left half-made.
  std::vector<std::string> files(const std::string& relative) const {
    return list_dir(mail(relative));
  }
  // The contents of the files of a folder (not its sub-folders), in name
  // order.
  std::vector<std::string> contents(const std::string& relative) const {
    std::vector<std::string> all;
    for (const std::string& name : files(relative)) {
      std::string path = mail(relative + "/" + name);
      if (!std::filesystem::is_directory(path)) all.push_back(read_file(path));
    }
    return all;
  }
  // The one file of a folder ("" and a test failure when there is not exactly
  // one).
  std::string only(const std::string& relative) const {
    std::vector<std::string> all = contents(relative);
    EXPECT_EQ(all.size(), 1u) << relative;
    return all.size() == 1 ? all[0] : "";
  }

 private:
  TempDir root_;
  StationFile station_;
  std::string mail_;
};

// A run of the program in the background, for runs at the same time as
// others; its output is thrown away.
class BackgroundRun : public BackgroundProgram {
 public:
  BackgroundRun(const MailTree& tree, const std::vector<std::string>& args)
      : BackgroundProgram(program_path("vorlick"), args, tree.start()) {}
};

// The value of the first header line of `copy` that begins with `name` and
// ": ", or "".
inline std::string field_value(const std::string& copy, const std::string& name) {
  size_t at = copy.find("\n" + name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  return copy.substr(at, copy.find('\n', at) - at);
}

// The time of an identifier text (its first four bytes, low byte first).
inline int64_t identifier_time_of(const std::string& text) {
  if (text.size() != 16) return -1;
  int64_t time = 0;
  for (int i = 3; i >= 0; --i) time = time * 256 + std::stoi(text.substr(2 * i, 2), nullptr, 16);
  return time;
}

// A message file: the format mark line, the header lines (each "Name: value"
// without its line end), the empty line and the body.
inline std::string message(const std::vector<std::string>& header, const std::string& body) {
  std::string text = "PEV-64\n";
  for (const std::string& line : header) text += line + "\n";
  return text + "\n" + body;
}

// A header as the program writes it: the 03h mark line, the lines, the
// empty line.
inline std::string written_header(const std::vector<std::string>& lines) {
  std::string text = "\x03\n";
  for (const std::string& line : lines) text += line + "\n";
  return text + "\n";
}

// The program, started in the background on the tree, its standard output
// on `out` (or into run.out of the tree's root) and its standard error into
// run.err; with `env` beside the tree's environment and as host `account`
// when given. Killed when it outlasts a patience of two minutes: a wait
// without end fails the test rather than stalling it.
class Spawned {
 public:
  Spawned(const MailTree& tree, const std::vector<std::string>& args, const Environment& env = {},
          std::optional<uint32_t> account = std::nullopt, int out = -1)
      : out_path_(tree.root() + "/run.out"),
        err_path_(tree.root() + "/run.err"),
        run_(program_path("vorlick"), args, start(tree, env, account, out)) {}
  ~Spawned() { (void)wait(); }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  void signal_it(int signal) const { run_.signal_it(signal); }
  // The exit code (128 + signal when a signal ended it), once it has ended;
  // -1 when it has not within the patience (it is then killed).
  int wait() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!timed_out_ && !run_.ended()) {
      if (std::chrono::steady_clock::now() > until) {
        run_.kill_now();
        timed_out_ = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return timed_out_ ? -1 : run_.wait();
  }
  std::string out() const { return read_file(out_path_); }
  std::string err() const { return read_file(err_path_); }

 private:
  ProgramStart start(const MailTree& tree, const Environment& env, std::optional<uint32_t> account,
                     int out) const {
    ProgramStart start = tree.start();
    start.account = account;
    for (const auto& [name, value] : env) start.env[name] = value;
    if (out >= 0) {
      start.out_descriptor = out;
    } else {
      start.out_file = out_path_;
    }
    start.err_file = err_path_;
    return start;
  }
  std::string out_path_;
  std::string err_path_;
  BackgroundProgram run_;
  bool timed_out_ = false;
};

// How long a test waits for a run to reach a point before it fails.
inline constexpr auto kPatience = std::chrono::seconds(120);

// Holds slot 1 of the lock file, the identifier lock, as another
// workstation would.
class IdentifierLock {
 public:
  explicit IdentifierLock(const MailTree& tree)
      : fd_(open(tree.mail("PUBLIC/NOB.LCK").c_str(), O_RDWR | O_CLOEXEC)) {
    take();
  }
  ~IdentifierLock() { release(); }
  IdentifierLock(const IdentifierLock&) = delete;
  IdentifierLock& operator=(const IdentifierLock&) = delete;

  // Waits for the slot (the run holds it while it makes an identifier).
  void take() { ASSERT_EQ(lock_slot(F_WRLCK, F_OFD_SETLKW), 0); }
  void release() { (void)lock_slot(F_UNLCK, F_OFD_SETLK); }
  // Waits until another process holds the slot; false when none does
  // within kPatience.
  bool wait_until_taken() const {
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 1;
      lock.l_len = 1;
      if (fcntl(fd_, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void close_file() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  // Locks or unlocks (`type`) the slot's one byte with `command`.
  int lock_slot(short type, int command) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 1;
    lock.l_len = 1;
    return fcntl(fd_, command, &lock);
  }

  int fd_;
};

// True when another process holds a lock over the file (a run's claim).
inline bool claimed(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  close(fd);
  return held;
}

}  // namespace vorlick::testing
