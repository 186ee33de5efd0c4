// publish.cc: pending files and their publication.
//
// A pending file is made under a hidden name in its folder, which its handle
// holds; publish_files puts a set of them under their names: first the data
// of them all and everything a caller must have written ahead (journals,
// their folders' entries) flushed in one batch, then each folder checked to
// be still the one its DOS path leads to (a moved folder's files are given
// up), then the names in place in the order given, then each distinct
// folder flushed once, now or (deferred folder commits) when
// commit_published_folders is called. The phases are shared with a batch's
// commit (batch_commit.h states the contract of both).
//
// Relies on the handle table and host calls of internal.h (batches of host
// calls through the ring), and the fault table. Every failure is a DOS code
// per file; a file given up leaves nothing under its name.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dos/batch_commit.h"
#include "dos/faults.h"
#include "dos/internal.h"

namespace dos {
namespace {

using internal::HandleState;
using internal::open_at;
using internal::Resolved;

// Puts a published file in place without replacing another, where the file
// system refused to rename without replacing: a hard link stands in.
int place_without_replacing(int folder, const std::string& from, const std::string& to) {
  internal::note_no_replace_refused(folder);
  if (linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return host_error(kPathNotFound);
  unlinkat(folder, from.c_str(), 0);
  return kOk;
}

// Folders whose new names wait for their flush (defer_folder_commits): one
// descriptor of each distinct folder, held until it is flushed.
struct DeferredFolders {
  bool on = false;
  std::vector<int> fds;
  std::vector<std::pair<dev_t, ino_t>> ids;
};

DeferredFolders& deferred() {
  static DeferredFolders d;
  return d;
}

// Remembers the folder of a published file, whose device and inode are
// `folder`, for commit_published_folders. The first descriptor of each
// folder is taken over from the handle as it is.
bool remember_folder(HandleState* entry, std::pair<dev_t, ino_t> folder) {
  DeferredFolders& d = deferred();
  for (const auto& id : d.ids) {
    if (id == folder) return true;
  }
  d.fds.push_back(entry->folder_fd);
  d.ids.push_back(folder);
  entry->folder_fd = -1;
  return true;
}

// Resolves where a pending file of `path` goes: kOk, or why none can.
int resolve_pending(const char* path, uint8_t attributes, Resolved* r) {
  int result = internal::resolve(path, r);
  if (result != kOk) return result;
  if (!r->valid_name) return kPathNotFound;
  if (r->is_root || r->outside) return kAccessDenied;
  if ((attributes & (kAttrDirectory | kAttrVolume)) != 0) return kAccessDenied;
  if (r->exists && !S_ISREG(r->st.st_mode)) return kAccessDenied;
  // The file it will replace must be one the program may replace.
  if (r->exists && !internal::writable(*r)) return kAccessDenied;
  return kOk;
}

// Gives up each file whose folder is no longer the one its DOS path leads
// to (another process moved or replaced it since the file was made): its
// name would go in place wherever that folder is now, outside the drive
// perhaps. Each distinct folder is looked at once; a held folder's walk
// is checked once per batch (paths.cc), so that this costs a look or two.
void fence_moved_folders(Publication& p) {
  // What each distinct folder path leads to now; a new batch, so that a
  // held folder is walked afresh once before it answers.
  struct Place {
    const std::string* path;
    bool found;
    dev_t device;
    ino_t inode;
    std::string host;
  };
  std::vector<Place> places;
  bool batch_begun = false;
  for (size_t i = 0; i < p.count; ++i) {
    HandleState* entry = p.entries[i];
    if (entry == nullptr || entry->folder_fd < 0) continue;
    if (!batch_begun) {
      internal::next_held_batch();
      batch_begun = true;
    }
    auto place = std::find_if(places.begin(), places.end(),
                              [&](const Place& at) { return *at.path == entry->folder_path; });
    if (place == places.end()) {
      // A held folder answers from the hold, walked afresh for this batch;
      // any other is opened and asked.
      Resolved where;
      Place found{&entry->folder_path, false, 0, 0, std::string()};
      if (internal::resolve(entry->folder_path.c_str(), &where, internal::Lookup::kFolder) == kOk &&
          where.held) {
        found.found = true;
        found.device = where.held_device;
        found.inode = where.held_inode;
      } else {
        where = Resolved{};
        internal::Fd now;
        struct stat st {};
        found.found = internal::open_dos_folder(entry->folder_path.c_str(), &where, &now) == kOk &&
                      fstat(now.get(), &st) == 0;
        found.device = st.st_dev;
        found.inode = st.st_ino;
      }
      found.host = where.host.empty() ? where.parent : where.host;
      places.push_back(found);
      place = places.end() - 1;
    }
    if (!entry->folder_known) {
      struct stat st {};
      if (fstat(entry->folder_fd, &st) != 0) continue;  // its rename will tell
      entry->folder_known = true;
      entry->folder_device = st.st_dev;
      entry->folder_inode = st.st_ino;
    }
    if (place->found && place->device == entry->folder_device &&
        place->inode == entry->folder_inode) {
      continue;
    }
    internal::note_host_fault("folder moved", ENOENT, place->host);
    drop(p, i, kPathNotFound);
  }
}

// Flushes the files' data, with what must be written ahead of their names,
// in one batch; a file whose data or record is not on disk is given up.
void flush_data(Publication& p) {
  // The data of them all, flushed together; beside it, what each folder is,
  // so that each distinct one is flushed once. What must be on disk before
  // any name goes in place rides in the same batch as the data.
  DataBatch b;
  queue_data(p, &b);
  queue_ahead(p, &b);
  internal::run_calls(b.calls.data(), b.calls.size(), internal::Order::kAny);
  settle_data(p, b);
  settle_ahead(p, b);
}

// Puts each file left under its name; one that cannot have it is given up.
void put_names_in_place(Publication& p) {
  // The names, one after another in the order given: a name a caller puts
  // before another is in place before that one. They go as one chain, which
  // a failure stops; the names after it then go as a chain of their own.
  for (size_t i = 0; i < p.count; ++i) {
    if (p.entries[i] == nullptr) continue;
    if (int fault = planned(FaultKind::kRename)) drop(p, i, fault);
  }
  size_t from = 0;
  while (from < p.count) from = place_chain(p, from);
}

}  // namespace

int create_pending_file(const char* path, uint8_t attributes, Handle* handle) {
  if (handle == nullptr) return kInvalidParameter;
  *handle = kNoHandle;
  Resolved r;
  int result = resolve_pending(path, attributes, &r);
  if (result != kOk) return result;
  mode_t mode = (attributes & kAttrReadOnly) != 0 ? kReadOnlyMode : kFileMode;
  if (int fault = planned(FaultKind::kCreate)) return fault;
  int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
  std::string hidden = "." + r.name;
  int fd = open_at(r.dir(), hidden, flags, mode);
  if (fd < 0 && errno == ENOENT && r.held) {
    // The held folder is gone: what the path leads to now decides.
    internal::forget_held_folders();
    r = Resolved{};
    result = resolve_pending(path, attributes, &r);
    if (result != kOk) return result;
    hidden = "." + r.name;
    fd = open_at(r.dir(), hidden, flags, mode);
  }
  if (fd < 0 && errno == EEXIST) {
    // Left behind by a run that died before publishing it.
    unlinkat(r.dir(), hidden.c_str(), 0);
    fd = open_at(r.dir(), hidden, flags, mode);
  }
  if (fd < 0) return host_error(kPathNotFound);
  std::string final_name = r.name;
  // Its folder's DOS path: all but the last component.
  const char* end = std::strrchr(path, '\\');
  if (end == nullptr && path[0] != '\0' && path[1] == ':') end = path + 1;
  std::string folder_path(path, end != nullptr ? static_cast<size_t>(end - path) + 1 : 0);
  const bool held = r.held;
  Resolved found;
  found.held = held;
  found.held_device = r.held_device;
  found.held_inode = r.held_inode;
  return take_new_file(fd, handle, r.take_dir(), hidden, false, final_name, folder_path, &found);
}

int publish_file(Handle handle) {
  int result = kOk;
  (void)publish_files(&handle, 1, &result);  // (void): the one answer is in result
  return result;
}

// Gives up a file whose name is not in place: its hidden file goes.
void drop(Publication& p, size_t i, int error) {
  internal::close_later(p.entries[i]->fd, !p.entries[i]->locks.empty());
  release_folder(p.entries[i]);
  forget_handle(p.entries[i]);
  p.entries[i] = nullptr;
  p.results[i] = error;
}

// Takes each handle that names a pending file, once; any other is answered
// at once (kInvalidHandle, kInvalidFunction) and takes no part. A file whose
// folder has moved since it was made is given up (fence_moved_folders).
void check_handles(Publication& p) {
  p.entries.assign(p.count, nullptr);
  for (size_t i = 0; i < p.count; ++i) {
    HandleState* entry = handle_state(p.handles[i]);
    p.results[i] = entry == nullptr ? kInvalidHandle : kOk;
    // A handle given twice is published once, by its first place.
    for (size_t j = 0; entry != nullptr && j < i; ++j) {
      if (p.entries[j] == entry) p.results[i] = kInvalidHandle;
    }
    if (p.results[i] == kOk && !entry->pending) p.results[i] = kInvalidFunction;
    if (p.results[i] == kOk) p.entries[i] = entry;
  }
  fence_moved_folders(p);
}

// Queues the flush of each file's data and, where folders must be told
// apart, a stat of its folder.
void queue_data(Publication& p, DataBatch* b) {
  using internal::HostCall;
  for (size_t i = 0; i < p.count; ++i) {
    if (p.entries[i] == nullptr) continue;
    if (int fault = planned(FaultKind::kCommit)) {
      drop(p, i, fault);
      continue;
    }
    b->calls.push_back(HostCall{HostCall::Kind::kFlush, p.entries[i]->fd});
    b->owners.push_back(i);
  }
  b->flushes = b->calls.size();
  p.folders.resize(p.count);
  p.folder_known.assign(p.count, 0);
  b->stats = p.count > 1 || p.later;
  if (b->stats) {
    for (size_t k = 0; k < b->flushes; ++k) {
      HostCall stat{HostCall::Kind::kStat, p.entries[b->owners[k]]->folder_fd};
      stat.st = &p.folders[b->owners[k]];
      b->calls.push_back(stat);
    }
  }
}

// Queues what must be on disk before any name goes in place: the data of
// the write-ahead handles and the folders' entries. What cannot be queued
// is failed already.
void queue_ahead(Publication& p, DataBatch* b) {
  using internal::HostCall;
  const WriteAhead* ahead = p.ahead;
  b->ahead_from = b->calls.size();
  if (ahead == nullptr) return;
  b->ahead_errors.assign(ahead->handle_count, 0);
  for (size_t k = 0; k < ahead->handle_count; ++k) {
    HandleState* entry = handle_state(ahead->handles[k]);
    int fault = planned(FaultKind::kCommit);
    if (entry == nullptr || fault != kOk) {
      b->ahead_errors[k] = entry == nullptr ? EBADF : EIO;
      continue;
    }
    b->calls.push_back(HostCall{HostCall::Kind::kFlush, entry->fd});
  }
  for (size_t k = 0; k < ahead->folder_count; ++k) {
    Resolved where;
    internal::Fd folder;
    int opened = internal::open_dos_folder(ahead->folders[k], &where, &folder);
    if (opened != kOk || planned(FaultKind::kCommit) != kOk) {
      b->folders_failed = true;
      // Out of handles is told as such, so that the run ends rather than
      // count the copies as failed.
      if (opened == kTooManyOpenFiles) b->folders_failure = kTooManyOpenFiles;
      continue;
    }
    b->calls.push_back(HostCall{HostCall::Kind::kFlush, folder.get()});
    p.ahead_folders.push_back(std::move(folder));
  }
}

// Gives up each file whose data did not reach the disk, and keeps what the
// batch learnt of its folder.
void settle_data(Publication& p, const DataBatch& b) {
  for (size_t k = 0; k < b.flushes; ++k) {
    if (b.stats) p.folder_known[b.owners[k]] = b.calls[b.flushes + k].error == 0;
    int error = b.calls[k].error;
    if (error == 0) continue;
    internal::note_host_fault_fd("fsync", error, p.entries[b.owners[k]]->fd);
    drop(p, b.owners[k], error == ENOSPC || error == EDQUOT ? kDiskFull : kWriteFault);
  }
}

// Answers each write-ahead handle, and gives up each file whose record (or
// any folder) did not reach the disk.
void settle_ahead(Publication& p, DataBatch& b) {
  const WriteAhead* ahead = p.ahead;
  if (ahead == nullptr) return;
  size_t at = b.ahead_from;
  for (size_t k = 0; k < ahead->handle_count; ++k) {
    if (b.ahead_errors[k] == 0) b.ahead_errors[k] = b.calls[at++].error;
    if (ahead->results != nullptr && b.ahead_errors[k] != 0) ahead->results[k] = kWriteFault;
  }
  for (; at < b.calls.size(); ++at) {
    int error = b.calls[at].error;
    if (error != 0 && error != EINVAL && error != EROFS) b.folders_failed = true;
  }
  // A name whose record may not outlive a power loss is not put in place.
  for (size_t i = 0; i < p.count; ++i) {
    if (p.entries[i] == nullptr) continue;
    int of = ahead->of != nullptr ? ahead->of[i] : -1;
    bool record_lost = of >= 0 && static_cast<size_t>(of) < b.ahead_errors.size() &&
                       b.ahead_errors[static_cast<size_t>(of)] != 0;
    if (b.folders_failed || record_lost)
      drop(p, i, b.folders_failed ? b.folders_failure : kWriteFault);
  }
}

// File i of the publication after its rename answered `error`: named, or
// given up with the answer publish_file would give.
void settle_name(Publication& p, size_t i, int error) {
  HandleState* entry = p.entries[i];
  int result = kOk;
  if (error == EEXIST && entry->unique) {
    result = kFileExists;
  } else if (entry->unique && (error == EINVAL || error == ENOSYS || error == ENOTSUP)) {
    // A file system that cannot rename without replacing.
    result = place_without_replacing(entry->folder_fd, entry->name, entry->final_name);
  } else if (error != 0) {
    result = internal::error_from_errno(error, kPathNotFound);
  }
  if (result != kOk) {
    if (error != 0) internal::note_host_fault_fd("renameat2", error, entry->folder_fd);
    drop(p, i, result);
    return;
  }
  entry->pending = false;  // the name is in place; only its folder is left to flush
}

// Puts the names of the files left from index `from` in place as one chain;
// the index the next chain starts from (p.count when none is left).
size_t place_chain(Publication& p, size_t from) {
  using internal::HostCall;
  std::vector<HostCall> calls;
  std::vector<size_t> owners;
  for (size_t i = from; i < p.count; ++i) {
    HandleState* entry = p.entries[i];
    if (entry == nullptr || !entry->pending) continue;  // gone, or named already
    // A folder known to refuse a rename that never replaces goes straight
    // to the link that stands in for it.
    if (entry->unique && internal::refuses_no_replace(entry->folder_fd)) {
      settle_name(p, i, EINVAL);
      continue;
    }
    calls.push_back(HostCall{HostCall::Kind::kRename, entry->folder_fd, entry->name.c_str(),
                             entry->final_name.c_str(), entry->unique ? RENAME_NOREPLACE : 0u});
    owners.push_back(i);
  }
  internal::run_calls(calls.data(), calls.size(), internal::Order::kUntilFailure);
  for (size_t k = 0; k < owners.size(); ++k) {
    if (calls[k].error == ECANCELED) return owners[k];  // after a failure: with the next chain
    settle_name(p, owners[k], calls[k].error);
  }
  return p.count;
}

// Flushes each distinct folder of the files now named (or leaves it to
// commit_published_folders), and answers each file by its folder's flush.
// Without `consult`, the faults planned for these flushes were consulted
// already (a file answered otherwise than kOk then takes no part).
void flush_folders(Publication& p, bool consult) {
  // Each distinct folder once, all together: the flush of a folder makes
  // every name put in it durable, whichever descriptor it went through.
  std::vector<int> fds;
  std::vector<size_t> folder_of(p.count, SIZE_MAX);
  std::vector<std::pair<dev_t, ino_t>> seen;
  for (size_t i = 0; i < p.count; ++i) {
    if (p.entries[i] == nullptr) continue;
    if (!consult && p.results[i] != kOk) continue;
    if (int fault = consult ? planned(FaultKind::kCommit) : kOk) {
      p.results[i] = fault;
      continue;
    }
    std::pair<dev_t, ino_t> id{0, 0};
    bool known = p.folder_known[i] != 0;
    if (known)
      id = {makedev(p.folders[i].stx_dev_major, p.folders[i].stx_dev_minor), p.folders[i].stx_ino};
    if (p.later && known && remember_folder(p.entries[i], id)) continue;
    size_t k = 0;
    while (known && k < seen.size() && seen[k] != id) ++k;
    if (!known || k == seen.size()) {
      k = fds.size();
      fds.push_back(p.entries[i]->folder_fd);
      seen.push_back(id);
    }
    folder_of[i] = k;
  }
  std::vector<int> errors(fds.size(), 0);
  internal::flush_all(fds.data(), fds.size(), errors.data());
  for (size_t i = 0; i < p.count; ++i) {
    if (p.entries[i] == nullptr || p.results[i] != kOk || folder_of[i] == SIZE_MAX) continue;
    int error = errors[folder_of[i]];
    if (error != 0 && error != EINVAL && error != EROFS) {
      internal::note_host_fault_fd("fsync", error, p.entries[i]->folder_fd);
      p.results[i] = error == EBADF ? kAccessDenied : kWriteFault;
    }
  }
}

// Gives back every handle left, whole, its locks freed; the first answer
// that is not kOk, or kOk.
int close_published(Publication& p) {
  int first = kOk;
  for (size_t i = 0; i < p.count; ++i) {
    HandleState* entry = p.entries[i];
    if (entry != nullptr) {
      // Its data is on disk: the close has nothing left to tell.
      internal::close_later(entry->fd, !entry->locks.empty());
      release_folder(entry);
      forget_handle(entry);
    }
    if (first == kOk) first = p.results[i];
  }
  internal::close_all_waiting();
  return first;
}

void reset_deferred_folders() {
  DeferredFolders& d = deferred();
  for (int fd : d.fds) close(fd);
  d = DeferredFolders{};
}

int publish_files(const Handle* handles, size_t count, int* results, bool defer_folders,
                  const WriteAhead* ahead) {
  if (ahead != nullptr && ahead->results != nullptr) {
    for (size_t k = 0; k < ahead->handle_count; ++k) ahead->results[k] = kOk;
  }
  if (count == 0) return kOk;
  if (handles == nullptr || results == nullptr) return kInvalidParameter;
  Publication p;
  p.handles = handles;
  p.count = count;
  p.results = results;
  p.ahead = ahead;
  p.later = defer_folders && deferred().on;
  check_handles(p);
  flush_data(p);
  put_names_in_place(p);
  flush_folders(p);
  return close_published(p);
}

void defer_folder_commits(bool on) {
  // (void): a caller that must know calls commit_published_folders itself first.
  if (!on) (void)commit_published_folders();
  deferred().on = on;
}

int commit_published_folders() {
  DeferredFolders& d = deferred();
  if (d.fds.empty()) return kOk;
  std::vector<int> errors(d.fds.size(), 0);
  internal::flush_all(d.fds.data(), d.fds.size(), errors.data());
  int result = kOk;
  for (size_t k = 0; k < d.fds.size(); ++k) {
    int error = errors[k];
    if (error != 0 && error != EINVAL && error != EROFS && result == kOk) {
      result = error == EBADF ? kAccessDenied : kWriteFault;
    }
    internal::close_later(d.fds[k]);
  }
  d.fds.clear();
  d.ids.clear();
  return result;
}

int file_origins(const Handle* handles, size_t count, FileOrigin* identities, int* results) {
  if (count == 0) return kOk;
  if (handles == nullptr || identities == nullptr || results == nullptr) return kInvalidParameter;
  using internal::HostCall;
  std::vector<struct statx> looks(count);
  std::vector<HostCall> calls;
  std::vector<size_t> owners;
  for (size_t i = 0; i < count; ++i) {
    identities[i] = FileOrigin{};
    HandleState* entry = handle_state(handles[i]);
    results[i] = entry == nullptr ? kInvalidHandle : kOk;
    if (entry == nullptr) continue;
    HostCall stat{HostCall::Kind::kStat, entry->fd};
    stat.st = &looks[i];
    stat.mask = STATX_INO | STATX_BTIME;
    calls.push_back(stat);
    owners.push_back(i);
  }
  internal::run_calls(calls.data(), calls.size(), internal::Order::kAny);
  int first = kOk;
  for (size_t k = 0; k < owners.size(); ++k) {
    size_t i = owners[k];
    if (calls[k].error != 0) {
      results[i] = internal::error_from_errno(calls[k].error, kInvalidHandle);
    } else {
      identities[i].inode = looks[i].stx_ino;
      if ((looks[i].stx_mask & STATX_BTIME) != 0) {
        identities[i].born_ns = static_cast<int64_t>(looks[i].stx_btime.tv_sec) * 1000000000 +
                                looks[i].stx_btime.tv_nsec;
      }
    }
  }
  for (size_t i = 0; i < count; ++i) {
    if (first == kOk) first = results[i];
  }
  return first;
}

}  // namespace dos
