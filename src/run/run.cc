// run.cc: the program's spine: switches, start-up, the post pattern, the
// output directories, the scan and the exit code.
//
// Relies on the DOS layer's station, the memory pool, the time zone, the
// host values, the start-up checks and the installation's release, the path
// routines, the output files' directories and the post directory scan.
// Every ending after the station is in place goes through exit_routine.
#include "run/run.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/breaks.h"
#include "dos/dos.h"
#include "dos/station.h"
#include "util/exit.h"
#include "util/messages.h"
#include "util/paths.h"
#include "util/pool.h"
#include "util/text.h"
#include "address/host_values.h"
#include "time/date_format.h"
#include "install/installation.h"
#include "install/installation_check.h"
#include "recipients/recipient_expansion.h"
#include "seal/identifier.h"
#include "seal/journal.h"
#include "seal/output_file.h"
#include "run/command_line.h"
#include "run/diagnostics.h"
#include "run/post_scan.h"
#include "run/run_settings.h"
#include "run/run_texts.h"

namespace vorlick {
namespace {

constexpr char kPostDirectory[] = "PEV\\";
constexpr char kAllWithoutExtension[] = "*.";

// The first block of the pool is taken and given back before anything else,
// so the pool draws its first region from the system at once.
constexpr uint32_t kPrimingBlock = 100;
constexpr size_t kNormaliseSize = 77;
// Working room for a switch value and what is built from it; the limits
// are checked on the result.
constexpr size_t kWorkRoom = 256;
// A post pattern of this many characters or more is a bad file name.
constexpr size_t kPatternLimit = 77;

bool has_value(const char* value) { return value != nullptr && value[0] != '\0'; }

// The exit routine's work. A run that ends in the middle of a message (out
// of file handles) keeps that message, and its journal then goes to disk
// as a kept message's does; then the host locks and the mail drive go back.
void end_run() {
  commit_active_journal();
  release_installation();
}

bool ends_in_separator(const char* text) {
  size_t n = strlen(text);
  return n > 0 && (text[n - 1] == '\\' || text[n - 1] == ':');
}

// A drive letter, ':' and at most one '\' or '/'.
bool is_drive_alone(const char* path) {
  if (!has_drive_letter(path)) return false;
  return path[2] == '\0' || ((path[2] == '\\' || path[2] == '/') && path[3] == '\0');
}

// Makes `path` absolute against the current drive and directory; when the
// absolute form does not fit, the path stays as it is.
void make_absolute(char* path) {
  char work[kWorkRoom];
  (void)normalise_path(path, "", work, kNormaliseSize);  // (void): see above
}

// The post pattern of -F (or the default) into `pattern` (kWorkRoom bytes).
void build_post_pattern(const char* postpath, char* pattern) {
  if (!has_value(postpath)) {
    char directory[kMailPathBuffer];
    // (void): a mail directory too long leaves `directory` empty, and the
    // pattern then names the post directory of the current one.
    (void)mail_path(directory, "", "");
    snprintf(pattern, kWorkRoom, "%s%s%s%s", directory, ends_in_separator(directory) ? "" : "\\",
             kPostDirectory, kAllWithoutExtension);
    return;
  }
  snprintf(pattern, kWorkRoom, "%s", postpath);
  // A value longer than a setting holds is no directory the run could use;
  // it stays a pattern, which the check then refuses.
  if (strlen(postpath) > static_cast<size_t>(kSettingTextLength)) return;
  // A drive alone (C:, C:\) names its directory, as it does for -O and -A.
  if (is_drive_alone(pattern)) {
    if (pattern[2] == '/') pattern[2] = '\\';
  } else if (path_kind(pattern, true) != 1) {
    return;
  }
  make_absolute(pattern);
  add_trailing_backslash(pattern);
  size_t n = strlen(pattern);
  snprintf(pattern + n, kWorkRoom - n, "%s", kAllWithoutExtension);
}

// Checks a -O or -A value (`letter`) and stores the directory into `setting`
// (kSettingTextLength + 1 bytes); ends the run with code 50 when it is not
// a usable directory.
void check_directory(char letter, const char* value, char* setting) {
  if (!has_value(value)) return;
  char path[kWorkRoom];
  snprintf(path, sizeof path, "%s", value);
  bool usable = strlen(value) <= static_cast<size_t>(kSettingTextLength);
  if (usable) {
    make_absolute(path);
    usable = is_directory_or_root(path);
  }
  if (usable) {
    add_trailing_backslash(path);
    usable = strlen(path) <= static_cast<size_t>(kSettingTextLength);
  }
  if (!usable) {
    report_failure(0, kBadPathNameText, path);
    explain_bad_directory(letter, value, path);
    exit_routine(kExitBadName);
  }
  copy_bounded(setting, path, kSettingTextLength + 1);
}

// False when something the run printed on standard output did not get
// there; what is still buffered is written first.
bool standard_output_written() { return fflush(stdout) == 0 && ferror(stdout) == 0; }

// The ending of a run that went through: 0 or 1, or kExitOutputLost when
// the output did not get through (the line on standard error tells which
// code it stands for).
[[noreturn]] void end_complete_run(int code) {
  if (!standard_output_written()) {
    fprintf(stderr, kOutputLostText, code);
    exit_routine(kExitOutputLost);
  }
  exit_routine(code);
}

std::string plural(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Each line of the list files that opened where a run finds no recipient,
// as a finding: a run passes it over, and whoever it meant gets no mail.
void check_list_lines(InstallationCheck* check) {
  struct Context {
    InstallationCheck* check;
    const CheckedList* list;
  } context{check, nullptr};
  auto note = [](const ListLine& line, void* data) {
    auto* c = static_cast<Context*>(data);
    const char* what = line.fault == kListNested ? "a distribution list, which no list may hold"
                                                 : "not a valid address";
    c->check->findings.push_back(CheckFinding{
        c->list->label + ": the list file " + dos_and_host_path(line.file) + ", line " +
        std::to_string(line.line) + ": \"" + line.text + "\": " + what +
        "; a run passes it over, and whoever it meant gets no mail; write the addresses one "
        "after another, separated by commas"});
  };
  for (const CheckedList& list : check->lists_opened) {
    context.list = &list;
    (void)check_list_file(list.file.c_str(), note, &context);  // (void): it opened just now
  }
}

// vorlick --check: one line per finding on standard output, then the sum;
// exit code 0 when the installation is sound, 1 when not.
[[noreturn]] void run_installation_check(bool create) {
  std::string station_error;
  if (!dos::start_station(&station_error)) {
    printf("vorlick: %s\n", station_error.c_str());
    printf("vorlick: 1 fault: the station file was refused\n");
    exit_routine(kExitNothing);
  }
  pool_release(pool_get(kPrimingBlock, 1, false));
  setup_time_zone();
  set_network_type_letter('N');
  set_exit_work(release_installation);
  InstallationCheck check = check_installation(create);
  check_list_lines(&check);
  int faults = 0;
  for (const CheckFinding& finding : check.findings) {
    printf("vorlick: %s\n", finding.text.c_str());
    if (!finding.repaired) ++faults;
  }
  std::string counts = plural(check.local_users, "local user", "local users") + ", " +
                       plural(check.list_files, "list", "lists");
  if (create) counts += ", " + plural(check.folders_made, "folder made", "folders made");
  if (check.sound()) {
    printf("vorlick: the installation is sound (%s)\n", counts.c_str());
  } else {
    printf("vorlick: %s (%s)\n", plural(faults, "fault", "faults").c_str(), counts.c_str());
  }
  int code = check.sound() ? kExitSealed : kExitNothing;
  if (!standard_output_written()) code = kExitOutputLost;
  exit_routine(code);
}

}  // namespace

int report_failure(int number, const char* format, const char* argument) {
  if (run_settings().verbose) {
    // Held with the message's other lines while a batch waits.
    if (number != 0) print_text("Error %d: ", number + 50);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    print_text(format, argument);
#pragma GCC diagnostic pop
    print_text("\n");
  }
  return number + 50;
}

void end_for_want_of_memory() {
  static bool ending = false;
  if (ending) std::_Exit(kExitStartUp);
  ending = true;
  explain_no_memory();
  exit_routine(kExitStartUp);
}

void print_banner() {
  set_network_type_letter('N');
  printf(kBannerText, kVersionText, network_type_letter(nullptr));
  printf("%s", kUsageText);
}

void run_program(int argc, const char* const* argv) {
  const char* misused = nullptr;
  switch (find_check_request(argc, argv, &misused)) {
    case CheckRequest::kCheck:
      run_installation_check(false);
    case CheckRequest::kCheckAndCreate:
      run_installation_check(true);
    case CheckRequest::kMisused:
      if (strcmp(misused, "--create") == 0) {
        fprintf(stderr, "%s", kCreateAloneText);
      } else {
        fprintf(stderr, kCheckMisusedText, misused);
      }
      exit_routine(kExitFailed);
    case CheckRequest::kNone:
      break;
  }
  // From here on a signal stops the run between two messages.
  dos::install_break_handler(kStoppedAtOnceText, kExitFailed);
  const uint64_t started = dos::host_monotonic_ns();

  std::string station_error;
  if (!dos::start_station(&station_error)) {
    fprintf(stderr, "vorlick: %s\n", station_error.c_str());
    exit_routine(kExitStartUp);
  }
  void* priming = pool_get(kPrimingBlock, 1, false);
  if (priming == nullptr) {
    explain_no_memory();
    exit_routine(kExitStartUp);
  }
  pool_release(priming);
  setup_time_zone();
  // Start-up's network initialisation reads this letter before the routing
  // directory's host record replaces the whole code.
  set_network_type_letter('N');

  CommandLine line;
  switch (read_switches(argc, argv, &line)) {
    case SwitchResult::kInvalidSwitch:
      fprintf(stderr, kInvalidSwitchText, line.invalid);
      print_banner();
      exit_routine(kExitFailed);
    case SwitchResult::kUnpaired:
      fprintf(stderr, "%s", kUnpairedText);
      exit_routine(kExitFailed);
    case SwitchResult::kRead:
      break;
  }
  RunSettings settings;
  settings.verbose = line.verbose;
  settings.application_defaults = line.no_defaults ? 0 : 1;
  settings.report = line.report;
  set_run_settings(settings);

  set_exit_work(end_run);
  (void)run_start_up_checks(settings.verbose);  // (void): a failure ends the run

  char pattern[kWorkRoom];
  build_post_pattern(line.postpath, pattern);
  if (strlen(pattern) >= kPatternLimit || check_file_pattern(pattern, true) == nullptr) {
    report_failure(0, kBadFileNameText, pattern);
    explain_bad_post_pattern(pattern, line.postpath);
    exit_routine(kExitBadName);
  }
  check_directory('O', line.outpath, settings.outpath);
  check_directory('A', line.attpath, settings.attpath);
  copy_bounded(settings.post_pattern, pattern, sizeof settings.post_pattern);
  copy_bounded(settings.identifier_code, host_values().installation_code,
               sizeof settings.identifier_code);
  set_run_settings(settings);
  set_output_paths(settings.outpath, settings.attpath);
  set_installation_code(settings.identifier_code);

  if (settings.verbose) printf(kSealingText, pattern);
  bool stopped = false;
  ScanCounts counts;
  // The mail tree's folders stay put while messages are sealed: a folder
  // walked once serves the next messages for a moment without another walk.
  dos::hold_folders(true);
  int result = scan_post_directory(pattern, &stopped, &counts);
  dos::hold_folders(false);
  // A run that found nothing says nothing, so that cron mails only what matters.
  if (counts.found > 0) {
    double seconds = static_cast<double>(dos::host_monotonic_ns() - started) / 1e9;
    fprintf(stderr, kSummaryText, counts.found, counts.sealed, counts.kept, counts.failed, seconds);
  }
  if (stopped) {
    fprintf(stderr, kStoppedText, dos::break_signal_name(dos::break_signal()));
    exit_routine(kExitFailed);
  }
  if (result < 0) exit_routine(kExitFailed);
  if (result == 0) {
    if (argc <= 1) {
      print_banner();
    } else {
      report_failure(1, "%s", kNoFilesText);
      explain_nothing_named(settings.post_pattern, line.postpath);
    }
    end_complete_run(kExitNothing);
  }
  if (settings.verbose) printf("%s", kDoneText);
  end_complete_run(kExitSealed);
}

}  // namespace vorlick
