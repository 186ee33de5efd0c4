// publish_test.cc: pending files published together: an answer per handle,
// nothing left of one that fails, every step still a planned-fault site, the
// names put in place in the order given, and a forked child that publishes
// on its own.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/faults.h"
#include "dos/internal.h"

#include "dos_fixture.h"

namespace dos_test {
namespace {

class PublishTest : public DosTest {
 protected:
  void SetUp() override {
    DosTest::SetUp();
    dos::reset_faults();
  }
  void TearDown() override {
    dos::reset_faults();
    DosTest::TearDown();
  }

  // A unique pending file in `folder` ("C:\\X\\") holding `text`; its name
  // (without the folder) into *name.
  dos::Handle pending(const std::string& folder, const std::string& text, std::string* name) {
    char path[64] = {};
    folder.copy(path, folder.size());
    dos::Handle h = dos::kNoHandle;
    EXPECT_EQ(dos::create_unique_pending(path, sizeof path, 0, &h), dos::kOk);
    uint32_t done = 0;
    EXPECT_EQ(dos::write_file(h, text.data(), static_cast<uint32_t>(text.size()), &done), dos::kOk);
    *name = std::string(path).substr(folder.size());
    return h;
  }
};

TEST_F(PublishTest, EachHandleGetsTheAnswerPublishFileWouldGive) {
  make_dirs(c("a"));
  make_dirs(c("b"));
  write_file(c("pev/REPORT"), "old");
  std::string a1, a2, b1, taken;
  dos::Handle h_a1 = pending("C:\\A\\", "one", &a1);
  dos::Handle h_a2 = pending("C:\\A\\", "two", &a2);
  dos::Handle h_b1 = pending("C:\\B\\", "three", &b1);
  dos::Handle h_taken = pending("C:\\B\\", "lost", &taken);
  write_file(c("b/" + taken), "theirs");  // another workstation took the name
  dos::Handle h_report = dos::kNoHandle;
  ASSERT_EQ(dos::create_pending_file("C:\\PEV\\REPORT", 0, &h_report), dos::kOk);
  uint32_t done = 0;
  ASSERT_EQ(dos::write_file(h_report, "new", 3, &done), dos::kOk);
  dos::Handle plain = dos::kNoHandle;
  ASSERT_EQ(dos::create_file("C:\\PLAIN", 0, &plain), dos::kOk);

  const dos::Handle handles[] = {h_a1, h_taken, 99, h_a2, plain, h_b1, h_report, h_a1};
  int results[8] = {};
  EXPECT_EQ(dos::publish_files(handles, 8, results), dos::kFileExists);
  // A handle given twice is published by its first place only.
  const int expected[] = {dos::kOk, dos::kFileExists,      dos::kInvalidHandle,
                          dos::kOk, dos::kInvalidFunction, dos::kOk,
                          dos::kOk, dos::kInvalidHandle};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(results[i], expected[i]) << i;
  EXPECT_EQ(list_dir(c("a")), (std::vector<std::string>{std::min(a1, a2), std::max(a1, a2)}));
  EXPECT_EQ(read_file(c("a/" + a1)), "one");
  EXPECT_EQ(read_file(c("a/" + a2)), "two");
  EXPECT_EQ(list_dir(c("b")), (std::vector<std::string>{std::min(b1, taken), std::max(b1, taken)}));
  EXPECT_EQ(read_file(c("b/" + taken)), "theirs");
  EXPECT_EQ(read_file(c("pev/REPORT")), "new");
  // Published or not, every pending handle is closed; the plain file is not.
  for (dos::Handle h : {h_a1, h_a2, h_b1, h_taken, h_report}) {
    EXPECT_EQ(dos::close_file(h), dos::kInvalidHandle);
  }
  EXPECT_EQ(dos::close_file(plain), dos::kOk);
  int none = -1;
  EXPECT_EQ(dos::publish_files(nullptr, 0, &none), dos::kOk);
}

// Each of the three steps of each file, failed in turn: only that file
// fails, its hidden file is gone, and only a failed folder flush leaves its
// name in place (the caller removes it, as after publish_file).
TEST_F(PublishTest, EveryStepOfEveryFileIsAFaultSite) {
  make_dirs(c("q"));
  make_dirs(c("r"));
  const char* const folders[] = {"C:\\Q\\", "C:\\R\\", "C:\\Q\\"};
  struct Step {
    dos::FaultKind kind;
    uint64_t nth;
    size_t file;
    bool named;
  };
  // Data flushes first, then the names, then the folders, in file order.
  const Step steps[] = {
      {dos::FaultKind::kCommit, 1, 0, false}, {dos::FaultKind::kCommit, 2, 1, false},
      {dos::FaultKind::kCommit, 3, 2, false}, {dos::FaultKind::kRename, 1, 0, false},
      {dos::FaultKind::kRename, 2, 1, false}, {dos::FaultKind::kRename, 3, 2, false},
      {dos::FaultKind::kCommit, 4, 0, true},  {dos::FaultKind::kCommit, 5, 1, true},
      {dos::FaultKind::kCommit, 6, 2, true},
  };
  for (const Step& step : steps) {
    dos::reset_faults();
    std::string names[3];
    dos::Handle handles[3];
    for (size_t i = 0; i < 3; ++i) handles[i] = pending(folders[i], "x", &names[i]);
    dos::fail_call(step.kind, step.nth, dos::kWriteFault);
    int results[3] = {-1, -1, -1};
    EXPECT_EQ(dos::publish_files(handles, 3, results), dos::kWriteFault);
    std::vector<std::string> in_q, in_r;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(results[i], i == step.file ? dos::kWriteFault : dos::kOk) << i;
      EXPECT_EQ(dos::close_file(handles[i]), dos::kInvalidHandle);
      if (i != step.file || step.named) (i == 1 ? in_r : in_q).push_back(names[i]);
    }
    std::sort(in_q.begin(), in_q.end());
    EXPECT_EQ(list_dir(c("q")), in_q) << step.nth;
    EXPECT_EQ(list_dir(c("r")), in_r) << step.nth;
    // A file that failed goes no further, as with publish_file.
    bool data_failed = step.kind == dos::FaultKind::kCommit && !step.named;
    EXPECT_EQ(dos::calls_made(dos::FaultKind::kCommit), step.named ? 6u : 5u);
    EXPECT_EQ(dos::calls_made(dos::FaultKind::kRename), data_failed ? 2u : 3u);
    for (const char* folder : {"q", "r"}) {
      for (const std::string& left : list_dir(c(folder))) {
        std::remove(c(std::string(folder) + "/" + left).c_str());
      }
    }
  }
}

// The order of the names as the host saw them put in place, over two
// folders.
std::vector<std::string> names_in_order(int watch) {
  std::vector<std::string> seen;
  alignas(inotify_event) char buffer[4096];
  ssize_t got = read(watch, buffer, sizeof buffer);
  for (ssize_t at = 0; at < got;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    if ((event->mask & IN_MOVED_TO) != 0) seen.emplace_back(event->name);
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  return seen;
}

TEST_F(PublishTest, NamesGoInPlaceInTheOrderGiven) {
  // A parcel before the copy that names it, whichever folder comes first.
  make_dirs(c("parcel"));
  make_dirs(c("out"));
  int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, c("out").c_str(), IN_MOVED_TO), 0);
  ASSERT_GE(inotify_add_watch(watch, c("parcel").c_str(), IN_MOVED_TO), 0);
  for (int round = 0; round < 2; ++round) {
    std::string first, second;
    dos::Handle a = pending(round == 0 ? "C:\\PARCEL\\" : "C:\\OUT\\", "a", &first);
    dos::Handle b = pending(round == 0 ? "C:\\OUT\\" : "C:\\PARCEL\\", "b", &second);
    const dos::Handle handles[] = {a, b};
    int results[2] = {};
    ASSERT_EQ(dos::publish_files(handles, 2, results), dos::kOk);
    EXPECT_EQ(names_in_order(watch), (std::vector<std::string>{first, second})) << round;
  }
  close(watch);
}

size_t open_descriptors() {
  dos::internal::close_all_waiting();  // what waits to be closed is given back
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST_F(PublishTest, DeferredFolderFlushesWaitOncePerFolderForTheCommit) {
  // Three names in two folders: each folder is held once until the commit,
  // and only by a publication that asks for it while deferral is on.
  make_dirs(c("a"));
  make_dirs(c("b"));
  dos::defer_folder_commits(true);
  std::string names[4];
  dos::Handle handles[4];
  for (int i = 0; i < 4; ++i) handles[i] = pending(i == 1 ? "C:\\B\\" : "C:\\A\\", "d", &names[i]);
  size_t before = open_descriptors();
  int results[3] = {};
  ASSERT_EQ(dos::publish_files(handles, 3, results, true), dos::kOk);
  // The three files and their folders' descriptors are given back, but
  // one of each distinct folder stays.
  EXPECT_EQ(open_descriptors(), before - 6 + 2);
  EXPECT_EQ(read_file(c("a/" + names[0])), "d");
  EXPECT_EQ(read_file(c("b/" + names[1])), "d");
  ASSERT_EQ(dos::publish_files(handles + 3, 1, results), dos::kOk);  // flushed now
  EXPECT_EQ(open_descriptors(), before - 8 + 2);
  EXPECT_EQ(dos::commit_published_folders(), dos::kOk);
  EXPECT_EQ(open_descriptors(), before - 8);
  // Still consulted per file: data, rename, folder.
  EXPECT_EQ(dos::calls_made(dos::FaultKind::kCommit), 8u);
  EXPECT_EQ(dos::calls_made(dos::FaultKind::kRename), 4u);
  dos::defer_folder_commits(false);
  // Off: nothing is held.
  std::string late;
  dos::Handle h = pending("C:\\A\\", "e", &late);
  before = open_descriptors();
  ASSERT_EQ(dos::publish_files(&h, 1, results, true), dos::kOk);
  EXPECT_EQ(open_descriptors(), before - 2);
}

TEST_F(PublishTest, AForkedChildPublishesWithoutItsParentsThreadsOrRing) {
  make_dirs(c("a"));
  make_dirs(c("b"));
  std::string names[4];
  dos::Handle handles[4];
  for (int i = 0; i < 4; ++i)
    handles[i] = pending(i % 2 == 0 ? "C:\\A\\" : "C:\\B\\", "p", &names[i]);
  int results[4] = {};
  ASSERT_EQ(dos::publish_files(handles, 2, results),
            dos::kOk);  // the threads or the ring start here
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int mine[2] = {-1, -1};
    int code = dos::publish_files(handles + 2, 2, mine);
    _exit(code == dos::kOk && mine[0] == dos::kOk && mine[1] == dos::kOk ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(c("a/" + names[2])), "p");
  EXPECT_EQ(read_file(c("b/" + names[3])), "p");
  // The parent's own handles of the two the child published are still open
  // (the child had copies); closing them here must not take the names away.
  dos::close_file(handles[2]);
  dos::close_file(handles[3]);
  EXPECT_EQ(read_file(c("a/" + names[2])), "p");
  EXPECT_EQ(read_file(c("b/" + names[3])), "p");
}

TEST_F(PublishTest, APublishedFileIsClosedAndItsLocksFreedWhenPublicationReturns) {
  // The layer sends closes nobody waits for with its next batch; those of a
  // publication are not left waiting, nor the region locks they hold.
  make_dirs(c("a"));
  std::string name;
  dos::Handle h = pending("C:\\A\\", "held", &name);
  ASSERT_EQ(dos::lock_region(h, 0, 16), dos::kOk);
  int result = -1;
  ASSERT_EQ(dos::publish_files(&h, 1, &result), dos::kOk);
  EXPECT_TRUE(lockable_elsewhere(("C:\\A\\" + name).c_str()));
  // A handle that holds a lock is closed at once, without a publication.
  dos::Handle plain = dos::kNoHandle;
  ASSERT_EQ(dos::open_file(("C:\\A\\" + name).c_str(), dos::kAccessReadWrite, &plain), dos::kOk);
  ASSERT_EQ(dos::lock_region(plain, 0, 16), dos::kOk);
  EXPECT_FALSE(lockable_elsewhere(("C:\\A\\" + name).c_str()));
  EXPECT_EQ(dos::close_file(plain), dos::kOk);
  EXPECT_TRUE(lockable_elsewhere(("C:\\A\\" + name).c_str()));
}

// A batch's commit against publish_files and delete_files made one after
// the other: for every planned fault of every step, the same answers, the
// same files left, and nothing half done.
struct BatchOutcome {
  std::vector<int> copies, messages;
  std::vector<std::string> q, r, p;  // the files of each folder: contents, then names
  std::string journal;
  bool operator==(const BatchOutcome&) const = default;
};

class BatchCommitTest : public PublishTest {
 protected:
  static constexpr size_t kCopies = 4;
  static constexpr size_t kMessages = 3;
  // Copy i belongs to message kOwner[i]; message 3 may not go.
  static constexpr int kOwner[kCopies] = {0, 0, 1, 2};
  static constexpr bool kDeletable[kMessages] = {true, true, false};

  // The files of a folder: each one's contents (copies) or name (messages).
  std::vector<std::string> files_of(const std::string& folder, bool names) {
    std::vector<std::string> out;
    for (const std::string& name : list_dir(c(folder))) {
      out.push_back(names || name[0] == '.' ? name : read_file(c(folder + "/" + name)));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // A fresh site, then one commit of it: through the batch, or the two calls.
  BatchOutcome commit_once(bool batch, dos::FaultKind kind, uint64_t nth,
                           uint64_t* calls = nullptr) {
    std::filesystem::remove_all(c("q"));
    std::filesystem::remove_all(c("r"));
    std::filesystem::remove_all(c("p"));
    make_dirs(c("q"));
    make_dirs(c("r"));
    make_dirs(c("p"));
    const char* paths[kMessages] = {"C:\\P\\M1", "C:\\P\\M2", "C:\\P\\M3"};
    dos::Handle messages[kMessages];
    for (size_t j = 0; j < kMessages; ++j) {
      write_file(c("p/M" + std::to_string(j + 1)), "message");
      EXPECT_EQ(dos::open_file(paths[j], dos::kAccessRead, &messages[j]), dos::kOk);
    }
    dos::Handle journal = dos::kNoHandle;
    EXPECT_EQ(dos::create_file("C:\\P\\J", 0, &journal), dos::kOk);
    uint32_t done = 0;
    EXPECT_EQ(dos::write_file(journal, "records", 7, &done), dos::kOk);
    dos::Handle copies[kCopies];
    std::string names[kCopies];
    for (size_t i = 0; i < kCopies; ++i) {
      copies[i] =
          pending(i % 2 == 0 ? "C:\\Q\\" : "C:\\R\\", "copy " + std::to_string(i), &names[i]);
    }
    const char* folders[] = {"C:\\P\\"};
    int of[kCopies] = {0, 0, 0, 0};
    int ahead_results[1] = {-1};
    dos::WriteAhead ahead;
    ahead.handles = &journal;
    ahead.handle_count = 1;
    ahead.of = of;
    ahead.results = ahead_results;
    ahead.folders = folders;
    ahead.folder_count = 1;
    dos::reset_faults();
    if (nth != 0) dos::fail_call(kind, nth, dos::kWriteFault);
    BatchOutcome out;
    out.copies.assign(kCopies, -2);
    out.messages.assign(kMessages, -2);
    if (batch) {
      dos::Handle emptied[kMessages] = {journal, dos::kNoHandle, dos::kNoHandle};
      dos::BatchPlan plan;
      plan.copies = copies;
      plan.copy_count = kCopies;
      plan.owner = kOwner;
      plan.ahead = &ahead;
      plan.messages = messages;
      plan.paths = paths;
      plan.deletable = kDeletable;
      plan.emptied = emptied;
      plan.message_count = kMessages;
      dos::BatchCommit* commit = dos::start_batch_commit(plan);
      EXPECT_NE(commit, nullptr);
      bool was_emptied[kMessages] = {};
      dos::finish_batch_commit(commit, out.copies.data(), out.messages.data(), was_emptied);
      EXPECT_EQ(was_emptied[0], out.messages[0] == dos::kOk);
      if (was_emptied[0]) {
        // Cut back to its first byte, its pointer at the start.
        uint32_t size = 0;
        EXPECT_EQ(dos::seek_file(journal, 0, dos::kSeekEnd, &size), dos::kOk);
        EXPECT_EQ(size, 1u);
        EXPECT_EQ(dos::seek_file(journal, 0, dos::kSeekStart, nullptr), dos::kOk);
        EXPECT_EQ(dos::write_file(journal, "records", 7, &done), dos::kOk);
      }
    } else {
      (void)dos::publish_files(copies, kCopies, out.copies.data(), false, &ahead);
      std::vector<const char*> going;
      std::vector<size_t> which;
      for (size_t j = 0; j < kMessages; ++j) {
        out.messages[j] = dos::kNotAttempted;
        bool all = kDeletable[j];
        for (size_t i = 0; i < kCopies; ++i) {
          all = all && (kOwner[i] != static_cast<int>(j) || out.copies[i] == dos::kOk);
        }
        if (!all) continue;
        going.push_back(paths[j]);
        which.push_back(j);
      }
      std::vector<int> answers(going.size());
      (void)dos::delete_files(going.data(), going.size(), answers.data(), true);
      for (size_t k = 0; k < which.size(); ++k) {
        out.messages[which[k]] = answers[k];
        if (answers[k] == dos::kOk) dos::close_file(messages[which[k]]);
      }
      // The journal of a deleted first message is emptied, as the batch does.
      if (out.messages[0] == dos::kOk) {
        EXPECT_EQ(dos::seek_file(journal, 0, dos::kSeekStart, nullptr), dos::kOk);
        EXPECT_EQ(dos::truncate_file(journal), dos::kOk);
        EXPECT_EQ(dos::write_file(journal, "records", 7, &done), dos::kOk);
      }
    }
    for (size_t j = 0; j < kMessages; ++j) {
      // A message deleted has its handle closed; any other's is still open.
      EXPECT_EQ(dos::close_file(messages[j]),
                out.messages[j] == dos::kOk ? dos::kInvalidHandle : dos::kOk)
          << j;
    }
    dos::close_file(journal);
    if (calls != nullptr) *calls = dos::calls_made(kind);
    dos::reset_faults();
    out.q = files_of("q", false);
    out.r = files_of("r", false);
    out.p = files_of("p", true);
    out.journal = read_file(c("p/J"));
    return out;
  }

  // Every step a fault site: the data and the journal's flushes, the
  // names, the folders, the deletions and the post folder's flush.
  void every_fault_as_one_by_one() {
    for (dos::FaultKind kind :
         {dos::FaultKind::kCommit, dos::FaultKind::kRename, dos::FaultKind::kDelete}) {
      uint64_t calls = 0;
      (void)commit_once(false, kind, 0, &calls);
      ASSERT_GT(calls, 0u);
      for (uint64_t nth = 1; nth <= calls; ++nth) {
        BatchOutcome one_by_one = commit_once(false, kind, nth);
        BatchOutcome batched = commit_once(true, kind, nth);
        EXPECT_EQ(batched.copies, one_by_one.copies) << static_cast<int>(kind) << " " << nth;
        EXPECT_EQ(batched.messages, one_by_one.messages) << static_cast<int>(kind) << " " << nth;
        EXPECT_TRUE(batched == one_by_one) << static_cast<int>(kind) << " " << nth;
        // Nothing half done: no hidden file, and a message goes only with all its copies.
        for (const auto* folder : {&batched.q, &batched.r}) {
          for (const std::string& file : *folder) EXPECT_NE(file[0], '.') << file;
        }
      }
    }
  }
};

TEST_F(BatchCommitTest, AnswersAndLeavesWhatPublishingThenDeletingWould) {
  // A clean commit: every copy named, the two messages that may go gone,
  // the first one's journal emptied.
  BatchOutcome clean = commit_once(true, dos::FaultKind::kCommit, 0);
  EXPECT_EQ(clean.copies, std::vector<int>(kCopies, dos::kOk));
  EXPECT_EQ(clean.messages, (std::vector<int>{dos::kOk, dos::kOk, dos::kNotAttempted}));
  EXPECT_EQ(clean.q, (std::vector<std::string>{"copy 0", "copy 2"}));
  EXPECT_EQ(clean.r, (std::vector<std::string>{"copy 1", "copy 3"}));
  EXPECT_EQ(clean.p, (std::vector<std::string>{"J", "M3"}));
  EXPECT_EQ(clean.journal, "records");
  EXPECT_EQ(commit_once(false, dos::FaultKind::kCommit, 0), clean);
  every_fault_as_one_by_one();
}

TEST_F(BatchCommitTest, WhereAFolderRefusesARenameThatNeverReplacesALinkStandsIn) {
  // As on a network file system without it: known once, never asked again.
  make_dirs(c("q"));
  int folder = open(c("q").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  dos::internal::note_no_replace_refused(folder);
  close(folder);
  BatchOutcome linked = commit_once(true, dos::FaultKind::kCommit, 0);
  EXPECT_EQ(linked.copies, std::vector<int>(kCopies, dos::kOk));
  EXPECT_EQ(linked.q, (std::vector<std::string>{"copy 0", "copy 2"}));
  EXPECT_EQ(linked.r, (std::vector<std::string>{"copy 1", "copy 3"}));
  EXPECT_EQ(linked.p, (std::vector<std::string>{"J", "M3"}));
  every_fault_as_one_by_one();
}

}  // namespace
}  // namespace dos_test
