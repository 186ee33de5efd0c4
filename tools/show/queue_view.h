// queue_view.h: what waits in a post directory, as an operator asks
// "what is stuck, and why".
//
// A post directory holds the message files that wait for a run (the names
// a run takes: DOS 8.3 names that the post pattern "*." matches), each with
// the journal that the runs kept for it beside it, and what runs left there
// for good: `.BAD` files (refused, or failed for good) and `.ANS` reports.
// Any other file there is one that no run will ever take, and the view says
// why (hidden files, beginning with '.', are the program's own). The view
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

enum class QueueKind { kMessage, kBad, kReport, kNeverTaken };

// Why no run takes a file of the post directory.
enum class NeverTaken {
  kNot83,       // no 8.3 name: a DOS directory search does not show it
  kPattern,     // an 8.3 name that the post pattern does not match
  kPercent,     // a name with '%', which a run passes over
  kNotRegular,  // no regular file (a FIFO, a device, a socket)
};

// What the view makes of a message file's journal.
enum class JournalState {
  kNone,        // there is none (not tried yet, or kept before anything was recorded)
  kFound,       // read and summarized
  kUnreadable,  // there, but it could not be read
  kForeign,     // there, but no journal this program wrote
  kSetAside,    // a run would not read it: a second name, or others may write it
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
  // Files never taken:
  NeverTaken why = NeverTaken::kNot83;
};

// The post pattern of a run without -F, whose matches are the messages.
inline constexpr char kPostPattern[] = "*.";

// The entries of the post directory `folder`, sorted by name, with ages
// counted to `now` (seconds since 1970). False with `fault` ("PATH:
// reason") when the folder cannot be read. A journal or report that is
// there but cannot be read adds its "PATH: reason" to `faults` and still
// gives its entry.
[[nodiscard]] bool read_queue(const std::string& folder, int64_t now,
                              std::vector<QueueEntry>* entries, std::vector<std::string>* faults,
                              std::string* fault);

// The text form: the heading, one line per entry, and the count line
// ("-- 2 waiting, 1 bad, 1 report, 0 never taken"). Bytes that came from
// files are shown as terminal_text shows them (text_escape.h).
[[nodiscard]] std::string queue_heading();
[[nodiscard]] std::string queue_line(const QueueEntry& entry);
[[nodiscard]] std::string queue_count(const std::vector<QueueEntry>& entries);
// The JSON form: one object on one line, newline included; texts as
// json_string gives them.
[[nodiscard]] std::string queue_json(const QueueEntry& entry);

// "1h02m": an age in its two largest units (days and hours, hours and
// minutes, minutes and seconds, or seconds).
[[nodiscard]] std::string age_text(int64_t seconds);
// What a never-taken file's reason means, as the detail column says it.
[[nodiscard]] const char* never_taken_text(NeverTaken why);

}  // namespace vorlick::show
