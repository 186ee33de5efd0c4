// batch_commit.cc: deletions done together, and a batch's commit: copies
// published and the messages they were made from deleted, by the layer's
// background thread while the caller goes on.
//
// The thread takes each step only once every step before it went through
// whole (data and write-ahead on disk, names in place, folders flushed,
// messages deleted, their post folder flushed, handles closed, journals
// emptied); at the first failure it stops, and finish_batch_commit does
// the rest on the caller's thread one step at a time, as publish_files and
// delete_files would, so that every answer is the one they would give
// (batch_commit.h states the contract).
//
// Relies on the publication's phases (publish.cc), the handle table, the
// host calls and tasks of internal.h, and the fault table, whose planned
// faults are consulted in the order the two calls consult them.
#include "dos/batch_commit.h"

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

#include "dos/faults.h"
#include "dos/internal.h"

namespace dos {
namespace {

using internal::HandleState;
using internal::Resolved;

// The length of the folder part of a DOS path: up to and including its last
// separator, or its drive.
size_t folder_part(const char* path) {
  size_t end = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '\\' || path[i] == '/' || (path[i] == ':' && i == 1)) end = i + 1;
  }
  return end;
}

// Deletes paths[0..count), all in one folder, into results: each name the
// host spells exactly as given, a plain file, is looked at and removed with
// the others; any other goes by delete_file. True when a file went; `folder`
// then holds the folder, when it was walked here.
bool delete_in_folder(const char* const* paths, size_t count, int* results, internal::Fd* folder) {
  using internal::HostCall;
  Resolved where;
  bool walked =
      internal::resolve(paths[0], &where, internal::Lookup::kFolderOf) == kOk && !where.is_root;
  std::vector<std::string> names(count);
  std::vector<struct statx> seen(count);
  std::vector<HostCall> calls;
  std::vector<size_t> owners;
  for (size_t i = 0; walked && i < count; ++i) {
    names[i] = paths[i] + folder_part(paths[i]);
    if (!internal::valid_8_3(names[i]) || internal::upper(names[i]) != names[i]) continue;
    HostCall stat{HostCall::Kind::kStat, where.dir(), names[i].c_str(), nullptr,
                  AT_SYMLINK_NOFOLLOW};
    stat.st = &seen[i];
    calls.push_back(stat);
    owners.push_back(i);
  }
  internal::run_calls(calls.data(), calls.size(), internal::Order::kAny);
  std::vector<uint8_t> plain(count, 0);
  for (size_t k = 0; k < owners.size(); ++k) {
    plain[owners[k]] = calls[k].error == 0 && S_ISREG(seen[owners[k]].stx_mode);
  }
  calls.clear();
  owners.clear();
  bool removed = false;
  for (size_t i = 0; i < count; ++i) {
    if (!plain[i]) {
      results[i] = delete_file(paths[i]);  // another spelling, a link, no file: its own walk
      removed = removed || results[i] == kOk;
      continue;
    }
    results[i] = kOk;
    if (faccessat(where.dir(), names[i].c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0) {
      results[i] = kAccessDenied;  // a read-only file
    } else if (int fault = planned(FaultKind::kDelete)) {
      results[i] = fault;
    } else {
      calls.push_back(HostCall{HostCall::Kind::kUnlink, where.dir(), names[i].c_str()});
      owners.push_back(i);
    }
  }
  internal::run_calls(calls.data(), calls.size(), internal::Order::kAny);
  for (size_t k = 0; k < owners.size(); ++k) {
    int error = calls[k].error;
    results[owners[k]] = error == 0 ? kOk : internal::error_from_errno(error, kFileNotFound);
    removed = removed || error == 0;
  }
  if (removed && walked) *folder = where.take_dir();
  return removed;
}

}  // namespace

int delete_files(const char* const* paths, size_t count, int* results, bool commit_folders) {
  if (count > 0 && (paths == nullptr || results == nullptr)) return kInvalidParameter;
  std::vector<internal::Fd> held;
  std::vector<int> folders;
  for (size_t at = 0; at < count;) {
    size_t end = at + 1;
    size_t part = folder_part(paths[at]);
    while (end < count && folder_part(paths[end]) == part &&
           std::strncmp(paths[end], paths[at], part) == 0) {
      ++end;
    }
    internal::Fd folder;
    bool removed = delete_in_folder(paths + at, end - at, results + at, &folder);
    if (removed && commit_folders) {
      if (folder.valid()) {
        folders.push_back(folder.get());
        held.push_back(std::move(folder));
      } else {
        // (void): as for the flushes below.
        (void)commit_directory_of(paths[at]);
      }
    }
    at = end;
  }
  // The folders that lost a file, flushed together; a planned fault, as
  // any failed flush, changes no answer.
  std::vector<int> flush;
  for (int fd : folders) {
    if (planned(FaultKind::kCommit) == kOk) flush.push_back(fd);
  }
  std::vector<int> errors(flush.size(), 0);
  internal::flush_all(flush.data(), flush.size(), errors.data());
  for (size_t i = 0; i < count; ++i) {
    if (results[i] != kOk) return results[i];
  }
  return kOk;
}

namespace {

// How far the background thread took a batch's commit.
enum class Reached { kNothing, kData, kNames, kFolders, kDeleted, kClosed };

}  // namespace

// A batch's commit under way: the plan as given (copied), the publication
// it makes and what the background thread learnt. Everything the thread
// reads was made before it was handed over, and nothing it writes is read
// until it is done.
struct BatchCommit {
  internal::Task task;
  bool on_thread = false;
  // The plan.
  std::vector<Handle> copies;
  std::vector<int> owner;
  WriteAhead ahead{};
  std::vector<Handle> ahead_handles;
  std::vector<int> ahead_of;
  std::vector<const char*> ahead_folders;
  std::vector<std::string> ahead_folder_text;
  std::vector<Handle> messages;
  std::vector<std::string> paths;
  std::vector<uint8_t> deletable;
  // The publication, as publish_files makes it; its entries are looked up
  // afresh at the end (the handle table may have grown meanwhile).
  Publication p;
  std::vector<int> copy_results;
  DataBatch data;
  // The names, as place_chain would put them (the texts copied here).
  std::vector<std::string> from, to;
  std::vector<internal::HostCall> renames;
  std::vector<size_t> renamed;               // the copy of each rename
  std::vector<uint8_t> linked;               // a link stands in for the rename
  std::vector<internal::HostCall> unlinked;  // a linked copy's hidden name removed
  std::vector<int> rename_fault;             // a planned fault met already, or kOk
  std::vector<int> copy_folder_fd;
  // The messages' deletion, prepared when they are all in one folder the
  // thread can remove them from.
  bool delete_here = false;
  internal::Fd message_folder;
  std::vector<std::string> names;
  std::vector<struct statx> seen;
  std::vector<internal::HostCall> looks;  // one per prepared message
  std::vector<size_t> prepared;           // the message of each look
  bool flush_post_folder = false;
  std::vector<int> delete_fault;  // a planned fault met already, or kOk
  std::vector<int> message_fds;
  std::vector<Handle> emptied;
  std::vector<int> emptied_fds;
  std::vector<int> emptied_errors;  // the thread's answers; ECANCELED: not tried
  // The thread's answers.
  Reached reached = Reached::kNothing;
  std::vector<int> folder_fds;
  std::vector<int> folder_errors;
  std::vector<internal::HostCall> unlinks;
  std::vector<internal::HostCall> closes;
};

namespace {

bool data_on_disk(const BatchCommit& c) {
  const DataBatch& b = c.data;
  if (b.folders_failed) return false;
  for (size_t k = 0; k < b.flushes; ++k) {
    if (b.calls[k].error != 0) return false;
  }
  // The write-ahead handles queued come first, then the folders (which may
  // be on a file system that cannot flush one).
  size_t handles = 0;
  for (int error : b.ahead_errors) {
    if (error != 0) return false;
    ++handles;
  }
  for (size_t at = b.ahead_from; at < b.calls.size(); ++at) {
    int error = b.calls[at].error;
    bool folder = at - b.ahead_from >= handles;
    if (error != 0 && !(folder && (error == EINVAL || error == EROFS))) return false;
  }
  return true;
}

// The background thread's part: each step only once every one before it
// went through whole.
void run_batch_commit(void* argument) {
  auto& c = *static_cast<BatchCommit*>(argument);
  using internal::HostCall;
  using internal::Order;
  internal::run_calls(c.data.calls.data(), c.data.calls.size(), Order::kAny);
  if (!data_on_disk(c)) return;
  c.reached = Reached::kData;
  internal::run_calls(c.renames.data(), c.renames.size(), Order::kUntilFailure);
  for (const HostCall& call : c.renames) {
    if (call.error != 0) return;
  }
  // The hidden names of the linked ones go; one that will not is removed
  // again at the end.
  std::vector<HostCall> unlinks;
  for (size_t k = 0; k < c.renames.size(); ++k) {
    if (c.linked[k]) unlinks.push_back(c.unlinked[k]);
  }
  internal::run_calls(unlinks.data(), unlinks.size(), Order::kAny);
  for (size_t k = 0, u = 0; k < c.renames.size(); ++k) {
    if (c.linked[k]) c.unlinked[k].error = unlinks[u++].error;
  }
  c.reached = Reached::kNames;
  // Each distinct folder once, as flush_folders would.
  std::vector<std::pair<dev_t, ino_t>> ids;
  for (size_t k = 0; k < c.data.flushes; ++k) {
    size_t i = c.data.owners[k];
    if (c.copy_folder_fd[i] < 0) continue;
    bool known = c.data.stats && c.data.calls[c.data.flushes + k].error == 0;
    std::pair<dev_t, ino_t> id{0, 0};
    if (known) {
      const struct statx& st = c.p.folders[i];
      id = {makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
      ids.push_back(id);
    }
    c.folder_fds.push_back(c.copy_folder_fd[i]);
  }
  c.folder_errors.assign(c.folder_fds.size(), 0);
  internal::flush_all(c.folder_fds.data(), c.folder_fds.size(), c.folder_errors.data());
  for (int error : c.folder_errors) {
    if (error != 0 && error != EINVAL && error != EROFS) return;
  }
  c.reached = Reached::kFolders;
  if (!c.delete_here) return;
  internal::run_calls(c.looks.data(), c.looks.size(), Order::kAny);
  for (size_t k = 0; k < c.looks.size(); ++k) {
    if (c.looks[k].error != 0 || !S_ISREG(c.seen[k].stx_mode)) return;
  }
  for (size_t k = 0; k < c.prepared.size(); ++k) {
    c.unlinks.push_back(
        HostCall{HostCall::Kind::kUnlink, c.message_folder.get(), c.names[c.prepared[k]].c_str()});
  }
  internal::run_calls(c.unlinks.data(), c.unlinks.size(), Order::kAny);
  for (const HostCall& call : c.unlinks) {
    if (call.error != 0) return;
  }
  if (c.flush_post_folder) {
    int fd = c.message_folder.get();
    int error = 0;
    internal::flush_all(&fd, 1, &error);  // an answer that changes nothing, as for delete_files
  }
  c.reached = Reached::kDeleted;
  for (size_t k = 0; k < c.prepared.size(); ++k) {
    c.closes.push_back(HostCall{HostCall::Kind::kClose, c.message_fds[c.prepared[k]]});
  }
  internal::run_calls(c.closes.data(), c.closes.size(), Order::kAny);
  c.reached = Reached::kClosed;
  for (size_t j : c.prepared) {
    if (c.emptied_fds[j] < 0) continue;
    c.emptied_errors[j] = ftruncate(c.emptied_fds[j], kEmptiedLength) == 0 ? 0 : errno;
  }
}

// True when some copy of message j failed already.
bool copy_failed(const BatchCommit& c, size_t j) {
  for (size_t i = 0; i < c.copies.size(); ++i) {
    if (static_cast<size_t>(c.owner[i]) == j &&
        (c.p.entries[i] == nullptr || c.copy_results[i] != kOk ||
         (i < c.rename_fault.size() && c.rename_fault[i] != kOk))) {
      return true;
    }
  }
  return false;
}

// Readies the deletion of the messages that may go for the thread, as
// delete_in_folder would look at them: all in one folder, each spelt as the
// host spells it and writable; the faults planned for them are consulted.
void prepare_deletion(BatchCommit& c) {
  size_t part = folder_part(c.paths.empty() ? "" : c.paths[0].c_str());
  for (const std::string& path : c.paths) {
    if (folder_part(path.c_str()) != part || path.compare(0, part, c.paths[0], 0, part) != 0) {
      return;
    }
  }
  Resolved where;
  if (c.paths.empty() ||
      internal::resolve(c.paths[0].c_str(), &where, internal::Lookup::kFolderOf) != kOk ||
      where.is_root) {
    return;
  }
  c.names.resize(c.paths.size());
  std::vector<size_t> going;
  for (size_t j = 0; j < c.paths.size(); ++j) {
    if (!c.deletable[j] || copy_failed(c, j)) continue;
    c.names[j] = c.paths[j].substr(part);
    // Any other is for delete_files to tell apart, at the end.
    if (!internal::valid_8_3(c.names[j]) || internal::upper(c.names[j]) != c.names[j]) return;
    if (faccessat(where.dir(), c.names[j].c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0) return;
    going.push_back(j);
  }
  for (size_t j : going) {
    if (int fault = planned(FaultKind::kDelete)) {
      c.delete_fault[j] = fault;
    } else {
      c.prepared.push_back(j);
    }
  }
  c.seen.resize(c.prepared.size());
  for (size_t k = 0; k < c.prepared.size(); ++k) {
    internal::HostCall look{internal::HostCall::Kind::kStat, where.dir(),
                            c.names[c.prepared[k]].c_str(), nullptr, AT_SYMLINK_NOFOLLOW};
    look.st = &c.seen[k];
    c.looks.push_back(look);
  }
  c.flush_post_folder = planned(FaultKind::kCommit) == kOk;
  c.message_folder = where.take_dir();
  c.delete_here = !c.prepared.empty();
}

}  // namespace

BatchCommit* start_batch_commit(const BatchPlan& plan) {
  if ((plan.copy_count > 0 && (plan.copies == nullptr || plan.owner == nullptr)) ||
      (plan.message_count > 0 && (plan.messages == nullptr || plan.paths == nullptr))) {
    return nullptr;
  }
  auto* c = new BatchCommit;
  c->copies.assign(plan.copies, plan.copies + plan.copy_count);
  c->owner.assign(plan.owner, plan.owner + plan.copy_count);
  c->messages.assign(plan.messages, plan.messages + plan.message_count);
  for (size_t j = 0; j < plan.message_count; ++j) {
    c->paths.emplace_back(plan.paths[j]);
    c->deletable.push_back(plan.deletable == nullptr || plan.deletable[j] ? 1 : 0);
  }
  c->delete_fault.assign(plan.message_count, kOk);
  if (plan.ahead != nullptr) {
    const WriteAhead& a = *plan.ahead;
    c->ahead_handles.assign(a.handles, a.handles + a.handle_count);
    if (a.of != nullptr) c->ahead_of.assign(a.of, a.of + plan.copy_count);
    for (size_t k = 0; k < a.folder_count; ++k) c->ahead_folder_text.emplace_back(a.folders[k]);
    for (const std::string& folder : c->ahead_folder_text)
      c->ahead_folders.push_back(folder.c_str());
    c->ahead.handles = c->ahead_handles.data();
    c->ahead.handle_count = c->ahead_handles.size();
    c->ahead.of = a.of != nullptr ? c->ahead_of.data() : nullptr;
    c->ahead.results = a.results;
    c->ahead.folders = c->ahead_folders.data();
    c->ahead.folder_count = c->ahead_folders.size();
    if (a.results != nullptr) {
      for (size_t k = 0; k < a.handle_count; ++k) a.results[k] = kOk;
    }
  }
  Publication& p = c->p;
  c->copy_results.assign(plan.copy_count, kOk);
  p.handles = c->copies.data();
  p.count = c->copies.size();
  p.results = c->copy_results.data();
  p.ahead = plan.ahead != nullptr ? &c->ahead : nullptr;
  // The faults planned for each step, consulted in the order publish_files
  // and delete_files consult them.
  check_handles(p);
  queue_data(p, &c->data);
  queue_ahead(p, &c->data);
  // A copy a planned fault keeps from its name is given up at the end: its
  // data's flush is the thread's to make meanwhile.
  c->rename_fault.assign(p.count, kOk);
  for (size_t i = 0; i < p.count; ++i) {
    if (p.entries[i] == nullptr) continue;
    c->rename_fault[i] = planned(FaultKind::kRename);
  }
  c->copy_folder_fd.assign(p.count, -1);
  for (size_t i = 0; i < p.count; ++i) {
    HandleState* entry = p.entries[i];
    if (entry == nullptr || c->rename_fault[i] != kOk) continue;
    c->from.push_back(entry->name);
    c->to.push_back(entry->final_name);
    c->renamed.push_back(i);
    if (int fault = planned(FaultKind::kCommit)) {
      p.results[i] = fault;  // named, but its folder's flush answers so
    } else {
      c->copy_folder_fd[i] = entry->folder_fd;
    }
  }
  c->linked.assign(c->renamed.size(), 0);
  for (size_t k = 0; k < c->renamed.size(); ++k) {
    const HandleState* entry = p.entries[c->renamed[k]];
    // Where the folder refuses a rename that never replaces, a link and the
    // hidden name's removal stand in for it, as place_without_replacing
    // makes them.
    c->linked[k] = entry->unique && internal::refuses_no_replace(entry->folder_fd) ? 1 : 0;
    internal::HostCall rename{
        c->linked[k] ? internal::HostCall::Kind::kLink : internal::HostCall::Kind::kRename,
        entry->folder_fd, c->from[k].c_str(), c->to[k].c_str(),
        entry->unique && !c->linked[k] ? RENAME_NOREPLACE : 0u};
    rename.error = ECANCELED;  // until the thread makes it
    c->renames.push_back(rename);
    c->unlinked.push_back(internal::HostCall{internal::HostCall::Kind::kUnlink, entry->folder_fd,
                                             c->from[k].c_str()});
    c->unlinked.back().error = ECANCELED;
  }
  // The thread's data flushes are answered as not made until it makes them.
  for (internal::HostCall& call : c->data.calls) call.error = ECANCELED;
  for (size_t j = 0; j < c->messages.size(); ++j) {
    const HandleState* entry = handle_state(c->messages[j]);
    c->message_fds.push_back(entry != nullptr ? entry->fd : -1);
    Handle emptied = plan.emptied != nullptr ? plan.emptied[j] : kNoHandle;
    const HandleState* file = handle_state(emptied);
    c->emptied.push_back(emptied);
    c->emptied_fds.push_back(file != nullptr && file->can_write ? file->fd : -1);
  }
  c->emptied_errors.assign(c->messages.size(), ECANCELED);
  prepare_deletion(*c);
  c->task.work = run_batch_commit;
  c->task.argument = c;
  c->on_thread = internal::start_task(&c->task);
  if (!c->on_thread) run_batch_commit(c);
  return c;
}

bool batch_commit_done(const BatchCommit* commit) {
  return commit == nullptr || !commit->on_thread || internal::task_done(&commit->task);
}

namespace {

// The names the thread put in place, or the answer that stopped them; the
// rest go as place_chain puts them.
void settle_names(BatchCommit& c) {
  Publication& p = c.p;
  for (size_t k = 0; k < c.renames.size(); ++k) {
    size_t i = c.renamed[k];
    if (p.entries[i] == nullptr || c.renames[k].error == ECANCELED) continue;
    if (!c.linked[k]) {
      settle_name(p, i, c.renames[k].error);
      continue;
    }
    HandleState* entry = p.entries[i];
    if (c.renames[k].error != 0) {
      // The link failed as place_without_replacing's would.
      errno = c.renames[k].error;
      drop(p, i, host_error(kPathNotFound));
      continue;
    }
    if (c.unlinked[k].error != 0) unlinkat(entry->folder_fd, entry->name.c_str(), 0);
    entry->pending = false;
  }
  size_t from = 0;
  while (from < p.count) from = place_chain(p, from);
}

}  // namespace

void finish_batch_commit(BatchCommit* commit, int* copy_results, int* message_results,
                         bool* emptied) {
  if (commit == nullptr) return;
  BatchCommit& c = *commit;
  if (c.on_thread) internal::wait_task(&c.task);
  for (size_t j = 0; j < c.messages.size(); ++j) {
    HandleState* file = handle_state(c.emptied[j]);
    bool done = file != nullptr && c.emptied_errors[j] == 0;
    if (done) {
      file->position = 0;
      file->opened_fresh = false;
    }
    if (emptied != nullptr) emptied[j] = done;
  }
  Publication& p = c.p;
  for (size_t i = 0; i < p.count; ++i) {
    if (p.entries[i] != nullptr) p.entries[i] = handle_state(p.handles[i]);
  }
  settle_data(p, c.data);
  settle_ahead(p, c.data);
  for (size_t i = 0; i < p.count; ++i) {
    if (p.entries[i] != nullptr && c.rename_fault[i] != kOk) drop(p, i, c.rename_fault[i]);
  }
  settle_names(c);
  // Stopped before a folder's flush went through: each is flushed here and
  // answers its own copies.
  if (c.reached < Reached::kFolders) flush_folders(p, false);
  (void)close_published(p);  // (void): each answer is in copy_results
  for (size_t i = 0; i < p.count; ++i) copy_results[i] = c.copy_results[i];
  // The messages: those the thread deleted, then the rest that may go, as
  // delete_files deletes them.
  const size_t count = c.messages.size();
  std::vector<uint8_t> gone(count, 0);
  for (size_t k = 0; k < c.unlinks.size(); ++k) {
    if (c.unlinks[k].error == 0) gone[c.prepared[k]] = 1;
  }
  std::vector<const char*> rest;
  std::vector<size_t> rest_of;
  for (size_t j = 0; j < count; ++j) {
    message_results[j] = kNotAttempted;
    if (gone[j]) {
      message_results[j] = kOk;
    } else if (c.delete_fault[j] != kOk) {
      message_results[j] = c.delete_fault[j];
    } else if (c.deletable[j] && !copy_failed(c, j)) {
      rest.push_back(c.paths[j].c_str());
      rest_of.push_back(j);
    }
  }
  std::vector<int> answers(rest.size(), kOk);
  // (void): each answer is in `answers`.
  if (!rest.empty()) (void)delete_files(rest.data(), rest.size(), answers.data(), true);
  for (size_t k = 0; k < rest.size(); ++k) message_results[rest_of[k]] = answers[k];
  // The thread stopped before it flushed the post folder for those it deleted.
  if (c.reached < Reached::kDeleted && std::find(gone.begin(), gone.end(), 1) != gone.end()) {
    (void)commit_directory_of(c.paths[0].c_str());  // (void): the files are gone either way
  }
  // The handles of the messages deleted: closed by the thread, or here.
  std::vector<Handle> open;
  for (size_t j = 0; j < count; ++j) {
    if (message_results[j] != kOk) continue;
    HandleState* entry = handle_state(c.messages[j]);
    if (entry == nullptr) continue;
    if (c.reached == Reached::kClosed && gone[j]) {
      forget_handle(entry);
    } else {
      open.push_back(c.messages[j]);
    }
  }
  std::vector<int> closed(open.size(), kOk);
  (void)close_files(open.data(), open.size(), closed.data());  // (void): only read
  delete commit;
}

}  // namespace dos
