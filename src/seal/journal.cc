// journal.cc: the records a run writes to the delivery journal of one
// message, and the journal's end.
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
// set of copies records is on disk before any of them is named.
// Records wait in the journal's buffer until journal_write_out; the file is
// made with its first record, from a spare of the folder where there is one
// (journal_spares.cc). Reading them back is journal_read.cc's job.
//
// Relies on the DOS layer's hidden files, plain files and flushes, the
// message stream, the server clock and the exit routine. Nothing here fails
// the message: a record that cannot be written costs only the journal's
// protection, and a write that failed marks the journal lost, so that what
// it names is not published.

#include "seal/journal.h"

#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "dos/hidden.h"
#include "util/exit.h"
#include "util/stream.h"
#include "util/text.h"
#include "seal/identifier.h"
#include "seal/journal_format.h"
#include "seal/journal_internal.h"

namespace vorlick {

namespace {

constexpr uint32_t kIdentityBytes = 4096;

const char* const kValueNames[kJournalValues] = {kJournalMessageId, kJournalConversationId,
                                                 kJournalViaHost, kJournalDate};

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

}  // namespace

Journal*& active_journal() {
  static Journal* journal = nullptr;
  return journal;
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

Slot slot_of(const Journal* journal, const JournalKey& key) {
  if (keyed_by_place(journal)) return {key.field, 0, key.ordinal, key.place_hash};
  return {key.field, key.send_to_hash, key.occurrence, key.send_to_hash};
}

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

void commit_active_journal() {
  Journal* journal = active_journal();
  if (journal == nullptr || journal->handle == dos::kNoHandle) return;
  journal->intent_open = false;
  journal_write_out(journal);
  (void)dos::commit_published_folders();    // as for a kept message
  (void)dos::commit_file(journal->handle);  // (void): as when a journal is kept
}

}  // namespace vorlick
