// journal_sweep.cc: the sweep of the folders delivery writes to.
//
// The post directory is swept as the run begins (dead journals, pending
// reports), and every delivery folder the first time this run meets it:
// pending files a dead run left are found even when no journal names them.
// A pending file of a run gone just before this one began may still be
// held; it is tried again as the run ends (sweep_held_pending).
//
// Relies on the DOS layer's hidden files and locks, the mail paths and
// output folders, and the recovery of dead journals (journal_recovery.cc).
// Nothing here fails: a file that cannot be cleared is the next run's.

#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "dos/hidden.h"
#include "util/exit.h"
#include "install/installation.h"
#include "seal/journal.h"
#include "seal/journal_internal.h"
#include "seal/output_file.h"

namespace vorlick {

namespace {

// A pending file that nobody holds is taken for a dead run's when it was
// written before this run began, or is at least this old: a live run locks
// its pending files straight after making them.
constexpr int64_t kPendingGraceSeconds = 2;
// How long the end of a run waits, at most, for pending files of a run
// gone before it began that were still held when swept: the kernel lets a
// killed process's files go within tens of milliseconds.
constexpr int kHeldAttempts = 10;
constexpr uint32_t kHeldPauseMs = 25;

// What this run has swept, and when it began.
struct Sweeps {
  int64_t run_began_ns = 0;
  std::unordered_set<std::string> folders;
  // Pending files of runs gone before this one began that were still held
  // when swept (folder, hidden name): tried again as the run ends.
  std::vector<std::pair<std::string, std::string>> held;
};

Sweeps& sweeps() {
  static Sweeps s;
  return s;
}

struct SweepContext {
  const char* folder = nullptr;
  bool journals = false;  // the post directory: journals and pending reports
  // Pending files written before this moment that nobody holds are a dead
  // run's.
  int64_t before_ns = 0;
};

bool is_report_pending(const char* name) {
  size_t length = strlen(name);
  return length > 5 && strcmp(name + length - 4, ".ANS") == 0;
}

bool sweep_entry(const dos::HiddenEntry& entry, void* context) {
  const auto* sweep = static_cast<const SweepContext*>(context);
  size_t length = strlen(entry.name);
  size_t suffix = strlen(kJournalSuffix);
  if (sweep->journals && length > suffix + 1 &&
      strcmp(entry.name + length - suffix, kJournalSuffix) == 0) {
    clear_dead_journal(sweep->folder, entry.name);
    return true;
  }
  bool candidate = sweep->journals ? is_report_pending(entry.name) : is_unique_name(entry.name + 1);
  if (!candidate) return true;
  bool old_enough =
      entry.written_ns < sweep->before_ns || entry.age_seconds >= kPendingGraceSeconds;
  // A run killed the moment before this one began may still hold its files
  // for a moment (the kernel lets a dead process's files go behind it), and
  // may have written them within the tick this run began in: such a file
  // is tried again as the run ends (sweep_held_pending).
  bool held = old_enough && !remove_if_unheld(sweep->folder, entry.name);
  if ((held && entry.written_ns < sweep->before_ns) || entry.written_ns == sweep->before_ns) {
    sweeps().held.emplace_back(sweep->folder, entry.name);
  }
  return true;
}

}  // namespace

int64_t run_began() {
  if (sweeps().run_began_ns == 0) sweeps().run_began_ns = dos::host_file_time();
  return sweeps().run_began_ns;
}

// Clears the pending files of `folder` that nobody holds and that were
// written before `before_ns` (or are older than the grace).
void sweep_folder(const char* folder, int64_t before_ns) {
  SweepContext context;
  context.folder = folder;
  context.before_ns = before_ns;
  int error = dos::list_hidden_files(folder, sweep_entry, &context);
  end_run_if_out_of_handles(error);
}

// A folder delivery writes to, swept the first time this run meets it:
// pending files a dead run left there are found even when no journal
// names them (a power loss may have taken the journal's last records).
void sweep_once(const char* folder) {
  if (folder == nullptr || folder[0] == '\0') return;
  int64_t began = run_began();
  if (!sweeps().folders.insert(folder).second) return;
  sweep_folder(folder, began);
}

void sweep_post_directory(const char* directory) {
  SweepContext context;
  context.folder = directory;
  context.journals = true;
  context.before_ns = run_began();
  int error = dos::list_hidden_files(directory, sweep_entry, &context);
  end_run_if_out_of_handles(error);
  // The queue's and the parcels' folders, which few runs may write to again.
  const OutputPaths& paths = output_paths();
  char place[kMailPathBuffer];
  sweep_once(paths.outpath[0] != '\0' ? paths.outpath
                                      : mail_path_in(place, sizeof place, "OUT\\", ""));
  sweep_once(paths.attpath[0] != '\0' ? paths.attpath
                                      : mail_path_in(place, sizeof place, "PARCEL\\", ""));
}

void reset_sweeps() { sweeps() = Sweeps{}; }

void sweep_held_pending() {
  auto& held = sweeps().held;
  for (int attempt = 0; !held.empty(); ++attempt) {
    std::erase_if(held, [](const std::pair<std::string, std::string>& file) {
      return remove_if_unheld(file.first.c_str(), file.second.c_str());
    });
    if (held.empty() || attempt == kHeldAttempts) break;
    dos::host_pause(kHeldPauseMs);
  }
  held.clear();  // a live run's, or the next run's to clear
}

}  // namespace vorlick
