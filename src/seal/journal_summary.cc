// journal_summary.cc: what a journal tells of its message, for a view of
// the queue (vorlick-show --queue).
//
// Reads a journal's bytes with the same record parser a run uses, but only
// reads: nothing the records name is looked at or touched, whatever message
// file the journal was written for.
//
// Relies on the journal's reading (journal_read.cc). Bytes that are no
// journal this program wrote answer false; a tail that does not check, or
// records that are passed over, mark the summary damaged.

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "seal/journal.h"
#include "seal/journal_format.h"
#include "seal/journal_internal.h"

namespace vorlick {

bool summarize_journal(const char* bytes, size_t size, JournalSummary* summary) {
  *summary = JournalSummary{};
  Journal journal;
  WaitingSink sink;
  // Only read, nothing is ever deleted on its word: the folders it names
  // are taken as written.
  journal.waiting_sink = &sink;
  size_t at = 0;
  uint32_t sequence = 0;
  for (;;) {
    const char* payload = nullptr;
    uint32_t length = 0, record_size = 0;
    size_t left = size - at;
    FrameCheck check = check_journal_record(
        bytes + at, left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left), journal.salt,
        &payload, &length, &record_size);
    if (check != FrameCheck::kWhole) {
      // Bytes behind the last whole record; records passed over before
      // them count as well.
      summary->damaged = summary->damaged || at < size;
      break;
    }
    Parsed parsed = take_record(&journal, payload, length, sequence, true);
    if (parsed == Parsed::kForeign) return false;  // not a journal this program wrote
    if (parsed == Parsed::kIgnored) summary->damaged = true;
    if (sequence == 0) journal.salt = journal_salt_after(bytes + at, journal.format_version);
    ++sequence;
    at += record_size;
  }
  if (sequence == 0) return false;
  summary->found = true;
  summary->first_kept = journal.first_kept;
  sort_records(&journal);
  // A recipient is served once its copy is marked in place.
  using Who = std::tuple<uint32_t, uint64_t, uint32_t>;
  std::vector<Who> served;
  for (uint32_t i = 0; i < journal.record_count; ++i) {
    const JournalRecord& r = journal.records[i];
    if (r.kind != 'C' || !r.published) continue;
    Who key{r.field, r.who, r.ordinal};
    if (served.empty() || served.back() != key) served.push_back(key);
  }
  summary->served = static_cast<uint32_t>(served.size());
  // The last reason of each recipient that is not served.
  std::vector<WaitingSink::Entry> waiting;
  for (const WaitingSink::Entry& entry : sink.entries) {
    Who key{entry.field, entry.who, entry.ordinal};
    if (std::find(served.begin(), served.end(), key) != served.end()) continue;
    auto same = std::find_if(waiting.begin(), waiting.end(), [&](const WaitingSink::Entry& w) {
      return w.field == entry.field && w.who == entry.who && w.ordinal == entry.ordinal;
    });
    if (same != waiting.end()) {
      *same = entry;
    } else {
      waiting.push_back(entry);
    }
  }
  summary->waiting_count = static_cast<uint32_t>(waiting.size());
  for (size_t i = 0; i < waiting.size() && i < 64; ++i) summary->waiting[i] = waiting[i].waiting;
  return true;
}

}  // namespace vorlick
