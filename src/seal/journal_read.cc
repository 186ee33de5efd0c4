// journal_read.cc: reading a journal back, and deciding what it licenses.
//
// A journal is read only when it is the run's own file (journal_is_own);
// any other file of its name is set aside with a line, unread. Each record
// is believed only as far as it checks (journal_format.h) and names what
// this program makes: a record that checks but names a folder delivery
// never writes to, or a name no unique file has, is ignored (and counted
// in one line); a record that does not check ends the file. A recipient
// whose recorded copy is in place, and is this message's copy for it, is
// served; for the others what a dead run left is cleared
// (journal_recovery.cc).
//
// Relies on the DOS layer's hidden files, identities and plain files, the
// mail paths and output folders, the pool and the exit routine. A journal
// that cannot be read makes journal_begin answer false (the message waits
// for a run that can tell); one that tells nothing is deleted.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "dos/hidden.h"
#include "util/exit.h"
#include "util/pool.h"
#include "util/text.h"
#include "install/installation.h"
#include "seal/journal.h"
#include "seal/journal_format.h"
#include "seal/journal_internal.h"
#include "seal/output_file.h"

namespace vorlick {

namespace {

constexpr uint32_t kReadBlock = 8192;

constexpr uint32_t kControlRecordBytes = 128;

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

// For a view of the queue, which knows neither the run's -O and -A folders
// nor always its mail directory: could `directory` be a folder delivery
// writes to at all? A drive's absolute path of plain components, ending in
// '\'. A record that names anything else is one every run ignores.
bool delivery_folder_shape(const char* directory) {
  if (!is_letter(directory[0]) || directory[1] != ':' || directory[2] != '\\') return false;
  for (const char* p = directory + 3; *p != '\0';) {
    const char* slash = strchr(p, '\\');
    if (slash == nullptr || !plain_component(p, slash)) return false;
    p = slash + 1;
  }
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
      (journal->waiting_sink == nullptr ? !delivery_folder(directory, record.kind)
                                        : !delivery_folder_shape(directory)) ||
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

// What load answers for a journal that a read of the DOS layer cut short:
// what it holds is not known.
constexpr int64_t kUnreadable = -2;
// And for one too large to be a run's, or not a journal for this file.
constexpr int64_t kForeign = -1;

void forget_read_back(Journal* journal) {
  release_records(journal);
  for (auto& value : journal->values) value[0] = '\0';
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

bool is_unique_name(const char* text) {
  if (strlen(text) != kUniqueNameLength) return false;
  for (size_t i = 0; i < kUniqueNameLength; ++i) {
    if (!is_digit(text[i])) return false;
  }
  return true;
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

}  // namespace vorlick
