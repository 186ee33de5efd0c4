// vorlick-crash: the crash-state test, in the manner of dm-log-writes.
//
//   vorlick-crash disk MOUNT_POINT SIZE LOG
//       serves the logging disk (logging_disk.cc) until it is unmounted
//   vorlick-crash run --bin DIR --work DIR [--data ordered|writeback]
//                     [--no-ring] [--shim LIBRARY] [--full] [--seed N]
//                     [--workers N] [--epochs N] [--subsets N]
//       records one run of the programs in DIR on ext4 over the logging
//       disk, then builds crash states from the log, and audits each as the
//       crash left it and again after a recovery run
//
// The recorded run: a loop device over the logging disk, ext4 made on it
// and mounted with the data mode asked for, the site built and unmounted
// (the start state), then mounted again and sealed (the runs of the
// workload, through the shim when one is given: a library that turns the
// flushes into nothing), and unmounted. Every write and flush from the start
// state to the end is in the log.
//
// A crash state is the start state, every write of the epochs before epoch
// k (an epoch ends with a flush: what the disk had then was on stable
// storage), and none, a part or all of epoch k's writes. For each state an
// image is written, mounted (ext4 replays its journal), audited as the crash
// left it, sealed again by the same runs (no shim), audited again, and
// unmounted. States are shared among worker processes, each with its own
// image, loop device and mount point.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "disk_log.h"
#include "host.h"
#include "mail_tree.h"

namespace vorlick::crash {
namespace {

constexpr uint64_t kDiskBytes = 64ull << 20;
constexpr size_t kBlock = 4096;

struct Options {
  std::string bin;   // the folder of vorlick and vorlick-netdir
  std::string work;  // a folder for logs, images and mount points (tmpfs is best)
  std::string data = "ordered";
  bool no_ring = false;
  std::string shim;
  bool full = false;
  unsigned seed = 1;
  int workers = 0;  // 0: half the processors, at most 8
  int epochs = 0;   // at most this many epochs (a seeded sample) get states; 0: every one
  int subsets = 0;  // partial states per epoch; 0: 1, or 4 with --full
};

std::string self_path() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  path[length] = '\0';
  return path;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string find_program(const std::string& name) {
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    std::string path = std::string(folder) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return name;
}

// A loop device over a file, detached when it is closed and not mounted.
class Loop {
 public:
  Loop() = default;
  ~Loop() { release(); }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  bool attach(const std::string& file, bool direct, std::string* error) {
    int backing = open(file.c_str(), O_RDWR | O_CLOEXEC | (direct ? O_DIRECT : 0));
    if (backing < 0 && direct) {
      backing = open(file.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (backing < 0) {
      *error = file + ": " + std::strerror(errno);
      return false;
    }
    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
      *error = std::string("/dev/loop-control: ") + std::strerror(errno);
      close(backing);
      return false;
    }
    bool done = false;
    for (int attempt = 0; attempt < 50 && !done; ++attempt) {
      int number = ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) {
        *error = std::string("no free loop device: ") + std::strerror(errno);
        break;
      }
      device_ = "/dev/loop" + std::to_string(number);
      fd_ = open(device_.c_str(), O_RDWR | O_CLOEXEC);
      if (fd_ < 0) {
        *error = device_ + ": " + std::strerror(errno);
        break;
      }
      loop_config config{};
      config.fd = static_cast<__u32>(backing);
      config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (direct ? LO_FLAGS_DIRECT_IO : 0);
      if (ioctl(fd_, LOOP_CONFIGURE, &config) == 0) {
        done = true;
      } else {
        *error = device_ + ": " + std::strerror(errno);
        close(fd_);
        fd_ = -1;
        // Another user took the device between the question and the claim.
        if (errno != EBUSY) break;
      }
    }
    close(control);
    close(backing);
    return done;
  }
  // Whether the kernel does direct I/O on the backing file.
  bool direct_io() const {
    std::string flag;
    std::string name = device_.substr(device_.rfind('/') + 1);
    return read_file("/sys/block/" + name + "/loop/dio", &flag) && !flag.empty() && flag[0] == '1';
  }
  const std::string& device() const { return device_; }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  std::string device_;
  int fd_ = -1;
};

bool mount_ext4(const std::string& device, const std::string& target, const std::string& data,
                std::string* error) {
  std::string options = "data=" + data;
  if (mount(device.c_str(), target.c_str(), "ext4", 0, options.c_str()) == 0) return true;
  *error = "mount " + device + " on " + target + " (" + options + "): " + std::strerror(errno);
  return false;
}

bool unmount(const std::string& target, std::string* error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (umount2(target.c_str(), 0) == 0) return true;
    if (errno != EBUSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "umount " + target + ": " + std::strerror(errno);
  return false;
}

size_t file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// The workload's runs on the site at `root`; their exit codes.
std::vector<int> seal(const Workload& workload, const std::string& root, const Options& options,
                      bool shimmed, const std::string& output) {
  std::vector<int> codes;
  for (const std::vector<std::string>& args : workload.runs) {
    Command run;
    run.argv = {options.bin + "/vorlick"};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.set = {{"VORLICK_STATION", root + "/station.toml"}};
    run.unset = {"RZ", "MAIL", "MAILBOX", "TZ", "VORLICK_NO_RING", "LD_PRELOAD"};
    if (options.no_ring) run.set.push_back({"VORLICK_NO_RING", "1"});
    if (shimmed) run.set.push_back({"LD_PRELOAD", options.shim});
    run.cwd = root;
    run.output = output;
    codes.push_back(run_command(run));
  }
  return codes;
}

bool acceptable_code(int code) { return code == 0 || code == 1 || code == 255; }

// What the recorded run gives the crash states.
struct Recording {
  std::string start_image;  // the disk at the start state
  DiskLog log;
  std::vector<int> codes;
  bool direct_io = false;
  double seconds = 0;
};

bool record(const Options& options, const Workload& workload, Recording* recording,
            std::string* error) {
  std::string fuse = options.work + "/disk";
  std::string mnt = options.work + "/recorded";
  std::string log_path = options.work + "/disk.log";
  if (!make_dirs(fuse) || !make_dirs(mnt)) {
    *error = options.work + ": cannot make its folders";
    return false;
  }
  Command serve;
  serve.argv = {self_path(), "disk", fuse, std::to_string(kDiskBytes), log_path};
  serve.output = options.work + "/disk.out";
  int server = start_command(serve);
  std::string image = fuse + "/disk";
  for (int wait = 0; wait < 250 && file_size(image) != kDiskBytes; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bool ok = file_size(image) == kDiskBytes;
  if (!ok) *error = "the logging disk did not appear at " + image + " (see " + serve.output + ")";
  {
    Loop loop;
    ok = ok && loop.attach(image, true, error);
    recording->direct_io = ok && loop.direct_io();
    if (ok) {
      Command mkfs;
      mkfs.argv = {find_program("mkfs.ext4"),
                   "-q",
                   "-F",
                   "-b",
                   "4096",
                   "-E",
                   "nodiscard,lazy_itable_init=0,lazy_journal_init=0",
                   loop.device()};
      mkfs.output = options.work + "/mkfs.out";
      int code = run_command(mkfs);
      ok = code == 0;
      if (!ok)
        *error = "mkfs.ext4 ended with " + std::to_string(code) + " (see " + mkfs.output + ")";
    }
    ok = ok && mount_ext4(loop.device(), mnt, options.data, error);
    if (ok) {
      ok = build_site(mnt, workload, options.bin + "/vorlick-netdir", error);
      ok = unmount(mnt, error) && ok;
    }
    if (ok) {
      int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
      recording->start_image.assign(kDiskBytes, '\0');
      size_t done = 0;
      while (fd >= 0 && done < kDiskBytes) {
        ssize_t got = pread(fd, recording->start_image.data() + done, kDiskBytes - done,
                            static_cast<off_t>(done));
        if (got <= 0) break;
        done += static_cast<size_t>(got);
      }
      if (fd >= 0) close(fd);
      ok = done == kDiskBytes;
      if (!ok) *error = image + ": the start state cannot be read";
    }
    size_t start = file_size(log_path);
    ok = ok && mount_ext4(loop.device(), mnt, options.data, error);
    if (ok) {
      auto began = std::chrono::steady_clock::now();
      recording->codes =
          seal(workload, mnt, options, !options.shim.empty(), options.work + "/recorded.out");
      recording->seconds = seconds_since(began);
      ok = unmount(mnt, error);
    }
    size_t end = file_size(log_path);
    loop.release();
    ok = ok && read_disk_log(log_path, start, end, &recording->log, error);
  }
  // The loop lets go of the disk once it is detached; the server ends when
  // the last user of its mount is gone.
  umount2(fuse.c_str(), MNT_DETACH);
  int code = wait_command(server);
  if (ok && code != 0) {
    ok = false;
    *error = "the logging disk ended with " + std::to_string(code) + " (see " + serve.output + ")";
  }
  return ok;
}

struct State {
  size_t epoch = 0;
  std::vector<size_t> writes;  // indices of epoch `epoch`'s writes that reached the disk
  std::string label;
};

std::vector<State> plan_states(const DiskLog& log, const Options& options) {
  std::mt19937 random(options.seed);
  int subsets = options.subsets > 0 ? options.subsets : (options.full ? 4 : 1);
  // Epochs without writes give the state of the one before them again.
  std::vector<size_t> epochs;
  for (size_t k = 0; k < log.epochs.size(); ++k) {
    if (!log.epochs[k].writes.empty()) epochs.push_back(k);
  }
  size_t bound = options.epochs > 0 ? static_cast<size_t>(options.epochs) : epochs.size();
  if (epochs.size() > bound && bound >= 2) {
    // A seeded sample, the first and the last epoch always among them.
    std::vector<size_t> middle(epochs.begin() + 1, epochs.end() - 1);
    std::shuffle(middle.begin(), middle.end(), random);
    middle.resize(bound - 2);
    middle.push_back(epochs.front());
    middle.push_back(epochs.back());
    std::sort(middle.begin(), middle.end());
    epochs = middle;
  }
  std::vector<State> states;
  for (size_t k : epochs) {
    size_t count = log.epochs[k].writes.size();
    states.push_back({k, {}, "none of its " + std::to_string(count) + " writes"});
    for (int s = 0; s < subsets && count >= 2; ++s) {
      State state{k, {}, ""};
      if (s % 2 == 1) {
        // The writes in their order, cut short.
        size_t cut = 1 + random() % (count - 1);
        for (size_t i = 0; i < cut; ++i) state.writes.push_back(i);
        state.label =
            "its first " + std::to_string(cut) + " of " + std::to_string(count) + " writes";
      } else {
        while (state.writes.empty() || state.writes.size() == count) {
          state.writes.clear();
          for (size_t i = 0; i < count; ++i) {
            if (random() % 2 == 0) state.writes.push_back(i);
          }
        }
        state.label = std::to_string(state.writes.size()) + " of its " + std::to_string(count) +
                      " writes, at random";
      }
      states.push_back(state);
    }
  }
  size_t last = log.epochs.size() - 1;
  std::vector<size_t> all(log.epochs[last].writes.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  states.push_back({last, all, "all of its " + std::to_string(all.size()) + " writes (the end)"});
  return states;
}

void apply(std::string* image, const DiskLog& log, const LoggedWrite& write) {
  std::memcpy(image->data() + write.offset, log.bytes.data() + write.data, write.length);
}

struct Outcome {
  size_t state = 0;
  std::string phase;
  Finding finding;
};

// Field separators of the workers' result files.
std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\t', ' ');
  return text;
}

// One worker's share of the states: every `step`-th from `first`.
int work_on_states(const Options& options, const Workload& workload, const Reference& reference,
                   const Recording& recording, const std::vector<State>& states, size_t first,
                   size_t step, const std::string& results_path) {
  std::string image_path = options.work + "/state-" + std::to_string(first) + ".img";
  std::string mnt = options.work + "/state-" + std::to_string(first);
  std::FILE* results = std::fopen(results_path.c_str(), "w");
  if (results == nullptr || !make_dirs(mnt)) return 2;
  auto note = [results](size_t state, const char* phase, const Finding& finding) {
    std::fprintf(results, "%zu\t%s\t%s\t%s\n", state, phase, finding.kind.c_str(),
                 one_line(finding.text).c_str());
    std::fflush(results);
  };
  std::string base = recording.start_image;
  size_t base_epochs = 0;  // epochs wholly in `base`
  for (size_t index = first; index < states.size(); index += step) {
    const State& state = states[index];
    while (base_epochs < state.epoch) {
      for (const LoggedWrite& write : recording.log.epochs[base_epochs].writes) {
        apply(&base, recording.log, write);
      }
      ++base_epochs;
    }
    std::string image = base;
    for (size_t i : state.writes)
      apply(&image, recording.log, recording.log.epochs[state.epoch].writes[i]);
    std::string error;
    if (!write_file(image_path, image)) {
      note(index, "setup", {"setup", image_path + ": cannot be written"});
      continue;
    }
    Loop loop;
    if (!loop.attach(image_path, false, &error)) {
      note(index, "setup", {"setup", error});
      continue;
    }
    if (!mount_ext4(loop.device(), mnt, options.data, &error)) {
      note(index, "crashed", {"mount", error});
      continue;
    }
    for (const Finding& finding : audit_site(mnt, workload, Phase::kCrashed, &reference, nullptr)) {
      note(index, "crashed", finding);
    }
    Options recovery = options;
    recovery.shim.clear();
    std::vector<int> codes = seal(workload, mnt, recovery, false, "/dev/null");
    for (size_t run = 0; run < codes.size(); ++run) {
      if (!acceptable_code(codes[run])) {
        note(index, "recovered",
             {"run", "recovery run " + std::to_string(run + 1) + " ended with " +
                         std::to_string(codes[run])});
      }
    }
    for (const Finding& finding :
         audit_site(mnt, workload, Phase::kRecovered, &reference, nullptr)) {
      note(index, "recovered", finding);
    }
    if (!unmount(mnt, &error)) {
      note(index, "setup", {"setup", error});
      std::fclose(results);
      return 2;
    }
    std::fprintf(results, "%zu\tdone\t\t\n", index);
    std::fflush(results);
  }
  std::fclose(results);
  unlink(image_path.c_str());
  return 0;
}

struct Tally {
  size_t findings = 0;
  std::set<size_t> states;
  std::string example;
};

int run_test(const Options& options) {
  auto began = std::chrono::steady_clock::now();
  Workload workload = make_workload();
  std::string setting =
      options.shim.empty()
          ? std::string(options.no_ring ? "VORLICK_NO_RING=1" : "ring") + ", data=" + options.data
          : "no-flush shim (flushes skipped, ring refused), data=" + options.data;

  // The reference: the same runs on a site that no crash touches.
  Reference reference;
  std::string error;
  std::string clean = options.work + "/clean";
  if (!make_dirs(clean) || !build_site(clean, workload, options.bin + "/vorlick-netdir", &error)) {
    std::fprintf(stderr, "vorlick-crash: %s\n", error.c_str());
    return 2;
  }
  Options plain = options;
  plain.shim.clear();
  seal(workload, clean, plain, false, options.work + "/clean.out");
  std::vector<Finding> clean_findings =
      audit_site(clean, workload, Phase::kClean, nullptr, &reference);
  if (!clean_findings.empty() || reference.copies.empty()) {
    std::fprintf(stderr,
                 "vorlick-crash: the runs on a clean site do not seal it as they should:\n");
    for (const Finding& f : clean_findings) {
      std::fprintf(stderr, "  %s: %s\n", f.kind.c_str(), f.text.c_str());
    }
    return 2;
  }

  Recording recording;
  if (!record(options, workload, &recording, &error)) {
    std::fprintf(stderr, "vorlick-crash: %s\n", error.c_str());
    return 2;
  }
  size_t writes = 0;
  for (const Epoch& epoch : recording.log.epochs) writes += epoch.writes.size();
  std::vector<State> states = plan_states(recording.log, options);
  std::set<size_t> epochs_tried;
  for (const State& state : states) epochs_tried.insert(state.epoch);

  size_t workers = options.workers > 0
                       ? static_cast<size_t>(options.workers)
                       : std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 8);
  std::vector<int> children;
  std::vector<std::string> result_paths;
  for (size_t w = 0; w < workers; ++w) {
    result_paths.push_back(options.work + "/results-" + std::to_string(w) + ".txt");
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      _exit(work_on_states(options, workload, reference, recording, states, w, workers,
                           result_paths.back()));
    }
    children.push_back(pid);
  }
  bool workers_failed = false;
  for (int child : children) workers_failed = wait_command(child) != 0 || workers_failed;

  std::map<std::string, Tally> tallies;
  std::set<size_t> done;
  std::set<size_t> failing;
  for (const std::string& path : result_paths) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> fields;
      size_t at = 0;
      for (int f = 0; f < 3; ++f) {
        size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab - at));
        at = tab == std::string::npos ? line.size() : tab + 1;
      }
      fields.push_back(line.substr(at));
      size_t index = std::stoul(fields[0]);
      if (fields[1] == "done") {
        done.insert(index);
        continue;
      }
      failing.insert(index);
      Tally& tally = tallies[fields[2]];
      ++tally.findings;
      const State& state = states[index];
      std::string where = "epoch " + std::to_string(state.epoch) + ", " + state.label + ", " +
                          (fields[1] == "crashed" ? "as the crash left it" : "after recovery");
      // The example is the earliest state's first finding of the kind.
      if (tally.states.empty() || index < *tally.states.begin()) {
        tally.example = where + ": " + fields[3];
      }
      tally.states.insert(index);
    }
  }

  std::printf(
      "%s: %zu crash states from %zu of %zu epochs (%zu writes, %zu flushes; loop direct I/O %s)\n",
      setting.c_str(), states.size(), epochs_tried.size(), recording.log.epochs.size(), writes,
      recording.log.flushes, recording.direct_io ? "on" : "off");
  std::string codes;
  for (int code : recording.codes) codes += " " + std::to_string(code);
  std::printf("  recorded run: exit codes%s, %.2f s; seed %u, %s mode\n", codes.c_str(),
              recording.seconds, options.seed, options.full ? "full" : "quick");
  if (done.size() != states.size()) {
    std::printf("  states not finished: %zu\n", states.size() - done.size());
  }
  // Each run of the workload meets one bad message, and nothing else fails.
  bool recorded_fault = false;
  for (size_t run = 0; run < recording.codes.size(); ++run) {
    if (recording.codes[run] == 255) continue;
    recorded_fault = true;
    std::printf("  run: recorded run %zu ended with %d, not 255 (see %s/recorded.out)\n", run + 1,
                recording.codes[run], options.work.c_str());
  }
  if (tallies.empty()) {
    std::printf("  findings: none\n");
  } else {
    std::printf("  findings in %zu of %zu states:\n", failing.size(), states.size());
    for (const auto& [kind, tally] : tallies) {
      std::printf(
          "    %-15s %zu in %zu states (%.0f%%); e.g. %s\n", kind.c_str(), tally.findings,
          tally.states.size(),
          100.0 * static_cast<double>(tally.states.size()) / static_cast<double>(states.size()),
          tally.example.c_str());
    }
  }
  std::printf("  wall time %.1f s\n", seconds_since(began));
  std::fflush(stdout);
  if (workers_failed || done.size() != states.size()) return 2;
  return tallies.empty() && !recorded_fault ? 0 : 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: vorlick-crash run --bin DIR --work DIR [--data ordered|writeback] "
               "[--no-ring] [--shim LIBRARY] [--full] [--seed N] [--workers N] [--epochs N] "
               "[--subsets N]\n"
               "       vorlick-crash disk MOUNT_POINT SIZE LOG\n");
  return 2;
}

}  // namespace
}  // namespace vorlick::crash

int main(int argc, char** argv) {
  using namespace vorlick::crash;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "disk") {
    return serve_logging_disk(args[1], std::stoull(args[2]), args[3]);
  }
  if (args.empty() || args[0] != "run") return usage();
  Options options;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has_value = i + 1 < args.size();
    if (a == "--no-ring") {
      options.no_ring = true;
    } else if (a == "--full") {
      options.full = true;
    } else if (has_value && a == "--bin") {
      options.bin = args[++i];
    } else if (has_value && a == "--work") {
      options.work = args[++i];
    } else if (has_value && a == "--data") {
      options.data = args[++i];
    } else if (has_value && a == "--shim") {
      options.shim = args[++i];
    } else if (has_value && a == "--seed") {
      options.seed = static_cast<unsigned>(std::stoul(args[++i]));
    } else if (has_value && a == "--workers") {
      options.workers = std::stoi(args[++i]);
    } else if (has_value && a == "--epochs") {
      options.epochs = std::stoi(args[++i]);
    } else if (has_value && a == "--subsets") {
      options.subsets = std::stoi(args[++i]);
    } else {
      std::fprintf(stderr, "vorlick-crash: unknown argument '%s'\n", a.c_str());
      return usage();
    }
  }
  if (options.bin.empty() || options.work.empty() ||
      (options.data != "ordered" && options.data != "writeback")) {
    return usage();
  }
  // The programs run in the site's folder: every path is made absolute.
  for (std::string* path : {&options.bin, &options.work, &options.shim}) {
    if (path->empty()) continue;
    char* absolute = realpath(path->c_str(), nullptr);
    if (absolute == nullptr) {
      std::fprintf(stderr, "vorlick-crash: %s: %s\n", path->c_str(), std::strerror(errno));
      return 2;
    }
    *path = absolute;
    std::free(absolute);
  }
  return run_test(options);
}
