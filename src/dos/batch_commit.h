// batch_commit.h: the batch durability machinery inside the DOS layer: the
// publication of pending files (publish.cc) and a batch's commit with the
// deletion of its messages (batch_commit.cc). The calls themselves are
// declared in dos.h; this is what those two files share.
//
// The contract. When publish_files answers kOk for a file, its data is on
// disk, so is everything written ahead of it (WriteAhead: the journals and
// their folders' entries), its name is in place, and its folder has been
// flushed (or waits in the deferred set, flushed by
// commit_published_folders before anything that relies on it is removed).
// A name never goes in place before its data and its write-ahead records
// are on disk, nor when its folder was moved since the file was made; names
// go in place in the order given. A file answered otherwise leaves nothing
// under its name (its hidden file goes), except where only its folder's
// flush failed: the name is then in place but may not outlive a power loss,
// and the caller removes it. When finish_batch_commit answers, each copy is
// answered as publish_files would answer it, and a message is deleted (its
// folder flushed, its handle closed) only when every copy of it is in place;
// any other message is untouched and its handle stays open.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dos/dos.h"
#include "dos/faults.h"
#include "dos/internal.h"

namespace dos {

// The file calls' own helpers (files.cc), shared with the publication and
// the batch commits (publish.cc, batch_commit.cc).
inline constexpr mode_t kFileMode = 0666;
inline constexpr mode_t kReadOnlyMode = 0444;
// The DOS code of errno; `missing` is the code for ENOENT.
int host_error(int missing = kFileNotFound);
// The fault a test planned for this call of `kind`, or kOk.
int planned(FaultKind kind);
// The open handle's entry, or null.
internal::HandleState* handle_state(Handle handle);
// Gives back what a handle holds beside its descriptor (which the caller
// closes): a pending file never published goes, and so does its folder's.
void release_folder(internal::HandleState* entry);
void forget_handle(internal::HandleState* entry);
// A new handle on a file the layer has just created for reading and
// writing; a pending file also holds its folder and knows its names.
int take_new_file(int fd, Handle* handle, internal::Fd folder = internal::Fd(),
                  const std::string& name = std::string(), bool unique = false,
                  const std::string& final_name = std::string(),
                  const std::string& folder_path = std::string(),
                  const internal::Resolved* folder_found = nullptr);

// A publication under way, handed from phase to phase: the caller's
// arguments, each file's handle (null once given up) and what the data's
// batch learnt of the folder each file is in.
struct Publication {
  const Handle* handles = nullptr;
  size_t count = 0;
  int* results = nullptr;
  const WriteAhead* ahead = nullptr;
  bool later = false;  // the folders wait for commit_published_folders
  std::vector<internal::HandleState*> entries;
  std::vector<struct statx> folders;
  std::vector<uint8_t> folder_known;
  // The write-ahead folders flushed, held (their closes not queued) until
  // the publication ends.
  std::vector<internal::Fd> ahead_folders;
};

// The one batch of flushes before any name goes in place, as flush_data
// builds it and reads its answers.
struct DataBatch {
  std::vector<internal::HostCall> calls;
  std::vector<size_t> owners;  // the file of each data flush
  size_t flushes = 0;          // the data flushes come first
  bool stats = false;          // then, when asked, a stat of each one's folder
  size_t ahead_from = 0;       // then what must be written ahead
  std::vector<int> ahead_errors;
  bool folders_failed = false;
  int folders_failure = kWriteFault;  // the answer of a file a folder held back
};

// The phases of a publication (publish.cc), in the order publish_files runs
// them; a batch's commit (batch_commit.cc) runs the same ones around what
// its thread does.
// Gives up file i (its hidden file goes), answering `error`.
void drop(Publication& p, size_t i, int error);
// Takes each handle that names a pending file, once, and gives up each
// whose folder has moved since the file was made.
void check_handles(Publication& p);
// Queue the data flushes (with each folder's stat where folders must be told
// apart), then what must be on disk before any name: the write-ahead
// handles and folders.
void queue_data(Publication& p, DataBatch* b);
void queue_ahead(Publication& p, DataBatch* b);
// Give up each file whose data, or record written ahead, is not on disk.
void settle_data(Publication& p, const DataBatch& b);
void settle_ahead(Publication& p, DataBatch& b);
// File i after its rename answered `error` (an errno, or 0): named, or given
// up.
void settle_name(Publication& p, size_t i, int error);
// Puts the names left from `from` in place as one chain; where the next
// chain starts (p.count when none is left).
size_t place_chain(Publication& p, size_t from);
// Flushes each distinct folder of the named files (or leaves it to
// commit_published_folders); without `consult`, its planned faults were
// consulted already.
void flush_folders(Publication& p, bool consult = true);
// Gives back every handle left; the first answer that is not kOk, or kOk.
int close_published(Publication& p);
// Lets go of the folders whose flush waits, unflushed (reset_files).
void reset_deferred_folders();

}  // namespace dos
