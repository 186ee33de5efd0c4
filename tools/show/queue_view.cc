// queue_view.cc: the entries of a post directory and their two forms.
//
// Relies on the DOS layer's rules for 8.3 names and their wildcard match (so
// the view takes the files a run takes, and tells the others), the seal
// library's journal summary, the reason meanings that the report view shows
// (show_file.h) and the escapes of text_escape.h. Host files are read directly,
// opened read-only and never locked; a file that is not a regular file is
// never opened, so a FIFO cannot stop the view. Nothing fails loudly: a
// file that cannot be read is named in `faults` and still listed.
#include "queue_view.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "dos/dos.h"
#include "seal/journal.h"

#include "../host_file.h"
#include "show_file.h"
#include "text_escape.h"

namespace vorlick::show {

namespace {

// A report's "Error-report" is its first field: its first bytes tell it.
constexpr size_t kReportHead = 16384;

enum class Read { kDone, kMissing, kFailed };

// Reads up to `limit` bytes of the regular file at `path` into `bytes`.
// kMissing when there is no such file; kFailed with `fault` set when it is
// there but cannot be read (or is no regular file).
Read read_regular(const std::string& path, size_t limit, std::string* bytes, std::string* fault) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return Read::kMissing;
    *fault = tools::fault_text(path, errno);
    return Read::kFailed;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *fault = tools::fault_text(path, errno);
    close(fd);
    return Read::kFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    *fault = S_ISDIR(st.st_mode) ? tools::fault_text(path, EISDIR) : path + ": not a regular file";
    close(fd);
    return Read::kFailed;
  }
  bytes->clear();
  char block[65536];
  while (bytes->size() < limit) {
    size_t want = std::min(sizeof block, limit - bytes->size());
    ssize_t got = read(fd, block, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *fault = tools::fault_text(path, errno);
      close(fd);
      return Read::kFailed;
    }
    if (got == 0) break;
    bytes->append(block, static_cast<size_t>(got));
  }
  close(fd);
  return Read::kDone;
}

std::string upper(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

// What a name of the post directory is to a run: one it takes, one it
// leaves, or one it never takes (and why). False for the program's own
// hidden files (journals, pending files), which are not listed.
bool kind_of(const std::string& name, QueueKind* kind, NeverTaken* why) {
  if (name.empty() || name[0] == '.') return false;
  *kind = QueueKind::kNeverTaken;
  if (!dos::valid_name_8_3(name.c_str())) {
    *why = NeverTaken::kNot83;
    return true;
  }
  // A search shows the name upper-cased, and matches it so.
  if (dos::match_8_3(kPostPattern, upper(name).c_str())) {
    if (name.find('%') != std::string::npos) {
      *why = NeverTaken::kPercent;
    } else {
      *kind = QueueKind::kMessage;
    }
    return true;
  }
  const char* extension = name.c_str() + name.find('.') + 1;
  if (strcasecmp(extension, "BAD") == 0) {
    *kind = QueueKind::kBad;
  } else if (strcasecmp(extension, "ANS") == 0) {
    *kind = QueueKind::kReport;
  } else {
    *why = NeverTaken::kPattern;
  }
  return true;
}

// The journal a run keeps beside the message file: named for the message's
// DOS name, which a directory search gives in upper case. Returns when a
// run first kept the message (file server seconds), 0 when none did.
int64_t read_journal(const std::string& folder, QueueEntry* entry,
                     std::vector<std::string>* faults) {
  std::string path = folder + "/." + upper(entry->name) + ".journal";
  std::string bytes, fault;
  // A run reads a journal only as its own file: one with another name, a
  // link, or one that others may write it sets aside unread. (Whose account
  // the runs use this view cannot tell; the run also sets aside one that
  // another account owns.)
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 &&
      (!S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
    entry->journal = JournalState::kSetAside;
    return 0;
  }
  // One byte past the largest journal a run reads tells one that is larger.
  switch (read_regular(path, static_cast<size_t>(kJournalMaxBytes) + 1, &bytes, &fault)) {
    case Read::kMissing:
      entry->journal = JournalState::kNone;
      return 0;
    case Read::kFailed:
      entry->journal = JournalState::kUnreadable;
      faults->push_back(fault);
      return 0;
    case Read::kDone:
      break;
  }
  auto summary = std::make_unique<JournalSummary>();
  if (bytes.size() > kJournalMaxBytes ||
      !summarize_journal(bytes.data(), bytes.size(), summary.get()) || !summary->found) {
    entry->journal = JournalState::kForeign;
    return 0;
  }
  entry->journal = JournalState::kFound;
  entry->damaged = summary->damaged;
  entry->served = summary->served;
  entry->waiting_count = summary->waiting_count;
  uint32_t listed = std::min<uint32_t>(summary->waiting_count, std::size(summary->waiting));
  for (uint32_t i = 0; i < listed; ++i) {
    const JournalWaiting& w = summary->waiting[i];
    entry->waiting.push_back(
        QueueWaiting{std::string(w.send_to, strnlen(w.send_to, sizeof w.send_to)), w.reason});
  }
  return summary->first_kept > 0 ? summary->first_kept : 0;
}

void read_report(const std::string& folder, QueueEntry* entry, std::vector<std::string>* faults) {
  std::string path = folder + "/" + entry->name;
  std::string bytes, fault;
  switch (read_regular(path, kReportHead, &bytes, &fault)) {
    case Read::kMissing:  // gone since the listing: nothing to tell
      return;
    case Read::kFailed:
      faults->push_back(fault);
      return;
    case Read::kDone:
      break;
  }
  entry->has_outcome = report_outcome(bytes, &entry->outcome);
}

std::string dash_or(bool known, uint64_t number) {
  return known ? std::to_string(number) : std::string("-");
}

std::string message_detail(const QueueEntry& entry) {
  switch (entry.journal) {
    case JournalState::kNone:
      return "(no journal)";
    case JournalState::kUnreadable:
      return "(journal unreadable)";
    case JournalState::kForeign:
      return "(no journal this program wrote)";
    case JournalState::kSetAside:
      return "(journal set aside: not the run's own file)";
    case JournalState::kFound:
      break;
  }
  std::string detail;
  for (const QueueWaiting& w : entry.waiting) {
    if (!detail.empty()) detail += "; ";
    detail += terminal_text(w.send_to) + ": " + std::to_string(w.reason) + " " +
              recipient_reason(w.reason);
  }
  if (entry.waiting_count > entry.waiting.size()) {
    detail += "; and " + std::to_string(entry.waiting_count - entry.waiting.size()) + " more";
  }
  if (detail.empty()) detail = "(none waits)";
  if (entry.damaged) detail += " (journal damaged)";
  return detail;
}

const char* kind_name(QueueKind kind) {
  switch (kind) {
    case QueueKind::kMessage:
      return "message";
    case QueueKind::kBad:
      return "bad";
    case QueueKind::kReport:
      return "report";
    case QueueKind::kNeverTaken:
      return "never_taken";
  }
  return "";
}

const char* never_taken_code(NeverTaken why) {
  switch (why) {
    case NeverTaken::kNot83:
      return "not-8.3";
    case NeverTaken::kPattern:
      return "pattern";
    case NeverTaken::kPercent:
      return "percent";
    case NeverTaken::kNotRegular:
      return "not-regular";
  }
  return "";
}

}  // namespace

bool read_queue(const std::string& folder, int64_t now, std::vector<QueueEntry>* entries,
                std::vector<std::string>* faults, std::string* fault) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    *fault = tools::fault_text(folder, errno);
    return false;
  }
  struct Named {
    std::string name;
    QueueKind kind;
    NeverTaken why;
    bool operator<(const Named& other) const { return name < other.name; }
  };
  std::vector<Named> names;
  for (;;) {
    errno = 0;
    dirent* item = readdir(dir);
    if (item == nullptr) break;
    Named named{item->d_name, QueueKind::kMessage, NeverTaken::kNot83};
    if (kind_of(named.name, &named.kind, &named.why)) names.push_back(std::move(named));
  }
  int listing_error = errno;
  closedir(dir);
  if (listing_error != 0) {
    *fault = tools::fault_text(folder, listing_error);
    return false;
  }
  std::sort(names.begin(), names.end());
  for (const auto& [name, listed_kind, why] : names) {
    struct stat st {};
    // Gone since the listing (sealed meanwhile), or a folder: no file.
    if (stat((folder + "/" + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    QueueEntry entry;
    entry.kind = listed_kind;
    entry.why = why;
    // A search shows only regular files (and folders): a FIFO or a device
    // of any name is never taken.
    if (!S_ISREG(st.st_mode)) {
      entry.kind = QueueKind::kNeverTaken;
      entry.why = NeverTaken::kNotRegular;
    }
    const QueueKind kind = entry.kind;
    entry.name = name;
    entry.size = static_cast<uint64_t>(st.st_size);
    int64_t first_kept = kind == QueueKind::kMessage ? read_journal(folder, &entry, faults) : 0;
    if (kind == QueueKind::kReport) read_report(folder, &entry, faults);
    entry.age_from_journal = first_kept > 0;
    const int64_t since = entry.age_from_journal ? first_kept : st.st_mtim.tv_sec;
    entry.age_seconds = std::max<int64_t>(0, now - since);
    entries->push_back(std::move(entry));
  }
  return true;
}

std::string queue_heading() {
  char line[128];
  std::snprintf(line, sizeof line, "%-12s %8s  %9s %-8s %6s %7s  %s\n", "NAME", "SIZE", "AGE",
                "SINCE", "SERVED", "WAITING", "DETAIL");
  return line;
}

std::string queue_line(const QueueEntry& entry) {
  bool counted = entry.kind == QueueKind::kMessage && entry.journal == JournalState::kFound;
  std::string detail;
  switch (entry.kind) {
    case QueueKind::kMessage:
      detail = message_detail(entry);
      break;
    case QueueKind::kBad:
      detail = "refused, or failed for good";
      break;
    case QueueKind::kReport:
      detail = entry.has_outcome ? "Error-report: " + std::to_string(entry.outcome) + " " +
                                       message_reason(entry.outcome)
                                 : std::string("(no Error-report)");
      break;
    case QueueKind::kNeverTaken:
      detail = std::string("never taken: ") + never_taken_text(entry.why);
      break;
  }
  // The name comes from the folder: escaped, then padded, so that the
  // columns stay in place for the names that need no escape.
  const std::string name = terminal_text(entry.name);
  char head[128];
  std::snprintf(head, sizeof head, "%-12s %8llu  %9s %-8s %6s %7s  ", name.c_str(),
                static_cast<unsigned long long>(entry.size), age_text(entry.age_seconds).c_str(),
                entry.age_from_journal ? "kept" : "modified",
                dash_or(counted, entry.served).c_str(),
                dash_or(counted, entry.waiting_count).c_str());
  return head + detail + "\n";
}

std::string queue_count(const std::vector<QueueEntry>& entries) {
  size_t counts[4] = {};
  for (const QueueEntry& entry : entries) ++counts[static_cast<int>(entry.kind)];
  size_t reports = counts[static_cast<int>(QueueKind::kReport)];
  return "-- " + std::to_string(counts[static_cast<int>(QueueKind::kMessage)]) + " waiting, " +
         std::to_string(counts[static_cast<int>(QueueKind::kBad)]) + " bad, " +
         std::to_string(reports) + (reports == 1 ? " report, " : " reports, ") +
         std::to_string(counts[static_cast<int>(QueueKind::kNeverTaken)]) + " never taken\n";
}

std::string queue_json(const QueueEntry& entry) {
  std::string out = "{\"kind\":\"" + std::string(kind_name(entry.kind)) + "\"";
  out += ",\"name\":" + json_string(entry.name);
  out += ",\"size\":" + std::to_string(entry.size);
  out += ",\"age_seconds\":" + std::to_string(entry.age_seconds);
  out += std::string(",\"age_from\":\"") + (entry.age_from_journal ? "kept" : "modified") + "\"";
  if (entry.kind == QueueKind::kMessage) {
    static constexpr const char* kStates[] = {"none", "found", "unreadable", "foreign",
                                              "set-aside"};
    out += std::string(",\"journal\":\"") + kStates[static_cast<int>(entry.journal)] + "\"";
    out += std::string(",\"damaged\":") + (entry.damaged ? "true" : "false");
    out += ",\"served\":" + std::to_string(entry.served);
    out += ",\"waiting_count\":" + std::to_string(entry.waiting_count);
    out += ",\"waiting\":[";
    for (size_t i = 0; i < entry.waiting.size(); ++i) {
      const QueueWaiting& w = entry.waiting[i];
      out += (i > 0 ? ",{\"send_to\":" : "{\"send_to\":") + json_string(w.send_to) +
             ",\"reason\":" + std::to_string(w.reason) +
             ",\"meaning\":" + json_string(recipient_reason(w.reason)) + "}";
    }
    out += "]";
  } else if (entry.kind == QueueKind::kReport) {
    if (entry.has_outcome) {
      out += ",\"outcome\":" + std::to_string(entry.outcome) +
             ",\"meaning\":" + json_string(message_reason(entry.outcome));
    } else {
      out += ",\"outcome\":null,\"meaning\":null";
    }
  } else if (entry.kind == QueueKind::kNeverTaken) {
    out += std::string(",\"why\":\"") + never_taken_code(entry.why) +
           "\",\"meaning\":" + json_string(never_taken_text(entry.why));
  }
  return out + "}\n";
}

std::string age_text(int64_t seconds) {
  long long s = seconds < 0 ? 0 : static_cast<long long>(seconds);
  char text[40];
  if (s < 60) {
    std::snprintf(text, sizeof text, "%llds", s);
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%lldm%02llds", s / 60, s % 60);
  } else if (s < 86400) {
    std::snprintf(text, sizeof text, "%lldh%02lldm", s / 3600, s % 3600 / 60);
  } else {
    std::snprintf(text, sizeof text, "%lldd%02lldh", s / 86400, s % 86400 / 3600);
  }
  return text;
}

const char* never_taken_text(NeverTaken why) {
  switch (why) {
    case NeverTaken::kNot83:
      return "not an 8.3 name: no DOS directory search shows it";
    case NeverTaken::kPattern:
      return "the post pattern *. does not match it";
    case NeverTaken::kPercent:
      return "a name with '%': a run passes it over";
    case NeverTaken::kNotRegular:
      return "not a regular file: no DOS directory search shows it";
  }
  return "";
}

}  // namespace vorlick::show
