// post_scan.cc: lists the post directory, claims, reads and seals each
// message file, and deletes, renames or keeps it.
//
// The files are tried in the order the listing gives them, unless other
// runs are met working the same listing (claim_order.h). A message file is
// claimed before it is read: a lock over the whole file, held through the
// open stream until the file has been deleted or renamed.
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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dos/breaks.h"
#include "dos/dos.h"
#include "dos/hidden.h"
#include "dos/station.h"
#include "util/exit.h"
#include "util/messages.h"
#include "util/stream.h"
#include "util/text.h"
#include "message/header_field_list.h"
#include "message/message_reader.h"
#include "install/installation.h"
#include "seal/delivery.h"
#include "seal/identifier.h"
#include "seal/journal.h"
#include "seal/report.h"
#include "seal/sealing.h"
#include "run/claim_order.h"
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

// Opens and claims the message file into *stream (a name the listing had
// spelled exactly, when `listed_exactly`). A file gone since the
// listing, one whose claim another run holds (the lock that stops us is
// exactly a claim's range) and one that no longer is the file opened (moved
// or removed meanwhile) are another run's work.
// How often a claim refused by a lock that is no run's claim is tried.
constexpr int kClaimAttempts = 4;

Claim open_and_claim(const char* path, bool listed_exactly, Stream** stream) {
  *stream = nullptr;
  int error = dos::kOk;
  Stream* opened = stream_open(
      path, dos::kAccessRead | dos::kDenyNone | (listed_exactly ? dos::kListedName : 0), &error);
  if (opened == nullptr) {
    end_run_if_out_of_handles(error);
    return error == dos::kFileNotFound || error == dos::kPathNotFound ? Claim::kOtherRun
                                                                      : Claim::kCannotOpen;
  }
  dos::Handle handle = stream_handle(opened);
  Claim claim = Claim::kClaimed;
  // The run whose claim stopped ours may have let it go between the lock
  // and the question who holds it (its file gone, or kept), and a third run
  // may have claimed the file meanwhile: asked again a few times, so that
  // another run's work is never taken for a lock of something else.
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    if (dos::lock_region(handle, 0, dos::kWholeFileRegion) == dos::kOk) {
      claim = Claim::kClaimed;
      break;
    }
    if (dos::locked_exactly_elsewhere(handle, 0, dos::kWholeFileRegion) ||
        !dos::handle_names_file(handle, path)) {
      claim = Claim::kOtherRun;
      break;
    }
    claim = Claim::kCannotOpen;
  }
  if (claim == Claim::kClaimed && !dos::handle_names_file(handle, path)) {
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
// left as they are. True when it was. The wait is never counted from before
// the message file itself was born (open as `message`): no run kept it
// before there was a file to keep.
bool expire_if_too_old(const char* path, Stream* message, const Journal& journal,
                       int never_served) {
  if (journal.first_kept == 0) return false;
  int64_t waited = static_cast<int64_t>(server_clock_time()) - journal.first_kept;
  // (On the simulated clock the station's time does not run with the
  // host's, whose file times then bound nothing.)
  int64_t born_ns = 0;
  if (!dos::clock_is_simulated() && dos::file_birth(stream_handle(message), &born_ns) == dos::kOk) {
    const int64_t age = (dos::host_file_time() - born_ns) / 1000000000;
    waited = std::min(waited, std::max<int64_t>(age, 0));
  }
  const int64_t lifetime = dos::station().queue_lifetime_seconds;
  if (waited <= lifetime || !move_to_bad_name(path)) return false;
  char span[32], limit[32];
  say_span(waited, span, sizeof span);
  say_span(lifetime, limit, sizeof limit);
  std::fprintf(stderr, kExpiredText, path, span, limit, never_served, never_served == 1 ? "" : "s");
  return true;
}

// "renamed NAME.BAD", or why the file is still under its name.
std::string where_now(const char* path, bool moved) {
  char bad[kFullPathRoom];
  if (with_extension(bad, sizeof bad, path, kBadExtension) == nullptr)
    copy_bounded(bad, path, sizeof bad);
  const char* name = std::strrchr(bad, '\\');
  name = name != nullptr ? name + 1 : bad;
  if (moved) return std::string("renamed ") + name;
  char fault[320];
  return std::string("left in place, as the rename to ") + name + " failed" +
         (dos::host_fault_text(fault, sizeof fault) ? std::string(" (") + fault + ")" : "");
}

// Tells, whatever the switches, that the message file `path` failed for
// `why`, and where it is now.
void tell_failed(const char* path, const std::string& why, const std::string& where) {
  std::fprintf(stderr, kMessageFailedText, dos_and_host_path(path).c_str(), why.c_str(),
               where.c_str());
}
void tell_failed(const char* path, const std::string& why, bool moved) {
  tell_failed(path, why, where_now(path, moved));
}

// "reason 21 ("Attachment-name" names no file)".
std::string reason_words(int reason) {
  return "reason " + std::to_string(reason) + " (" + message_reason_text(reason) + ")";
}

// Tells a sealed message whose file would not go.
void tell_not_removed(const char* path) {
  char fault[320];
  if (!dos::host_fault_text(fault, sizeof fault)) std::snprintf(fault, sizeof fault, "refused");
  std::fprintf(stderr, kMessageNotRemovedText, dos_and_host_path(path).c_str(), fault);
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
// holds its claim (the open stream) and its journal. A full batch's copies
// are committed with the deletion of its files by the DOS layer's
// background thread (start_carried_batch) while the next batch is read and
// sealed, so that the disk's waits of one batch overlap the work of the
// next; a batch's files still go only once every copy of theirs is on disk,
// names included. A larger batch costs less a message: in alternating runs
// 1000 small messages took 0.68 s in batches of 8, 0.59 s in batches of 16
// and 0.52 s in batches of 32. A run killed meanwhile repeats nothing (the
// journals tell it whom each message has served).
constexpr int kDeleteBatch = 32;
// The batch among other runs: each of them that meets one of its claims
// pays an open, two lock calls and a close, a round trip each on a network
// file system, where a file already deleted costs one look.
constexpr int kSharedDeleteBatch = 8;
// Batches committed while the next one fills. Each holds its messages' and
// journals' handles and its copies' (a copy's file and its folder) until it
// is finished: up to kBatchDescriptors descriptors. In alternating runs of
// 1000 small messages (medians of 4), 1 batch under way took 0.80 s, 2 took
// 0.57 s, 3 took 0.50 s and 4 took 0.48 s; on tmpfs 0.18 to 0.21 s whatever
// the number: the rest is what the file system costs. Fewer are
// under way where the host allows fewer open files (none: each batch is
// waited for at once).
constexpr int kBatchesInFlight = 3;
constexpr size_t kBatchDescriptors = 260;
constexpr size_t kOtherDescriptors = 128;  // the run's own, and a message's at work

// How many batches may be under way, given the open files the host allows.
int batches_allowed() {
  size_t room = dos::host_open_file_room();
  if (room < kOtherDescriptors + 2 * kBatchDescriptors) return 0;
  size_t batches = (room - kOtherDescriptors) / kBatchDescriptors - 1;  // one fills
  return batches < kBatchesInFlight ? static_cast<int>(batches) : kBatchesInFlight;
}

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
  int line_base = 0;  // the line owner of waiting[i] is line_base + i
  int earlier_failures[kDeleteBatch] = {};
  CarriedBatch* commit = nullptr;  // under way
};

// The batch being filled and those being committed. The batches stay where
// they are: journals under way are known by their address.
struct Batches {
  DeleteBatch slots[kBatchesInFlight + 1];
  DeleteBatch* filling = &slots[0];
  DeleteBatch* flight[kBatchesInFlight] = {};  // oldest first
  int in_flight = 0;
  int allowed = batches_allowed();
  int next_line_base = kDeleteBatch;
  int limit = kDeleteBatch;  // messages a batch is deleted at
  int failed = 0;            // files counted as sealed that could not be deleted
  int kept = 0;              // of them, kept for the next run (a copy failed at the last)
};

// Tells a message kept because `failures` of its copies failed at the last,
// and fails it for good instead once it has waited past the queue's
// lifetime. True when it expired.
bool keep_or_expire(SealedMessage& sealed, int owner, int failures) {
  SealTally& tally = sealed.tally;
  char counts[kFullPathRoom + 64];
  snprintf(counts, sizeof counts, kKeptText, tally.served - failures, tally.waiting + failures,
           sealed.path);
  set_line_owner(owner);
  report_failure(0, "%s", counts);
  // Failed for good instead: its file is gone from the post directory as a
  // deleted one's is.
  return expire_if_too_old(sealed.path, sealed.message, *sealed.journal, tally.waiting + failures);
}

// Hands the filling batch's copies and files to the DOS layer to commit.
// A message one of whose copies failed already stays for the next run, as
// a message kept at once would.
void start_deletion(Batches& b) {
  DeleteBatch& batch = *b.filling;
  dos::Handle messages[kDeleteBatch];
  const char* paths[kDeleteBatch];
  bool deletable[kDeleteBatch];
  Journal* journals[kDeleteBatch];
  for (int i = 0; i < batch.count; ++i) {
    batch.earlier_failures[i] = take_carried_failures(i);
    deletable[i] = batch.earlier_failures[i] == 0;
    messages[i] = stream_handle(batch.waiting[i].message);
    paths[i] = batch.waiting[i].path;
    journals[i] = &*batch.waiting[i].journal;
  }
  batch.commit = start_carried_batch(messages, paths, deletable, journals, batch.count);
  b.flight[b.in_flight++] = &batch;
  // The next batch fills a slot no batch under way holds.
  for (DeleteBatch& slot : b.slots) {
    bool busy = &slot == &batch;
    for (int k = 0; k < b.in_flight; ++k) busy = busy || b.flight[k] == &slot;
    if (!busy) {
      b.filling = &slot;
      break;
    }
  }
  b.filling->count = 0;
  b.filling->line_base = b.next_line_base;
  b.next_line_base += kDeleteBatch;
}

// Waits for the oldest batch under way and ends each of its messages: a
// kept one's lines and journal, a deleted one's journal, each claim.
void finish_oldest(Batches& b) {
  DeleteBatch& batch = *b.flight[0];
  for (int k = 1; k < b.in_flight; ++k) b.flight[k - 1] = b.flight[k];
  b.flight[--b.in_flight] = nullptr;
  int results[kDeleteBatch] = {};
  int failures[kDeleteBatch] = {};
  Journal* journals[kDeleteBatch];
  for (int i = 0; i < batch.count; ++i) journals[i] = &*batch.waiting[i].journal;
  finish_carried_batch(batch.commit, results, failures, journals);
  batch.commit = nullptr;
  dos::Handle open[kDeleteBatch];
  size_t still_open = 0;
  for (int i = 0; i < batch.count; ++i) {
    SealedMessage& sealed = batch.waiting[i];
    const int failed = batch.earlier_failures[i] + failures[i];
    bool deleted = results[i] == dos::kOk;
    bool expired = false;
    if (failed > 0) {
      expired = keep_or_expire(sealed, batch.line_base + i, failed);
      ++b.failed;
      if (!expired) ++b.kept;  // one failed for good is no longer kept
    } else if (!deleted) {
      // The next run finds every copy in place through the journal and
      // tries the deletion again.
      set_line_owner(batch.line_base + i);
      report_failure(0, kNotRemovedText, sealed.path);
      tell_not_removed(sealed.path);
      ++b.failed;
    }
    journal_end(&*sealed.journal, deleted || expired ? JournalEnd::kRemove : JournalEnd::kKeep);
    // A deleted file's handle went with it.
    dos::Handle handle = stream_release(sealed.message);
    if (!deleted) open[still_open++] = handle;
    sealed.message = nullptr;
    sealed.journal.reset();
    sealed.path[0] = '\0';
  }
  batch.count = 0;
  // Their claims end together. (void): only read, nothing to lose.
  int closed[kDeleteBatch];
  (void)dos::close_files(open, still_open, closed);
  // Every message of the batch is disposed of: its lines may go out.
  release_held_lines_before(batch.line_base + kDeleteBatch);
}

// A full batch goes to be committed; once more are under way than may be,
// the oldest is waited for.
void batch_full(Batches& b) {
  while (b.in_flight > 0 && b.in_flight >= b.allowed) finish_oldest(b);
  start_deletion(b);
  if (b.allowed == 0) finish_oldest(b);
}

// Commits the filling batch and waits for every batch under way.
void delete_waiting(Batches& b) {
  if (b.filling->count > 0) batch_full(b);
  while (b.in_flight > 0) finish_oldest(b);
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
std::optional<Disposal> claim_message(const char* path, bool listed_exactly, Stream** message) {
  switch (open_and_claim(path, listed_exactly, message)) {
    case Claim::kClaimed:
      break;
    case Claim::kOtherRun:
      report_failure(0, kOtherRunsText, path);
      return Disposal::kSkipped;
    case Claim::kCannotOpen:
      report_failure(0, kCannotOpenText, path);
      tell_failed(path, why_not_taken(path), std::string("left in place"));
      return Disposal::kFailed;
  }
  return std::nullopt;
}

// A message file that could not be read or journalled is left as one that
// cannot be opened: reported (`why`, on standard error), its claim ended.
void leave_unread(const char* path, Stream* message, const char* why) {
  report_failure(0, kCannotOpenText, path);
  char fault[320];
  std::string text = why;
  if (dos::host_fault_text(fault, sizeof fault)) text += std::string(" (") + fault + ")";
  tell_failed(path, text, std::string("left in place for the next run"));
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
  // Why, for the operator: the first line, or the header after it.
  const bool empty = read == kEmptyFile;
  const bool marked = !empty && stream_seek(message, 0) == 0 && check_format_mark(message) == 1;
  dos::reset_host_fault();
  bool moved = move_to_bad_name(path);
  tell_failed(path,
              empty    ? "it is empty: no message file"
              : marked ? "its header has no end (an empty line) or no field line"
                       : "its first line is no format mark (\"PEV-64\"): no message file",
              moved);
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
  if (slot != nullptr) set_carry_owner(batch->count, batch->line_base);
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
// batch is deleted. So is one after which a message that carries as many
// copies as this one (`carried`) would find no room: its copies would
// otherwise make those carried be published one by one on this thread,
// outside any batch.
void hand_to_batch(Batches& batches, SealedMessage& slot, const char* path, Stream* message,
                   HeaderField* head, const SealTally& tally, int carried) {
  free_field_list(head);
  slot.message = message;
  slot.tally = tally;
  copy_bounded(slot.path, path, sizeof slot.path);
  if (++batches.filling->count >= batches.limit || carried_copy_room() < carried) {
    batch_full(batches);
  }
}

// Moves a failed message to ".BAD", keeps (or expires) a kept one, deletes
// a sealed one, then ends its journal and claim and frees its header.
Disposal settle(const char* path, Stream* message, HeaderField* head, Journal& journal,
                SealOutcome sealed, const SealTally& tally) {
  Disposal result = Disposal::kFailed;
  JournalEnd end = JournalEnd::kKeep;
  if (sealed == SealOutcome::kFailed) {
    dos::reset_host_fault();
    const bool moved = move_to_bad_name(path);
    if (moved) end = JournalEnd::kRemove;
    tell_failed(path, reason_words(tally.reason), moved);
  } else if (sealed == SealOutcome::kKept) {
    char counts[kFullPathRoom + 64];
    snprintf(counts, sizeof counts, kKeptText, tally.served, tally.waiting, path);
    report_failure(0, "%s", counts);
    // Failed for good instead, once it has waited past the queue's lifetime.
    if (expire_if_too_old(path, message, journal, tally.waiting)) {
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
    tell_not_removed(path);
  }
  journal_end(&journal, end);
  (void)stream_close(message);  // (void): only read, nothing to lose
  free_field_list(head);
  return result;
}

// dispose_of_file, with a batch for a sealed message's file to wait in (or
// none: deleted at once); `listed_exactly` for a name the post directory's
// listing spelled as the host does.
Disposal dispose(const char* name, const char* directory, Batches* batches,
                 bool listed_exactly = false) {
  char path[kFullPathRoom];
  if (!join_path(path, directory, name)) return Disposal::kFailed;
  DeleteBatch* batch = batches != nullptr ? batches->filling : nullptr;
  set_line_owner(batch != nullptr ? batch->line_base + batch->count : 0);
  if (run_settings().verbose) print_text("    %s        \r", name);

  Stream* message = nullptr;
  if (std::optional<Disposal> refused = claim_message(path, listed_exactly, &message)) {
    return *refused;
  }
  // What an earlier run did for this very file, if it was killed or kept it.
  MessageIdentity identity;
  dos::reset_host_fault();
  if (!message_identity(message, &identity)) {
    leave_unread(path, message, "it could not be read");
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
    leave_unread(path, message,
                 "its journal is there but cannot be read, so whom an earlier run served is "
                 "not known");
    return Disposal::kFailed;
  }

  HeaderField* head = nullptr;
  if (!read_header(path, message, journal, &head)) return Disposal::kFailed;
  SealTally tally;
  const int room = carried_copy_room();
  SealOutcome sealed = seal_file(path, message, head, journal, batch, slot, &tally);
  if (sealed == SealOutcome::kSealed && slot != nullptr) {
    // Deleted with the batch; its claim and journal go on until then.
    guard.kept = true;
    hand_to_batch(*batches, *slot, path, message, head, tally,
                  std::max(room - carried_copy_room(), 1));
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

namespace {

struct ListedName {
  char name[sizeof dos::FindData::name];
  bool exact = false;  // as the host spells it, and no other way
};

// The message files the search lists, in the file system's order: plain
// files only (hidden, system, directory and volume entries are not asked
// for), and none whose name is a run's own or a report's. The search lists
// the folder once as it begins, so taking the list whole first changes
// nothing of what is met.
std::vector<ListedName> list_message_files(const char* search) {
  std::vector<ListedName> listed;
  dos::FindData entry;
  for (int error = dos::find_plain_names(search, &entry); error == dos::kOk;
       error = dos::find_next(&entry)) {
    if (entry.name[0] == '\0' || entry.name[0] == '.' || strchr(entry.name, '%') != nullptr) {
      continue;
    }
    ListedName name;
    copy_bounded(name.name, entry.name, sizeof name.name);
    name.exact = entry.exact;
    listed.push_back(name);
  }
  dos::find_close(&entry);
  return listed;
}

}  // namespace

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
  Batches batches;
  batches.filling->line_base = 0;
  // The copies' folders too are flushed once a batch, before its files go,
  // and the last copies of each message wait for the disk with the others
  // of the batch. Not with a report: a message's report tells its copies
  // as they ended. With -V each message's lines wait with it, so that a
  // file that could not be deleted says so before the next one's line.
  dos::defer_folder_commits(true);
  if (!run_settings().report) set_copy_carrying(true);
  if (run_settings().verbose) hold_lines(true);
  const std::vector<ListedName> listed = list_message_files(search);
  ClaimOrder order(listed.size(), static_cast<uint64_t>(dos::host_file_time()));
  for (std::optional<size_t> at = order.next(); at.has_value(); at = order.next()) {
    // A signal asked the run to stop: the message just disposed of was
    // the last, and the batch it waits in goes below as at the end.
    if (dos::break_signal() != 0) {
      if (stopped != nullptr) *stopped = true;
      break;
    }
    // Among other runs, a message's claim is held until its batch is
    // deleted, and each of them meets it held: smaller batches let it go
    // sooner.
    if (order.among_others()) batches.limit = kSharedDeleteBatch;
    DeleteBatch* filling = batches.filling;
    int waiting = filling->count;
    int owner = filling->line_base + waiting;
    Disposal disposed = dispose(listed[*at].name, pattern, &batches, listed[*at].exact);
    // A message that does not wait in the batch has all its lines.
    if (batches.filling == filling && filling->count == waiting) close_line_owner(owner);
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
        // Another run's work: neither found nor failed here.
        order.met_another_run();
        break;
    }
  }
  delete_waiting(batches);
  set_copy_carrying(false);
  release_spare_journals();
  sweep_held_pending();
  dos::defer_folder_commits(false);
  hold_lines(false);
  sealed -= batches.failed;
  if (batches.failed > 0) failed = true;
  if (counts != nullptr) {
    counts->sealed = sealed;
    counts->kept = kept + batches.kept;
    counts->failed = failures + batches.failed - batches.kept;
    counts->found = counts->sealed + counts->kept + counts->failed;
  }
  return failed ? -1 : sealed;
}

}  // namespace vorlick
