// queue_view.h: what waits in a post directory, as an operator asks
// "what is stuck, and why".
//
// A post directory holds the message files that wait for a run (the names
// a run takes: DOS 8.3 names without an extension), each with the journal
// that the runs kept for it beside it, and what runs left there for good:
// `.BAD` files (refused, or failed for good) and `.ANS` reports. The view
// reads the folder and those files only; it never writes, locks or claims
// anything, so it may be taken while a run seals the same folder (a file
// that goes meanwhile is passed over). A journal is read through the seal
// library's summary of its bytes, never interpreted here.
//
// The age of a message is counted from when a run first kept it (its
// journal's record, on the file server's clock), else from the file's
// modification time; each entry says which. "Now" is the host's clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlick::show {

enum class QueueKind { kMessage, kBad, kReport };

// What the view makes of a message file's journal.
enum class JournalState {
  kNone,        // there is none (not tried yet, or kept before anything was recorded)
  kFound,       // read and summarized
  kUnreadable,  // there, but it could not be read
  kForeign,     // there, but no journal this program wrote
};

struct QueueWaiting {
  std::string send_to;
  long reason = 0;
};

struct QueueEntry {
  QueueKind kind = QueueKind::kMessage;
  std::string name;  // as on the host
  uint64_t size = 0;
  int64_t age_seconds = 0;  // never below 0 (a time ahead of the host's clock is now)
  bool age_from_journal = false;
  // Messages:
  JournalState journal = JournalState::kNone;
  bool damaged = false;
  uint32_t served = 0;
  uint32_t waiting_count = 0;         // may exceed waiting.size()
  std::vector<QueueWaiting> waiting;  // the first that wait, each with its last reason
  // Reports:
  bool has_outcome = false;
  long outcome = 0;
};

// The entries of the post directory `folder`, sorted by name, with ages
// counted to `now` (seconds since 1970). False with `fault` ("PATH:
// reason") when the folder cannot be read. A journal or report that is
// there but cannot be read adds its "PATH: reason" to `faults` and still
// gives its entry.
[[nodiscard]] bool read_queue(const std::string& folder, int64_t now,
                              std::vector<QueueEntry>* entries, std::vector<std::string>* faults,
                              std::string* fault);

// The text form: the heading, one line per entry, and the count line
// ("-- 2 waiting, 1 bad, 1 report").
[[nodiscard]] std::string queue_heading();
[[nodiscard]] std::string queue_line(const QueueEntry& entry);
[[nodiscard]] std::string queue_count(const std::vector<QueueEntry>& entries);
// The JSON form: one object on one line, newline included.
[[nodiscard]] std::string queue_json(const QueueEntry& entry);

// "1h02m": an age in its two largest units (days and hours, hours and
// minutes, minutes and seconds, or seconds).
[[nodiscard]] std::string age_text(int64_t seconds);
// `text` as a JSON string, quotes included: quote, backslash and control
// characters escaped; a byte that does not belong to well-formed UTF-8 is
// given as the character of its number (U+0080..U+00FF), so that the
// output is always valid JSON.
[[nodiscard]] std::string json_string(const std::string& text);

}  // namespace vorlick::show
