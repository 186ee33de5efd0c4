// journal_spares.cc: spare journal files, kept to be renamed.
//
// The file of a journal ended with its message is emptied and kept, still
// held, for the next message of its folder: making and deleting a file per
// message costs the host far more than renaming one. A spare found after a
// crash is empty and tells nothing; it is swept as a dead journal.
//
// Relies on the DOS layer's hidden files and plain files and the exit
// routine. A spare that will not empty or take its new name is deleted
// (or left for the next run's sweep); the journal is then made afresh.

#include <cstring>

#include "dos/dos.h"
#include "dos/hidden.h"
#include "util/exit.h"
#include "util/text.h"
#include "seal/journal.h"
#include "seal/journal_format.h"
#include "seal/journal_internal.h"

namespace vorlick {

namespace {

// A spare journal holds what a batch's commit leaves of an emptied file:
// less than any record.
static_assert(dos::kEmptiedLength < kJournalFrameHeader);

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

}  // namespace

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

void release_spare_journals() {
  for (int i = 0; i < kSpareJournals; ++i) {
    if (spare_journals()[i].handle != dos::kNoHandle) drop_spare(spare_journals()[i]);
  }
}

}  // namespace vorlick
