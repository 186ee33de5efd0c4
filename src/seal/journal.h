// journal.h: the delivery journal of one message while it is sealed.
//
// A message file is not ours to rewrite, so what delivery has done for it
// is kept beside it, in a hidden file that no DOS search shows (".NAME.journal"
// for the message NAME): what identifies the message file, the envelope
// values that sealing assigned (Message-id, Conversation-id, Via-host,
// Date), and for each recipient the names of its copy and parcel, chosen
// before they are published. Its records are framed and checked
// (journal_format.h), written as delivery goes, and on disk (its entry in
// the post directory too) before any copy or parcel they name gets its name:
// so it outlives a killed process and a power loss alike. It is removed once
// the message file is deleted or renamed. A run that meets a message with a
// journal seals it with the same envelope values, takes a recipient whose
// recorded copy is in place (and is this message's copy for that recipient)
// as served, and removes what a dead run left half-made for the others: so
// a message delivered over several runs gets the very copies of one clean
// run.
//
// A journal is read only when it is the run's own (a plain file with one
// link, owned by the run's account, that no other account may write): any
// other file of its name is set aside unread, and its message sealed as
// one without a journal, so that an impostor costs at most a second copy.
// Even the run's own journal is read as input that anyone who can post a
// message could have written: a record is believed only where it names a file this program
// makes (a pending file or a uniquely named copy or parcel, in a folder that
// delivery writes to), a file is deleted only when its recorded identity
// matches, and nothing in place that a copy in place names is ever deleted.
//
// While a run writes a journal or a pending file it holds a lock on it;
// what nobody holds belongs to a run that is gone and may be cleared.
//
// Relies on the DOS layer (hidden files, locks, flushes ahead of names), the
// mail paths and the run's output folders, the message identifiers only
// through the values it is given, and the exit routine (a run out of file
// handles ends with exit code 1). Nothing here fails the message: a journal
// that cannot be written costs only the protection it gives, and a copy
// whose record could not be made durable is not published.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"
#include "util/stream.h"

namespace vorlick {

// Envelope fields whose assigned values the journal keeps.
inline constexpr char kJournalMessageId[] = "Message-id";
inline constexpr char kJournalConversationId[] = "Conversation-id";
inline constexpr char kJournalViaHost[] = "Via-host";
inline constexpr char kJournalDate[] = "Date";
inline constexpr int kJournalValues = 4;
inline constexpr size_t kJournalValueSize = 40;

// Who a recipient is in the message: its recipient field (0: To or
// Send-to, 1: Copies-to, 2: cc), its Send-to text (by a 64-bit hash) and
// which occurrence of that Send-to in the field it is. A list that yields
// more or fewer members this time moves a recipient's place in the field,
// never who it is. Journals of older versions keyed a recipient by its
// place (its number in the field's iteration) and a 32-bit hash of its
// Send-to; a run that continues one of those keeps to its keys.
struct JournalKey {
  uint8_t field = 0;
  uint32_t occurrence = 0;
  uint64_t send_to_hash = 0;
  uint32_t ordinal = 0;     // the place, for journals of older versions
  uint32_t place_hash = 0;  // their hash of the Send-to
  bool local = false;
};

// What identifies a message file: its size, a hash of its first bytes
// (header and the start of the body), and its inode and modification time,
// so that a later file of the same name and the same start is another.
struct MessageIdentity {
  uint32_t size = 0;
  uint64_t hash = 0;
  uint64_t inode = 0;
  int64_t modified_ns = 0;
};

struct JournalRecord;  // a copy or parcel recorded by an earlier run

// A journal larger than this was never written by a run (it would hold the
// records of over half a million recipients): it is set aside unread.
inline constexpr uint32_t kJournalMaxBytes = 256u << 20;

struct Journal {
  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  char directory[128] = {};  // the message file's directory part
  char name[13] = {};        // the message file's name
  char hidden[32] = {};      // the journal's hidden name
  MessageIdentity identity;
  dos::Handle handle = dos::kNoHandle;
  bool created = false;  // the file exists (made or found)
  // Its file was emptied already, its message deleted: as a spare it needs
  // no emptying of its own.
  bool emptied = false;
  bool entry_on_disk = false;  // its entry in the folder is flushed
  // The intent written last, whose name journal_chosen records.
  bool intent_open = false;
  char intent_kind = 0;
  JournalKey intent_key;
  char intent_directory[96] = {};
  uint8_t field = 0;     // the recipient field being delivered
  int64_t taken_ns = 0;  // when this run took the message over (host file clock)
  char values[kJournalValues][kJournalValueSize] = {};  // recorded envelope values
  // Values this run assigned afresh (no earlier run's copy can carry them).
  bool assigned[kJournalValues] = {};
  // What was read back had a tail that did not check, or records that
  // licensed nothing.
  bool damaged = false;
  // When the message was first kept (file server seconds), 0 when it never
  // was: the start of its time in the queue.
  int64_t first_kept = 0;
  // Where a view of the queue collects the recipients that wait (null in a
  // run).
  struct WaitingSink* waiting_sink = nullptr;
  // Records of earlier runs, ordered by recipient (journal_read.cc).
  JournalRecord* records = nullptr;
  uint32_t record_count = 0;
  uint32_t record_room = 0;
  // Its format's version, as its first record gives it, and the salt its
  // later records are framed with (journal_format.h).
  uint32_t format_version = 0;
  uint32_t salt = 0;
  // Records not yet written to the file, framed.
  char out[2048] = {};
  uint32_t waiting = 0;
  // A write of its records failed: what they named must not be published.
  bool lost = false;
};

// The identity of the open message file into *identity, read through its
// stream, which is left at the file's start holding what it read. False
// when the file could not be read.
[[nodiscard]] bool message_identity(Stream* message, MessageIdentity* identity);

// Starts the journal of the claimed message file `name` in `directory`:
// reads the journal an earlier run left (when it belongs to this very
// file; one of another file of that name is thrown away). The file itself
// is made only when the first record is written.
// False when a journal is there but cannot be opened or read: what an
// earlier run did is not known, and the message must wait for a run that
// can tell.
[[nodiscard]] bool journal_begin(Journal* journal, const char* directory, const char* name,
                                 const MessageIdentity& identity);

// The value that an earlier run assigned to envelope field `field` (one of
// the kJournal names), or null.
[[nodiscard]] const char* journal_value(const Journal* journal, const char* field);
// Records the value just assigned to an envelope field.
void journal_record_value(Journal* journal, const char* field, const char* value);

// Delivery: before a copy ('C') or parcel ('P') of the recipient is created
// in `directory`, journal_intent; once the name is chosen, journal_chosen
// with it (null when the creation failed). Before it is published, the
// file's identity (journal_identify, for parcels: the one file recovery may
// delete under its own name). After a copy's publication,
// journal_published_later: a recipient whose copy was published is served
// even once the recipient has taken the copy away.
void journal_intent(Journal* journal, char kind, const JournalKey& key, const char* directory);
void journal_chosen(Journal* journal, const char* name);
void journal_identify(Journal* journal, char kind, const JournalKey& key,
                      const dos::FileOrigin& identity);
void journal_published_later(Journal* journal, const JournalKey& key);

// A recipient that was not served for a cause that may pass (`reason`),
// recorded for the queue view: the last reason of each recipient that waits.
void journal_failed(Journal* journal, const JournalKey& key, uint16_t reason, const char* send_to);

// What must be on disk before the files of a set are named (a write-ahead
// log): the distinct journals of the set, and the folders of those whose
// entry is new. journal_ahead fills it from journals[i] (one per file of the
// set, null for none) and of[i] with each file's place in `ahead.handles`;
// journal_ahead_done takes note of what the flush achieved.
inline constexpr int kJournalsAhead = 32;
struct JournalAhead {
  Journal* journals[kJournalsAhead] = {};
  dos::Handle handles[kJournalsAhead] = {};
  int results[kJournalsAhead] = {};
  const char* folders[kJournalsAhead] = {};
  int journal_count = 0;
  int folder_count = 0;
  dos::WriteAhead ahead;
};
void journal_ahead(Journal* const* journals, int count, JournalAhead* ahead, int* of);
void journal_ahead_done(JournalAhead* ahead);

// True when an earlier run served the recipient: its recorded copy was
// marked published, or is in place under its name and is this message's
// copy (`message_id`) for this recipient (`send_to`). `parcel` (13 bytes) then receives the name of
// the parcel that copy names, or "". When false, whatever an earlier run left for the recipient
// (pending files, a parcel whose copy never came) is removed, so that it can be served afresh.
[[nodiscard]] bool journal_served(Journal* journal, const JournalKey& key, const char* send_to,
                                  const char* message_id, char* parcel);

// Writes the lines recorded so far to the file. An intent goes out at once,
// before its file is made; delivery writes the rest out before it publishes
// anything they record (a name, a parcel, an assigned value) and after it
// marks copies published: until then they wait in memory, and a run killed
// meanwhile has published nothing that they alone tell.
void journal_write_out(Journal* journal);
// The same for several journals at once (a journal given twice is written
// once); null entries are passed over.
void journal_write_out_all(Journal* const* journals, int count);

enum class JournalEnd {
  kRemove,  // the message file was deleted or renamed
  kKeep,    // the message file stays for a later run: commit the journal
};
// Ends the journal of the message. A message kept for the first time has
// the file server's time recorded as the start of its wait.
void journal_end(Journal* journal, JournalEnd how);

// What a journal tells of its message, for a view of the queue: the
// recipients served and, for each recipient that waits, its Send-to and last
// reason.
struct JournalWaiting {
  char send_to[80] = {};
  uint16_t reason = 0;
};
struct JournalSummary {
  bool found = false;      // a journal is there and begins well
  bool damaged = false;    // its tail did not check, or records were passed over
  int64_t first_kept = 0;  // file server seconds, 0 when never kept
  uint32_t served = 0;
  uint32_t waiting_count = 0;
  JournalWaiting waiting[64];  // the first 64 that wait
};
// Reads the `size` bytes of a journal (a view of the queue that only reads:
// nothing the records name is looked at or touched), whatever message file
// it was written for. False when they are no journal this program wrote.
// A recipient counts as served once its copy is marked in place.
[[nodiscard]] bool summarize_journal(const char* bytes, size_t size, JournalSummary* summary);

// The files of journals ended with kRemove are kept, emptied, for the next
// messages of their folder, up to kSpareJournals of them (as many as a
// batch of messages holds journals at once); this deletes those still kept
// (at the end of a scan, and in the tests' reset).
inline constexpr int kSpareJournals = 32;
void release_spare_journals();

// Commits the journal of the message being sealed, if there is one: the
// exit routine's work when a run ends in the middle of a message.
void commit_active_journal();

// Clears what killed runs left in the post directory `directory`: journals
// whose message file is gone (with the half-made files they name), and
// pending files that no live run holds and that were written before this
// run began; then the same for pending copies and parcels in the run's
// queue and parcel folders (OUT, PARCEL, or those of -O and -A). A mailbox
// or IPARCEL folder is swept so the first time the run writes to it.
void sweep_post_directory(const char* directory);
// Forgets which folders this run swept, and when it began (the tests' reset).
void reset_sweeps();
// Clears, as the run ends, the pending files its sweeps found still held
// though written before it began (or within the moment it began): a run
// killed just before this one began can hold its files for a moment after
// it is gone. Waits for them 250 ms at most; what is still held then is a
// live run's (or is the next run's to clear).
void sweep_held_pending();

// Locks a pending file for as long as it is open, so that a later run's
// sweep can tell it from one that a dead run left. A lock refused costs
// only that protection.
void hold_pending(dos::Handle handle);

// A 32-bit hash of a text (FNV-1a), and a 64-bit one.
[[nodiscard]] uint32_t text_hash(const char* text);
[[nodiscard]] uint64_t text_hash64(const char* text);

}  // namespace vorlick
