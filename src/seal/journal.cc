// journal.cc: the delivery journal of one message, and the clearing of
// what killed runs left behind.
//
// The journal's records (framed as journal_format.h tells) are texts, fields
// parted by tabs:
//   VORLICK-JOURNAL <version> <size> <hash> <inode> <mtime>   the message file it belongs to
//   E <field> <value>                                  an envelope value assigned
//   I C|P <field> <nth> L|R <who> <dir>                a copy or parcel about to be made
//   N C|P <field> <nth> L|R <who> <dir> <name>         its name, once made ("-": never made)
//   F C|P <field> <nth> <who> <inode> <born>           the named file's identity
//   + <field> <nth> <who>                              the recipient's named copy published
//   X <field> <nth> <who> <reason> <send-to>           the recipient not served, may pass
//   T <seconds>                                        when the message was first kept
// A recipient is <field> <nth> <who>: <who> is a 64-bit hash of its Send-to
// (16 hex digits), <nth> which occurrence of that Send-to in the field it
// is. Versions before 4 kept its place in the field as <nth> and a 32-bit
// hash (8 digits) as <who>, and wrote F, + and X without <who>; a run that
// continues such a journal writes its records the same way.
// An intent goes out before its file is made, so that a killed run's
// pending file is found even before its name is written down; everything a
// set of copies records is on disk before any of them is named. A record
// that checks but names a folder delivery never writes to, or a name no
// unique file has, is ignored; a record that does not check ends the file.
//
// Relies on the DOS layer's hidden files, locks, identities and plain files,
// the mail paths and output folders, the pool and the exit routine.
#include "seal/journal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "dos/hidden.h"
#include "util/exit.h"
#include "util/pool.h"
#include "util/text.h"
#include "install/installation.h"
#include "seal/identifier.h"
#include "seal/journal_format.h"
#include "seal/output_file.h"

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

namespace {

constexpr char kJournalSuffix[] = ".journal";
// A spare journal holds what a batch's commit leaves of an emptied file:
// less than any record.
static_assert(dos::kEmptiedLength < kJournalFrameHeader);
constexpr uint32_t kIdentityBytes = 4096;
constexpr uint32_t kReadBlock = 8192;
// A copy's header is looked for in its first bytes.
constexpr uint32_t kHeaderRoom = 16384;
constexpr uint32_t kControlRecordBytes = 128;
// A pending file that nobody holds is taken for a dead run's when it was
// written before this run began, or is at least this old: a live run locks
// its pending files straight after making them.
constexpr int64_t kPendingGraceSeconds = 2;
// How long the end of a run waits, at most, for pending files of a run
// gone before it began that were still held when swept: the kernel lets a
// killed process's files go within tens of milliseconds.
constexpr int kHeldAttempts = 10;
constexpr uint32_t kHeldPauseMs = 25;
// Unique names are eight decimal digits (the DOS layer's create-unique).
constexpr size_t kUniqueNameLength = 8;

const char* const kValueNames[kJournalValues] = {kJournalMessageId, kJournalConversationId,
                                                 kJournalViaHost, kJournalDate};

Journal*& active_journal() {
  static Journal* journal = nullptr;
  return journal;
}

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
int64_t run_began() {
  if (sweeps().run_began_ns == 0) sweeps().run_began_ns = dos::host_file_time();
  return sweeps().run_began_ns;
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

// A journal of a version before recipients were keyed by who they are. One
// not yet begun is written in the current format.
bool keyed_by_place(const Journal* journal) {
  return journal->format_version != 0 && journal->format_version < kJournalKeyedVersion;
}

// A recipient as the journal's records name it: field, who, nth, and the
// hash its I and N records carry.
struct Slot {
  uint32_t field = 0;
  uint64_t who = 0;
  uint32_t ordinal = 0;
  uint64_t hash = 0;
};
Slot slot_of(const Journal* journal, const JournalKey& key) {
  if (keyed_by_place(journal)) return {key.field, 0, key.ordinal, key.place_hash};
  return {key.field, key.send_to_hash, key.occurrence, key.send_to_hash};
}

// The hash as the I and N records write it: 8 hex digits keyed by place,
// 16 keyed by who.
void hash_text(const Journal* journal, uint64_t hash, char* out, size_t size) {
  if (keyed_by_place(journal)) {
    snprintf(out, size, "%08X", static_cast<uint32_t>(hash));
  } else {
    snprintf(out, size, "%016llX", static_cast<unsigned long long>(hash));
  }
}

// The recipient as the F, + and X records name it: "<field>\t<nth>", and
// "\t<who>" keyed by who.
void recipient_text(const Journal* journal, const JournalKey& key, char* out, size_t size) {
  Slot slot = slot_of(journal, key);
  if (keyed_by_place(journal)) {
    snprintf(out, size, "%u\t%u", slot.field, slot.ordinal);
  } else {
    snprintf(out, size, "%u\t%u\t%016llX", slot.field, slot.ordinal,
             static_cast<unsigned long long>(slot.who));
  }
}

bool write_out(Journal* journal, const char* bytes, uint32_t length) {
  uint32_t done = 0;
  return dos::write_file(journal->handle, bytes, length, &done) == dos::kOk && done == length;
}

// Frames a record with `salt` into the journal's buffer, where it waits for
// journal_write_out: what it records is published only after that. The
// record in the buffer, or null when there is no file or the record does
// not fit a frame.
const char* frame_into(Journal* journal, const char* payload, uint32_t salt) {
  if (journal->handle == dos::kNoHandle) return nullptr;
  char record[kJournalMaxRecord];
  uint32_t size =
      frame_journal_record(payload, static_cast<uint32_t>(strlen(payload)), salt, record);
  if (size == 0) return nullptr;
  if (journal->waiting + size > sizeof journal->out) journal_write_out(journal);
  char* place = journal->out + journal->waiting;
  memcpy(place, record, size);
  journal->waiting += size;
  return place;
}

bool append_record(Journal* journal, const char* payload) {
  return frame_into(journal, payload, journal->salt) != nullptr;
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
    // swept as the journal of a message that is gone. Cut back to its first
    // byte, as a batch's commit empties it: shorter than any record, and
    // its block stays for the next journal.
    if (!journal->emptied &&
        (dos::seek_file(journal->handle, dos::kEmptiedLength, dos::kSeekStart, nullptr) !=
             dos::kOk ||
         dos::truncate_file(journal->handle) != dos::kOk ||
         dos::seek_file(journal->handle, 0, dos::kSeekStart, nullptr) != dos::kOk)) {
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
  end_run_if_out_of_handles(error);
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

// Makes the journal file, when it does not exist yet, with its first record.
bool ensure_file(Journal* journal) {
  if (journal->handle != dos::kNoHandle) return true;
  if (journal->created || journal->name[0] == '\0') return false;  // made once, then lost
  journal->created = true;
  journal->entry_on_disk = false;
  if (!take_spare(journal)) {
    int error = dos::create_hidden_file(journal->directory, journal->hidden, &journal->handle);
    end_run_if_out_of_handles(error);
    if (error != dos::kOk) {
      journal->handle = dos::kNoHandle;
      return false;
    }
    hold_pending(journal->handle);
  }
  char first[160];
  snprintf(first, sizeof first, "%s\t%d\t%u\t%016llx\t%llu\t%lld", kJournalMagic,
           kJournalFormatVersion, journal->identity.size,
           static_cast<unsigned long long>(journal->identity.hash),
           static_cast<unsigned long long>(journal->identity.inode),
           static_cast<long long>(journal->identity.modified_ns));
  const char* record = frame_into(journal, first, 0);
  if (record == nullptr) return false;
  journal->format_version = kJournalFormatVersion;
  journal->salt = journal_salt_after(record, kJournalFormatVersion);
  return true;
}

bool is_unique_name(const char* text) {
  if (strlen(text) != kUniqueNameLength) return false;
  for (size_t i = 0; i < kUniqueNameLength; ++i) {
    if (!is_digit(text[i])) return false;
  }
  return true;
}

// Splits a payload at its tabs (in place); returns the number of fields.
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

bool parse_number64(const char* text, unsigned long long* value, int base) {
  if (text[0] == '\0' || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long parsed = strtoull(text, &end, base);
  if (*end != '\0' || errno != 0) return false;
  *value = parsed;
  return true;
}

bool parse_number(const char* text, uint32_t* value, int base) {
  unsigned long long parsed = 0;
  if (!parse_number64(text, &parsed, base) || parsed > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

// One component of a folder path: a name the DOS layer resolves inside its
// parent (never "." or "..", no separator, drive or wildcard).
bool plain_component(const char* begin, const char* end) {
  size_t length = static_cast<size_t>(end - begin);
  if (length == 0 || length > 12 || begin[0] == '.') return false;
  for (const char* p = begin; p != end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x21 || strchr("/:*?\"<>|\\", c) != nullptr) return false;
  }
  return true;
}

// Does `directory` name a folder that delivery writes `kind` files to: OUT
// or PARCEL, the run's -O or -A folder, a mailbox (USERS\<user>\ or
// USERS\<user>\<application>\) for copies, a USERS\<user>\IPARCEL\ for
// parcels? Nothing else is ever a journal's to touch.
bool delivery_folder(const char* directory, char kind) {
  const OutputPaths& paths = output_paths();
  const char* run_folder = kind == 'C' ? paths.outpath : paths.attpath;
  if (run_folder[0] != '\0') return same_text_nocase(directory, run_folder);
  char place[kMailPathBuffer];
  if (mail_path_in(place, sizeof place, kind == 'C' ? "OUT\\" : "PARCEL\\", "") != nullptr &&
      same_text_nocase(directory, place)) {
    return true;
  }
  if (mail_path_in(place, sizeof place, "USERS\\", "") == nullptr) return false;
  size_t length = strlen(place);
  if (strlen(directory) <= length) return false;
  char prefix[kMailPathBuffer];
  memcpy(prefix, directory, length);
  prefix[length] = '\0';
  if (!same_text_nocase(prefix, place)) return false;
  const char* parts[3];
  const char* ends[3];
  int count = 0;
  for (const char* p = directory + length; *p != '\0';) {
    const char* slash = strchr(p, '\\');
    if (slash == nullptr || count == 3) return false;  // a folder ends in '\'
    parts[count] = p;
    ends[count++] = slash;
    if (!plain_component(p, slash)) return false;
    p = slash + 1;
  }
  if (kind == 'C') return count == 1 || count == 2;
  return count == 2 && static_cast<size_t>(ends[1] - parts[1]) == 7 &&
         strncmp(parts[1], "IPARCEL", 7) == 0;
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

// The latest record of that kind and recipient, named or not as asked; null
// when there is none.
JournalRecord* latest(Journal* journal, char kind, const Slot& slot, bool named) {
  for (uint32_t i = journal->record_count; i > 0; --i) {
    JournalRecord& r = journal->records[i - 1];
    if (r.kind == kind && r.field == slot.field && r.who == slot.who && r.ordinal == slot.ordinal) {
      return r.named == named ? &r : nullptr;
    }
  }
  return nullptr;
}

// What a record said, for load.
enum class Parsed {
  kTaken,    // acted on
  kIgnored,  // whole, but licensed by nothing: passed over
  kForeign,  // a first record of another message file or format
};

// The first record: the journal's format and the message file it is for.
// `any_file`: a dead journal's, whose message is gone, read whatever file it
// was for.
Parsed parse_first(Journal* journal, char** fields, int count, bool any_file) {
  uint32_t version = 0, size = 0;
  unsigned long long hash = 0, inode = 0, modified = 0;
  if (count != 6 || strcmp(fields[0], kJournalMagic) != 0 ||
      !parse_number(fields[1], &version, 10) || version < kJournalOldestVersion ||
      version > kJournalFormatVersion || !parse_number(fields[2], &size, 10) ||
      strlen(fields[3]) != 16 || !parse_number64(fields[3], &hash, 16) ||
      !parse_number64(fields[4], &inode, 10) || !parse_number64(fields[5], &modified, 10)) {
    return Parsed::kForeign;
  }
  journal->format_version = version;
  if (any_file) return Parsed::kTaken;
  const MessageIdentity& id = journal->identity;
  bool same = size == id.size && hash == id.hash && inode == id.inode &&
              static_cast<int64_t>(modified) == id.modified_ns;
  return same ? Parsed::kTaken : Parsed::kForeign;
}

// A hash as the journal's version writes it (hash_text).
bool parse_hash(const Journal* journal, const char* text, uint64_t* hash) {
  unsigned long long value = 0;
  size_t digits = keyed_by_place(journal) ? 8 : 16;
  if (strlen(text) != digits || !parse_number64(text, &value, 16)) return false;
  *hash = value;
  return true;
}

// The recipient of F, + and X records (recipient_text) from fields[0]
// on; the number of fields it took, or 0 when they name none.
int parse_recipient(const Journal* journal, char** fields, int count, Slot* slot) {
  int used = keyed_by_place(journal) ? 2 : 3;
  if (count < used || !parse_number(fields[0], &slot->field, 10) || slot->field > 2 ||
      !parse_number(fields[1], &slot->ordinal, 10)) {
    return 0;
  }
  slot->who = 0;
  if (used == 3 && !parse_hash(journal, fields[2], &slot->who)) return 0;
  return used;
}

// The recipient part of I and N records: kind, field, nth, L|R, hash.
bool parse_key(const Journal* journal, char** fields, JournalRecord* record) {
  uint32_t field = 0;
  if ((strcmp(fields[0], "C") != 0 && strcmp(fields[0], "P") != 0) ||
      !parse_number(fields[1], &field, 10) || field > 2 ||
      !parse_number(fields[2], &record->ordinal, 10) ||
      (strcmp(fields[3], "L") != 0 && strcmp(fields[3], "R") != 0) ||
      !parse_hash(journal, fields[4], &record->send_to_hash)) {
    return false;
  }
  record->kind = fields[0][0];
  record->field = static_cast<uint8_t>(field);
  record->local = fields[3][0] == 'L';
  record->who = keyed_by_place(journal) ? 0 : record->send_to_hash;
  return true;
}

Slot slot_of(const JournalRecord& record) {
  return {record.field, record.who, record.ordinal, record.send_to_hash};
}

Parsed parse_record(Journal* journal, char* payload, uint32_t sequence) {
  char* fields[10] = {};
  int count = split_fields(payload, fields, 10);
  const char* type = fields[0];
  if (strcmp(type, "E") == 0) {
    if (count != 3) return Parsed::kIgnored;
    int index = value_index(fields[1]);
    if (index < 0 || !store_value(journal->values[index], fields[2])) return Parsed::kIgnored;
    return Parsed::kTaken;
  }
  if (strcmp(type, "+") == 0) {
    Slot slot;
    int used = parse_recipient(journal, fields + 1, count - 1, &slot);
    if (used == 0 || count != 1 + used) return Parsed::kIgnored;
    JournalRecord* copy = latest(journal, 'C', slot, true);
    if (copy == nullptr || !copy->made) return Parsed::kIgnored;
    copy->published = true;
    return Parsed::kTaken;
  }
  if (strcmp(type, "T") == 0) {
    unsigned long long seconds = 0;
    if (count != 2 || !parse_number64(fields[1], &seconds, 10) || seconds > INT32_MAX) {
      return Parsed::kIgnored;
    }
    if (journal->first_kept == 0) journal->first_kept = static_cast<int64_t>(seconds);
    return Parsed::kTaken;
  }
  if (strcmp(type, "X") == 0) {
    Slot slot;
    uint32_t reason = 0;
    int used = parse_recipient(journal, fields + 1, count - 1, &slot);
    if (used == 0 || count != 3 + used || !parse_number(fields[1 + used], &reason, 10) ||
        reason > 0xFFFF) {
      return Parsed::kIgnored;
    }
    if (journal->waiting_sink != nullptr) {
      WaitingSink::Entry entry;
      entry.field = slot.field;
      entry.who = slot.who;
      entry.ordinal = slot.ordinal;
      entry.waiting.reason = static_cast<uint16_t>(reason);
      copy_bounded(entry.waiting.send_to, fields[2 + used], sizeof entry.waiting.send_to);
      journal->waiting_sink->entries.push_back(entry);
    }
    return Parsed::kTaken;
  }
  if (strcmp(type, "F") == 0) {
    Slot slot;
    unsigned long long inode = 0, born = 0;
    int used = count > 2 ? parse_recipient(journal, fields + 2, count - 2, &slot) : 0;
    if (used == 0 || count != 4 + used ||
        (strcmp(fields[1], "C") != 0 && strcmp(fields[1], "P") != 0) ||
        !parse_number64(fields[2 + used], &inode, 10) ||
        !parse_number64(fields[3 + used], &born, 10) || inode == 0) {
      return Parsed::kIgnored;
    }
    JournalRecord* named = latest(journal, fields[1][0], slot, true);
    if (named == nullptr || !named->made) return Parsed::kIgnored;
    named->identified = true;
    named->identity.inode = inode;
    named->identity.born_ns = static_cast<int64_t>(born);
    return Parsed::kTaken;
  }
  bool intent = strcmp(type, "I") == 0;
  if (!intent && strcmp(type, "N") != 0) return Parsed::kIgnored;
  if (count != (intent ? 7 : 8)) return Parsed::kIgnored;
  JournalRecord record;
  record.sequence = sequence;
  if (!parse_key(journal, fields + 1, &record)) return Parsed::kIgnored;
  const char* directory = fields[6];
  // Room for the directory and a unique name after it.
  if (strlen(directory) + kUniqueNameLength + 1 > sizeof record.path ||
      (journal->waiting_sink == nullptr && !delivery_folder(directory, record.kind)) ||
      !assign_bounded(record.path, sizeof record.path, directory)) {
    return Parsed::kIgnored;
  }
  if (!intent) {
    if (strcmp(fields[7], "-") == 0) {
      record.made = false;
    } else if (!is_unique_name(fields[7]) ||
               !append_bounded(record.path, sizeof record.path, fields[7])) {
      return Parsed::kIgnored;
    }
    record.named = true;
    // The name of the intent just before it, which it completes.
    JournalRecord* open = latest(journal, record.kind, slot_of(record), false);
    if (open != nullptr && open->send_to_hash == record.send_to_hash &&
        strcmp(open->path, directory) == 0) {
      open->named = true;
      open->made = record.made;
      memcpy(open->path, record.path, sizeof open->path);
      return Parsed::kTaken;
    }
  }
  return add_record(journal, record) ? Parsed::kTaken : Parsed::kIgnored;
}

// One whole record (its payload, `length` bytes) at place `sequence` of the
// file: the first is the file's own (kForeign when it is no journal for
// this message, or `any_file`: for no message at all), the others are
// parsed; kIgnored for one that licenses nothing.
Parsed take_record(Journal* journal, const char* payload, uint32_t length, uint32_t sequence,
                   bool any_file) {
  char text[kJournalMaxPayload + 1];
  memcpy(text, payload, length);
  text[length] = '\0';
  // A NUL inside a payload would end a field early: such a record is no
  // record a run wrote.
  bool plain = strlen(text) == length;
  if (sequence == 0) {
    char* fields[8] = {};
    Parsed first = Parsed::kForeign;
    if (plain) first = parse_first(journal, fields, split_fields(text, fields, 8), any_file);
    return first == Parsed::kTaken ? first : Parsed::kForeign;
  }
  return plain ? parse_record(journal, text, sequence) : Parsed::kIgnored;
}

// What load answers for a journal that a read of the DOS layer cut short:
// what it holds is not known.
constexpr int64_t kUnreadable = -2;
// And for one too large to be a run's, or not a journal for this file.
constexpr int64_t kForeign = -1;

// Reads the journal open at `handle` into `journal`. Returns the length of
// the part that was read back whole, kForeign when the journal belongs to
// another file, to no file, or is larger than any run writes, kUnreadable
// when a read failed. *ignored counts whole records that licensed nothing.
int64_t load(Journal* journal, dos::Handle handle, bool any_file, uint32_t* ignored) {
  *ignored = 0;
  journal->damaged = false;
  journal->salt = 0;  // the first record's
  uint32_t size = 0;
  int error = dos::seek_file(handle, 0, dos::kSeekEnd, &size);
  if (error == dos::kInvalidFunction || (error == dos::kOk && size > kJournalMaxBytes)) {
    return kForeign;  // past what a DOS pointer reaches, or past any real one
  }
  if (error != dos::kOk) return kUnreadable;
  if (dos::seek_file(handle, 0, dos::kSeekStart, nullptr) != dos::kOk) return kUnreadable;
  char buffer[kReadBlock + kJournalMaxRecord];
  uint32_t held = 0;   // bytes in the buffer not yet taken
  int64_t offset = 0;  // file offset of buffer[0]
  uint32_t sequence = 0;
  bool ended = false;
  while (!ended) {
    uint32_t got = 0;
    if (dos::read_file(handle, buffer + held, kReadBlock, &got) != dos::kOk) return kUnreadable;
    ended = got == 0;
    held += got;
    uint32_t at = 0;
    for (;;) {
      const char* payload = nullptr;
      uint32_t length = 0, record_size = 0;
      FrameCheck check = check_journal_record(buffer + at, held - at, journal->salt, &payload,
                                              &length, &record_size);
      if (check == FrameCheck::kShort && !ended) break;
      if (check != FrameCheck::kWhole) {
        if (sequence == 0) return kForeign;
        journal->damaged = journal->damaged || held > at;  // bytes behind the last record
        return offset + at;
      }
      Parsed parsed = take_record(journal, payload, length, sequence, any_file);
      if (parsed == Parsed::kForeign) return kForeign;
      if (parsed == Parsed::kIgnored) {
        ++*ignored;
        journal->damaged = true;
      }
      if (sequence == 0) journal->salt = journal_salt_after(buffer + at, journal->format_version);
      ++sequence;
      at += record_size;
    }
    memmove(buffer, buffer + at, held - at);
    held -= at;
    offset += at;
  }
  return offset;
}

// Records of one recipient together (field, who, nth), in the file's order.
bool same_recipient(const JournalRecord& a, const JournalRecord& b) {
  return a.field == b.field && a.who == b.who && a.ordinal == b.ordinal;
}
bool recipient_before(const JournalRecord& a, const JournalRecord& b) {
  if (a.field != b.field) return a.field < b.field;
  if (a.who != b.who) return a.who < b.who;
  return a.ordinal < b.ordinal;
}
void sort_records(Journal* journal) {
  std::sort(journal->records, journal->records + journal->record_count,
            [](const JournalRecord& a, const JournalRecord& b) {
              if (!same_recipient(a, b)) return recipient_before(a, b);
              return a.sequence < b.sequence;
            });
}

void release_records(Journal* journal) {
  if (journal->records != nullptr) pool_release(journal->records);
  journal->records = nullptr;
  journal->record_count = 0;
  journal->record_room = 0;
}

void forget_read_back(Journal* journal) {
  release_records(journal);
  for (auto& value : journal->values) value[0] = '\0';
}

// Says once, for the journal, that records were passed over.
void tell_ignored(const char* directory, const char* hidden, uint32_t ignored) {
  if (ignored == 0) return;
  std::fprintf(stderr,
               "vorlick: %s%s: %u journal record%s ignored: %s no file this program makes for "
               "the message\n",
               directory, hidden, ignored, ignored == 1 ? "" : "s",
               ignored == 1 ? "it names" : "they name");
}

// True when the journal open at `handle` is the run's own (see dos::FileTrust):
// a regular file with one link, owned by the run's account, that no other
// account may write. Anyone who can post a message could have written any
// other: it is set aside, never read, and removed (where the folder lets
// the run remove it), with one line naming it and its owner. What it would
// have told is then unknown, so the message is sealed as one without a
// journal: the worst it can cost is a second copy, never a lost one.
void set_journal_aside(const char* folder, const char* hidden, const dos::FileTrust& trust) {
  char owner[64], account[64];
  dos::account_name(trust.owner, owner, sizeof owner);
  dos::account_name(dos::host_account(), account, sizeof account);
  const char* why = !trust.regular                       ? "is no plain file"
                    : trust.links != 1                   ? "has another name"
                    : trust.owner != dos::host_account() ? "is not the run's"
                                                         : "may be written by others";
  bool removed = dos::remove_hidden_entry(folder, hidden) == dos::kOk;
  std::fprintf(stderr,
               "vorlick: %s%s: journal set aside, not read: it %s (owner %s, mode %04o; the run "
               "is %s)%s\n",
               folder, hidden, why, owner, trust.mode, account,
               removed ? "; removed" : "; left in place");
}

bool journal_is_own(const char* folder, const char* hidden, dos::Handle handle) {
  dos::FileTrust trust;
  if (dos::file_trust(handle, &trust) == dos::kOk && trust.own) return true;
  dos::close_file(handle);
  set_journal_aside(folder, hidden, trust);
  return false;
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
// pending file, journal and report it writes. False when it is still there,
// held.
bool remove_if_unheld(const char* folder, const char* hidden) {
  dos::Handle handle = dos::kNoHandle;
  int error = dos::open_hidden_file(folder, hidden, &handle);
  end_run_if_out_of_handles(error);
  if (error != dos::kOk) return true;
  bool held = dos::lock_region(handle, 0, dos::kWholeFileRegion) != dos::kOk;
  if (!held) (void)dos::delete_hidden_file(folder, hidden);  // (void): the next run tries again
  dos::close_file(handle);
  return !held;
}

// The pending form of a recorded file, when a dead run left it.
void remove_pending_form(const char* path) {
  char folder[128];
  const char* name = nullptr;
  split_path(path, folder, sizeof folder, &name);
  if (!is_unique_name(name)) return;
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
  // Pending files written before this moment that nobody holds are a dead
  // run's.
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

bool same_identity(const dos::FileOrigin& a, const dos::FileOrigin& b) {
  return a.inode == b.inode && a.born_ns == b.born_ns;
}

// The copy recorded for the parcel `p` (the first copy record of its
// recipient after it, before any later parcel), when it is known not to be
// in place; null otherwise.
// Only a named copy that is neither published nor at its name is: a copy
// whose name never came, or no copy record at all, tells nothing, and the
// parcel is then left where it is.
const JournalRecord* copy_known_missing(const JournalRecord* p, const JournalRecord* last) {
  for (const JournalRecord* c = p + 1; c != last && c->kind != 'P'; ++c) {
    if (c->kind != 'C') continue;
    if (!c->named) return nullptr;
    if (!c->made) return c;  // never made: the parcel was never its
    return !c->published && !file_in_place(c->path) ? c : nullptr;
  }
  return nullptr;
}

// What a file begins with: up to kHeaderRoom bytes of the file at `path`
// into `text` (kHeaderRoom + 1 bytes, terminated after what was read).
// kOk, or the DOS answer of the open (*opened false) or of the read.
int read_head(const char* path, char* text, uint32_t* got, bool* opened = nullptr) {
  *got = 0;
  text[0] = '\0';
  dos::Handle handle = dos::kNoHandle;
  int error = dos::open_file(path, dos::kAccessRead | dos::kDenyNone, &handle);
  end_run_if_out_of_handles(error);
  if (opened != nullptr) *opened = error == dos::kOk;
  if (error != dos::kOk) return error;
  error = dos::read_file(handle, text, kHeaderRoom, got);
  dos::close_file(handle);
  if (error != dos::kOk) *got = 0;
  text[*got] = '\0';
  return error;
}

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

// Does a uniquely named file of `folder` name the parcel `name` in its
// first bytes (a local copy's "Attachment" field, an outbound copy's queue
// control record)? A file that cannot be read counts as naming it: the
// parcel then stays.
bool parcel_named_in(const char* folder, const char* name) {
  auto* text = static_cast<char*>(pool_get(kHeaderRoom + 1, 1, false));
  if (text == nullptr) return true;
  bool listed = true;
  bool named = any_unique_file(folder, &listed, [&](const char* path, const char* found) {
    if (strcmp(found, name) == 0) return false;
    uint32_t got = 0;
    bool opened = false;
    int error = read_head(path, text, &got, &opened);
    if (!opened) return false;  // gone since the listing
    return error != dos::kOk || memmem(text, got, name, strlen(name)) != nullptr;
  });
  pool_release(text);
  return named || !listed;
}

// The folder a parcel's copies lie in: a mailbox for its IPARCEL folder, the
// queue for PARCEL, the run's -O folder for its -A folder; "" when unknown.
void copies_folder_of(const char* parcel_folder, char* out, size_t size) {
  out[0] = '\0';
  const OutputPaths& paths = output_paths();
  char place[kMailPathBuffer];
  if (paths.attpath[0] != '\0') {
    if (same_text_nocase(parcel_folder, paths.attpath)) copy_bounded(out, paths.outpath, size);
    return;
  }
  if (mail_path_in(place, sizeof place, "PARCEL\\", "") != nullptr &&
      same_text_nocase(parcel_folder, place)) {
    (void)mail_path_in(out, size, "OUT\\", "");  // (void): it fitted as PARCEL\ did
    return;
  }
  size_t length = strlen(parcel_folder);
  constexpr size_t kIparcel = 8;  // "IPARCEL\"
  if (length > kIparcel && length - kIparcel < size) {
    memcpy(out, parcel_folder, length - kIparcel);
    out[length - kIparcel] = '\0';
  }
}

// Does a copy in any folder that a copy of the parcel's recipient can lie in
// name the parcel `name` of `parcel_folder`: the folder its copies lie in
// (copies_folder_of) and, for a user's parcel, each application folder of
// the mailbox; the queue and the run's -O folder; and the folder of the
// copy recorded for it (`copy_folder`). A folder that cannot be searched
// counts as naming it.
bool parcel_named_anywhere(const char* parcel_folder, const char* name, const char* copy_folder) {
  char owner[kMailPathBuffer];
  copies_folder_of(parcel_folder, owner, sizeof owner);
  if (owner[0] == '\0' || parcel_named_in(owner, name)) return true;
  if (!same_text_nocase(owner, copy_folder) && parcel_named_in(copy_folder, name)) return true;
  const OutputPaths& paths = output_paths();
  char queue[kMailPathBuffer];
  if (mail_path_in(queue, sizeof queue, "OUT\\", "") != nullptr &&
      !same_text_nocase(queue, owner) && parcel_named_in(queue, name)) {
    return true;
  }
  if (paths.outpath[0] != '\0' && !same_text_nocase(paths.outpath, owner) &&
      parcel_named_in(paths.outpath, name)) {
    return true;
  }
  char iparcel[kMailPathBuffer];
  if (snprintf(iparcel, sizeof iparcel, "%sIPARCEL\\", owner) >= static_cast<int>(sizeof iparcel) ||
      !same_text_nocase(iparcel, parcel_folder)) {
    return false;  // no user's parcel: no application folders
  }
  // The application folders: every folder of the mailbox but IPARCEL.
  char pattern[kMailPathBuffer + 4];
  if (snprintf(pattern, sizeof pattern, "%s*.*", owner) >= static_cast<int>(sizeof pattern)) {
    return true;
  }
  bool named = false;
  dos::FindData found;
  int error = dos::find_first(pattern, dos::kAttrDirectory, &found);
  for (; error == dos::kOk && !named; error = dos::find_next(&found)) {
    if ((found.attributes & dos::kAttrDirectory) == 0 || found.name[0] == '.' ||
        strcmp(found.name, "IPARCEL") == 0) {
      continue;
    }
    char folder[kMailPathBuffer + 16];
    if (snprintf(folder, sizeof folder, "%s%s\\", owner, found.name) >=
        static_cast<int>(sizeof folder)) {
      named = true;  // a folder this run cannot search: the parcel stays
      continue;
    }
    named = !same_text_nocase(folder, copy_folder) && parcel_named_in(folder, name);
  }
  end_run_if_out_of_handles(error);
  dos::find_close(&found);
  return named;
}

// Deletes the parcel at r->path when it is the very file the record names
// and no copy in place names it (parcel_named_anywhere).
void delete_recorded_parcel(const JournalRecord* r, const char* copy_folder) {
  if (!r->identified) return;  // named before it was ever published: only its pending form
  dos::FileOrigin found;
  if (dos::path_origin(r->path, &found) != dos::kOk || !same_identity(found, r->identity)) {
    return;  // gone, or another file has the name now
  }
  char folder[128];
  const char* name = nullptr;
  split_path(r->path, folder, sizeof folder, &name);
  if (parcel_named_anywhere(folder, name, copy_folder)) return;
  (void)dos::delete_file(r->path);  // (void): the next run's sweep tries again
}

// Clears what a dead run left for the records [first, last) of one
// recipient, which was not served: pending files, and parcels of this
// recipient whose copy is known never to have come. `matching`: the records
// are this very recipient's (a copy in place of another recipient is left
// alone).
void clear_records(JournalRecord* first, JournalRecord* last, bool matching, int64_t since) {
  for (JournalRecord* r = first; r != last; ++r) {
    if (r->handled) continue;
    r->handled = true;
    if (!r->named) {
      sweep_folder(r->path, since);
      continue;
    }
    if (!r->made) continue;
    remove_pending_form(r->path);
    if (r->kind != 'P' || !matching) continue;
    if (const JournalRecord* copy = copy_known_missing(r, last)) {
      char copy_folder[128];
      const char* copy_name = nullptr;
      split_path(copy->path, copy_folder, sizeof copy_folder, &copy_name);
      delete_recorded_parcel(r, copy_folder);
    }
  }
}

// Clears every record of a journal whose message is done with: a parcel
// stays unless the copy recorded after it is known not to be in place.
void clear_all(Journal* journal, int64_t since) {
  uint32_t i = 0;
  while (i < journal->record_count) {
    uint32_t j = i;
    while (j < journal->record_count && same_recipient(journal->records[j], journal->records[i])) {
      ++j;
    }
    clear_records(journal->records + i, journal->records + j, true, since);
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
  end_run_if_out_of_handles(error);
  if (error != dos::kOk) return;
  if (!journal_is_own(folder, hidden, handle)) return;
  if (dos::lock_region(handle, 0, dos::kWholeFileRegion) != dos::kOk) {
    dos::close_file(handle);  // a live run is still at it
    return;
  }
  Journal dead;
  uint32_t ignored = 0;
  // The message is gone: its records are read whatever file they were for.
  // When the dead run died is not known: its unnamed files are taken only
  // once they were written before this run began.
  if (load(&dead, handle, true, &ignored) >= 0) {
    tell_ignored(folder, hidden, ignored);
    sort_records(&dead);
    clear_all(&dead, run_began());
  }
  (void)dos::delete_hidden_file(folder, hidden);  // (void): the next run sweeps it again
  dos::close_file(handle);
}

// Does the copy at `path` carry this message's identifier and this
// recipient's Send-to?
bool copy_is_for(const char* path, bool local, const char* send_to, const char* message_id) {
  auto* text = static_cast<char*>(pool_get(kHeaderRoom + 1, 1, false));
  if (text == nullptr) return false;
  uint32_t got = 0;
  bool read = read_head(path, text, &got) == dos::kOk;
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

uint64_t text_hash64(const char* text) {
  uint64_t hash = 14695981039346656037ull;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    hash ^= static_cast<unsigned char>(*p);
    hash *= 1099511628211ull;
  }
  return hash;
}

bool message_identity(Stream* message, MessageIdentity* identity) {
  *identity = MessageIdentity{};
  // Asked before anything is read: the stream's handle is then had without
  // costing it what it will have read. (void): a file whose stamp cannot be
  // had is told by its size and start.
  (void)dos::file_stamp(stream_handle(message), &identity->inode, &identity->modified_ns);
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
  if (handle != dos::kNoHandle) (void)dos::lock_region(handle, 0, dos::kWholeFileRegion);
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
  // to read, and is the journal's file from its first record.
  if (name_spare_for(journal)) return true;
  dos::Handle handle = dos::kNoHandle;
  int error = dos::open_hidden_file(directory, journal->hidden, &handle);
  end_run_if_out_of_handles(error);
  if (error == dos::kFileNotFound) return true;
  // A link of that name is not followed, and answers as a path not found.
  dos::FileTrust trust;
  const bool there =
      error == dos::kOk || dos::look_at_hidden(directory, journal->hidden, &trust) == dos::kOk;
  if (!there && error == dos::kPathNotFound) return true;
  if (error != dos::kOk && there && !trust.own) {
    // A link, a FIFO, a folder or a file nobody may open here: no journal of
    // a run's, set aside as any impostor is.
    set_journal_aside(directory, journal->hidden, trust);
    error = dos::kOk;
    handle = dos::kNoHandle;
  } else if (error != dos::kOk) {
    return false;  // there, but what it says is not known
  }
  if (handle == dos::kNoHandle || !journal_is_own(directory, journal->hidden, handle)) {
    // Sealed as a message without a journal; where the impostor is still
    // there, without one of its own too (its name is taken).
    journal->created = dos::look_at_hidden(directory, journal->hidden, &trust) == dos::kOk;
    return true;
  }
  uint32_t ignored = 0;
  int64_t good = load(journal, handle, false, &ignored);
  if (good == kUnreadable) {
    forget_read_back(journal);
    dos::close_file(handle);
    return false;
  }
  if (good < 0) {
    // The journal of another file of this name, too large to be a run's, or
    // nothing readable: it tells nothing about this message.
    forget_read_back(journal);
    dos::close_file(handle);
    (void)dos::delete_hidden_file(directory, journal->hidden);  // (void): it tells nothing
    return true;
  }
  tell_ignored(directory, journal->hidden, ignored);
  sort_records(journal);
  // Go on writing behind what was read back whole.
  journal->handle = handle;
  journal->created = true;
  hold_pending(handle);
  // (void): a tail that is not cut off stops a later reader at its first
  // record that does not check, as a torn tail does.
  (void)dos::seek_file(handle, good, dos::kSeekStart, nullptr);
  (void)dos::truncate_file(handle);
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
  journal->assigned[index] = true;
  if (!ensure_file(journal)) return;
  char payload[kJournalValueSize + 32];
  snprintf(payload, sizeof payload, "E\t%s\t%s", kValueNames[index], value);
  (void)append_record(journal, payload);  // (void): costs only the journal's protection
}

void journal_intent(Journal* journal, char kind, const JournalKey& key, const char* directory) {
  // What a dead run left in a folder is cleared before this run adds to it.
  sweep_once(directory);
  if (journal == nullptr) return;
  journal->intent_open = false;
  if (!ensure_file(journal)) return;
  Slot slot = slot_of(journal, key);
  char hash[20];
  hash_text(journal, slot.hash, hash, sizeof hash);
  char payload[kJournalMaxPayload];
  snprintf(payload, sizeof payload, "I\t%c\t%u\t%u\t%c\t%s\t%s", kind, slot.field, slot.ordinal,
           key.local ? 'L' : 'R', hash, directory);
  if (append_record(journal, payload)) {
    journal->intent_open =
        assign_bounded(journal->intent_directory, sizeof journal->intent_directory, directory);
    journal->intent_kind = kind;
    journal->intent_key = key;
  }
  // Out before the file is made: a run killed before it writes the name
  // leaves the folder to sweep.
  journal_write_out(journal);
}

void journal_chosen(Journal* journal, const char* name) {
  if (journal == nullptr || !journal->intent_open) return;
  journal->intent_open = false;
  bool made = name != nullptr && name[0] != '\0';
  const JournalKey& key = journal->intent_key;
  Slot slot = slot_of(journal, key);
  char hash[20];
  hash_text(journal, slot.hash, hash, sizeof hash);
  char payload[kJournalMaxPayload];
  snprintf(payload, sizeof payload, "N\t%c\t%u\t%u\t%c\t%s\t%s\t%s", journal->intent_kind,
           slot.field, slot.ordinal, key.local ? 'L' : 'R', hash, journal->intent_directory,
           made ? name : "-");
  (void)append_record(journal, payload);  // (void): as for a value
}

void journal_identify(Journal* journal, char kind, const JournalKey& key,
                      const dos::FileOrigin& identity) {
  if (journal == nullptr || journal->handle == dos::kNoHandle) return;
  char who[48];
  recipient_text(journal, key, who, sizeof who);
  char payload[128];
  snprintf(payload, sizeof payload, "F\t%c\t%s\t%llu\t%lld", kind, who,
           static_cast<unsigned long long>(identity.inode),
           static_cast<long long>(identity.born_ns));
  (void)append_record(journal, payload);  // (void): as for a value
}

void journal_failed(Journal* journal, const JournalKey& key, uint16_t reason, const char* send_to) {
  if (journal == nullptr || !ensure_file(journal)) return;
  char text[80];
  copy_bounded(text, send_to != nullptr ? send_to : "", sizeof text);
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == '\t') *p = ' ';
  }
  char who[48];
  recipient_text(journal, key, who, sizeof who);
  char payload[192];
  snprintf(payload, sizeof payload, "X\t%s\t%u\t%s", who, reason, text);
  (void)append_record(journal, payload);  // (void): as for a value
}

void journal_published_later(Journal* journal, const JournalKey& key) {
  if (journal == nullptr || journal->handle == dos::kNoHandle) return;
  char who[48];
  recipient_text(journal, key, who, sizeof who);
  char payload[64];
  snprintf(payload, sizeof payload, "+\t%s", who);
  (void)append_record(journal, payload);  // (void): as for a value
}

namespace {

// A copy of this message for this recipient among the unique files of
// `folder`, whose name the journal lost (a damaged journal, an intent whose
// name record did not check): read, never deleted, so that nobody is served
// twice. True with its path in `path` (96 bytes).
bool find_copy_in(const char* folder, bool local, const char* send_to, const char* message_id,
                  char* path) {
  bool listed = true;
  return any_unique_file(folder, &listed, [&](const char* candidate, const char*) {
    if (strlen(candidate) >= 96 || !copy_is_for(candidate, local, send_to, message_id)) {
      return false;
    }
    copy_bounded(path, candidate, 96);
    return true;
  });
}

// A recipient served by the copy record `copy`: the parcel recorded just
// before it is the one it names, into `parcel` (13 bytes; may be null).
void name_parcel_before(const JournalRecord* first, const JournalRecord* copy, char* parcel) {
  if (parcel == nullptr || copy == first) return;
  const JournalRecord* p = copy - 1;
  if (p->kind != 'P' || !p->named || !p->made) return;
  const char* slash = strrchr(p->path, '\\');
  copy_bounded(parcel, slash != nullptr ? slash + 1 : p->path, 13);
}

}  // namespace

bool journal_served(Journal* journal, const JournalKey& key, const char* send_to,
                    const char* message_id, char* parcel) {
  if (parcel != nullptr) parcel[0] = '\0';
  if (journal == nullptr || journal->record_count == 0) return false;
  const Slot slot = slot_of(journal, key);
  JournalRecord probe;
  probe.field = static_cast<uint8_t>(slot.field);
  probe.who = slot.who;
  probe.ordinal = slot.ordinal;
  JournalRecord* begin = journal->records;
  JournalRecord* end = journal->records + journal->record_count;
  JournalRecord* first = std::lower_bound(begin, end, probe, recipient_before);
  JournalRecord* last = std::upper_bound(first, end, probe, recipient_before);
  if (first == last) return false;
  bool matching = true;
  for (JournalRecord* r = first; r != last; ++r) {
    if (r->send_to_hash != slot.hash || r->local != key.local) matching = false;
  }
  if (matching && message_id != nullptr) {
    for (JournalRecord* r = first; r != last; ++r) {
      if (r->kind != 'C' || !r->named || !r->made || r->handled) continue;
      if (!r->published && !copy_is_for(r->path, r->local, send_to, message_id)) continue;
      name_parcel_before(first, r, parcel);
      for (JournalRecord* h = first; h != last; ++h) h->handled = true;
      return true;
    }
    // A damaged journal (a tail that did not check, records that licensed
    // nothing) may have lost the name of a copy that is in place: the
    // folder of an intent whose name is missing is searched for this
    // message's copy for this recipient. Only then: a sound journal names
    // every copy that was ever put in place, and a search keyed on the
    // identifier could take another message's copy for this one's where a
    // clock set back gave two messages one identifier.
    for (JournalRecord* r = first; r != last && journal->damaged; ++r) {
      if (r->kind != 'C' || r->named || r->handled) continue;
      char path[96];
      if (!find_copy_in(r->path, r->local, send_to, message_id, path)) continue;
      name_parcel_before(first, r, parcel);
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
  // (void): a journal that cannot be written costs only its protection; one
  // whose records are not on disk holds back what they name (journal_ahead).
  if (journal->handle != dos::kNoHandle && !write_out(journal, journal->out, length)) {
    journal->lost = true;
  }
}

void journal_write_out_all(Journal* const* journals, int count) {
  constexpr int kAtOnce = kSpareJournals;  // a batch's journals
  dos::Handle handles[kAtOnce] = {};
  const void* buffers[kAtOnce] = {};
  uint32_t lengths[kAtOnce] = {};
  int results[kAtOnce] = {};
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
  for (int k = 0; k < n; ++k) {
    if (results[k] != dos::kOk) {
      for (int i = 0; i < count; ++i) {
        if (journals[i] != nullptr && journals[i]->handle == handles[k]) journals[i]->lost = true;
      }
    }
  }
}

void journal_ahead(Journal* const* journals, int count, JournalAhead* ahead, int* of) {
  ahead->journal_count = 0;
  ahead->folder_count = 0;
  for (int i = 0; i < count; ++i) {
    of[i] = -1;
    Journal* journal = journals[i];
    if (journal == nullptr || journal->handle == dos::kNoHandle) continue;
    int k = 0;
    while (k < ahead->journal_count && ahead->journals[k] != journal) ++k;
    if (k == ahead->journal_count) {
      if (k == kJournalsAhead) continue;  // more than a batch holds: unguarded
      ahead->journals[k] = journal;
      ahead->handles[k] = journal->lost ? dos::kNoHandle : journal->handle;
      ++ahead->journal_count;
      if (!journal->entry_on_disk) {
        int f = 0;
        while (f < ahead->folder_count && strcmp(ahead->folders[f], journal->directory) != 0) ++f;
        if (f == ahead->folder_count) ahead->folders[ahead->folder_count++] = journal->directory;
      }
    }
    of[i] = k;
  }
  ahead->ahead = dos::WriteAhead{};
  ahead->ahead.handles = ahead->handles;
  ahead->ahead.handle_count = static_cast<size_t>(ahead->journal_count);
  ahead->ahead.of = of;
  ahead->ahead.results = ahead->results;
  ahead->ahead.folders = ahead->folders;
  ahead->ahead.folder_count = static_cast<size_t>(ahead->folder_count);
}

void journal_ahead_done(JournalAhead* ahead) {
  for (int k = 0; k < ahead->journal_count; ++k) {
    // Its entry's folder went in the same batch; a failed flush of either
    // held back every name, so a journal that flushed has its entry too.
    if (ahead->results[k] == dos::kOk) ahead->journals[k]->entry_on_disk = true;
  }
}

void journal_end(Journal* journal, JournalEnd how) {
  if (journal == nullptr) return;
  if (active_journal() == journal) active_journal() = nullptr;
  journal->intent_open = false;
  if (how == JournalEnd::kKeep) {
    // The start of its wait, on the file server's clock as identifiers
    // read it: its lifetime in the queue is counted from there. (A message
    // kept before anything was recorded for it waits for no recipient.)
    if (journal->first_kept == 0 && journal->handle != dos::kNoHandle) {
      journal->first_kept = server_clock_time();
      char payload[32];
      snprintf(payload, sizeof payload, "T\t%lld", static_cast<long long>(journal->first_kept));
      (void)append_record(journal, payload);  // (void): as for a value
    }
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
  journal->intent_open = false;
  journal_write_out(journal);
  (void)dos::commit_published_folders();    // as for a kept message
  (void)dos::commit_file(journal->handle);  // (void): as when a journal is kept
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
      summary->damaged = at < size;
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
