// journal_recovery.cc: clearing what a dead run left for a message.
//
// For a recipient that was not served: its pending files, and a parcel
// whose recorded copy is known never to have come (deleted only when it is
// the very file the journal identified and no copy in place names it).
// For a journal whose message is gone (a dead journal): all of that for
// every recipient, then the journal itself. A file a live run holds is
// never touched.
//
// Relies on the DOS layer's hidden files, locks, identities and searches,
// the mail paths and output folders, and the journal's reading
// (journal_read.cc). Nothing here reports failure: what cannot be cleared
// now is left for the next run's sweep.

#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "dos/hidden.h"
#include "util/exit.h"
#include "util/pool.h"
#include "util/text.h"
#include "install/installation.h"
#include "seal/journal.h"
#include "seal/journal_internal.h"
#include "seal/output_file.h"

namespace vorlick {

namespace {

// The folder part (up to and including the last '\') and the name of a path.
void split_path(const char* path, char* folder, size_t size, const char** name) {
  const char* slash = strrchr(path, '\\');
  size_t length = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
  if (length >= size) length = 0;
  memcpy(folder, path, length);
  folder[length] = '\0';
  *name = path + length;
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

}  // namespace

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

// What a file begins with: up to kHeaderRoom bytes of the file at `path`
// into `text` (kHeaderRoom + 1 bytes, terminated after what was read).
// kOk, or the DOS answer of the open (*opened false) or of the read.
int read_head(const char* path, char* text, uint32_t* got, bool* opened) {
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

}  // namespace vorlick
