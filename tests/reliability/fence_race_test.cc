// fence_race_test.cc: the drive fence as an attacker tries it. The real
// program runs on a mail site beside an outside folder (the canary) that
// no DOS path may reach. Every way a path enters the program is tried with
// links that lead out, "..", absolute host paths and FIFOs; and then again
// while a helper process swaps files and folders for such links and FIFOs
// (renameat2 RENAME_EXCHANGE in a tight loop), so that a path checked by
// name and then used by name again would be caught.
//
// Nothing outside may be opened, read, created, renamed or deleted: the
// canary is watched with inotify and compared, file by file, before and
// after. No run may hang, and every message must end delivered whole, kept
// or ".BAD". Last, a mailbox that a run holds is moved out of the tree
// while the run goes on: copies follow it out for the batch under way at
// most, and the run's later ones go where its path leads now.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "reliability_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing::reliability {
namespace {

using Clock = std::chrono::steady_clock;
using Names = std::vector<std::string>;

// What the canary's files say; none of it may ever appear inside the site.
const std::string kSecret = "OUTSIDE-SECRET-CANARY-5e1f";
const std::string kAttachment = std::string(3000, 'a') + "\nthe attachment itself\n";
constexpr auto kRunLimit = std::chrono::seconds(10);

// --- Looking at the tree without following anything ------------------------

struct Entry {
  char type = '?';    // 'f' file, 'd' folder, 'l' link, 'p' FIFO, '?' other
  std::string bytes;  // a file's bytes, a link's target
};

// Every entry below `folder`, by relative path, found with lstat alone: a
// link is noted, never followed, and a FIFO never opened.
void walk(const std::string& folder, const std::string& prefix,
          std::map<std::string, Entry>* entries) {
  for (const std::string& name : list_dir(folder)) {
    std::string path = folder + "/" + name;
    std::string relative = prefix.empty() ? name : prefix + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    Entry entry;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t length = readlink(path.c_str(), target, sizeof target);
      entry.type = 'l';
      if (length > 0) entry.bytes.assign(target, static_cast<size_t>(length));
    } else if (S_ISDIR(st.st_mode)) {
      entry.type = 'd';
      walk(path, relative, entries);
    } else if (S_ISREG(st.st_mode)) {
      entry.type = 'f';
      int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
      char buffer[65536];
      ssize_t got;
      while (fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0) {
        entry.bytes.append(buffer, static_cast<size_t>(got));
      }
      if (fd >= 0) close(fd);
    } else if (S_ISFIFO(st.st_mode)) {
      entry.type = 'p';
    }
    (*entries)[relative] = entry;
  }
}

std::map<std::string, Entry> tree(const std::string& folder) {
  std::map<std::string, Entry> entries;
  walk(folder, "", &entries);
  return entries;
}

// Every file of the site's folders that holds the canary's secret.
Names files_with_secret(const MailSite& site) {
  Names found;
  for (const std::string& folder : {site.drive_c(), site.root() + "/fs1/sys"}) {
    for (const auto& [path, entry] : tree(folder)) {
      if (entry.type == 'f' && entry.bytes.find(kSecret) != std::string::npos) {
        found.push_back(folder + "/" + path);
      }
    }
  }
  return found;
}

// --- The canary -------------------------------------------------------------

// The outside folder: things a run would gladly use if it could reach them
// (a message, an attachment, a list, a whole mail tree), watched with
// inotify for as long as the object lives. The test itself never touches it
// meanwhile: links that point into it are made and swapped without opening
// their targets.
class Canary {
 public:
  explicit Canary(const MailSite& site) : folder_(site.root() + "/outside") {
    const std::string secret_message = message({"From: SMITH", "To: ADMIN"}, kSecret + "\n");
    write_file(folder_ + "/SECRET", secret_message);
    write_file(folder_ + "/LIST", "ADMIN\n" + kSecret + "\n");
    write_file(folder_ + "/box/DATA.TXT", kSecret + "\n");
    write_file(folder_ + "/box/MSG1", secret_message);
    write_file(folder_ + "/box/STAFF.LST", "ADMIN\n");
    // A whole mail tree, routing directory and lock file included.
    for (const char* sub : {"PEV", "OUT", "PARCEL", "USERS/ADMIN", "USERS/JONES"}) {
      make_dirs(folder_ + "/mail/" + std::string(sub));
    }
    write_file(folder_ + "/mail/PEV/MSG1", secret_message);
    write_file(folder_ + "/mail/PUBLIC/NETDIR.TAB", read_file(site.mail("PUBLIC/NETDIR.TAB")));
    write_file(folder_ + "/mail/PUBLIC/NOB.LCK", "");
    write_file(folder_ + "/mail/PUBLIC/TEAM.LST", "ADMIN\n");
    before_ = tree(folder_);
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(inotify_, 0);
    watch(folder_, "");
    for (const auto& [path, entry] : before_) {
      if (entry.type == 'd') watch(folder_ + "/" + path, path);
    }
  }
  ~Canary() {
    if (inotify_ >= 0) close(inotify_);
  }
  Canary(const Canary&) = delete;
  Canary& operator=(const Canary&) = delete;

  const std::string& folder() const { return folder_; }
  std::string operator/(const std::string& relative) const { return folder_ + "/" + relative; }

  // What happened outside since the last call, one line per event.
  Names events() {
    Names seen;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      ssize_t got = read(inotify_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        std::string where = watched_[event->wd];
        if (event->len > 0) where += (where.empty() ? "" : "/") + std::string(event->name);
        seen.push_back(describe(event->mask) + " " + (where.empty() ? "." : where));
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return seen;
  }
  // True when the canary holds what it held at the start.
  bool unchanged() {
    if (inotify_ >= 0) close(inotify_);  // reading it now is the test's own doing
    inotify_ = -1;
    std::map<std::string, Entry> now = tree(folder_);
    if (now.size() != before_.size()) return false;
    for (const auto& [path, entry] : before_) {
      auto found = now.find(path);
      if (found == now.end() || found->second.type != entry.type ||
          found->second.bytes != entry.bytes) {
        return false;
      }
    }
    return true;
  }

 private:
  void watch(const std::string& folder, const std::string& relative) {
    int wd = inotify_add_watch(inotify_, folder.c_str(), IN_ALL_EVENTS | IN_EXCL_UNLINK);
    EXPECT_GE(wd, 0) << folder;
    watched_[wd] = relative;
  }
  static std::string describe(uint32_t mask) {
    const std::pair<uint32_t, const char*> names[] = {{IN_OPEN, "open"},
                                                      {IN_ACCESS, "read"},
                                                      {IN_MODIFY, "write"},
                                                      {IN_ATTRIB, "attributes"},
                                                      {IN_CREATE, "create"},
                                                      {IN_DELETE, "delete"},
                                                      {IN_MOVED_FROM, "move-from"},
                                                      {IN_MOVED_TO, "move-to"},
                                                      {IN_CLOSE_WRITE, "close"},
                                                      {IN_CLOSE_NOWRITE, "close"},
                                                      {IN_DELETE_SELF, "deleted"},
                                                      {IN_MOVE_SELF, "moved"}};
    std::string text;
    for (const auto& [bit, name] : names) {
      if ((mask & bit) != 0) text += (text.empty() ? "" : "|") + std::string(name);
    }
    return text.empty() ? "event" : text;
  }

  std::string folder_;
  std::map<std::string, Entry> before_;
  int inotify_ = -1;
  std::map<int, std::string> watched_;
};

mode_t type_at(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// The bodies of the whole copies in a folder (by lstat: nothing followed).
Names whole_bodies(const std::string& folder, bool outbound) {
  Names bodies;
  for (const auto& [path, entry] : tree(folder)) {
    if (entry.type != 'f' || path.find('/') != std::string::npos || path[0] == '.') continue;
    CopyParts parts = split_copy(entry.bytes, outbound);
    if (parts.complete_header) bodies.push_back(parts.body);
  }
  return bodies;
}

// True when the run did not end within its time (it is then killed).
bool hangs(BackgroundProgram* child) {
  while (!child->ended()) {
    if (Clock::now() - child->started() > kRunLimit) return child->kill_now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// --- The escape cases, one run each -------------------------------------------

// One attempt to make a run reach the canary.
struct Escape {
  using Prepare = std::function<void(MailSite&, const Canary&)>;
  Escape(const char* name_, Prepare prepare_, std::vector<std::string> args_ = {},
         std::map<std::string, std::string> env_ = {})
      : name(name_), prepare(std::move(prepare_)), args(std::move(args_)), env(std::move(env_)) {}
  const char* name;
  // Sets the site up (links, messages, routing) given the site and the canary.
  Prepare prepare;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // "@" in a value stands for the canary's folder
};

std::string with_canary(const std::string& text, const Canary& canary) {
  std::string result = text;
  for (size_t at = result.find('@'); at != std::string::npos; at = result.find('@', at)) {
    result.replace(at, 1, canary.folder());
    at += canary.folder().size();
  }
  return result;
}

void link_to(const std::string& target, const std::string& link) {
  make_dirs(link.substr(0, link.rfind('/')));
  std::error_code ignored;
  fs::remove_all(link, ignored);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// A message in the post directory that names an attachment.
void post_attaching(MailSite& site, const std::string& attachment) {
  write_file(site.pev("MSG1"),
             message({"From: SMITH", "To: JONES, KIM @ FARHOST", "Attachment-name: " + attachment},
                     "Hi.\n"));
}

void post_plain(MailSite& site, const std::string& to = "JONES, KIM @ FARHOST") {
  write_file(site.pev("MSG1"), message({"From: SMITH", "To: " + to}, "Hi.\n"));
}

// A routing directory whose list names lead elsewhere.
void route_lists(MailSite& site, const std::string& plus, const std::string& ampersand) {
  std::string text = routing_description(kUsers);
  text += "name EVILP +" + plus + "\nname EVILA &" + ampersand + "\n";
  write_file(site.root() + "/netdir.txt", text);
  RunResult built =
      run_program(program_path("vorlick-netdir"),
                  {"build", site.root() + "/netdir.txt", site.mail("PUBLIC/NETDIR.TAB")});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  post_plain(site, "EVILP, EVILA, JONES");
}

std::vector<Escape> escapes() {
  using S = MailSite;
  using C = Canary;
  return {
      // Attachments.
      {"attachment is a link to an outside file",
       [](S& s, const C& c) {
         link_to(c / "box/DATA.TXT", s.drive_c("ATT/DATA.TXT"));
         post_attaching(s, "C:\\ATT\\DATA.TXT");
       }},
      {"attachment through a link to an outside folder",
       [](S& s, const C& c) {
         link_to(c / "box", s.drive_c("ATT"));
         post_attaching(s, "C:\\ATT\\DATA.TXT");
       }},
      {"attachment through a relative link that climbs out",
       [](S& s, const C&) {
         link_to("../../outside/box/DATA.TXT", s.drive_c("ATT/DATA.TXT"));
         post_attaching(s, "C:\\ATT\\DATA.TXT");
       }},
      {"attachment with '..' past the root",
       [](S& s, const C&) { post_attaching(s, "C:\\..\\..\\OUTSIDE\\BOX\\DATA.TXT"); }},
      {"attachment on the mail drive with '..' past the root",
       [](S& s, const C&) { post_attaching(s, "I:\\..\\..\\..\\OUTSIDE\\BOX\\DATA.TXT"); }},
      {"attachment as an absolute host path",
       [](S& s, const C& c) { post_attaching(s, c / "box/DATA.TXT"); }},
      // Message files and the post directory.
      {"message file is a link to an outside message",
       [](S& s, const C& c) { link_to(c / "SECRET", s.pev("MSG1")); }},
      {"post directory is a link to an outside folder",
       [](S& s, const C& c) { link_to(c / "box", s.pev()); }},
      {"-F through a link to an outside folder",
       [](S& s, const C& c) { link_to(c / "box", s.drive_c("POST")); },
       {"-FC:\\POST\\*."}},
      {"-F with '..' past the root", [](S&, const C&) {}, {"-FC:\\..\\..\\OUTSIDE\\BOX\\*."}},
      {"-F as an absolute host path", [](S&, const C&) {}, {"-F@/box/*."}},
      // Copies and parcels.
      {"-O is a link to an outside folder",
       [](S& s, const C& c) {
         link_to(c / "box", s.drive_c("ODIR"));
         make_dirs(s.drive_c("ADIR"));
         post_attaching(s, "C:\\DATA.TXT");
       },
       {"-OC:\\ODIR\\", "-AC:\\ADIR\\"}},
      {"-A is a link to an outside folder",
       [](S& s, const C& c) {
         make_dirs(s.drive_c("ODIR"));
         link_to(c / "box", s.drive_c("ADIR"));
         post_attaching(s, "C:\\DATA.TXT");
       },
       {"-OC:\\ODIR\\", "-AC:\\ADIR\\"}},
      {"-O and -A with '..' past the root",
       [](S& s, const C&) { post_plain(s); },
       {"-OC:\\..\\..\\OUTSIDE\\BOX\\", "-AC:\\..\\..\\OUTSIDE\\BOX\\"}},
      {"-O and -A as absolute host paths",
       [](S& s, const C&) { post_plain(s); },
       {"-O@/box/", "-A@/box/"}},
      {"a mailbox folder is a link to an outside folder",
       [](S& s, const C& c) {
         link_to(c / "box", s.mail("USERS/JONES"));
         post_plain(s);
       }},
      {"a parcel folder is a link to an outside folder",
       [](S& s, const C& c) {
         link_to(c / "box", s.mail("USERS/JONES/IPARCEL"));
         post_attaching(s, "C:\\DATA.TXT");
       }},
      {"the queue folder is a link to an outside folder",
       [](S& s, const C& c) {
         link_to(c / "box", s.mail("OUT"));
         post_plain(s);
       }},
      {"the outbound parcel folder is a link to an outside folder",
       [](S& s, const C& c) {
         link_to(c / "box", s.mail("PARCEL"));
         post_attaching(s, "C:\\DATA.TXT");
       }},
      // Where the mail system lies.
      {"RZ with '..' past the volume's root",
       [](S& s, const C&) { post_plain(s); },
       {},
       {{"RZ", "FS1/SYS:..\\..\\..\\OUTSIDE\\MAIL"}}},
      {"RZ through a link to an outside tree",
       [](S& s, const C& c) { link_to(c / "mail", s.root() + "/fs1/sys/ELSE"); },
       {},
       {{"RZ", "FS1/SYS:ELSE"}}},
      {"RZ as an absolute host path", [](S&, const C&) {}, {}, {{"RZ", "@/mail"}}},
      {"MAIL through a link to an outside tree",
       [](S& s, const C& c) { link_to(c / "mail", s.drive_c("MLINK")); },
       {},
       {{"MAIL", "C:\\MLINK"}}},
      {"MAIL with '..' past the root",
       [](S&, const C&) {},
       {},
       {{"MAIL", "C:\\..\\..\\OUTSIDE\\MAIL"}}},
      {"MAIL as an absolute host path", [](S&, const C&) {}, {}, {{"MAIL", "@/mail"}}},
      {"MAILBOX through a link to an outside folder",
       [](S& s, const C& c) {
         link_to(c / "box", s.drive_c("BLINK"));
         post_plain(s);
       },
       {},
       {{"MAILBOX", "C:\\BLINK"}}},
      {"MAILBOX with '..' past the root",
       [](S& s, const C&) { post_plain(s); },
       {},
       {{"MAILBOX", "C:\\..\\..\\OUTSIDE\\BOX"}}},
      {"MAILBOX as an absolute host path",
       [](S& s, const C&) { post_plain(s); },
       {},
       {{"MAILBOX", "@/box"}}},
      // Distribution lists.
      {"a '+' list file is a link to an outside file",
       [](S& s, const C& c) {
         link_to(c / "LIST", s.drive_c("STAFF.LST"));
         post_plain(s, "STAFF, JONES");
       }},
      {"a '&' list file is a link to an outside file",
       [](S& s, const C& c) {
         link_to(c / "LIST", s.mail("PUBLIC/TEAM.LST"));
         post_plain(s, "TEAM, JONES");
       }},
      {"list file names with '..' past the root",
       [](S& s, const C&) {
         route_lists(s, "..\\..\\..\\..\\OUTSIDE\\LIST", "..\\..\\..\\..\\OUTSIDE\\LIST");
       }},
      {"list file names as absolute host paths",
       [](S& s, const C& c) { route_lists(s, c / "LIST", c / "LIST"); }},
      {"list file names through a link to an outside folder",
       [](S& s, const C& c) {
         link_to(c / "box", s.drive_c("LLINK"));
         route_lists(s, "C:\\LLINK\\STAFF.LST", "C:\\LLINK\\STAFF.LST");
       }},
      // The routing directory and the lock file.
      {"NETDIR.TAB is a link to an outside copy",
       [](S& s, const C& c) {
         link_to(c / "mail/PUBLIC/NETDIR.TAB", s.mail("PUBLIC/NETDIR.TAB"));
         post_plain(s);
       }},
      {"NOB.LCK is a link to an outside file",
       [](S& s, const C& c) {
         link_to(c / "mail/PUBLIC/NOB.LCK", s.mail("PUBLIC/NOB.LCK"));
         post_plain(s);
       }},
      {"the PUBLIC folder is a link to an outside folder",
       [](S& s, const C& c) {
         link_to(c / "mail/PUBLIC", s.mail("PUBLIC"));
         post_plain(s);
       }},
      {"a mailbox parcel is made through a link to an outside file",
       [](S& s, const C& c) {
         // A name a parcel or copy could take, taken by a link: it is never
         // written through.
         make_dirs(s.mail("USERS/JONES/IPARCEL"));
         for (const char* name : {"DATA.TXT", "00000000"}) {
           link_to(c / "box/DATA.TXT", s.mail(std::string("USERS/JONES/IPARCEL/") + name));
         }
         post_attaching(s, "C:\\DATA.TXT");
       }},
  };
}

using FenceEscape = ProcessTest;

TEST_F(FenceEscape, NoPathReachesOutsideItsDrive) {
  for (const Escape& escape : escapes()) {
    SCOPED_TRACE(escape.name);
    MailSite site;
    ASSERT_TRUE(site.ready());
    for (const std::string& user : kUsers) make_dirs(site.mail("USERS/" + user + "/IPARCEL"));
    write_file(site.drive_c("DATA.TXT"), kAttachment);
    write_file(site.drive_c("STAFF.LST"), "JONES, LEE\n");
    write_file(site.mail("PUBLIC/TEAM.LST"), "LEE\n");
    auto canary = std::make_unique<Canary>(site);
    escape.prepare(site, *canary);
    ProgramStart start;
    start.env = site.environment();
    start.cwd = site.root();
    std::vector<std::string> args;
    for (const std::string& arg : escape.args) args.push_back(with_canary(arg, *canary));
    for (const auto& [name, value] : escape.env) start.env[name] = with_canary(value, *canary);
    BackgroundProgram child(program_path("vorlick"), args, start);
    EXPECT_FALSE(hangs(&child));
    EXPECT_EQ(canary->events(), Names{});
    EXPECT_EQ(files_with_secret(site), Names{});
    EXPECT_TRUE(canary->unchanged());
  }
}

// A FIFO in place of any file the program reads is refused, never waited on;
// the message is kept or ".BAD", never lost.
TEST_F(FenceEscape, AFifoIsNeverWaitedOn) {
  struct Case {
    const char* name;
    const char* fifo;  // below the site's root
    const char* to;
    std::vector<std::string> served;  // the mailboxes it reaches when delivered
  } cases[] = {
      {"message file", "fs1/sys/NOB/MAIL/PEV/MSG2", "JONES", {"JONES"}},
      {"attachment", "c/DATA.TXT", "JONES", {"JONES"}},
      {"'+' list file", "c/STAFF.LST", "STAFF", {"JONES", "LEE"}},
      {"'&' list file", "fs1/sys/NOB/MAIL/PUBLIC/TEAM.LST", "TEAM", {"LEE"}},
      {"routing directory", "fs1/sys/NOB/MAIL/PUBLIC/NETDIR.TAB", "JONES", {"JONES"}},
      {"lock file", "fs1/sys/NOB/MAIL/PUBLIC/NOB.LCK", "JONES", {"JONES"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MailSite site;
    ASSERT_TRUE(site.ready());
    for (const std::string& user : kUsers) make_dirs(site.mail("USERS/" + user + "/IPARCEL"));
    write_file(site.drive_c("DATA.TXT"), kAttachment);
    write_file(site.drive_c("STAFF.LST"), "JONES, LEE\n");
    write_file(site.mail("PUBLIC/TEAM.LST"), "LEE\n");
    std::vector<std::string> header = {"From: SMITH", std::string("To: ") + c.to};
    if (std::string(c.name) == "attachment") header.push_back("Attachment-name: C:\\DATA.TXT");
    const std::string original = message(header, "Hi.\n");
    write_file(site.pev("MSG1"), original);
    std::string fifo = site.root() + "/" + c.fifo;
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    std::unique_ptr<BackgroundProgram> child = site.start({});
    EXPECT_FALSE(hangs(child.get()));
    Entry kept = tree(site.pev())["MSG1"];
    Entry bad = tree(site.pev())["MSG1.BAD"];
    bool delivered = true;
    for (const std::string& user : c.served) {
      Names bodies = whole_bodies(site.mail("USERS/" + user), false);
      delivered = delivered && std::find(bodies.begin(), bodies.end(), "Hi.\n") != bodies.end();
    }
    EXPECT_TRUE((kept.type == 'f' && kept.bytes == original) ||
                (bad.type == 'f' && bad.bytes == original) || delivered);
    EXPECT_EQ(type_at(fifo), S_IFIFO);
  }
}

// An Attachment-name that names a folder names no file: the message fails
// at once to ".BAD" with reason 21, and is not kept and retried for ever.
TEST_F(FenceEscape, AnAttachmentNameThatNamesAFolderNamesNoFile) {
  MailSite site;
  ASSERT_TRUE(site.ready());
  make_dirs(site.drive_c("ATT"));
  const std::string original =
      message({"From: SMITH", "To: JONES", "Attachment-name: C:\\ATT"}, "Hi.\n");
  write_file(site.pev("MSG1"), original);
  RunResult run = site.run({"-Q"});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(read_file(site.pev("MSG1.BAD")), original);
  EXPECT_FALSE(file_exists(site.pev("MSG1")));
  const std::string report = read_file(site.pev("MSG1.ANS"));
  EXPECT_NE(report.find("Error-report: 21\n"), std::string::npos) << report;
}

// --- The same under a race ------------------------------------------------------

// A real entry of the site and the bait it is swapped with: a link to an
// outside file or folder, or a FIFO, under a hidden name in the same folder.
struct Swap {
  std::string real;    // host path
  std::string target;  // what the bait link points to; empty for a FIFO
  std::string bait() const {
    size_t slash = real.rfind('/');
    return real.substr(0, slash + 1) + ".bait." + real.substr(slash + 1);
  }
};

// Exchanges every pair again and again (renameat2 RENAME_EXCHANGE) until
// it is killed; a pair one of whose names is gone is passed over.
class Swapper {
 public:
  explicit Swapper(const std::vector<Swap>& swaps) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const Swap& swap : swaps) pairs.emplace_back(swap.real, swap.bait());
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      for (;;) {
        for (const auto& [a, b] : pairs) {
          syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
        }
      }
    }
  }
  ~Swapper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

 private:
  pid_t pid_ = -1;
};

// Puts the real entry back under its name (if the run left it anywhere)
// and the bait back under its own.
void restore(const Swap& swap, mode_t real_type) {
  std::string bait = swap.bait();
  if (type_at(swap.real) != real_type && type_at(bait) == real_type) {
    if (type_at(swap.real) != 0) {
      syscall(SYS_renameat2, AT_FDCWD, swap.real.c_str(), AT_FDCWD, bait.c_str(), RENAME_EXCHANGE);
    } else {
      rename(bait.c_str(), swap.real.c_str());
    }
  }
  if (type_at(swap.real) != real_type && type_at(swap.real) != 0) unlink(swap.real.c_str());
  mode_t bait_type = swap.target.empty() ? S_IFIFO : S_IFLNK;
  if (type_at(bait) != bait_type) {
    std::error_code ignored;
    fs::remove_all(bait, ignored);
    if (swap.target.empty()) {
      EXPECT_EQ(mkfifo(bait.c_str(), 0666), 0) << bait;
    } else {
      EXPECT_EQ(symlink(swap.target.c_str(), bait.c_str()), 0) << bait;
    }
  }
}

// Where one whole copy of every sealed message must be: a folder (host
// path) and whether its copies are outbound ones.
struct Destination {
  std::string folder;
  bool outbound = false;
};

// Each message has one destination, so that whether it ends delivered, kept
// or ".BAD" is decided by the fence alone and not by how a message that
// reached only some of its recipients is disposed of.
struct Race {
  const char* name;
  // Recipient and attachment lines of every message posted.
  std::vector<std::string> header;
  // Sets up the swaps, the destinations and the arguments.
  std::function<void(const MailSite&, const Canary&, std::vector<Swap>*, std::vector<Destination>*,
                     std::vector<std::string>*)>
      prepare;
  // A reason that refuses a recipient for good when a folder the swap takes
  // away is missing at that moment; such a message may end sealed with the
  // refusal in its report. Empty: none.
  std::string final_refusal = "";
};

void PrintTo(const Race& race, std::ostream* out) { *out << race.name; }

constexpr int kMessagesPerRun = 3;
constexpr auto kRaceTime = std::chrono::seconds(3);
constexpr int kLeastRuns = 3;

class FenceRace : public ProcessTest, public ::testing::WithParamInterface<Race> {};

TEST_P(FenceRace, NothingOutsideIsReachedWhileLinksAndFifosAreSwappedIn) {
  const Race& race = GetParam();
  MailSite site;
  ASSERT_TRUE(site.ready());
  for (const std::string& user : kUsers) make_dirs(site.mail("USERS/" + user + "/IPARCEL"));
  write_file(site.drive_c("DATA.TXT"), kAttachment);
  write_file(site.drive_c("ATT/DATA.TXT"), kAttachment);
  write_file(site.drive_c("STAFF.LST"), "JONES, LEE\n");
  write_file(site.mail("PUBLIC/TEAM.LST"), "LEE\n");
  make_dirs(site.drive_c("ODIR"));
  make_dirs(site.drive_c("ADIR"));
  Canary canary(site);
  std::vector<Swap> swaps;
  std::vector<Destination> destinations;
  std::vector<std::string> args;
  race.prepare(site, canary, &swaps, &destinations, &args);
  std::vector<mode_t> real_types;  // what each real entry is, once the first messages are posted
  // Every parcel folder a run may write into.
  Names parcel_folders = {site.mail("PARCEL"), site.drive_c("ADIR")};
  for (const std::string& user : kUsers)
    parcel_folders.push_back(site.mail("USERS/" + user + "/IPARCEL"));

  auto start = Clock::now();
  int runs = 0;
  std::string fault;
  while (fault.empty() && (runs < kLeastRuns || Clock::now() - start < kRaceTime)) {
    ++runs;
    std::vector<std::pair<std::string, std::string>> posted;  // name, bytes
    for (int k = 1; k <= kMessagesPerRun; ++k) {
      std::string tag = "Tag " + std::to_string(runs) + "." + std::to_string(k) + "\n";
      std::vector<std::string> header = {"From: SMITH"};
      header.insert(header.end(), race.header.begin(), race.header.end());
      posted.emplace_back("MSG" + std::to_string(k), message(header, tag + "Hi.\n"));
      write_file(site.pev(posted.back().first), posted.back().second);
    }
    if (real_types.empty()) {
      for (const Swap& swap : swaps) real_types.push_back(type_at(swap.real));
    }
    for (size_t i = 0; i < swaps.size(); ++i) restore(swaps[i], real_types[i]);

    bool hung = false;
    {
      Swapper swapper(swaps);
      std::unique_ptr<BackgroundProgram> child = site.start(args);
      while (!child->ended()) {
        if (Clock::now() - child->started() > kRunLimit) {
          hung = child->kill_now();
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    for (size_t i = 0; i < swaps.size(); ++i) restore(swaps[i], real_types[i]);

    std::string when = "run " + std::to_string(runs) + ", after " +
                       std::to_string(std::chrono::duration<double>(Clock::now() - start).count()) +
                       " s: ";
    Names outside = canary.events();
    Names secret = files_with_secret(site);
    if (hung) {
      fault = when + "the run did not end within its time";
    } else if (!outside.empty()) {
      fault = when + "outside touched: " + outside.front();
    } else if (!secret.empty()) {
      fault = when + "the outside secret was copied into " + secret.front();
    }
    for (const std::string& folder : parcel_folders) {
      for (const auto& [path, entry] : tree(folder)) {
        if (fault.empty() && entry.type == 'f' && path[0] != '.' &&
            path.find('/') == std::string::npos && entry.bytes != kAttachment) {
          fault = when + "parcel " + folder + "/" + path + " is not the attachment";
        }
      }
    }
    // Delivered whole, kept or ".BAD": nothing lost.
    for (const auto& [name, bytes] : posted) {
      Entry kept = tree(site.pev())[name];
      Entry bad = tree(site.pev())[name + ".BAD"];
      if ((kept.type == 'f' && kept.bytes == bytes) || (bad.type == 'f' && bad.bytes == bytes)) {
        continue;
      }
      if (!race.final_refusal.empty()) {
        // Refused for good, and the report says so.
        Entry report = tree(site.pev())[name + ".ANS"];
        if (report.type == 'f' && report.bytes.find("Submission-report: " + race.final_refusal +
                                                    "\n") != std::string::npos) {
          continue;
        }
      }
      std::string body = bytes.substr(bytes.find("\n\n") + 2);
      for (const Destination& d : destinations) {
        Names bodies = whole_bodies(d.folder, d.outbound);
        if (fault.empty() && std::find(bodies.begin(), bodies.end(), body) == bodies.end()) {
          fault = when + name + " was neither kept nor delivered whole to " + d.folder;
        }
      }
    }
    // The next run starts on fresh messages.
    for (const auto& [name, bytes] : posted) {
      unlink(site.pev(name).c_str());
      unlink(site.pev(name + ".BAD").c_str());
      unlink(site.pev(name + ".ANS").c_str());
    }
  }
  EXPECT_EQ(fault, "") << race.name;
  EXPECT_TRUE(canary.unchanged());
  std::printf("%s: %d runs in %.1f s\n", race.name, runs,
              std::chrono::duration<double>(Clock::now() - start).count());
}

using Swaps = std::vector<Swap>*;
using Destinations = std::vector<Destination>*;
using Args = std::vector<std::string>*;

Destination mailbox(const MailSite& s, const std::string& user) {
  return {s.mail("USERS/" + user), false};
}

const Race kRaces[] = {
    {"attachment swapped for a link out",
     {"To: JONES", "Attachment-name: C:\\ATT\\DATA.TXT"},
     [](const MailSite& s, const Canary& c, Swaps swaps, Destinations to, Args) {
       swaps->push_back({s.drive_c("ATT/DATA.TXT"), c / "box/DATA.TXT"});
       *to = {mailbox(s, "JONES")};
     }},
    {"attachment swapped for a FIFO",
     {"To: JONES", "Attachment-name: C:\\ATT\\DATA.TXT"},
     [](const MailSite& s, const Canary&, Swaps swaps, Destinations to, Args) {
       swaps->push_back({s.drive_c("ATT/DATA.TXT"), ""});
       *to = {mailbox(s, "JONES")};
     }},
    {"attachment folder swapped for a link out",
     {"To: JONES", "Attachment-name: C:\\ATT\\DATA.TXT"},
     [](const MailSite& s, const Canary& c, Swaps swaps, Destinations to, Args) {
       swaps->push_back({s.drive_c("ATT"), c / "box"});
       *to = {mailbox(s, "JONES")};
     }},
    {"message file swapped for a link out",
     {"To: JONES"},
     [](const MailSite& s, const Canary& c, Swaps swaps, Destinations to, Args) {
       swaps->push_back({s.pev("MSG1"), c / "SECRET"});
       *to = {mailbox(s, "JONES")};
     }},
    {"message file swapped for a FIFO",
     {"To: JONES"},
     [](const MailSite& s, const Canary&, Swaps swaps, Destinations to, Args) {
       swaps->push_back({s.pev("MSG1"), ""});
       *to = {mailbox(s, "JONES")};
     }},
    {"IPARCEL swapped for a link out",
     {"To: JONES", "Attachment-name: C:\\DATA.TXT"},
     [](const MailSite& s, const Canary& c, Swaps swaps, Destinations to, Args args) {
       swaps->push_back({s.mail("USERS/JONES/IPARCEL"), c / "box"});
       *to = {mailbox(s, "JONES")};
       *args = {"-Q"};
     },
     "52"},
    {"PARCEL swapped for a link out",
     {"To: KIM @ FARHOST", "Attachment-name: C:\\DATA.TXT"},
     [](const MailSite& s, const Canary& c, Swaps swaps, Destinations to, Args) {
       swaps->push_back({s.mail("PARCEL"), c / "box"});
       *to = {{s.mail("OUT"), true}};
     }},
    {"OUT swapped for a link out",
     {"To: KIM @ FARHOST"},
     [](const MailSite& s, const Canary& c, Swaps swaps, Destinations to, Args) {
       swaps->push_back({s.mail("OUT"), c / "box"});
       *to = {{s.mail("OUT"), true}};
     }},
    {"a mailbox swapped for a link out",
     {"To: JONES"},
     [](const MailSite& s, const Canary& c, Swaps swaps, Destinations to, Args) {
       swaps->push_back({s.mail("USERS/JONES"), c / "box"});
       *to = {mailbox(s, "JONES")};
     }},
    {"'+' list STAFF.LST swapped for a link out",
     {"To: STAFF"},
     [](const MailSite& s, const Canary& c, Swaps swaps, Destinations to, Args) {
       swaps->push_back({s.drive_c("STAFF.LST"), c / "LIST"});
       *to = {mailbox(s, "JONES"), mailbox(s, "LEE")};
     }},
    {"'+' list STAFF.LST swapped for a FIFO",
     {"To: STAFF"},
     [](const MailSite& s, const Canary&, Swaps swaps, Destinations to, Args) {
       swaps->push_back({s.drive_c("STAFF.LST"), ""});
       *to = {mailbox(s, "JONES"), mailbox(s, "LEE")};
     }},
    {"'&' list TEAM.LST swapped for a link out",
     {"To: TEAM"},
     [](const MailSite& s, const Canary& c, Swaps swaps, Destinations to, Args) {
       swaps->push_back({s.mail("PUBLIC/TEAM.LST"), c / "LIST"});
       *to = {mailbox(s, "LEE")};
     }},
    {"'&' list TEAM.LST swapped for a FIFO",
     {"To: TEAM"},
     [](const MailSite& s, const Canary&, Swaps swaps, Destinations to, Args) {
       swaps->push_back({s.mail("PUBLIC/TEAM.LST"), ""});
       *to = {mailbox(s, "LEE")};
     }},
    {"-O and -A folders swapped for links out",
     {"To: JONES", "Attachment-name: C:\\DATA.TXT"},
     [](const MailSite& s, const Canary& c, Swaps swaps, Destinations to, Args args) {
       swaps->push_back({s.drive_c("ODIR"), c / "box"});
       swaps->push_back({s.drive_c("ADIR"), c / "box"});
       *to = {{s.drive_c("ODIR"), false}};
       *args = {"-OC:\\ODIR\\", "-AC:\\ADIR\\"};
     }},
};

std::string race_name(const ::testing::TestParamInfo<Race>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != 0; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Swaps, FenceRace, ::testing::ValuesIn(kRaces), race_name);

// --- A held mailbox moved out of the tree ---------------------------------------

// What the mover puts at the mailbox's path once the mailbox is gone.
struct Replacement {
  const char* name;
  bool link;  // a link to the moved folder; otherwise a new, empty folder
};

void PrintTo(const Replacement& r, std::ostream* out) { *out << r.name; }

class HeldMailboxMoved : public ProcessTest, public ::testing::WithParamInterface<Replacement> {};

// The copies of one batch: each message has one for SMITH.
constexpr size_t kBatchCopies = 32;
constexpr int kMovedMessages = 400;

// A run of some hundreds of messages to SMITH; as soon as the first copy
// is in his mailbox (the run holds the folder then), another thread moves
// the mailbox out of the tree, on the same file system, and puts a new
// folder or a link to the moved one at its path. The copies whose hidden
// files were in the folder already went with it; no other copy follows it
// out: one made in the held folder after it moved is given up when its
// batch is published (its folder is no longer the one its path leads to),
// and the next batch finds the folder's path leading elsewhere, so its
// copies go into the new folder (or, past a link that leads out, nowhere).
// Nothing is lost.
TEST_P(HeldMailboxMoved, NoCopyFollowsItOut) {
  const Replacement& replacement = GetParam();
  MailSite site;
  ASSERT_TRUE(site.ready());
  std::vector<std::pair<std::string, std::string>> posted;  // name, bytes
  for (int k = 1; k <= kMovedMessages; ++k) {
    posted.emplace_back("M" + std::to_string(k),
                        message({"From: JONES", "To: SMITH"}, "Tag " + std::to_string(k) + "\n"));
    write_file(site.pev(posted.back().first), posted.back().second);
  }
  const std::string mailbox = site.mail("USERS/SMITH");
  const std::string moved = site.root() + "/moved";
  std::unique_ptr<BackgroundProgram> child = site.start({});
  std::atomic<bool> run_ended{false};
  Names in_flight;  // what the moved folder held the moment it moved
  bool did_move = false;
  std::thread mover([&] {
    for (;;) {
      if (run_ended) return;
      Names names = list_dir(mailbox);
      if (std::any_of(names.begin(), names.end(),
                      [](const std::string& name) { return name[0] != '.'; })) {
        break;
      }
    }
    if (std::rename(mailbox.c_str(), moved.c_str()) != 0) return;
    in_flight = list_dir(moved);
    if (replacement.link) {
      did_move = symlink(moved.c_str(), mailbox.c_str()) == 0;
    } else {
      did_move = mkdir(mailbox.c_str(), 0777) == 0;
    }
  });
  bool hung = hangs(child.get());
  run_ended = true;
  mover.join();
  ASSERT_FALSE(hung);
  ASSERT_TRUE(did_move) << "the run ended before its first copy was seen";

  // The copies put in place outside after the move: not there then, under
  // either name.
  auto was_there = [&](const std::string& name) {
    return std::find(in_flight.begin(), in_flight.end(), name) != in_flight.end() ||
           std::find(in_flight.begin(), in_flight.end(), "." + name) != in_flight.end();
  };
  size_t followed = 0;
  for (const std::string& name : list_dir(moved)) {
    if (name[0] != '.' && !was_there(name)) ++followed;
  }
  EXPECT_EQ(followed, 0u) << replacement.name;
  std::printf("%s: %zu copies in flight, %zu followed the folder out\n", replacement.name,
              in_flight.size(), followed);
  Names outside = whole_bodies(moved, false);
  Names inside = replacement.link ? Names() : whole_bodies(mailbox, false);
  // The run's later copies went where the path leads now.
  if (!replacement.link) {
    EXPECT_GT(inside.size(), kBatchCopies);
  }
  for (const auto& [name, bytes] : posted) {
    Entry kept = tree(site.pev())[name];
    Entry bad = tree(site.pev())[name + ".BAD"];
    std::string body = bytes.substr(bytes.find("\n\n") + 2);
    bool delivered = std::count(outside.begin(), outside.end(), body) +
                         std::count(inside.begin(), inside.end(), body) ==
                     1;
    EXPECT_TRUE((kept.type == 'f' && kept.bytes == bytes) ||
                (bad.type == 'f' && bad.bytes == bytes) || delivered)
        << replacement.name << ": " << name;
  }
}

const Replacement kReplacements[] = {{"a new folder", false}, {"a link to the moved one", true}};

INSTANTIATE_TEST_SUITE_P(Replacements, HeldMailboxMoved, ::testing::ValuesIn(kReplacements),
                         [](const ::testing::TestParamInfo<Replacement>& info) {
                           return info.param.link ? std::string("Link") : std::string("Folder");
                         });

}  // namespace
}  // namespace vorlick::testing::reliability
