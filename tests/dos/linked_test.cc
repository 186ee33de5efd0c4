// linked_test.cc: whether an open file still has a name, for the claim
// check after a lock, on the host's own file system. What a network
// file system's caches make of it is what scripts/cluster-test shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "dos/internal.h"

#include "toolkit/toolkit.h"

namespace dos_test {
namespace {

using vorlick::testing::make_dirs;
using vorlick::testing::TempDir;
using vorlick::testing::write_file;

struct LinkCase {
  const char* what;
  // Done to the folder after the file "msg" in it was opened; paths are
  // relative to the folder.
  void (*change)(const std::string& folder);
  bool linked;
};

void nothing(const std::string&) {}
void deleted(const std::string& folder) { unlink((folder + "/msg").c_str()); }
void renamed(const std::string& folder) {
  rename((folder + "/msg").c_str(), (folder + "/msg.bad").c_str());
}
void moved_away(const std::string& folder) {
  make_dirs(folder + "/other");
  rename((folder + "/msg").c_str(), (folder + "/other/msg").c_str());
}
void replaced(const std::string& folder) {
  write_file(folder + "/new", "another file");
  rename((folder + "/new").c_str(), (folder + "/msg").c_str());
}
void second_name_kept(const std::string& folder) {
  link((folder + "/msg").c_str(), (folder + "/copy").c_str());
  unlink((folder + "/msg").c_str());
}
void both_names_deleted(const std::string& folder) {
  link((folder + "/msg").c_str(), (folder + "/copy").c_str());
  unlink((folder + "/msg").c_str());
  unlink((folder + "/copy").c_str());
}

// Renamed and moved files are still linked: that they no longer bear the
// claimed name is for the name comparison that follows this check.
const LinkCase kCases[] = {
    {"untouched", nothing, true},
    {"deleted", deleted, false},
    {"renamed", renamed, true},
    {"moved to another folder", moved_away, true},
    {"replaced by another file", replaced, false},
    {"deleted with a second name kept", second_name_kept, true},
    {"deleted under both of its names", both_names_deleted, false},
};

// With the file's device given, a local disk answers without the flush; the
// answer is the same.
TEST(FileStillLinked, FollowsTheNamesOfTheOpenFile) {
  for (bool device_given : {false, true}) {
    for (int flags : {O_RDONLY, O_RDWR}) {
      for (const LinkCase& c : kCases) {
        TempDir tmp;
        std::string folder = tmp / "pev";
        make_dirs(folder);
        write_file(folder + "/msg", "PEV-64\n");
        int fd = open((folder + "/msg").c_str(), flags);
        ASSERT_GE(fd, 0) << c.what;
        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0);
        c.change(folder);
        EXPECT_EQ(dos::internal::file_still_linked(fd, device_given ? &st.st_dev : nullptr),
                  c.linked)
            << c.what << (flags == O_RDONLY ? " (read-only)" : " (read-write)")
            << (device_given ? ", device given" : "");
        close(fd);
      }
    }
  }
}

TEST(FileStillLinked, NoOpenFileIsNotLinked) {
  EXPECT_FALSE(dos::internal::file_still_linked(-1));
  TempDir tmp;
  write_file(tmp / "msg", "m");
  int fd = open((tmp / "msg").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_FALSE(dos::internal::file_still_linked(fd));
}

// A name whose file another host removed answers ESTALE on a network file
// system's client where a disk answers ENOENT: both are a missing file, so
// that a run skips a file another host sealed meanwhile as another run's work
// rather than fail it.
TEST(HostErrors, AFileTheServerNoLongerHasIsMissing) {
  struct Case {
    int error;
    int missing;
    int expected;
  };
  const Case cases[] = {
      {ENOENT, dos::kFileNotFound, dos::kFileNotFound},
      {ESTALE, dos::kFileNotFound, dos::kFileNotFound},
      {ESTALE, dos::kPathNotFound, dos::kPathNotFound},
      {EIO, dos::kFileNotFound, dos::kGeneralFailure},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos::internal::error_from_errno(c.error, c.missing), c.expected) << c.error;
  }
}

}  // namespace
}  // namespace dos_test
