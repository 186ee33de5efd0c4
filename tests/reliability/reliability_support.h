// reliability_support.h: mail sites in temporary folders for the fault and
// load tests, the real programs started on them (waited for, or killed at a
// moment of the test's choosing), and readers of what a run left behind.
//
// A site is the toolkit's standard station and mail tree with a routing
// directory built by vorlick-netdir and the lock file. Its mail volume may
// be a small tmpfs of its own (a disk that really fills), when this host
// lets the test mount one. Helpers fail the current test through GoogleTest
// when the host refuses them; a site that cannot be made skips the test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/copy_parts.h"
#include "toolkit/toolkit.h"

extern char** environ;

namespace vorlick::testing::reliability {

namespace fs = std::filesystem;
using tools::CopyParts;
using tools::envelope_of;
using tools::header_value;
using tools::record_text;
using tools::split_copy;

// The routing directory of the sites: host NOBHOST (alias NOB, no
// workgroup, host number 18), its users, the '+' list STAFF (C:\STAFF.LST)
// and the '&' list TEAM (PUBLIC\TEAM.LST).
inline std::string routing_description(const std::vector<std::string>& users) {
  std::string text = "host NOBHOST NOB - NOBNAAAABC\n";
  for (const std::string& user : users) text += "user " + user + "\n";
  text += "name STAFF +STAFF.LST\nname TEAM &TEAM.LST\n";
  return text;
}

inline const std::vector<std::string> kUsers = {"SMITH", "JONES", "LEE", "ADMIN"};

// A tmpfs of a fixed size mounted on a folder, given back when the object
// goes. mounted() is false when the host does not let the test mount.
class SmallVolume {
 public:
  SmallVolume(const std::string& folder, size_t bytes) : folder_(folder) {
    std::string options = "size=" + std::to_string(bytes);
    mounted_ =
        mount("vorlick-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallVolume() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string why_;
};

struct SiteOptions {
  std::vector<std::string> users = kUsers;
  // Simulated clock start; empty for the host's real clock.
  std::string clock = "1991-06-05 10:00:00";
  // When set, the mail volume is a tmpfs of this many bytes.
  std::optional<size_t> volume_bytes;
};

// One host's mail tree on volume SYS of FS1 (the program maps it to I:),
// with drive C: beside it for post directories and list files.
class MailSite {
 public:
  explicit MailSite(const SiteOptions& options = {}) : options_(options) {
    station_ = standard_station(root_.path(), options.clock);
    if (options.volume_bytes) {
      volume_ = std::make_unique<SmallVolume>(root_ / "fs1/sys", *options.volume_bytes);
      if (!volume_->mounted()) return;
    }
    mail_ = make_mail_tree(root_ / "fs1/sys", options.users);
    write_file(mail_ + "/PUBLIC/NOB.LCK", "");
    write_file(root_ / "netdir.txt", routing_description(options.users));
    RunResult built = run_program(program_path("vorlick-netdir"),
                                  {"build", root_ / "netdir.txt", mail_ + "/PUBLIC/NETDIR.TAB"});
    EXPECT_EQ(built.exit_code, 0) << built.err;
    write_station();
    ready_ = built.exit_code == 0;
  }
  MailSite(const MailSite&) = delete;
  MailSite& operator=(const MailSite&) = delete;

  // False when the site could not be made (its volume could not be mounted).
  bool ready() const { return ready_; }
  std::string why_not_ready() const { return volume_ ? volume_->why() : "routing directory"; }

  StationFile& station() { return station_; }
  void write_station(const std::string& name = "station.toml") { station_.write(root_ / name); }
  // Free space that the mail server reports; nullopt measures the host.
  void set_free_space(std::optional<int64_t> bytes) {
    station_.servers[0].free_bytes = bytes;
    write_station();
  }

  const std::string& root() const { return root_.path(); }
  std::string drive_c(const std::string& relative = "") const {
    return relative.empty() ? root_ / "c" : root_ / ("c/" + relative);
  }
  std::string mail(const std::string& relative = "") const {
    return relative.empty() ? mail_ : mail_ + "/" + relative;
  }
  std::string pev(const std::string& name = "") const {
    return name.empty() ? mail("PEV") : mail("PEV/" + name);
  }

  std::map<std::string, std::optional<std::string>> environment(
      const std::string& station = "station.toml") const {
    return {{"VORLICK_STATION", root_ / station},
            {"RZ", std::nullopt},
            {"MAIL", std::nullopt},
            {"MAILBOX", std::nullopt},
            {"TZ", std::nullopt}};
  }
  RunResult run(const std::vector<std::string>& args,
                const std::string& station = "station.toml") const {
    return run_program(program_path("vorlick"), args, environment(station), root_.path());
  }
  // A run started in the background; its standard output and error go to
  // `output` (a host file, truncated) or are thrown away.
  std::unique_ptr<BackgroundProgram> start(const std::vector<std::string>& args,
                                           const std::string& station = "station.toml",
                                           const std::string& output = "/dev/null") const {
    ProgramStart start;
    start.env = environment(station);
    start.cwd = root_.path();
    start.out_file = output;
    start.err_file = output;
    return std::make_unique<BackgroundProgram>(program_path("vorlick"), args, start);
  }

 private:
  SiteOptions options_;
  TempDir root_;
  // Declared after root_: the volume is given back before the folder goes.
  std::unique_ptr<SmallVolume> volume_;
  StationFile station_;
  std::string mail_;
  bool ready_ = false;
};

// Empties a site's post directory and every mail folder of kUsers' tree
// (mailboxes, parcels, queue) for the next round; folders stay.
inline void empty_mail_folders(const MailSite& site) {
  std::vector<std::string> folders = {site.pev(), site.mail("OUT"), site.mail("PARCEL")};
  for (const std::string& user : kUsers) {
    folders.push_back(site.mail("USERS/" + user));
    folders.push_back(site.mail("USERS/" + user + "/IPARCEL"));
  }
  for (const std::string& folder : folders) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (entry.is_regular_file()) fs::remove(entry.path(), error);
    }
  }
}

// In a forked child that runs the program in-process: the site's folder as
// the working directory and its environment (set or unset) as the process's.
inline void enter_site(const MailSite& site) {
  if (chdir(site.root().c_str()) != 0) _exit(127);
  for (const auto& [name, value] : site.environment()) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

// Every file below `folder` (sub-folders walked), by path relative to it,
// with its bytes; hidden names included.
inline std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  if (!fs::exists(folder, error)) return files;
  for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    if (error) break;
    if (it->is_regular_file(error)) {
      files[fs::relative(it->path(), folder, error).string()] = read_file(it->path().string());
    }
  }
  return files;
}

// The last component of a relative path.
inline std::string leaf_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

inline bool is_hidden(const std::string& path) { return leaf_of(path)[0] == '.'; }

// The record of the last identifier time beside the lock file (a path
// relative to the mail directory): kept from run to run, never a leftover.
inline bool is_time_record(const std::string& path) { return path == "PUBLIC/.identifier-time"; }

// A message file: the format mark line, the header lines, the empty line
// and the body.
inline std::string message(const std::vector<std::string>& header, const std::string& body) {
  std::string text = "PEV-64\n";
  for (const std::string& line : header) text += line + "\n";
  return text + "\n" + body;
}

// Identifier texts (message, conversation) for a time, host 18.
inline std::pair<std::string, std::string> identifiers_at(uint32_t time) {
  char text[9];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", time & 0xFF, (time >> 8) & 0xFF,
                (time >> 16) & 0xFF, time >> 24);
  return {std::string(text) + "01120000", std::string(text) + "02120000"};
}

// Makes a folder refuse new entries even to root: the immutable flag where
// the file system has it, else the permission bits (which stop a user other
// than root). False when neither stops a write here; the flag, when set, is
// cleared again by the returned object's release().
class Unwritable {
 public:
  explicit Unwritable(const std::string& folder) : folder_(folder) {
    chmod(folder.c_str(), 0555);
    if (refuses_writes()) {
      works_ = true;
      return;
    }
    works_ = run_chattr("+i") && refuses_writes();
    immutable_ = works_;
  }
  ~Unwritable() { release(); }
  Unwritable(const Unwritable&) = delete;
  Unwritable& operator=(const Unwritable&) = delete;
  bool works() const { return works_; }
  void release() {
    if (immutable_) run_chattr("-i");
    immutable_ = false;
    chmod(folder_.c_str(), 0755);
  }

 private:
  bool refuses_writes() const {
    std::string probe = folder_ + "/.probe";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return true;
    close(fd);
    unlink(probe.c_str());
    return false;
  }
  bool run_chattr(const char* flag) const {
    RunResult r = run_program("/usr/bin/chattr", {flag, folder_});
    return r.exit_code == 0;
  }
  std::string folder_;
  bool works_ = false;
  bool immutable_ = false;
};

}  // namespace vorlick::testing::reliability
