// fence_test.cc: the drive's fence walked by descriptor: links followed only
// beneath the root however they are written, only regular files opened as
// files, and the claim check that looks at a name itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "dos_fixture.h"

namespace dos_test {
namespace {

using FenceTest = DosTest;

// However a link is written, it is followed exactly when its target lies in
// the drive: relative, absolute, through "..", in a chain.
TEST_F(FenceTest, LinksAreFollowedOnlyToTargetsInsideTheDrive) {
  write_file(c("real/data"), "inside");
  write_file(dir_ / "secret", "outside");
  struct Case {
    const char* link;    // host path below c/
    std::string target;  // what the link says
    const char* path;    // the DOS path that goes through it
    bool followed;
  };
  const Case cases[] = {
      {"rel", "real/data", "C:\\REL", true},
      {"abs", c("real/data"), "C:\\ABS", true},
      {"real/back", "../real/data", "C:\\REAL\\BACK", true},
      {"chain", "rel", "C:\\CHAIN", true},
      {"absdir", c("real"), "C:\\ABSDIR\\DATA", true},
      {"up", "../secret", "C:\\UP", false},
      {"absout", dir_ / "secret", "C:\\ABSOUT", false},
      {"real/deep", "../../secret", "C:\\REAL\\DEEP", false},
      {"outchain", "up", "C:\\OUTCHAIN", false},
      {"dirout", dir_.path(), "C:\\DIROUT\\SECRET", false},
      {"dangling", "nothing", "C:\\DANGLING", false},
      {"loop", "loop", "C:\\LOOP", false},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(symlink(k.target.c_str(), c(k.link).c_str()), 0) << k.link;
  }
  for (const Case& k : cases) {
    EXPECT_EQ(dos_read(k.path), k.followed ? "inside" : "") << k.link;
    uint8_t attributes = 0;
    EXPECT_EQ(dos::get_attributes(k.path, &attributes) == dos::kOk, k.followed) << k.link;
  }
  dos::Handle h = dos::kNoHandle;
  EXPECT_EQ(dos::create_file("C:\\UP", 0, &h), dos::kAccessDenied);
  EXPECT_EQ(dos::create_file("C:\\DANGLING", 0, &h), dos::kAccessDenied);
  EXPECT_EQ(dos::set_attributes("C:\\ABSOUT", dos::kAttrReadOnly), dos::kFileNotFound);
  EXPECT_EQ(dos::make_directory("C:\\DIROUT\\NEW"), dos::kPathNotFound);
  EXPECT_EQ(read_file(dir_ / "secret"), "outside");
  EXPECT_EQ(list_dir(dir_.path()),
            (std::vector<std::string>{"c", "fs1", "secret", "station.toml"}));
}

// A FIFO, a folder or a socket is never opened as a file, and never waited on.
TEST_F(FenceTest, OnlyRegularFilesAreOpenedAsFiles) {
  make_dirs(c("dir"));
  ASSERT_EQ(mkfifo(c("fifo").c_str(), 0666), 0);
  ASSERT_EQ(symlink("fifo", c("tofifo").c_str()), 0);
  auto start = std::chrono::steady_clock::now();
  for (const char* path : {"C:\\FIFO", "C:\\TOFIFO", "C:\\DIR"}) {
    for (int mode : {dos::kAccessRead, dos::kAccessWrite, dos::kAccessReadWrite}) {
      dos::Handle h = dos::kNoHandle;
      EXPECT_EQ(dos::open_file(path, mode, &h), dos::kAccessDenied) << path << " " << mode;
    }
    dos::Handle h = dos::kNoHandle;
    EXPECT_EQ(dos::create_file(path, 0, &h), dos::kAccessDenied) << path;
    EXPECT_EQ(dos::create_pending_file(path, 0, &h), dos::kAccessDenied) << path;
  }
  uint8_t attributes = 0;
  EXPECT_EQ(dos::get_attributes("C:\\FIFO", &attributes), dos::kFileNotFound);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  struct stat st {};
  ASSERT_EQ(lstat(c("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The claim check looks at the name itself: a link to the claimed file, or
// a file put under the name since, is not the claimed file.
TEST_F(FenceTest, TheClaimCheckNeverFollowsALink) {
  write_file(c("pev/msg1"), "m");
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::open_file("C:\\PEV\\MSG1", dos::kAccessRead, &h), dos::kOk);
  ASSERT_EQ(symlink("msg1", c("pev/link").c_str()), 0);
  EXPECT_TRUE(dos::handle_names_file(h, "C:\\PEV\\MSG1"));
  EXPECT_FALSE(dos::handle_names_file(h, "C:\\PEV\\LINK"));
  ASSERT_EQ(unlink(c("pev/msg1").c_str()), 0);
  EXPECT_FALSE(dos::handle_names_file(h, "C:\\PEV\\LINK"));  // dangling now
  dos::close_file(h);
}

// Work done relative to held folders never follows the path out of the
// drive: a pending file whose folder was moved meanwhile (a link to an
// outside folder now has its path) is published neither there nor in the
// moved folder. It is given up, and its hidden file goes.
TEST_F(FenceTest, APendingFileWhoseFolderMovedIsPublishedNowhere) {
  make_dirs(c("box"));
  make_dirs(dir_ / "elsewhere");
  dos::Handle h = dos::kNoHandle;
  char path[64] = "C:\\BOX\\";
  ASSERT_EQ(dos::create_unique_pending(path, sizeof path, 0, &h), dos::kOk);
  // The folder goes, and a link to an outside folder takes its name.
  ASSERT_EQ(rename(c("box").c_str(), c("moved").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), c("box").c_str()), 0);
  uint32_t done = 0;
  ASSERT_EQ(dos::write_file(h, "x", 1, &done), dos::kOk);
  EXPECT_EQ(dos::publish_file(h), dos::kPathNotFound);
  EXPECT_EQ(list_dir(c("moved")), std::vector<std::string>{});
  EXPECT_EQ(list_dir(dir_ / "elsewhere"), std::vector<std::string>{});
}

// A unique name has no letters, so no spelling of it in other case can
// clash: eight decimal digits.
TEST_F(FenceTest, UniqueNamesAreDecimalDigits) {
  make_dirs(c("q"));
  for (int i = 0; i < 20; ++i) {
    char path[32] = "C:\\Q\\";
    dos::Handle h = dos::kNoHandle;
    ASSERT_EQ(i % 2 == 0 ? dos::create_unique_file(path, sizeof path, 0, &h)
                         : dos::create_unique_pending(path, sizeof path, 0, &h),
              dos::kOk);
    std::string name = path + 5;
    EXPECT_EQ(name.size(), 8u);
    EXPECT_EQ(name.find_first_not_of("0123456789"), std::string::npos) << name;
    if (i % 2 == 1)
      ASSERT_EQ(dos::publish_file(h), dos::kOk);
    else
      dos::close_file(h);
  }
  EXPECT_EQ(list_dir(c("q")).size(), 20u);
}

TEST_F(FenceTest, SearchesSeeLinksOnlyWhenTheyStayInside) {
  write_file(c("d/file"), "f");
  write_file(dir_ / "secret", "outside");
  ASSERT_EQ(symlink("file", c("d/in").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "secret").c_str(), c("d/out").c_str()), 0);
  ASSERT_EQ(symlink("../../secret", c("d/up").c_str()), 0);
  ASSERT_EQ(mkfifo(c("d/fifo").c_str(), 0666), 0);
  dos::FindData found;
  std::vector<std::string> names;
  for (int r = dos::find_first("C:\\D\\*.*", 0, &found); r == dos::kOk;
       r = dos::find_next(&found)) {
    names.push_back(found.name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"FILE", "IN"}));
}

}  // namespace
}  // namespace dos_test
