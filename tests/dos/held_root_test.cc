// held_root_test.cc: the drive's root is held open between walks, and is
// still the folder its name leads to now; so is a folder held for a run
// (hold_folders) once a new batch of work begins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "dos/hidden.h"
#include "dos/internal.h"

#include "dos_fixture.h"

namespace dos_test {
namespace {

using HeldRootTest = DosTest;

TEST_F(HeldRootTest, ARootReplacedBetweenWalksIsTheNewOne) {
  write_file(c("SUB/F"), "old");
  EXPECT_EQ(dos_read("C:\\SUB\\F"), "old");
  ASSERT_EQ(std::rename(c().c_str(), (c() + ".gone").c_str()), 0);
  make_dirs(c("SUB"));
  write_file(c("SUB/F"), "new");
  EXPECT_EQ(dos_read("C:\\SUB\\F"), "new");
  dos::Handle h = dos::kNoHandle;
  // And a root that is gone is gone.
  ASSERT_EQ(std::rename(c().c_str(), (c() + ".new").c_str()), 0);
  EXPECT_NE(dos::open_file("C:\\SUB\\F", dos::kAccessRead, &h), dos::kOk);
  ASSERT_EQ(std::rename((c() + ".gone").c_str(), c().c_str()), 0);
  EXPECT_EQ(dos_read("C:\\SUB\\F"), "old");
}

TEST_F(HeldRootTest, ARootMadeALinkElsewhereLeadsThere) {
  write_file(c("SUB/F"), "here");
  write_file(dir_ / "elsewhere/SUB/F", "there");
  EXPECT_EQ(dos_read("C:\\SUB\\F"), "here");
  ASSERT_EQ(std::rename(c().c_str(), (c() + ".gone").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), c().c_str()), 0);
  EXPECT_EQ(dos_read("C:\\SUB\\F"), "there");
}

// A run's held folders, given back at the end of each test.
class HeldFolderTest : public DosTest {
 protected:
  void SetUp() override {
    DosTest::SetUp();
    dos::hold_folders(true);
  }
  void TearDown() override {
    dos::hold_folders(false);
    DosTest::TearDown();
  }
};

// Puts a file in place at a DOS path: its answer and the host name it got.
using Put = std::function<int(const std::string& folder, std::string* name)>;

int put_copy(const std::string& folder, std::string* name) {
  char path[64];
  std::snprintf(path, sizeof path, "%s", folder.c_str());
  dos::Handle h = dos::kNoHandle;
  int result = dos::create_unique_pending(path, sizeof path, 0, &h);
  if (result != dos::kOk) return result;
  *name = path + folder.size();
  return dos::publish_file(h);
}

int put_report(const std::string& folder, std::string* name) {
  *name = "MSG1.ANS";
  dos::Handle h = dos::kNoHandle;
  int result = dos::create_pending_file((folder + *name).c_str(), 0, &h);
  return result != dos::kOk ? result : dos::publish_file(h);
}

int put_plain(const std::string& folder, std::string* name) {
  *name = "PLAIN";
  return dos_write((folder + *name).c_str(), "plain");
}

int put_hidden(const std::string& folder, std::string* name) {
  *name = ".JOURNAL";
  dos::Handle h = dos::kNoHandle;
  int result = dos::create_hidden_file(folder.c_str(), name->c_str(), &h);
  if (result == dos::kOk) dos::close_file(h);
  return result;
}

// A mailbox that a run walked and holds is renamed out of the drive (on
// the same file system) and something else put at its path; once the next
// batch begins, nothing is put in place in the moved folder: a new folder
// there takes the file, a link that leads out to the moved one is refused.
TEST_F(HeldFolderTest, AFolderMovedOutIsNotUsedOnceTheNextBatchBegins) {
  const std::pair<const char*, Put> puts[] = {{"copy", put_copy},
                                              {"report", put_report},
                                              {"plain file", put_plain},
                                              {"hidden file", put_hidden}};
  const std::pair<const char*, std::function<void()>> batches[] = {
      {"next_held_batch", [] { dos::internal::next_held_batch(); }},
      // As a batch's copies are published, wherever they go.
      {"a copy published elsewhere",
       [] {
         std::string name;
         EXPECT_EQ(put_copy("C:\\MAIL\\PEV\\", &name), dos::kOk);
       }},
  };
  make_dirs(c("MAIL/PEV"));
  int round = 0;
  for (bool link : {false, true}) {
    for (const auto& [put_name, put] : puts) {
      for (const auto& [batch_name, next_batch] : batches) {
        ++round;
        std::string user = "U" + std::to_string(round);
        std::string folder = "C:\\MAIL\\USERS\\" + user + "\\";
        std::string at = c("MAIL/USERS/" + user);
        std::string moved = dir_ / ("moved" + std::to_string(round));
        std::string what = std::string(link ? "link, " : "folder, ") + put_name + ", " + batch_name;
        make_dirs(at);
        std::string first;
        ASSERT_EQ(put_copy(folder, &first), dos::kOk) << what;
        ASSERT_TRUE(file_exists(at + "/" + first)) << what;
        ASSERT_EQ(std::rename(at.c_str(), moved.c_str()), 0) << what;
        if (link) {
          ASSERT_EQ(symlink(moved.c_str(), at.c_str()), 0) << what;
        } else {
          make_dirs(at);
        }
        next_batch();
        std::string name;
        int result = put(folder, &name);
        if (link) {
          EXPECT_NE(result, dos::kOk) << what;
        } else {
          EXPECT_EQ(result, dos::kOk) << what;
          EXPECT_TRUE(file_exists(at + "/" + name)) << what;
        }
        EXPECT_EQ(list_dir(moved), std::vector<std::string>{first}) << what;
      }
    }
  }
}

// A held folder that is still where it was goes on serving after the next
// batch begins, and one moved within the drive is found at its new path
// while its old path takes the new folder put there.
TEST_F(HeldFolderTest, AFolderStillInPlaceServesAndOneMovedWithinTheDriveIsLetGo) {
  make_dirs(c("MAIL/USERS/SMITH"));
  std::string first, second, third;
  ASSERT_EQ(put_copy("C:\\MAIL\\USERS\\SMITH\\", &first), dos::kOk);
  dos::internal::next_held_batch();
  ASSERT_EQ(put_copy("C:\\MAIL\\USERS\\SMITH\\", &second), dos::kOk);
  EXPECT_TRUE(file_exists(c("MAIL/USERS/SMITH/" + second)));
  ASSERT_EQ(std::rename(c("MAIL/USERS/SMITH").c_str(), c("MAIL/USERS/OLD").c_str()), 0);
  make_dirs(c("MAIL/USERS/SMITH"));
  dos::internal::next_held_batch();
  ASSERT_EQ(put_copy("C:\\MAIL\\USERS\\SMITH\\", &third), dos::kOk);
  EXPECT_EQ(list_dir(c("MAIL/USERS/SMITH")), std::vector<std::string>{third});
  EXPECT_TRUE(file_exists(c("MAIL/USERS/OLD/" + first)));
  EXPECT_TRUE(file_exists(c("MAIL/USERS/OLD/" + second)));
}

// A copy made in a held mailbox whose folder is then moved out of the drive
// (and a new folder or a link to the moved one put at its path) never gets
// its name there: publishing gives it up, its hidden file goes, and the
// moved folder is left as it was. Published alone or in a batch's commit.
TEST_F(HeldFolderTest, ACopyMadeBeforeItsFolderMovedOutIsNotPutInPlaceThere) {
  make_dirs(c("MAIL/PEV"));
  int round = 0;
  for (bool link : {false, true}) {
    for (bool batch : {false, true}) {
      ++round;
      const std::string what = std::string(link ? "link" : "folder") + (batch ? ", batch" : "");
      const std::string user = "V" + std::to_string(round);
      const std::string folder = "C:\\MAIL\\USERS\\" + user + "\\";
      const std::string at = c("MAIL/USERS/" + user);
      const std::string moved = dir_ / ("away" + std::to_string(round));
      make_dirs(at);
      std::string first;
      ASSERT_EQ(put_copy(folder, &first), dos::kOk) << what;  // the folder is held
      char path[64];
      std::snprintf(path, sizeof path, "%s", folder.c_str());
      dos::Handle h = dos::kNoHandle;
      ASSERT_EQ(dos::create_unique_pending(path, sizeof path, 0, &h), dos::kOk) << what;
      uint32_t done = 0;
      ASSERT_EQ(dos::write_file(h, "copy", 4, &done), dos::kOk);
      ASSERT_EQ(std::rename(at.c_str(), moved.c_str()), 0) << what;
      if (link) {
        ASSERT_EQ(symlink(moved.c_str(), at.c_str()), 0) << what;
      } else {
        make_dirs(at);
      }
      int result = dos::kOk;
      if (batch) {
        write_file(c("MAIL/PEV/M" + std::to_string(round)), "message");
        dos::Handle message = dos::kNoHandle;
        const std::string message_path = "C:\\MAIL\\PEV\\M" + std::to_string(round);
        ASSERT_EQ(dos::open_file(message_path.c_str(), dos::kAccessReadWrite, &message), dos::kOk);
        const char* paths[] = {message_path.c_str()};
        const int owner[] = {0};
        dos::BatchPlan plan;
        plan.copies = &h;
        plan.copy_count = 1;
        plan.owner = owner;
        plan.messages = &message;
        plan.paths = paths;
        plan.message_count = 1;
        int message_result = dos::kOk;
        dos::finish_batch_commit(dos::start_batch_commit(plan), &result, &message_result);
        EXPECT_EQ(message_result, dos::kNotAttempted) << what;  // its copy failed: it stays
        dos::close_file(message);
      } else {
        result = dos::publish_file(h);
      }
      EXPECT_EQ(result, dos::kPathNotFound) << what;
      EXPECT_EQ(list_dir(moved), std::vector<std::string>{first}) << what;
    }
  }
}

}  // namespace
}  // namespace dos_test
