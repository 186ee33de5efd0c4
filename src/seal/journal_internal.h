// journal_internal.h: what the journal's files share, and no other file
// includes.
//
// The records read back from a journal, the recipient as records name it,
// the outcome of one record's parse, and the functions that one journal
// file provides to another: journal.cc writes records, journal_read.cc
// reads them back and decides what they license, journal_recovery.cc clears
// what a dead run left, journal_sweep.cc sweeps the delivery folders,
// journal_spares.cc keeps spare files, journal_summary.cc summarizes a
// journal for the queue view. The public interface is journal.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "dos/dos.h"
#include "util/exit.h"
#include "seal/journal.h"

namespace vorlick {

struct JournalRecord {
  uint32_t sequence = 0;  // place in the file
  // The recipient, by field, who and nth (see above); who is 0 in a
  // journal keyed by place, whose send_to_hash only guards its place.
  uint64_t who = 0;
  uint32_t ordinal = 0;
  uint64_t send_to_hash = 0;
  uint8_t field = 0;
  char kind = 0;  // 'C' or 'P'
  bool local = false;
  bool named = false;       // the file's name was written down
  bool made = true;         // false: its creation failed ("-")
  bool identified = false;  // its identity was written down
  bool published = false;   // a copy that was put in place
  bool handled = false;     // this run has dealt with it
  dos::FileOrigin identity;
  char path[96] = {};  // directory and name (directory alone when not named)
};

// The recipients a view of the queue finds waiting, in the file's order.
struct WaitingSink {
  struct Entry {
    uint32_t field = 0;
    uint64_t who = 0;
    uint32_t ordinal = 0;
    JournalWaiting waiting;
  };
  std::vector<Entry> entries;
};

inline constexpr char kJournalSuffix[] = ".journal";
// A copy's header is looked for in its first bytes.
inline constexpr uint32_t kHeaderRoom = 16384;
// Unique names are eight decimal digits (the DOS layer's create-unique).
inline constexpr size_t kUniqueNameLength = 8;

// A recipient as the journal's records name it: field, who, nth, and the
// hash its I and N records carry.
struct Slot {
  uint32_t field = 0;
  uint64_t who = 0;
  uint32_t ordinal = 0;
  uint64_t hash = 0;
};

// What a record said, for load.
enum class Parsed {
  kTaken,    // acted on
  kIgnored,  // whole, but licensed by nothing: passed over
  kForeign,  // a first record of another message file or format
};

// journal.cc: the journal being sealed now, for the exit routine.
Journal*& active_journal();
// An envelope value into its slot (false, the slot as it was, when it does
// not fit); the index of an envelope field the journal keeps, or -1.
bool store_value(char* slot, const char* text);
int value_index(const char* field);
// A journal of a version that keyed recipients by their place.
bool keyed_by_place(const Journal* journal);
// The recipient of `key` as this journal's records name it.
Slot slot_of(const Journal* journal, const JournalKey& key);

// journal_read.cc: a unique name (eight digits); one record taken at place
// `sequence`; a whole journal read from `handle` (its length read back
// whole, or negative: foreign or unreadable); the records ordered by
// recipient; their release; the one line for records passed over; and the
// check that a journal is the run's own (else closed and set aside).
bool is_unique_name(const char* text);
Parsed take_record(Journal* journal, const char* payload, uint32_t length, uint32_t sequence,
                   bool any_file);
int64_t load(Journal* journal, dos::Handle handle, bool any_file, uint32_t* ignored);
bool same_recipient(const JournalRecord& a, const JournalRecord& b);
bool recipient_before(const JournalRecord& a, const JournalRecord& b);
void sort_records(Journal* journal);
void release_records(Journal* journal);
void tell_ignored(const char* directory, const char* hidden, uint32_t ignored);
void set_journal_aside(const char* folder, const char* hidden, const dos::FileTrust& trust);
bool journal_is_own(const char* folder, const char* hidden, dos::Handle handle);

// journal_recovery.cc: a hidden file removed unless a live run holds it
// (false: still held); the first bytes of a file; the clearing of one
// recipient's records, of a whole journal's, and of a dead journal.
bool remove_if_unheld(const char* folder, const char* hidden);
int read_head(const char* path, char* text, uint32_t* got, bool* opened = nullptr);
void clear_records(JournalRecord* first, JournalRecord* last, bool matching, int64_t since);
void clear_all(Journal* journal, int64_t since);
void clear_dead_journal(const char* folder, const char* hidden);

// journal_sweep.cc: when this run began (host file clock); the pending
// files of a folder cleared; a delivery folder swept the first time it is
// met.
int64_t run_began();
void sweep_folder(const char* folder, int64_t before_ns);
void sweep_once(const char* folder);

// journal_spares.cc: the journal's file kept as a spare (false: it is to be
// deleted); a spare of the folder named for the journal where no file has
// its name; a spare taken as the journal's file.
bool keep_as_spare(Journal* journal);
bool name_spare_for(Journal* journal);
bool take_spare(Journal* journal);

// The uniquely named files of `folder`, each path given to `visit` until it
// answers true; true when one did. *listed is false when the folder could
// not even be searched (its path too long).
template <typename Visit>
bool any_unique_file(const char* folder, bool* listed, Visit visit) {
  char pattern[128];
  *listed = snprintf(pattern, sizeof pattern, "%s*.*", folder) < static_cast<int>(sizeof pattern);
  if (!*listed) return false;
  bool answered = false;
  dos::FindData found;
  int error = dos::find_first(pattern, 0, &found);
  for (; error == dos::kOk && !answered; error = dos::find_next(&found)) {
    if (!is_unique_name(found.name)) continue;
    char path[128];
    snprintf(path, sizeof path, "%s%s", folder, found.name);
    answered = visit(path, found.name);
  }
  end_run_if_out_of_handles(error);
  dos::find_close(&found);
  return answered;
}

}  // namespace vorlick
