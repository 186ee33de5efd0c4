// carried_copies.cc: copies that wait for their publication: published in
// sets, carried past their delivery, and committed in batches.
//
// A set is published parcels first, each journal on disk with the names it
// records before the first name goes (publish_set). While carrying is on, a
// delivery's copies are carried to be published with other messages'
// copies, so that the disk's waits of several messages overlap; a batch
// commits every carried copy with the deletion of the message files that
// own them, on the DOS layer's thread, and is settled before any line is
// printed, so that a copy that fails is told in its own message's place.
//
// Relies on the DOS layer's publication and batch commits, the journal (its
// records written out and on disk ahead of the names) and the parcels. A
// copy that fails leaves neither it nor its parcel, and is settled as it
// would have been at once (settle_carried_failure); without file handles
// the run ends (exit code 1).
#include "seal/carried_copies.h"

#include <algorithm>
#include <vector>

#include "dos/dos.h"
#include "util/exit.h"
#include "seal/delivery.h"
#include "seal/journal.h"
#include "seal/parcel.h"

namespace vorlick {

// A batch of carried copies whose commit is under way (start_carried_batch).
struct CarriedBatch {
  int line_base = 0;
  int count = 0;
  WaitingCopy copies[kCarriedCopies];  // each with its journal and owner
  JournalAhead ahead;
  int message_count = 0;
  int message_results[kCarryOwners] = {};
  bool emptied[kCarryOwners] = {};
  int failures[kCarryOwners] = {};
  bool settled = false;
  dos::BatchCommit* commit = nullptr;
};

CarriedCopies& carried() {
  static CarriedCopies copies;
  return copies;
}

std::vector<CarriedBatch*>& batches_in_flight() {
  static std::vector<CarriedBatch*> batches;
  return batches;
}

// Publishes `count` copies that wait, their parcels first, so that a copy in
// place never names a parcel that is not: the data of each set is flushed
// together, the names go in place in the order given, each folder is flushed
// once (or later, when the run defers folder commits). Before any name goes
// in place, every journal of the set is on disk with the names it records
// (and each parcel's identity), flushed in the same batch as the data of the
// first set: a copy whose journal could not be made durable is not
// published. Each copy published is marked so in its journal. failed[i]
// tells each copy that failed (or whose parcel failed): nothing of it is
// left. True when one failed for want of file handles.
bool publish_set(WaitingCopy* waiting, int count, bool* failed) {
  // Each copy's journal, as the journal calls take them.
  Journal* journals[kCarriedCopies] = {};
  for (int i = 0; i < count; ++i) journals[i] = waiting[i].journal;
  dos::reset_host_fault();
  bool out_of_handles = false;
  dos::Handle handles[kCarriedCopies] = {};
  int results[kCarriedCopies] = {};
  int owner[kCarriedCopies] = {};
  int n = 0;
  for (int i = 0; i < count; ++i) {
    failed[i] = false;
    if (!waiting[i].attachment) continue;
    handles[n] = waiting[i].parcel.handle;
    owner[n++] = i;
  }
  // A parcel is the one file a later run may delete under its own name:
  // its identity goes into the journal first, so that no other file that
  // takes the name is ever taken for it.
  if (n > 0) {
    dos::FileOrigin identities[kCarriedCopies];
    // (void): an identity that cannot be had leaves the parcel to its copy.
    (void)dos::file_origins(handles, static_cast<size_t>(n), identities, results);
    for (int k = 0; k < n; ++k) {
      if (results[k] == dos::kOk)
        journal_identify(journals[owner[k]], 'P', waiting[owner[k]].key, identities[k]);
    }
  }
  // Every name and parcel the journals record is in them before it is
  // published, and on disk (journal_ahead) before the first name goes.
  journal_write_out_all(journals, count);
  JournalAhead ahead;
  int of_copy[kCarriedCopies] = {};
  journal_ahead(journals, count, &ahead, of_copy);
  int of_parcel[kCarriedCopies] = {};
  for (int k = 0; k < n; ++k) of_parcel[k] = of_copy[owner[k]];
  const bool parcels_first = n > 0;
  if (parcels_first) ahead.ahead.of = of_parcel;
  (void)dos::publish_files(handles, static_cast<size_t>(n), results, false,
                           parcels_first ? &ahead.ahead : nullptr);  // (void): in results
  for (int k = 0; k < n; ++k) {
    Parcel& parcel = waiting[owner[k]].parcel;
    parcel.handle = dos::kNoHandle;
    if (results[k] == dos::kOk) continue;
    // The name may be in place already (the folder's commit failed after
    // it): a parcel reported failed must not stay behind. (A name taken by
    // another file meanwhile was never ours.)
    // (void): a parcel that will not go either is the same failure.
    if (results[k] != dos::kFileExists) (void)dos::delete_file(parcel.path);
    parcel.name[0] = '\0';
    parcel.path[0] = '\0';
    failed[owner[k]] = true;
    out_of_handles = out_of_handles || results[k] == dos::kTooManyOpenFiles;
  }
  // A copy whose journal did not reach the disk with its parcels' data is
  // held back too.
  if (parcels_first) {
    for (int i = 0; i < count; ++i) {
      if (of_copy[i] >= 0 && ahead.results[of_copy[i]] != dos::kOk) failed[i] = true;
    }
  }
  n = 0;
  for (int i = 0; i < count; ++i) {
    if (failed[i]) {
      dos::close_file(waiting[i].handle);  // the pending copy goes
      continue;
    }
    handles[n] = waiting[i].handle;
    owner[n++] = i;
  }
  // The copies' folders may be flushed later, with other messages' (the
  // run says when); a parcel's folder is flushed before its copy is named,
  // so that no copy on disk ever names a parcel that is not.
  int of_waiting[kCarriedCopies] = {};
  for (int k = 0; k < n; ++k) of_waiting[k] = of_copy[owner[k]];
  if (!parcels_first) ahead.ahead.of = of_waiting;
  // (void): each answer is in results.
  (void)dos::publish_files(handles, static_cast<size_t>(n), results, true,
                           parcels_first ? nullptr : &ahead.ahead);
  journal_ahead_done(&ahead);
  for (int k = 0; k < n; ++k) {
    WaitingCopy& copy = waiting[owner[k]];
    if (results[k] == dos::kOk) {
      journal_published_later(journals[owner[k]], copy.key);
      continue;
    }
    // As for the parcel: a copy reported failed must not stay behind.
    // (void): a copy that will not go either is the same failure.
    if (results[k] != dos::kFileExists) (void)dos::delete_file(copy.path);
    failed[owner[k]] = true;
    out_of_handles = out_of_handles || results[k] == dos::kTooManyOpenFiles;
  }
  journal_write_out_all(journals, count);  // the marks
  return out_of_handles;
}

void publish_carried() {
  CarriedCopies& c = carried();
  if (c.count == 0 || c.publishing) return;
  c.publishing = true;
  bool failed[kCarriedCopies] = {};
  bool out_of_handles = publish_set(c.copies, c.count, failed);
  int count = c.count;
  c.count = 0;
  for (int i = 0; i < count; ++i) {
    if (failed[i]) settle_carried_failure(c.copies[i], c.failures, c.line_base);
    c.copies[i] = WaitingCopy{};
  }
  c.publishing = false;
  // Without file handles the run cannot go on; nothing of a failed copy is left.
  if (out_of_handles) exit_routine(kExitNoHandles);
}

bool carry_copies(WaitingCopy* waiting, int count) {
  CarriedCopies& c = carried();
  if (!c.on || count == 0) return false;
  for (int i = 0; i < count; ++i) {
    if (waiting[i].attachment) return false;
  }
  if (c.count + count > kCarriedCopies) publish_carried();
  for (int i = 0; i < count; ++i) {
    c.copies[c.count] = waiting[i];
    // The message's status chain is given back when its sealing ends; a
    // carried copy that fails later is counted for its owner instead.
    c.copies[c.count].status = nullptr;
    c.copies[c.count].owner = c.owner;
    ++c.count;
    waiting[i] = WaitingCopy{};
  }
  return true;
}

// Waits for the batch's commit and settles its copies: each one published
// is marked so in its journal (kept messages' journals only: the others
// go), each one that failed is told as a carried copy is.
void settle_batch(CarriedBatch* batch) {
  CarriedBatch& b = *batch;
  if (b.settled) return;
  b.settled = true;
  std::vector<CarriedBatch*>& flight = batches_in_flight();
  flight.erase(std::remove(flight.begin(), flight.end(), batch), flight.end());
  int results[kCarriedCopies] = {};
  dos::finish_batch_commit(b.commit, results, b.message_results, b.emptied);
  b.commit = nullptr;
  journal_ahead_done(&b.ahead);
  bool out_of_handles = false;
  Journal* marks[kCarriedCopies] = {};
  for (int i = 0; i < b.count; ++i) {
    WaitingCopy& copy = b.copies[i];
    bool deleted = b.message_results[copy.owner] == dos::kOk;
    if (results[i] == dos::kOk) {
      if (!deleted) {
        journal_published_later(copy.journal, copy.key);
        marks[i] = copy.journal;
      }
    } else {
      // As for any copy: one reported failed must not stay behind.
      // (void): a copy that will not go either is the same failure.
      if (results[i] != dos::kFileExists) (void)dos::delete_file(copy.path);
      out_of_handles = out_of_handles || results[i] == dos::kTooManyOpenFiles;
      settle_carried_failure(copy, b.failures, b.line_base);
    }
    copy = WaitingCopy{};
  }
  journal_write_out_all(marks, b.count);
  update_before_print();
  // Without file handles the run cannot go on; nothing of a failed copy is left.
  if (out_of_handles) exit_routine(kExitNoHandles);
}

CarriedBatch* start_carried_batch(const dos::Handle* messages, const char* const* paths,
                                  const bool* deletable, Journal* const* journals, int count) {
  CarriedCopies& c = carried();
  auto* batch = new CarriedBatch;
  CarriedBatch& b = *batch;
  b.line_base = c.line_base;
  b.count = c.count;
  b.message_count = count;
  // The plan's arrays, which the commit copies.
  Journal* journals_of[kCarriedCopies] = {};
  int owners[kCarriedCopies] = {};
  dos::Handle handles[kCarriedCopies] = {};
  int of_copy[kCarriedCopies] = {};
  for (int i = 0; i < c.count; ++i) {
    b.copies[i] = c.copies[i];
    journals_of[i] = c.copies[i].journal;
    owners[i] = c.copies[i].owner;
    handles[i] = c.copies[i].handle;
    c.copies[i] = WaitingCopy{};
  }
  c.count = 0;
  dos::reset_host_fault();
  // As for any set published: every name the journals record is in them,
  // and on disk with the copies' data before the first name goes.
  journal_write_out_all(journals_of, b.count);
  journal_ahead(journals_of, b.count, &b.ahead, of_copy);
  b.ahead.ahead.of = of_copy;
  dos::BatchPlan plan;
  plan.copies = handles;
  plan.copy_count = static_cast<size_t>(b.count);
  plan.owner = owners;
  plan.ahead = &b.ahead.ahead;
  plan.messages = messages;
  plan.paths = paths;
  plan.deletable = deletable;
  // A deleted message's journal is emptied there too, to be a spare.
  dos::Handle emptied[kCarryOwners];
  for (int j = 0; j < count; ++j) {
    emptied[j] = journals[j] != nullptr ? journals[j]->handle : dos::kNoHandle;
  }
  plan.emptied = emptied;
  plan.message_count = static_cast<size_t>(count);
  b.commit = dos::start_batch_commit(plan);
  batches_in_flight().push_back(batch);
  update_before_print();
  return batch;
}

bool carried_batch_done(const CarriedBatch* batch) {
  return batch->settled || dos::batch_commit_done(batch->commit);
}

void finish_carried_batch(CarriedBatch* batch, int* message_results, int* failures,
                          Journal* const* journals) {
  settle_batch(batch);
  for (int j = 0; j < batch->message_count; ++j) {
    message_results[j] = batch->message_results[j];
    failures[j] = batch->failures[j];
    if (journals[j] != nullptr) journals[j]->emptied = batch->emptied[j];
  }
  delete batch;
}

void set_copy_carrying(bool on) {
  if (!on) {
    publish_carried();
    update_before_print();
  }
  carried().on = on;
}

void reset_copy_carrying() {
  CarriedCopies& c = carried();
  for (int i = 0; i < c.count; ++i) {
    dos::close_file(c.copies[i].handle);  // the pending copy goes
    c.copies[i] = WaitingCopy{};
  }
  c = CarriedCopies{};
  update_before_print();
}

void set_carry_owner(int owner, int line_base) {
  carried().owner = owner >= 0 && owner < kCarryOwners ? owner : 0;
  carried().line_base = line_base;
}

void publish_carried_copies() {
  publish_carried();
  update_before_print();
}

int carried_copy_room() { return kCarriedCopies - carried().count; }

int take_carried_failures(int owner) {
  if (owner < 0 || owner >= kCarryOwners) return 0;
  int failures = carried().failures[owner];
  carried().failures[owner] = 0;
  return failures;
}

}  // namespace vorlick
