// carried_copies.h: what delivery.cc and carried_copies.cc share, and no
// other file includes.
//
// A copy written whole waits for its publication as one record
// (WaitingCopy): its pending file, its parcel, its status entry, its journal
// key and journal, and, once carried past its delivery, the message it
// counts for. Delivery publishes a set of them (publish_set) or carries them
// (carry_copies); carried copies are published later with other messages'
// or committed in a batch (delivery.h). The outcome of a copy that fails
// then is settled by delivery.cc (settle_carried_failure).
#pragma once

#include <vector>

#include "dos/dos.h"
#include "address/address_format.h"
#include "seal/delivery.h"
#include "seal/journal.h"
#include "seal/output_file.h"
#include "seal/parcel.h"

namespace vorlick {

// A copy written whole, waiting to be published with the others of its
// group: its pending file and its parcel's are open until then.
struct WaitingCopy {
  dos::Handle handle = dos::kNoHandle;
  char path[kOutputPathBuffer] = {};
  bool attachment = false;
  Parcel parcel;
  RecipientStatus* status = nullptr;
  JournalKey key;
  char send_to[kAddressTextSize] = {};  // for its journal and line, should it fail
  Journal* journal = nullptr;           // its message's
  int owner = 0;  // a carried copy's message (set_carry_owner), whose failures it counts
};

// Copies published together at most, carried ones included: three for
// each message of a delete batch.
inline constexpr int kCarriedCopies = 3 * kCarryOwners;
// Every journal of a set published together is flushed ahead of its names.
static_assert(kJournalsAhead >= kCarryOwners);

// Copies carried past the end of their delivery (set_copy_carrying).
struct CarriedCopies {
  bool on = false;
  bool publishing = false;
  int owner = 0;
  int line_base = 0;  // the line owner of owner k is line_base + k
  int count = 0;
  WaitingCopy copies[kCarriedCopies];  // each with its journal and owner
  int failures[kCarryOwners] = {};
};
CarriedCopies& carried();

// Batches of carried copies whose commits are under way, oldest first.
std::vector<CarriedBatch*>& batches_in_flight();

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
bool publish_set(WaitingCopy* waiting, int count, bool* failed);

// Publishes every copy carried (their failures settled for their owners).
void publish_carried();
// At the end of a delivery: carries its `count` waiting copies, when
// carrying is on and none has a parcel (a parcel's folder must be flushed
// before its copy is named, which a carried copy would put off); they are
// then taken from `waiting`. False when they must be published now.
bool carry_copies(WaitingCopy* waiting, int count);
// Waits for the batch's commit and settles its copies.
void settle_batch(CarriedBatch* batch);

// delivery.cc: a carried copy whose publication failed, settled for its
// owner (`failures`, lines from `line_base`) as the copy would have been
// at once; and the work before a line is printed, set while copies wait
// anywhere.
void settle_carried_failure(WaitingCopy& copy, int* failures, int line_base);
void update_before_print();

}  // namespace vorlick
