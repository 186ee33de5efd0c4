// queue_view.cc: the entries of a post directory and their two forms.
//
// Relies on the DOS layer's rule for 8.3 names (so the view takes the files
// a run takes), the seal library's journal summary and the reason meanings
// that the report view shows (show_file.h). Host files are read directly,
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

// The kind of a name a run leaves or takes; false for any other name.
bool kind_of(const std::string& name, QueueKind* kind) {
  if (!dos::valid_name_8_3(name.c_str())) return false;  // also hides journals and pending files
  size_t dot = name.find('.');
  if (dot == std::string::npos) {
    *kind = QueueKind::kMessage;
    return true;
  }
  const char* extension = name.c_str() + dot + 1;
  if (strcasecmp(extension, "BAD") == 0) {
    *kind = QueueKind::kBad;
    return true;
  }
  if (strcasecmp(extension, "ANS") == 0) {
    *kind = QueueKind::kReport;
    return true;
  }
  return false;
}

// The journal a run keeps beside the message file: named for the message's
// DOS name, which a directory search gives in upper case. Returns when a
// run first kept the message (file server seconds), 0 when none did.
int64_t read_journal(const std::string& folder, QueueEntry* entry,
                     std::vector<std::string>* faults) {
  std::string path = folder + "/." + upper(entry->name) + ".journal";
  std::string bytes, fault;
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
    case JournalState::kFound:
      break;
  }
  std::string detail;
  for (const QueueWaiting& w : entry.waiting) {
    if (!detail.empty()) detail += "; ";
    detail += w.send_to + ": " + std::to_string(w.reason) + " " + recipient_reason(w.reason);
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
  std::vector<std::pair<std::string, QueueKind>> names;
  for (;;) {
    errno = 0;
    dirent* item = readdir(dir);
    if (item == nullptr) break;
    QueueKind kind;
    if (kind_of(item->d_name, &kind)) names.emplace_back(item->d_name, kind);
  }
  int listing_error = errno;
  closedir(dir);
  if (listing_error != 0) {
    *fault = tools::fault_text(folder, listing_error);
    return false;
  }
  std::sort(names.begin(), names.end());
  for (const auto& [name, kind] : names) {
    struct stat st {};
    // Gone since the listing (sealed meanwhile), or a folder: not waiting.
    if (stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    QueueEntry entry;
    entry.kind = kind;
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
  }
  char head[128];
  std::snprintf(head, sizeof head, "%-12s %8llu  %9s %-8s %6s %7s  ", entry.name.c_str(),
                static_cast<unsigned long long>(entry.size), age_text(entry.age_seconds).c_str(),
                entry.age_from_journal ? "kept" : "modified",
                dash_or(counted, entry.served).c_str(),
                dash_or(counted, entry.waiting_count).c_str());
  return head + detail + "\n";
}

std::string queue_count(const std::vector<QueueEntry>& entries) {
  size_t counts[3] = {};
  for (const QueueEntry& entry : entries) ++counts[static_cast<int>(entry.kind)];
  size_t reports = counts[static_cast<int>(QueueKind::kReport)];
  return "-- " + std::to_string(counts[static_cast<int>(QueueKind::kMessage)]) + " waiting, " +
         std::to_string(counts[static_cast<int>(QueueKind::kBad)]) + " bad, " +
         std::to_string(reports) + (reports == 1 ? " report\n" : " reports\n");
}

std::string queue_json(const QueueEntry& entry) {
  std::string out = "{\"kind\":\"" + std::string(kind_name(entry.kind)) + "\"";
  out += ",\"name\":" + json_string(entry.name);
  out += ",\"size\":" + std::to_string(entry.size);
  out += ",\"age_seconds\":" + std::to_string(entry.age_seconds);
  out += std::string(",\"age_from\":\"") + (entry.age_from_journal ? "kept" : "modified") + "\"";
  if (entry.kind == QueueKind::kMessage) {
    static constexpr const char* kStates[] = {"none", "found", "unreadable", "foreign"};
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

namespace {

// The length of the well-formed UTF-8 sequence at `p` (`left` bytes on),
// 0 when there is none.
size_t utf8_length(const unsigned char* p, size_t left) {
  unsigned char lead = p[0];
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || length > left) return 0;
  // The second byte's range excludes overlong forms, surrogates and code
  // points past U+10FFFF.
  unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string json_string(const std::string& text) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = bytes[i];
    if (c >= 0x80) {
      size_t length = utf8_length(bytes + i, text.size() - i);
      if (length > 0) {
        out.append(text, i, length);
        i += length;
        continue;
      }
    }
    char escape[8] = {};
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
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

}  // namespace vorlick::show
