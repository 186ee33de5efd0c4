// journal.cc: the delivery journal of one message, and the clearing of
// what killed runs left behind.
//
// The journal is a text file of records, one a line, fields parted by tabs:
//   VORLICK-JOURNAL 1 <size> <hash>           the message file it belongs to
//   E <field> <value>                          an envelope value assigned
//   C|P <field> <ordinal> L|R <hash> <dir>     a copy or parcel about to be made
//   + <field> <ordinal>                        the copy above published since
// A copy or parcel line is written before the file is created and ends
// without its line end; the chosen name follows once the file exists ("-"
// when it could not be made), and a copy's line ends with "+" once the
// copy is published. So a line cut after its directory tells of a pending
// file whose name the dead run never wrote down (the directory is then
// swept for pending files that nobody holds), and a copy marked published
// served its recipient even when the recipient has taken it away since.
// Copies published together are marked by "+" lines of their own, once the
// lines of all of them are written.
// Lines are read back only up to the first one that does not parse; what a
// power loss left of the file beyond that is ignored.
//
// Relies on the DOS layer's hidden files, locks and plain files, the pool
// and the exit routine.
#include "seal/journal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/hidden.h"
#include "util/exit.h"
#include "util/pool.h"
#include "util/text.h"

namespace vorlick {

struct JournalRecord {
  uint32_t sequence = 0;  // place in the file
  uint32_t ordinal = 0;
  uint32_t send_to_hash = 0;
  uint8_t field = 0;
  char kind = 0;  // 'C' or 'P'
  bool local = false;
  bool named = false;      // the file's name was written down
  bool published = false;  // a copy that was put in place
  bool handled = false;    // this run has dealt with it
  char path[96] = {};      // directory and name (directory alone when not named)
};

namespace {

constexpr char kJournalSuffix[] = ".journal";
constexpr char kJournalMark[] = "VORLICK-JOURNAL";
constexpr int kJournalVersion = 1;
constexpr uint32_t kWholeFile = 0xFFFFFFFFu;
constexpr uint32_t kIdentityBytes = 4096;
constexpr size_t kLineRoom = 512;
constexpr uint32_t kReadBlock = 4096;
// A copy's header is looked for in its first bytes.
constexpr uint32_t kHeaderRoom = 16384;
constexpr uint32_t kControlRecordBytes = 128;
// A pending file that nobody holds is taken for a dead run's only after
// this long: a live run locks its pending files as soon as it has made them.
constexpr int64_t kPendingGraceSeconds = 2;
constexpr int kExitNoHandles = 1;

const char* const kValueNames[kJournalValues] = {kJournalMessageId, kJournalConversationId,
                                                 kJournalViaHost, kJournalDate};

Journal*& active_journal() {
  static Journal* journal = nullptr;
  return journal;
}

// A shortage of file handles ends the run: nothing further could be done.
void end_run_on_no_handles(int error) {
  if (error == dos::kTooManyOpenFiles) exit_routine(kExitNoHandles);
}

// Stores `text` in a value slot (kJournalValueSize bytes) when it fits
// there whole; false, the slot as it was, when it does not.
bool store_value(char* slot, const char* text) {
  char copy[kJournalValueSize];
  if (!assign_bounded(copy, sizeof copy, text)) return false;
  memcpy(slot, copy, strlen(copy) + 1);
  return true;
}

int value_index(const char* field) {
  for (int i = 0; i < kJournalValues; ++i) {
    if (same_text_nocase(field, kValueNames[i])) return i;
  }
  return -1;
}

bool write_out(Journal* journal, const char* bytes, uint32_t length) {
  uint32_t done = 0;
  return dos::write_file(journal->handle, bytes, length, &done) == dos::kOk && done == length;
}

// Lines wait in the journal's buffer until journal_write_out: what they
// record is published only after that. False when there is no file.
bool write_text(Journal* journal, const char* text) {
  if (journal->handle == dos::kNoHandle) return false;
  uint32_t length = static_cast<uint32_t>(strlen(text));
  if (journal->waiting + length > sizeof journal->out) {
    journal_write_out(journal);
    if (length > sizeof journal->out) return write_out(journal, text, length);
  }
  memcpy(journal->out + journal->waiting, text, length);
  journal->waiting += length;
  return true;
}

// Journal files of messages done with, emptied and still held, kept to be
// renamed for the next messages of their folder: making and deleting a
// file per message costs the host far more than renaming one.
struct SpareJournal {
  dos::Handle handle = dos::kNoHandle;
  char directory[sizeof Journal::directory] = {};
  char hidden[sizeof Journal::hidden] = {};
};
SpareJournal* spare_journals() {
  static SpareJournal spares[kSpareJournals];
  return spares;
}

// Keeps the journal's file as a spare; false when it cannot be (no room, or
// it will not empty), and the file is then to be deleted.
bool keep_as_spare(Journal* journal) {
  for (int i = 0; i < kSpareJournals; ++i) {
    SpareJournal& spare = spare_journals()[i];
    if (spare.handle != dos::kNoHandle) continue;
    // Emptied first: a spare found after a crash tells nothing, and is
    // swept as the journal of a message that is gone.
    if (dos::seek_file(journal->handle, 0, dos::kSeekStart, nullptr) != dos::kOk ||
        dos::truncate_file(journal->handle) != dos::kOk) {
      return false;
    }
    spare.handle = journal->handle;
    copy_bounded(spare.directory, journal->directory, sizeof spare.directory);
    copy_bounded(spare.hidden, journal->hidden, sizeof spare.hidden);
    journal->handle = dos::kNoHandle;
    return true;
  }
  return false;
}

void drop_spare(SpareJournal& spare) {
  // (void): a spare left behind is swept by the next run.
  (void)dos::delete_hidden_file(spare.directory, spare.hidden);
  dos::close_file(spare.handle);
  spare = SpareJournal{};
}

// The first spare of `directory`, or with `hidden` only one of that name;
// null when there is none.
SpareJournal* spare_in(const char* directory, const char* hidden = nullptr) {
  for (int i = 0; i < kSpareJournals; ++i) {
    SpareJournal& spare = spare_journals()[i];
    if (spare.handle != dos::kNoHandle && strcmp(spare.directory, directory) == 0 &&
        (hidden == nullptr || strcmp(spare.hidden, hidden) == 0)) {
      return &spare;
    }
  }
  return nullptr;
}

// Renames the spare to `hidden`, never replacing a file: the DOS answer.
int rename_spare(SpareJournal& spare, const char* hidden) {
  int error = dos::rename_hidden_file(spare.directory, spare.hidden, hidden);
  end_run_on_no_handles(error);
  if (error == dos::kOk) copy_bounded(spare.hidden, hidden, sizeof spare.hidden);
  return error;
}

// Hands the spare's file over to the journal.
void take(SpareJournal& spare, Journal* journal) {
  journal->handle = spare.handle;
  spare = SpareJournal{};
}

// Gives a spare of the journal's folder the journal's name, where no file
// has it: then no earlier run left a journal of this message, and the spare
// waits under that name for the journal's first line (take_spare). True
// when so; false when there is no spare, or a file has the name.
bool name_spare_for(Journal* journal) {
  SpareJournal* spare = spare_in(journal->directory);
  if (spare == nullptr) return false;
  int error = rename_spare(*spare, journal->hidden);
  if (error == dos::kFileExists) return false;  // a journal is there to read
  if (error != dos::kOk) drop_spare(*spare);
  return error == dos::kOk;
}

// A spare of the journal's folder renamed for it (or named for it already),
// still locked; false when there is none (or it will not take the name).
bool take_spare(Journal* journal) {
  if (SpareJournal* named = spare_in(journal->directory, journal->hidden)) {
    take(*named, journal);
    return true;
  }
  SpareJournal* spare = spare_in(journal->directory);
  if (spare == nullptr) return false;
  if (rename_spare(*spare, journal->hidden) != dos::kOk) {
    drop_spare(*spare);
    return false;
  }
  take(*spare, journal);
  return true;
}

// Makes the journal file, when it does not exist yet, with its first line.
bool ensure_file(Journal* journal) {
  if (journal->handle != dos::kNoHandle) return true;
  if (journal->created || journal->name[0] == '\0') return false;  // made once, then lost
  journal->created = true;
  if (!take_spare(journal)) {
    int error = dos::create_hidden_file(journal->directory, journal->hidden, &journal->handle);
    end_run_on_no_handles(error);
    if (error != dos::kOk) {
      journal->handle = dos::kNoHandle;
      return false;
    }
    hold_pending(journal->handle);
  }
  char line[96];
  snprintf(line, sizeof line, "%s\t%d\t%u\t%016llx\n", kJournalMark, kJournalVersion,
           journal->identity.size, static_cast<unsigned long long>(journal->identity.hash));
  return write_text(journal, line);
}

// Closes a line left open: an intent whose name never came, or a copy whose
// publication is not known.
void close_intent(Journal* journal) {
  if (journal->open_line == OpenLine::kIntent) write_text(journal, "\t-\n");
  if (journal->open_line == OpenLine::kNamed) write_text(journal, "\n");
  journal->open_line = OpenLine::kNone;
}

bool is_hex_name(const char* text, size_t length) {
  if (strlen(text) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F') ||
          (text[i] >= 'a' && text[i] <= 'f')))
      return false;
  }
  return true;
}

// Splits a line at its tabs (in place); returns the number of fields.
int split_fields(char* line, char** fields, int room) {
  int count = 0;
  char* p = line;
  while (count < room) {
    fields[count++] = p;
    char* tab = strchr(p, '\t');
    if (tab == nullptr) break;
    *tab = '\0';
    p = tab + 1;
  }
  return count;
}

bool parse_number(const char* text, uint32_t* value, int base) {
  if (text[0] == '\0') return false;
  char* end = nullptr;
  unsigned long long parsed = strtoull(text, &end, base);
  if (*end != '\0' || parsed > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

bool add_record(Journal* journal, const JournalRecord& record) {
  if (journal->record_count == journal->record_room) {
    uint32_t room = journal->record_room == 0 ? 16 : journal->record_room * 2;
    auto* grown = static_cast<JournalRecord*>(
        pool_alloc(static_cast<uint32_t>(sizeof(JournalRecord) * room)));
    if (grown == nullptr) return false;
    if (journal->records != nullptr) {
      memcpy(grown, journal->records, sizeof(JournalRecord) * journal->record_count);
      pool_release(journal->records);
    }
    journal->records = grown;
    journal->record_room = room;
  }
  journal->records[journal->record_count++] = record;
  return true;
}

// One line of a journal (its line end removed). False when it does not
// parse: reading stops there.
bool parse_line(Journal* journal, char* line, bool first, uint32_t sequence, bool ended) {
  char* fields[8];
  int count = split_fields(line, fields, 8);
  if (first) {
    uint32_t version = 0, size = 0;
    if (count != 4 || strcmp(fields[0], kJournalMark) != 0 ||
        !parse_number(fields[1], &version, 10) || version != kJournalVersion ||
        !parse_number(fields[2], &size, 10) || !is_hex_name(fields[3], 16)) {
      return false;
    }
    return size == journal->identity.size &&
           strtoull(fields[3], nullptr, 16) == journal->identity.hash;
  }
  if (strcmp(fields[0], "E") == 0) {
    if (!ended || count != 3) return false;
    int index = value_index(fields[1]);
    return index >= 0 && store_value(journal->values[index], fields[2]);
  }
  if (strcmp(fields[0], "+") == 0) {
    uint32_t field = 0, ordinal = 0;
    if (!ended || count != 3 || !parse_number(fields[1], &field, 10) ||
        !parse_number(fields[2], &ordinal, 10)) {
      return false;
    }
    // The latest named copy of that recipient written before it.
    for (uint32_t i = journal->record_count; i > 0; --i) {
      JournalRecord& r = journal->records[i - 1];
      if (r.kind != 'C' || r.field != field || r.ordinal != ordinal) continue;
      if (r.named) r.published = true;
      break;
    }
    return true;
  }
  if ((strcmp(fields[0], "C") != 0 && strcmp(fields[0], "P") != 0) || count < 6 || count > 8) {
    return false;
  }
  JournalRecord record;
  record.sequence = sequence;
  record.kind = fields[0][0];
  uint32_t field = 0;
  if (!parse_number(fields[1], &field, 10) || field > 2 ||
      !parse_number(fields[2], &record.ordinal, 10) ||
      (strcmp(fields[3], "L") != 0 && strcmp(fields[3], "R") != 0) || !is_hex_name(fields[4], 8) ||
      !parse_number(fields[4], &record.send_to_hash, 16)) {
    return false;
  }
  record.field = static_cast<uint8_t>(field);
  record.local = fields[3][0] == 'L';
  const char* directory = fields[5];
  // Room for the directory and a name of 12 characters after it.
  if (strlen(directory) + 13 >= sizeof record.path) return false;
  if (!assign_bounded(record.path, sizeof record.path, directory)) return false;
  if (count >= 7) {
    // "-": the file was never made.
    if (strcmp(fields[6], "-") == 0) return count == 7;
    if (strlen(fields[6]) > 12 || strchr(fields[6], '\\') != nullptr) return false;
    if (!append_bounded(record.path, sizeof record.path, fields[6])) return false;
    record.named = true;
  }
  if (count == 8) {
    if (record.kind != 'C' || strcmp(fields[7], "+") != 0) return false;
    record.published = true;
  }
  return add_record(journal, record);
}

// What load answers for a journal that a read of the DOS layer cut short:
// what it holds is not known.
constexpr int64_t kUnreadable = -2;

// Reads the journal open at `handle` into `journal`. Returns the length of
// the part that was read back whole, -1 when the journal belongs to another
// file or does not even begin well, kUnreadable when a read failed.
// *open_tail is set when the file ends in an intent whose name never came.
int64_t load(Journal* journal, dos::Handle handle, bool* open_tail) {
  *open_tail = false;
  if (dos::seek_file(handle, 0, dos::kSeekStart, nullptr) != dos::kOk) return kUnreadable;
  char block[kReadBlock];
  char line[kLineRoom];
  size_t line_length = 0;
  int64_t offset = 0;     // bytes read so far
  int64_t good_end = -1;  // end of the last line that parsed
  uint32_t sequence = 0;
  bool overflow = false;
  for (;;) {
    uint32_t got = 0;
    if (dos::read_file(handle, block, sizeof block, &got) != dos::kOk) return kUnreadable;
    if (got == 0) break;
    for (uint32_t i = 0; i < got; ++i) {
      ++offset;
      if (block[i] != '\n') {
        if (line_length + 1 < sizeof line) {
          line[line_length++] = block[i];
        } else {
          overflow = true;
        }
        continue;
      }
      line[line_length] = '\0';
      if (overflow || !parse_line(journal, line, sequence == 0, sequence, true)) return good_end;
      ++sequence;
      good_end = offset;
      line_length = 0;
    }
  }
  if (line_length > 0 && !overflow && sequence > 0) {
    line[line_length] = '\0';
    if (parse_line(journal, line, false, sequence, false)) {
      *open_tail = true;
      good_end = offset;
    }
  }
  return good_end;
}

void sort_records(Journal* journal) {
  std::sort(journal->records, journal->records + journal->record_count,
            [](const JournalRecord& a, const JournalRecord& b) {
              if (a.field != b.field) return a.field < b.field;
              if (a.ordinal != b.ordinal) return a.ordinal < b.ordinal;
              return a.sequence < b.sequence;
            });
}

void release_records(Journal* journal) {
  if (journal->records != nullptr) pool_release(journal->records);
  journal->records = nullptr;
  journal->record_count = 0;
  journal->record_room = 0;
}

// The folder part (up to and including the last '\') and the name of a path.
void split_path(const char* path, char* folder, size_t size, const char** name) {
  const char* slash = strrchr(path, '\\');
  size_t length = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
  if (length >= size) length = 0;
  memcpy(folder, path, length);
  folder[length] = '\0';
  *name = path + length;
}

// Removes the hidden file when nobody holds it: a live run holds each
// pending file, journal and report it writes.
void remove_if_unheld(const char* folder, const char* hidden) {
  dos::Handle handle = dos::kNoHandle;
  int error = dos::open_hidden_file(folder, hidden, &handle);
  end_run_on_no_handles(error);
  if (error != dos::kOk) return;
  if (dos::lock_region(handle, 0, kWholeFile) == dos::kOk) {
    (void)dos::delete_hidden_file(folder, hidden);  // (void): the next run tries again
  }
  dos::close_file(handle);
}

// The pending form of a recorded file, when a dead run left it.
void remove_pending_form(const char* path) {
  char folder[128];
  const char* name = nullptr;
  split_path(path, folder, sizeof folder, &name);
  if (name[0] == '\0' || strlen(name) > 12) return;
  char hidden[16];
  snprintf(hidden, sizeof hidden, ".%s", name);
  remove_if_unheld(folder, hidden);
}

bool file_in_place(const char* path) {
  uint8_t attributes = 0;
  return dos::get_attributes(path, &attributes) == dos::kOk;
}

struct SweepContext {
  const char* folder = nullptr;
  bool journals = false;  // the post directory: journals and pending reports
  // A folder where a dead run made a file it never named: pending files
  // written before this moment (when this run took the message over) that
  // nobody holds are the dead run's. 0: only those older than the grace.
  int64_t before_ns = 0;
};

bool is_report_pending(const char* name) {
  size_t length = strlen(name);
  return length > 5 && strcmp(name + length - 4, ".ANS") == 0;
}

void clear_dead_journal(const char* folder, const char* hidden);

bool sweep_entry(const dos::HiddenEntry& entry, void* context) {
  const auto* sweep = static_cast<const SweepContext*>(context);
  size_t length = strlen(entry.name);
  size_t suffix = strlen(kJournalSuffix);
  if (sweep->journals && length > suffix + 1 &&
      strcmp(entry.name + length - suffix, kJournalSuffix) == 0) {
    clear_dead_journal(sweep->folder, entry.name);
    return true;
  }
  bool candidate = sweep->journals ? is_report_pending(entry.name) : is_hex_name(entry.name + 1, 8);
  bool old_enough = sweep->before_ns != 0 ? entry.written_ns < sweep->before_ns
                                          : entry.age_seconds >= kPendingGraceSeconds;
  if (candidate && old_enough) remove_if_unheld(sweep->folder, entry.name);
  return true;
}

// A folder where a dead run made a pending file whose name it never wrote
// down (killed between making it and writing its name): its pending files
// that nobody holds and that were written before `before_ns` go. A live
// run holds each pending file from just after making it; one made since
// this run took the message over may be a live run's that is not held yet.
void sweep_folder(const char* folder, int64_t before_ns) {
  SweepContext context;
  context.folder = folder;
  context.before_ns = before_ns;
  int error = dos::list_hidden_files(folder, sweep_entry, &context);
  end_run_on_no_handles(error);
}

// Clears what a dead run left for the records [first, last) of one
// recipient, which was not served: pending files, and parcels of this
// recipient whose copy never came. `matching`: the records are this very
// recipient's (a copy in place of another recipient is left alone).
void clear_records(JournalRecord* first, JournalRecord* last, bool matching, int64_t since) {
  for (JournalRecord* r = first; r != last; ++r) {
    if (r->handled) continue;
    r->handled = true;
    if (!r->named) {
      sweep_folder(r->path, since);
      continue;
    }
    remove_pending_form(r->path);
    if (r->kind != 'P' || !matching) continue;
    // The copy that came after this parcel, if any.
    bool copy_in_place = false;
    for (JournalRecord* c = r + 1; c != last && c->kind != 'P'; ++c) {
      if (c->kind == 'C' && c->named) copy_in_place = c->published || file_in_place(c->path);
    }
    if (!copy_in_place) (void)dos::delete_file(r->path);  // (void): the next sweep tries again
  }
}

// Clears every record of a journal whose message is done with: a parcel
// stays only when the copy recorded after it is in place.
void clear_all(Journal* journal, int64_t since) {
  uint32_t i = 0;
  while (i < journal->record_count) {
    uint32_t j = i;
    while (j < journal->record_count && journal->records[j].field == journal->records[i].field &&
           journal->records[j].ordinal == journal->records[i].ordinal) {
      ++j;
    }
    // Parcels whose copy is in place are named by it; the rest go.
    JournalRecord* first = journal->records + i;
    JournalRecord* last = journal->records + j;
    for (JournalRecord* r = first; r != last; ++r) {
      if (r->kind != 'P' || !r->named || r->handled) continue;
      bool copy_in_place = false;
      for (JournalRecord* c = r + 1; c != last && c->kind != 'P'; ++c) {
        if (c->kind == 'C' && c->named) copy_in_place = c->published || file_in_place(c->path);
      }
      if (copy_in_place) r->handled = true;
    }
    clear_records(first, last, true, since);
    i = j;
  }
}

void clear_dead_journal(const char* folder, const char* hidden) {
  size_t length = strlen(hidden) - strlen(kJournalSuffix) - 1;
  char name[16] = {};
  if (length == 0 || length > 12) return;
  memcpy(name, hidden + 1, length);
  char message[160];
  snprintf(message, sizeof message, "%s%s", folder, name);
  // A message that is still there is resumed when it is met.
  if (file_in_place(message)) return;
  dos::Handle handle = dos::kNoHandle;
  int error = dos::open_hidden_file(folder, hidden, &handle);
  end_run_on_no_handles(error);
  if (error != dos::kOk) return;
  if (dos::lock_region(handle, 0, kWholeFile) != dos::kOk) {
    dos::close_file(handle);  // a live run is still at it
    return;
  }
  Journal dead;
  bool open_tail = false;
  // The identity is not known any more: read the records whatever file
  // they were for.
  char first[kLineRoom] = {};
  uint32_t got = 0;
  if (dos::read_file(handle, first, sizeof first - 1, &got) == dos::kOk) {
    char* end = strchr(first, '\n');
    if (end != nullptr) {
      *end = '\0';
      char* fields[8];
      if (split_fields(first, fields, 8) == 4 && strcmp(fields[0], kJournalMark) == 0) {
        uint32_t size = 0;
        if (parse_number(fields[2], &size, 10)) dead.identity.size = size;
        dead.identity.hash = strtoull(fields[3], nullptr, 16);
      }
    }
  }
  // When the dead run died is not known: its unnamed files are taken only
  // once they are older than the grace.
  int64_t before = dos::host_file_time() - kPendingGraceSeconds * 1000000000;
  load(&dead, handle, &open_tail);
  sort_records(&dead);
  clear_all(&dead, before);
  (void)dos::delete_hidden_file(folder, hidden);  // (void): the next run sweeps it again
  dos::close_file(handle);
}

// Does the copy at `path` carry this message's identifier and this
// recipient's Send-to?
bool copy_is_for(const char* path, bool local, const char* send_to, const char* message_id) {
  dos::Handle handle = dos::kNoHandle;
  int error = dos::open_file(path, dos::kAccessRead | dos::kDenyNone, &handle);
  end_run_on_no_handles(error);
  if (error != dos::kOk) return false;
  auto* text = static_cast<char*>(pool_get(kHeaderRoom + 1, 1, false));
  if (text == nullptr) {
    dos::close_file(handle);
    return false;
  }
  uint32_t got = 0;
  bool read = dos::read_file(handle, text, kHeaderRoom, &got) == dos::kOk;
  dos::close_file(handle);
  text[read ? got : 0] = '\0';
  bool found_send_to = false, found_id = false;
  uint32_t at = local ? 0 : kControlRecordBytes;
  if (read && got > at + 2 && text[at] == '\x03' && text[at + 1] == '\n') {
    for (char* line = text + at + 2; *line != '\0' && *line != '\n';) {
      char* end = strchr(line, '\n');
      if (end == nullptr) break;  // the header goes on past what was read
      *end = '\0';
      const char* name = line;
      while (*name >= '0' && *name <= '9') ++name;
      const char* colon = strstr(name, ": ");
      if (colon != nullptr) {
        size_t name_length = static_cast<size_t>(colon - name);
        const char* value = colon + 2;
        if (name_length == 7 && strncmp(name, "Send-to", 7) == 0 && strcmp(value, send_to) == 0)
          found_send_to = true;
        if (name_length == 10 && strncmp(name, "Message-id", 10) == 0 &&
            strcmp(value, message_id) == 0)
          found_id = true;
      }
      line = end + 1;
    }
  }
  pool_release(text);
  return found_send_to && found_id;
}

}  // namespace

Journal::~Journal() {
  if (active_journal() == this) active_journal() = nullptr;
  if (handle != dos::kNoHandle) dos::close_file(handle);
  release_records(this);
}

uint32_t text_hash(const char* text) {
  uint32_t hash = 2166136261u;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    hash ^= static_cast<unsigned char>(*p);
    hash *= 16777619u;
  }
  return hash;
}

bool message_identity(Stream* message, MessageIdentity* identity) {
  *identity = MessageIdentity{};
  char block[kIdentityBytes];
  const size_t got = stream_read(message, block, sizeof block);
  if (stream_error(message)) return false;
  uint32_t end = static_cast<uint32_t>(got);
  // A full block may have more behind it: the file's end tells its size.
  if (got == sizeof block &&
      dos::seek_file(stream_handle(message), 0, dos::kSeekEnd, &end) != dos::kOk) {
    return false;
  }
  identity->size = end;
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < got; ++i) {
    hash ^= static_cast<unsigned char>(block[i]);
    hash *= 1099511628211ull;
  }
  identity->hash = hash;
  return stream_seek(message, 0) == 0;
}

void hold_pending(dos::Handle handle) {
  // (void): the hold only keeps other runs' sweeps away; a file not held is
  // still written.
  if (handle != dos::kNoHandle) (void)dos::lock_region(handle, 0, kWholeFile);
}

bool journal_begin(Journal* journal, const char* directory, const char* name,
                   const MessageIdentity& identity) {
  if (!assign_bounded(journal->directory, sizeof journal->directory, directory) ||
      !assign_bounded(journal->name, sizeof journal->name, name)) {
    journal->directory[0] = journal->name[0] = '\0';
    return true;  // no journal: the message is sealed without its protection
  }
  snprintf(journal->hidden, sizeof journal->hidden, ".%s%s", name, kJournalSuffix);
  journal->identity = identity;
  journal->taken_ns = dos::host_file_time();
  active_journal() = journal;

  // A spare that takes the journal's name tells at once that there is none
  // to read, and is the journal's file from its first line.
  if (name_spare_for(journal)) return true;
  dos::Handle handle = dos::kNoHandle;
  int error = dos::open_hidden_file(directory, journal->hidden, &handle);
  end_run_on_no_handles(error);
  if (error == dos::kFileNotFound || error == dos::kPathNotFound) return true;
  if (error != dos::kOk) return false;  // there, but what it says is not known
  bool open_tail = false;
  int64_t good = load(journal, handle, &open_tail);
  if (good == kUnreadable) {
    release_records(journal);
    for (auto& value : journal->values) value[0] = '\0';
    dos::close_file(handle);
    return false;
  }
  if (good < 0) {
    // The journal of another file of this name, or nothing readable: it
    // tells nothing about this message.
    release_records(journal);
    for (auto& value : journal->values) value[0] = '\0';
    dos::close_file(handle);
    (void)dos::delete_hidden_file(directory, journal->hidden);  // (void): it tells nothing
    return true;
  }
  sort_records(journal);
  // Go on writing behind what was read back whole; an intent that waits
  // for its name is closed, and stays as the record of a sweep to make.
  journal->handle = handle;
  journal->created = true;
  hold_pending(handle);
  // (void): a tail that is not cut off stops a later reader at its first
  // line that does not parse, as a torn tail does.
  (void)dos::seek_file(handle, good, dos::kSeekStart, nullptr);
  (void)dos::truncate_file(handle);
  // A copy line whose publication is not known is closed as such.
  if (open_tail) write_text(journal, "\n");
  return true;
}

const char* journal_value(const Journal* journal, const char* field) {
  if (journal == nullptr) return nullptr;
  int index = value_index(field);
  if (index < 0 || journal->values[index][0] == '\0') return nullptr;
  return journal->values[index];
}

void journal_record_value(Journal* journal, const char* field, const char* value) {
  if (journal == nullptr || value == nullptr) return;
  int index = value_index(field);
  if (index < 0 || strchr(value, '\t') != nullptr) return;
  if (!store_value(journal->values[index], value)) return;
  close_intent(journal);
  if (!ensure_file(journal)) return;
  char line[kJournalValueSize + 32];
  snprintf(line, sizeof line, "E\t%s\t%s\n", kValueNames[index], value);
  write_text(journal, line);
}

void journal_intent(Journal* journal, char kind, const JournalKey& key, const char* directory) {
  if (journal == nullptr) return;
  close_intent(journal);
  if (!ensure_file(journal)) return;
  char line[160];
  snprintf(line, sizeof line, "%c\t%u\t%u\t%c\t%08X\t%s", kind, key.field, key.ordinal,
           key.local ? 'L' : 'R', key.send_to_hash, directory);
  if (write_text(journal, line)) {
    journal->open_line = OpenLine::kIntent;
    journal->open_kind = kind;
  }
  // Out before the file is made: a run killed before it writes the name
  // leaves the folder to sweep.
  journal_write_out(journal);
}

void journal_chosen(Journal* journal, const char* name) {
  if (journal == nullptr || journal->open_line != OpenLine::kIntent) return;
  bool made = name != nullptr && name[0] != '\0';
  char line[32];
  // A copy's line stays open for the mark of its publication.
  bool waits = made && journal->open_kind == 'C';
  snprintf(line, sizeof line, "\t%s%s", made ? name : "-", waits ? "" : "\n");
  journal->open_line = OpenLine::kNone;
  if (write_text(journal, line) && waits) journal->open_line = OpenLine::kNamed;
}

void journal_published(Journal* journal, bool published) {
  if (journal == nullptr || journal->open_line != OpenLine::kNamed) return;
  journal->open_line = OpenLine::kNone;
  write_text(journal, published ? "\t+\n" : "\n");
}

void journal_published_later(Journal* journal, const JournalKey& key) {
  if (journal == nullptr || journal->handle == dos::kNoHandle) return;
  close_intent(journal);
  char line[32];
  snprintf(line, sizeof line, "+\t%u\t%u\n", key.field, key.ordinal);
  write_text(journal, line);
}

bool journal_served(Journal* journal, const JournalKey& key, const char* send_to,
                    const char* message_id, char* parcel) {
  if (parcel != nullptr) parcel[0] = '\0';
  if (journal == nullptr || journal->record_count == 0) return false;
  JournalRecord probe;
  probe.field = key.field;
  probe.ordinal = key.ordinal;
  auto by_key = [](const JournalRecord& a, const JournalRecord& b) {
    if (a.field != b.field) return a.field < b.field;
    return a.ordinal < b.ordinal;
  };
  JournalRecord* begin = journal->records;
  JournalRecord* end = journal->records + journal->record_count;
  JournalRecord* first = std::lower_bound(begin, end, probe, by_key);
  JournalRecord* last = std::upper_bound(first, end, probe, by_key);
  if (first == last) return false;
  bool matching = true;
  for (JournalRecord* r = first; r != last; ++r) {
    if (r->send_to_hash != key.send_to_hash) matching = false;
  }
  if (matching && message_id != nullptr) {
    for (JournalRecord* r = first; r != last; ++r) {
      if (r->kind != 'C' || !r->named || r->handled) continue;
      if (!r->published && !copy_is_for(r->path, r->local, send_to, message_id)) continue;
      // Served: the parcel recorded just before this copy is the one it names.
      for (JournalRecord* p = r; p != first;) {
        --p;
        if (p->kind == 'C') break;
        if (p->named && parcel != nullptr) {
          const char* slash = strrchr(p->path, '\\');
          copy_bounded(parcel, slash != nullptr ? slash + 1 : p->path, 13);
        }
        break;
      }
      for (JournalRecord* h = first; h != last; ++h) h->handled = true;
      return true;
    }
  }
  clear_records(first, last, matching, journal->taken_ns);
  return false;
}

void journal_write_out(Journal* journal) {
  if (journal == nullptr || journal->waiting == 0) return;
  uint32_t length = journal->waiting;
  journal->waiting = 0;
  // (void): a journal that cannot be written costs only its protection.
  if (journal->handle != dos::kNoHandle) (void)write_out(journal, journal->out, length);
}

void journal_write_out_all(Journal* const* journals, int count) {
  constexpr int kAtOnce = kSpareJournals;  // a batch's journals
  dos::Handle handles[kAtOnce];
  const void* buffers[kAtOnce];
  uint32_t lengths[kAtOnce];
  int results[kAtOnce];
  int n = 0;
  for (int i = 0; i < count; ++i) {
    Journal* journal = journals[i];
    if (journal == nullptr || journal->waiting == 0) continue;  // also one given before
    uint32_t length = journal->waiting;
    journal->waiting = 0;
    if (journal->handle == dos::kNoHandle) continue;
    if (n == kAtOnce) {
      // (void): a journal that cannot be written costs only its protection.
      (void)dos::write_files(handles, buffers, lengths, static_cast<size_t>(n), results);
      n = 0;
    }
    handles[n] = journal->handle;
    buffers[n] = journal->out;
    lengths[n++] = length;
  }
  // (void): as above.
  (void)dos::write_files(handles, buffers, lengths, static_cast<size_t>(n), results);
}

void journal_end(Journal* journal, JournalEnd how) {
  if (journal == nullptr) return;
  if (active_journal() == journal) active_journal() = nullptr;
  if (how == JournalEnd::kKeep) {
    close_intent(journal);
    journal_write_out(journal);
    // The copies it marks published are on disk first, names included.
    (void)dos::commit_published_folders();
    // (void): a journal kept but not flushed is what a crash leaves too.
    if (journal->handle != dos::kNoHandle) (void)dos::commit_file(journal->handle);
  } else {
    journal->waiting = 0;  // the file goes
    clear_all(journal, journal->taken_ns);
    if (journal->handle != dos::kNoHandle && !keep_as_spare(journal)) {
      // (void): a journal left behind is swept by the next run.
      (void)dos::delete_hidden_file(journal->directory, journal->hidden);
    }
  }
  if (journal->handle != dos::kNoHandle) dos::close_file(journal->handle);
  journal->handle = dos::kNoHandle;
  release_records(journal);
}

void release_spare_journals() {
  for (int i = 0; i < kSpareJournals; ++i) {
    if (spare_journals()[i].handle != dos::kNoHandle) drop_spare(spare_journals()[i]);
  }
}

void commit_active_journal() {
  Journal* journal = active_journal();
  if (journal == nullptr || journal->handle == dos::kNoHandle) return;
  close_intent(journal);
  journal_write_out(journal);
  (void)dos::commit_published_folders();    // as for a kept message
  (void)dos::commit_file(journal->handle);  // (void): as when a journal is kept
}

void sweep_post_directory(const char* directory) {
  SweepContext context;
  context.folder = directory;
  context.journals = true;
  int error = dos::list_hidden_files(directory, sweep_entry, &context);
  end_run_on_no_handles(error);
}

}  // namespace vorlick
