// post_scan.cc: lists the post directory, claims, reads and seals each
// message file, and deletes, renames or keeps it.
//
// A message file is claimed before it is read: a lock over the whole file,
// held through the open stream until the file has been deleted or renamed.
// After the claim the name must still name the same file, since another run
// may have sealed and removed or renamed it in between; a file claimed by
// another run counts as one that cannot be opened. Delivery puts every copy
// in place with its data on disk before it returns, and the folders that
// hold the new names are flushed (dos::commit_published_folders) before any
// message file is deleted or renamed, so a file goes only once its copies
// are safe. The files of a few sealed messages are deleted together, with
// one flush of the post folder for all of them: each keeps its claim and its
// journal until its own file is gone, so another run never takes it up
// meanwhile, and a run killed in between leaves it with a journal that
// tells every copy in place. With -V each message's lines wait (held
// lines, util/messages.h) until its disposal is known, and come out in the
// order and with the bytes of messages disposed of one by one.
//
// Relies on the DOS layer, the streams, the message reader, sealing, the
// report's file naming and the run settings. Failures are reported through
// the failure reporter (texts only with -V) and by the results.
#include "run/post_scan.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "dos/breaks.h"
#include "dos/dos.h"
#include "dos/station.h"
#include "util/exit.h"
#include "util/messages.h"
#include "util/stream.h"
#include "util/text.h"
#include "message/header_field_list.h"
#include "message/message_reader.h"
#include "seal/delivery.h"
#include "seal/identifier.h"
#include "seal/journal.h"
#include "seal/report.h"
#include "seal/sealing.h"
#include "run/diagnostics.h"
#include "run/run.h"
#include "run/run_settings.h"
#include "run/run_texts.h"

namespace vorlick {
namespace {

// Room for a directory part and a listed 8.3 name, and for the same path
// with a new extension.
constexpr size_t kFullPathRoom = 128;

// What became of one message file.
enum class Disposal {
  kSealed,   // sealed and deleted, or waiting in the batch to be
  kFailed,   // ".BAD", left in place, or not deleted
  kSkipped,  // another run claimed, sealed or moved it
  kKept,     // kept for the next run, with its journal (dispose_of_file tells it as failed)
};

enum class Claim {
  kClaimed,
  kOtherRun,    // another run has claimed, sealed or moved it: its work
  kCannotOpen,  // it cannot be opened, or something else holds it
};

// Opens and claims the message file into *stream. A file gone since the
// listing, one whose claim another run holds (the lock that stops us is
// exactly a claim's range) and one that no longer is the file opened (moved
// or removed meanwhile) are another run's work.
Claim open_and_claim(const char* path, Stream** stream) {
  *stream = nullptr;
  int error = dos::kOk;
  Stream* opened = stream_open(path, dos::kAccessRead | dos::kDenyNone, &error);
  if (opened == nullptr) {
    end_run_if_out_of_handles(error);
    return error == dos::kFileNotFound || error == dos::kPathNotFound ? Claim::kOtherRun
                                                                      : Claim::kCannotOpen;
  }
  dos::Handle handle = stream_handle(opened);
  Claim claim = Claim::kClaimed;
  if (dos::lock_region(handle, 0, dos::kWholeFileRegion) != dos::kOk) {
    claim = dos::locked_exactly_elsewhere(handle, 0, dos::kWholeFileRegion) ? Claim::kOtherRun
                                                                            : Claim::kCannotOpen;
  } else if (!dos::handle_names_file(handle, path)) {
    claim = Claim::kOtherRun;
  }
  if (claim != Claim::kClaimed) {
    (void)stream_close(opened);  // (void): only read, nothing to lose
    return claim;
  }
  *stream = opened;
  return claim;
}

// Moves the message file to its ".BAD" name, replacing any file of that
// name. A file that already bears ".BAD" is its own ".BAD" name: it stays as
// it is (deleting "the file of that name" would delete the message). True
// when the file no longer bears its name.
bool move_to_bad_name(const char* path) {
  // Its copies, if any, are durable first.
  if (dos::commit_published_folders() != dos::kOk) return false;
  char bad[kFullPathRoom];
  if (with_extension(bad, sizeof bad, path, kBadExtension) == nullptr) return false;
  if (same_text_nocase(bad, path)) return false;
  // (void): an old ".BAD" file that will not go makes the rename fail,
  // which is what is tested.
  (void)dos::delete_file(bad);
  if (dos::rename_file(path, bad) != dos::kOk) return false;
  // (void): the name is moved; a folder that is not flushed is no reason
  // to take that back.
  (void)dos::commit_directory_of(bad);
  return true;
}

// A span of seconds in the largest unit that tells it: "5 days", "3 h".
void say_span(int64_t seconds, char* out, size_t size) {
  if (seconds >= 86400) {
    snprintf(out, size, "%lld day%s", static_cast<long long>(seconds / 86400),
             seconds / 86400 == 1 ? "" : "s");
  } else if (seconds >= 3600) {
    snprintf(out, size, "%lld h", static_cast<long long>(seconds / 3600));
  } else if (seconds >= 60) {
    snprintf(out, size, "%lld min", static_cast<long long>(seconds / 60));
  } else {
    snprintf(out, size, "%lld s", static_cast<long long>(seconds));
  }
}

// A message kept once more whose wait, counted from when a run first kept
// it (on the file server's clock), is longer than the queue's lifetime is
// failed for good: renamed as a refused message is, its copies and report
// left as they are. True when it was.
bool expire_if_too_old(const char* path, const Journal& journal, int never_served) {
  if (journal.first_kept == 0) return false;
  const int64_t waited = static_cast<int64_t>(server_clock_time()) - journal.first_kept;
  const int64_t lifetime = dos::station().queue_lifetime_seconds;
  if (waited <= lifetime || !move_to_bad_name(path)) return false;
  char span[32], limit[32];
  say_span(waited, span, sizeof span);
  say_span(lifetime, limit, sizeof limit);
  std::fprintf(stderr, kExpiredText, path, span, limit, never_served, never_served == 1 ? "" : "s");
  return true;
}

// False when the file stays: then every later run would deliver it again,
// so the batch file must hear of it.
bool delete_message(const char* path) {
  if (dos::commit_published_folders() != dos::kOk) return false;
  if (dos::delete_file(path) != dos::kOk) return false;
  (void)dos::commit_directory_of(path);  // (void): the file is gone either way
  return true;
}

// Messages sealed whole whose files wait to be deleted together: each still
// holds its claim (the open stream) and its journal. Each batch waits on the
// disk three times (the copies, their folders, the post folder), so a larger
// one costs less a message: in alternating runs 1000 small messages took
// 0.68 s in batches of 8, 0.59 s in batches of 16 and 0.52 s in batches of
// 32. A run killed meanwhile repeats nothing (the journals tell it whom each
// message has served), and 32 messages hold 64 handles beside their copies'.
constexpr int kDeleteBatch = 32;

struct SealedMessage {
  Stream* message = nullptr;
  std::optional<Journal> journal;
  SealTally tally;
  char path[kFullPathRoom] = {};
};
static_assert(kDeleteBatch <= kCarryOwners);
// Each message of a batch hands its journal's file on to a later one.
static_assert(kDeleteBatch <= kSpareJournals);

struct DeleteBatch {
  SealedMessage waiting[kDeleteBatch];
  int count = 0;
  int failed = 0;  // files counted as sealed that could not be deleted
  int kept = 0;    // of them, kept for the next run (a copy failed at the last)
};

// Deletes the files that wait, flushes their folder once (they all are in
// the post directory), then ends each journal and claim as for one file.
void delete_waiting(DeleteBatch& batch) {
  bool deleted[kDeleteBatch] = {};
  bool kept[kDeleteBatch] = {};
  bool expired[kDeleteBatch] = {};
  // Their last copies may still be pending: they are published together
  // now. A message one of whose copies failed stays for the next run, as a
  // message kept at once would.
  publish_carried_copies();
  for (int i = 0; i < batch.count; ++i) {
    int failures = take_carried_failures(i);
    if (failures == 0) continue;
    kept[i] = true;
    SealTally& tally = batch.waiting[i].tally;
    char counts[kFullPathRoom + 64];
    snprintf(counts, sizeof counts, kKeptText, tally.served - failures, tally.waiting + failures,
             batch.waiting[i].path);
    set_line_owner(i);
    report_failure(0, "%s", counts);
    // Failed for good instead: its file is gone from the post directory as
    // a deleted one's is.
    if (expire_if_too_old(batch.waiting[i].path, *batch.waiting[i].journal,
                          tally.waiting + failures)) {
      expired[i] = true;
    }
  }
  // Every copy's name is on disk before any of the files goes; when one may
  // not be, they all stay for the next run, whose journal tells the copies.
  bool durable = batch.count == 0 || dos::commit_published_folders() == dos::kOk;
  const char* paths[kDeleteBatch];
  int owners[kDeleteBatch];
  int results[kDeleteBatch];
  size_t going = 0;
  for (int i = 0; durable && i < batch.count; ++i) {
    if (kept[i]) continue;
    owners[going] = i;
    paths[going++] = batch.waiting[i].path;
  }
  // Removed together, and the post folder flushed after them. (void): each
  // answer is in results; a deletion the folder could not flush can only
  // come back after a power loss, and then the message is delivered again,
  // never lost.
  (void)dos::delete_files(paths, going, results, true);
  for (size_t k = 0; k < going; ++k) deleted[owners[k]] = results[k] == dos::kOk;
  dos::Handle messages[kDeleteBatch];
  for (int i = 0; i < batch.count; ++i) {
    SealedMessage& sealed = batch.waiting[i];
    if (kept[i]) {
      ++batch.failed;
      if (!expired[i]) ++batch.kept;  // one failed for good is no longer kept
    } else if (!deleted[i]) {
      // The next run finds every copy in place through the journal and
      // tries the deletion again.
      set_line_owner(i);
      report_failure(0, kNotRemovedText, sealed.path);
      ++batch.failed;
    }
    journal_end(&*sealed.journal,
                deleted[i] || expired[i] ? JournalEnd::kRemove : JournalEnd::kKeep);
    messages[i] = stream_release(sealed.message);
    sealed.message = nullptr;
    sealed.journal.reset();
    sealed.path[0] = '\0';
  }
  // Their claims end together. (void): only read, nothing to lose.
  (void)dos::close_files(messages, static_cast<size_t>(batch.count), results);
  batch.count = 0;
  // Every message of the batch is disposed of: its lines may go out.
  release_held_lines();
}

// The directory part of a pattern: up to and including its last '\' (or
// '/'), or its drive ("C:") when it has no directory.
void cut_to_directory(char* pattern) {
  char* end = pattern;
  for (char* p = pattern; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || (*p == ':' && p == pattern + 1)) end = p + 1;
  }
  *end = '\0';
}

}  // namespace

namespace {

// The full path of the listed file into `path` (kFullPathRoom bytes). False,
// reported, when it does not fit.
bool join_path(char* path, const char* directory, const char* name) {
  if (assign_bounded(path, kFullPathRoom, directory) && append_bounded(path, kFullPathRoom, name)) {
    return true;
  }
  report_failure(0, kCannotOpenText, name);
  return false;
}

// Claims the message file into *message. Nothing when it is claimed; else
// what became of it (another run's work, or one that cannot be opened),
// reported.
std::optional<Disposal> claim_message(const char* path, Stream** message) {
  switch (open_and_claim(path, message)) {
    case Claim::kClaimed:
      break;
    case Claim::kOtherRun:
      report_failure(0, kOtherRunsText, path);
      return Disposal::kSkipped;
    case Claim::kCannotOpen:
      report_failure(0, kCannotOpenText, path);
      return Disposal::kFailed;
  }
  return std::nullopt;
}

// A message file that could not be read or journalled is left as one that
// cannot be opened: reported, its claim ended.
void leave_unread(const char* path, Stream* message) {
  report_failure(0, kCannotOpenText, path);
  (void)stream_close(message);  // (void): only read, nothing to lose
}

// Reads the header into *head. False when the file is disposed of already:
// left in place after a read that failed (that may pass), or moved to its
// ".BAD" name for a header that is wrong; its journal and claim are ended.
bool read_header(const char* path, Stream* message, Journal& journal, HeaderField** head) {
  int read = read_message_header(message, *head);
  if (read == kHeaderRead) return true;
  if (stream_error(message)) {
    // Not a header that is wrong but a read that failed: the file stays
    // under its name rather than go to ".BAD".
    report_failure(0, kCannotOpenText, path);
    free_field_list(*head);
    journal_end(&journal, JournalEnd::kKeep);
    (void)stream_close(message);  // (void): only read, nothing to lose
    return false;
  }
  report_failure(0, kBadHeaderText, path);
  bool moved = move_to_bad_name(path);
  journal_end(&journal, moved ? JournalEnd::kRemove : JournalEnd::kKeep);
  (void)stream_close(message);  // the claim ends only now that the file is moved
  return false;
}

// Seals the message. One that will not wait in the batch (`slot` null, or
// not sealed) has its copies published now, and one whose carried copies
// failed is kept.
SealOutcome seal_file(const char* path, Stream* message, HeaderField*& head, Journal& journal,
                      DeleteBatch* batch, const SealedMessage* slot, SealTally* tally) {
  const RunSettings& settings = run_settings();
  if (slot != nullptr) set_carry_owner(batch->count);
  SealOutcome sealed = seal_message(head, message, settings.application_defaults, kMinimumFreeSpace,
                                    path, settings.report, &journal, tally);
  explain_file_size_limit(path);
  if (sealed == SealOutcome::kSealed && slot != nullptr) return sealed;
  // Its copies (and any carried before) are in place before it is kept,
  // moved or deleted on its own.
  publish_carried_copies();
  int failures = slot != nullptr ? take_carried_failures(batch->count) : 0;
  if (failures > 0) {
    tally->served -= failures;
    tally->waiting += failures;
    if (sealed == SealOutcome::kSealed) sealed = SealOutcome::kKept;
  }
  return sealed;
}

// A sealed message waits in the batch with its claim and journal; a full
// batch is deleted.
void hand_to_batch(DeleteBatch& batch, SealedMessage& slot, const char* path, Stream* message,
                   HeaderField* head, const SealTally& tally) {
  free_field_list(head);
  slot.message = message;
  slot.tally = tally;
  copy_bounded(slot.path, path, sizeof slot.path);
  if (++batch.count == kDeleteBatch) delete_waiting(batch);
}

// Moves a failed message to ".BAD", keeps (or expires) a kept one, deletes
// a sealed one, then ends its journal and claim and frees its header.
Disposal settle(const char* path, Stream* message, HeaderField* head, Journal& journal,
                SealOutcome sealed, const SealTally& tally) {
  Disposal result = Disposal::kFailed;
  JournalEnd end = JournalEnd::kKeep;
  if (sealed == SealOutcome::kFailed) {
    if (move_to_bad_name(path)) end = JournalEnd::kRemove;
  } else if (sealed == SealOutcome::kKept) {
    char counts[kFullPathRoom + 64];
    snprintf(counts, sizeof counts, kKeptText, tally.served, tally.waiting, path);
    report_failure(0, "%s", counts);
    // Failed for good instead, once it has waited past the queue's lifetime.
    if (expire_if_too_old(path, journal, tally.waiting)) {
      end = JournalEnd::kRemove;
    } else {
      result = Disposal::kKept;
    }
  } else if (delete_message(path)) {
    result = Disposal::kSealed;
    end = JournalEnd::kRemove;
  } else {
    // The next run finds every copy in place through the journal and
    // tries the deletion again.
    report_failure(0, kNotRemovedText, path);
  }
  journal_end(&journal, end);
  (void)stream_close(message);  // (void): only read, nothing to lose
  free_field_list(head);
  return result;
}

// dispose_of_file, with a batch for a sealed message's file to wait in (or
// none: deleted at once).
Disposal dispose(const char* name, const char* directory, DeleteBatch* batch) {
  char path[kFullPathRoom];
  if (!join_path(path, directory, name)) return Disposal::kFailed;
  set_line_owner(batch != nullptr ? batch->count : 0);
  if (run_settings().verbose) print_text("    %s        \r", name);

  Stream* message = nullptr;
  if (std::optional<Disposal> refused = claim_message(path, &message)) return *refused;
  // What an earlier run did for this very file, if it was killed or kept it.
  MessageIdentity identity;
  if (!message_identity(message, &identity)) {
    leave_unread(path, message);
    return Disposal::kFailed;
  }
  SealedMessage* slot = batch != nullptr ? &batch->waiting[batch->count] : nullptr;
  std::optional<Journal> own;
  Journal& journal = slot != nullptr ? slot->journal.emplace() : own.emplace();
  // Whatever ends this message here gives its journal slot back.
  struct SlotGuard {
    SealedMessage* slot;
    bool kept = false;
    ~SlotGuard() {
      if (slot != nullptr && !kept) slot->journal.reset();
    }
  } guard{slot};
  if (!journal_begin(&journal, directory, name, identity)) {
    leave_unread(path, message);
    return Disposal::kFailed;
  }

  HeaderField* head = nullptr;
  if (!read_header(path, message, journal, &head)) return Disposal::kFailed;
  SealTally tally;
  SealOutcome sealed = seal_file(path, message, head, journal, batch, slot, &tally);
  if (sealed == SealOutcome::kSealed && slot != nullptr) {
    // Deleted with the batch; its claim and journal go on until then.
    guard.kept = true;
    hand_to_batch(*batch, *slot, path, message, head, tally);
    return Disposal::kSealed;
  }
  return settle(path, message, head, journal, sealed, tally);
}

}  // namespace

int dispose_of_file(const char* name, const char* directory) {
  Disposal result = dispose(name, directory, nullptr);
  release_spare_journals();
  switch (result) {
    case Disposal::kSealed:
      return kDisposedSealed;
    case Disposal::kSkipped:
      return kDisposedSkipped;
    case Disposal::kFailed:
    case Disposal::kKept:
      break;
  }
  return kDisposedFailed;
}

int scan_post_directory(char* pattern, bool* stopped, ScanCounts* counts) {
  char search[kFullPathRoom];
  if (!assign_bounded(search, sizeof search, pattern)) return 0;
  cut_to_directory(pattern);
  // What killed runs left: journals of messages now gone, and the files
  // they name; reports never finished.
  sweep_post_directory(pattern);

  int sealed = 0;
  int kept = 0;
  int failures = 0;
  bool failed = false;
  DeleteBatch batch;
  DeleteBatch* deferred = &batch;
  // The copies' folders too are flushed once a batch, before its files go,
  // and the last copies of each message wait for the disk with the others
  // of the batch. Not with a report: a message's report tells its copies
  // as they ended. With -V each message's lines wait with it, so that a
  // file that could not be deleted says so before the next one's line.
  dos::defer_folder_commits(true);
  if (!run_settings().report) set_copy_carrying(true);
  if (run_settings().verbose) hold_lines(true);
  dos::FindData entry;
  // Plain files only: hidden, system, directory and volume entries are not
  // asked for.
  for (int error = dos::find_first(search, 0, &entry); error == dos::kOk;
       error = dos::find_next(&entry)) {
    // A signal asked the run to stop: the message just disposed of was
    // the last, and the batch it waits in goes below as at the end.
    if (dos::break_signal() != 0) {
      if (stopped != nullptr) *stopped = true;
      break;
    }
    if (entry.name[0] == '\0' || entry.name[0] == '.' || strchr(entry.name, '%') != nullptr) {
      continue;
    }
    int waiting = batch.count;
    Disposal disposed = dispose(entry.name, pattern, deferred);
    // A message that does not wait in the batch has all its lines.
    if (batch.count == waiting) close_line_owner(waiting);
    switch (disposed) {
      case Disposal::kSealed:
        ++sealed;
        break;
      case Disposal::kKept:
        ++kept;
        failed = true;
        break;
      case Disposal::kFailed:
        ++failures;
        failed = true;
        break;
      case Disposal::kSkipped:
        break;  // another run's work: neither found nor failed here
    }
  }
  dos::find_close(&entry);
  delete_waiting(batch);
  set_copy_carrying(false);
  release_spare_journals();
  dos::defer_folder_commits(false);
  hold_lines(false);
  sealed -= batch.failed;
  if (batch.failed > 0) failed = true;
  if (counts != nullptr) {
    counts->sealed = sealed;
    counts->kept = kept + batch.kept;
    counts->failed = failures + batch.failed - batch.kept;
    counts->found = counts->sealed + counts->kept + counts->failed;
  }
  return failed ? -1 : sealed;
}

}  // namespace vorlick
