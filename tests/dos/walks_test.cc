// walks_test.cc: the one-call walk of a path spelled exactly and the full
// walk it stands aside for agree; the fault seam still sees every call;
// folder listings longer than one kernel read; unique names in a child
// process; the claim check on files the layer made as well as opened.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dos/faults.h"
#include "dos/hidden.h"

#include "dos_fixture.h"

namespace dos_test {
namespace {

using WalksTest = DosTest;

// Each way a path can meet the host: spelled exactly, in another letter
// case at each level, through a link inside the drive.
TEST_F(WalksTest, EverySpellingReachesTheFileItNames) {
  write_file(c("MAIL/PEV/M1"), "exact");
  write_file(c("mail2/pev/m2"), "lower");
  write_file(c("MAIL/Pev3/M3"), "mixed");
  ASSERT_EQ(symlink("MAIL", c("LINKED").c_str()), 0);
  struct Case {
    const char* path;
    const char* bytes;
    const char* journal_folder;  // where a hidden file made beside it lands
  };
  const Case cases[] = {
      {"C:\\MAIL\\PEV\\M1", "exact", "MAIL/PEV"},
      {"C:\\MAIL2\\PEV\\M2", "lower", "mail2/pev"},
      {"C:\\mail\\pev3\\m3", "mixed", "MAIL/Pev3"},
      {"C:\\LINKED\\PEV\\M1", "exact", "MAIL/PEV"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(dos_read(k.path), k.bytes) << k.path;
    dos::Handle h = dos::kNoHandle;
    ASSERT_EQ(dos::open_file(k.path, dos::kAccessRead, &h), dos::kOk) << k.path;
    EXPECT_TRUE(dos::handle_names_file(h, k.path)) << k.path;
    dos::close_file(h);
    std::string folder(k.path, std::strrchr(k.path, '\\') + 1);
    ASSERT_EQ(dos::create_hidden_file(folder.c_str(), ".J", &h), dos::kOk) << k.path;
    uint32_t done = 0;
    ASSERT_EQ(dos::write_file(h, "j", 1, &done), dos::kOk);
    dos::close_file(h);
    EXPECT_EQ(read_file(c(std::string(k.journal_folder) + "/.J")), "j") << k.path;
    ASSERT_EQ(dos::open_hidden_file(folder.c_str(), ".J", &h), dos::kOk) << k.path;
    dos::close_file(h);
    ASSERT_EQ(dos::delete_hidden_file(folder.c_str(), ".J"), dos::kOk) << k.path;
    EXPECT_FALSE(file_exists(c(std::string(k.journal_folder) + "/.J"))) << k.path;
  }
  // A name spelled exactly beside one in other case is the exact one.
  write_file(c("MAIL/PEV/m1"), "other case");
  EXPECT_EQ(dos_read("C:\\MAIL\\PEV\\M1"), "exact");
  EXPECT_EQ(dos_read("C:\\MAIL\\PEV\\m1"), "other case");
}

// A drive whose root's host path goes through a link is walked from its
// held root every time, and still follows that link where it is moved.
TEST_F(WalksTest, ADriveRootReachedThroughALinkServesAsAnyOther) {
  write_file(c("PEV/M1"), "here");
  write_file(dir_ / "other/PEV/M1", "there");
  ASSERT_EQ(std::rename(c().c_str(), (c() + ".real").c_str()), 0);
  ASSERT_EQ(symlink((c() + ".real").c_str(), c().c_str()), 0);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(dos_read("C:\\PEV\\M1"), "here") << round;
    dos::Handle h = dos::kNoHandle;
    ASSERT_EQ(dos::open_file("C:\\PEV\\M1", dos::kAccessRead, &h), dos::kOk);
    EXPECT_TRUE(dos::handle_names_file(h, "C:\\PEV\\M1")) << round;
    dos::close_file(h);
    ASSERT_EQ(dos::create_hidden_file("C:\\PEV\\", ".J", &h), dos::kOk) << round;
    dos::close_file(h);
    EXPECT_EQ(dos::delete_hidden_file("C:\\PEV\\", ".J"), dos::kOk) << round;
    char path[32] = "C:\\PEV\\";
    ASSERT_EQ(dos::create_unique_pending(path, sizeof path, 0, &h), dos::kOk) << round;
    ASSERT_EQ(dos::publish_file(h), dos::kOk) << round;
    EXPECT_TRUE(file_exists(c() + ".real/PEV/" + (path + 7))) << round;
  }
  ASSERT_EQ(unlink(c().c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "other").c_str(), c().c_str()), 0);
  EXPECT_EQ(dos_read("C:\\PEV\\M1"), "there");
  ASSERT_EQ(unlink(c().c_str()), 0);
  ASSERT_EQ(std::rename((c() + ".real").c_str(), c().c_str()), 0);
  EXPECT_EQ(dos_read("C:\\PEV\\M1"), "here");
}

// Opening a file and making a hidden one are counted, and fail where a
// fault is planned, whichever walk reaches the file.
TEST_F(WalksTest, PlannedFaultsLandWhicheverWalkIsTaken) {
  write_file(c("PEV/M1"), "m");
  write_file(c("pev2/m2"), "m");
  for (const char* folder : {"C:\\PEV\\", "C:\\PEV2\\"}) {
    dos::reset_faults();
    std::string file = std::string(folder) + (folder[6] == '2' ? "M2" : "M1");
    dos::Handle h = dos::kNoHandle;
    dos::fail_call(dos::FaultKind::kOpen, 2, dos::kAccessDenied);
    ASSERT_EQ(dos::open_file(file.c_str(), dos::kAccessRead, &h), dos::kOk) << file;
    dos::close_file(h);
    EXPECT_EQ(dos::open_file(file.c_str(), dos::kAccessRead, &h), dos::kAccessDenied) << file;
    EXPECT_EQ(dos::calls_made(dos::FaultKind::kOpen), 2u) << file;
    dos::fail_call(dos::FaultKind::kCreate, 1, dos::kDiskFull);
    EXPECT_EQ(dos::create_hidden_file(folder, ".J", &h), dos::kDiskFull) << folder;
    EXPECT_EQ(dos::open_hidden_file(folder, ".J", &h), dos::kFileNotFound) << folder;
    ASSERT_EQ(dos::create_hidden_file(folder, ".J", &h), dos::kOk) << folder;
    dos::close_file(h);
    EXPECT_EQ(dos::calls_made(dos::FaultKind::kCreate), 2u) << folder;
    EXPECT_EQ(dos::calls_made(dos::FaultKind::kOpen), 3u) << folder;
  }
}

// A hidden file made again is emptied; a name that is no regular file is
// refused and left as it is.
TEST_F(WalksTest, AHiddenFileMadeAgainIsEmptiedAndOnlyRegularFilesAreMade) {
  write_file(c("PEV/.J"), "old journal");
  ASSERT_EQ(mkfifo(c("PEV/.F").c_str(), 0666), 0);
  make_dirs(c("PEV/.D"));
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::create_hidden_file("C:\\PEV\\", ".J", &h), dos::kOk);
  dos::close_file(h);
  EXPECT_EQ(read_file(c("PEV/.J")), "");
  EXPECT_EQ(dos::create_hidden_file("C:\\PEV\\", ".F", &h), dos::kAccessDenied);
  EXPECT_NE(dos::create_hidden_file("C:\\PEV\\", ".D", &h), dos::kOk);
  struct stat st {};
  ASSERT_EQ(lstat(c("PEV/.F").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(lstat(c("PEV/.D").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// More entries than one read of the folder returns: every one is seen by a
// search, by a case-blind lookup and by the listing of hidden files.
TEST_F(WalksTest, LongFoldersAreReadToTheirEnd) {
  constexpr int kFiles = 2500;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d", i);
    write_file(c(std::string("big/") + name), "");
    if (i % 2 == 0) write_file(c(std::string("big/.") + name), "");
  }
  std::set<std::string> found;
  dos::FindData data;
  for (int r = dos::find_first("C:\\BIG\\*.*", 0, &data); r == dos::kOk;
       r = dos::find_next(&data)) {
    found.insert(data.name);
  }
  EXPECT_EQ(found.size(), static_cast<size_t>(kFiles));
  EXPECT_EQ(found.count("F2499"), 1u);
  EXPECT_EQ(dos::get_attributes("C:\\BIG\\F2499", &data.attributes), dos::kOk);
  int hidden = 0;
  ASSERT_EQ(dos::list_hidden_files(
                "C:\\BIG\\",
                [](const dos::HiddenEntry&, void* count) {
                  ++*static_cast<int*>(count);
                  return true;
                },
                &hidden),
            dos::kOk);
  EXPECT_EQ(hidden, kFiles / 2);
}

// The unique names a child process takes after fork are its own, not the
// ones its parent goes on to take.
TEST_F(WalksTest, AChildProcessTakesOtherUniqueNamesThanItsParent) {
  make_dirs(c("Q"));
  make_dirs(c("R"));
  constexpr int kNames = 4;
  auto take = [](const char* folder) {
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i) {
      char path[32];
      std::snprintf(path, sizeof path, "%s", folder);
      dos::Handle h = dos::kNoHandle;
      if (dos::create_unique_file(path, sizeof path, 0, &h) != dos::kOk) return names;
      dos::close_file(h);
      names.push_back(path + std::strlen(folder));
    }
    return names;
  };
  ASSERT_EQ(take("C:\\Q\\").size(), static_cast<size_t>(kNames));  // the parent has begun
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string all;
    for (const std::string& name : take("C:\\R\\")) all += name;
    ssize_t ignored = write(fds[1], all.data(), all.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  char buffer[8 * kNames + 1] = {};
  ssize_t got = read(fds[0], buffer, sizeof buffer - 1);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, 8 * kNames);
  std::vector<std::string> parent = take("C:\\Q\\");
  ASSERT_EQ(parent.size(), static_cast<size_t>(kNames));
  for (int i = 0; i < kNames; ++i) {
    std::string theirs(buffer + 8 * i, 8);
    EXPECT_EQ(std::count(parent.begin(), parent.end(), theirs), 0) << theirs;
  }
}

// The claim check holds for a file the layer created as for one it opened,
// and a name spelled in other case names the same file.
TEST_F(WalksTest, TheClaimCheckKnowsFilesItMadeAndOpened) {
  make_dirs(c("q"));
  char path[32] = "C:\\Q\\";
  dos::Handle made = dos::kNoHandle;
  ASSERT_EQ(dos::create_unique_file(path, sizeof path, 0, &made), dos::kOk);
  dos::Handle created = dos::kNoHandle;
  ASSERT_EQ(dos::create_file("C:\\Q\\NAMED", 0, &created), dos::kOk);
  EXPECT_TRUE(dos::handle_names_file(made, path));
  EXPECT_TRUE(dos::handle_names_file(created, "C:\\Q\\NAMED"));
  EXPECT_TRUE(dos::handle_names_file(created, "c:\\q\\named"));
  EXPECT_FALSE(dos::handle_names_file(made, "C:\\Q\\NAMED"));
  std::string host = c(std::string("q/") + (path + 5));
  ASSERT_EQ(std::rename(host.c_str(), (host + "x").c_str()), 0);
  write_file(host, "in its place");
  EXPECT_FALSE(dos::handle_names_file(made, path));
  dos::close_file(made);
  dos::close_file(created);
}

}  // namespace
}  // namespace dos_test
