// output_file_test.cc: uniquely named pending output files and the free
// space for mail.
#include "seal/output_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstring>
#include <string>

#include "dos/dos.h"
#include "util/stream.h"
#include "recipients/recipient_fixture.h"

namespace vorlick::testing {
namespace {

class OutputFileTest : public MailTreeTest {
 protected:
  // Gives the server the chosen free space and adds drive F, which the tests use as the server's
  // drive. The value is read while the station is being set up, so a test class must change
  // server_free_ before that.
  void customise(StationFile& station) override {
    StationFile::Server& server = station.servers.at(0);
    server.free_bytes = server_free_;
    StationFile::Map map;
    map.letter = 'F';
    station.maps.push_back(map);
  }
  int64_t server_free_ = 7000;
};

bool is_hex_name(const std::string& name) {
  if (name.size() != 8) return false;
  for (char c : name) {
    // The cast matters because isxdigit is undefined for a negative char.
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

TEST_F(OutputFileTest, UniqueFilesArePendingUntilPublished) {
  write_file(mail("OUT/KEEP"), "keep");
  char first[kOutputPathBuffer], second[kOutputPathBuffer];
  char name[kFileNameBuffer], directory[kOutputPathBuffer];
  // The first file names its folder relative to the mail directory, the second by its full path;
  // both land in the same OUT folder. The name and directory results may be null when not wanted.
  dos::Handle a = create_unique_file(first, sizeof first, "OUT\\", name, directory);
  ASSERT_NE(dos::kNoHandle, a);
  EXPECT_STREQ("C:\\NOB\\MAIL\\OUT\\", directory);
  EXPECT_TRUE(is_hex_name(name)) << name;
  EXPECT_EQ(std::string(directory) + name, first);
  Stream* b = open_unique_stream(second, sizeof second, "C:\\NOB\\MAIL\\OUT\\", nullptr, nullptr);
  ASSERT_NE(nullptr, b);
  EXPECT_STRNE(first, second);

  // Hidden while being written: only the pending forms exist.
  std::vector<std::string> during = files_in(mail("OUT"));
  ASSERT_EQ(3u, during.size());
  // The listing is sorted and a dot comes before letters and digits, so the two pending files are
  // first and KEEP is last. Which of the two comes first depends on their generated names.
  EXPECT_EQ("." + std::string(name), during[0] == "." + std::string(name) ? during[0] : during[1]);
  EXPECT_EQ('.', during[1][0]);
  EXPECT_EQ("KEEP", during[2]);
  uint32_t written = 0;
  ASSERT_EQ(dos::kOk, dos::write_file(a, "one", 3, &written));
  ASSERT_EQ(dos::kOk, dos::publish_file(a));
  ASSERT_EQ(3u, stream_write(b, "two", 3));
  stream_abandon(b);  // a copy thrown away leaves nothing
  std::vector<std::string> expected = {"KEEP", name};
  // The generated name can sort on either side of KEEP, so the expected list is sorted as well.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, files_in(mail("OUT")));
  EXPECT_EQ("one", read_file(mail("OUT/") + name));
  EXPECT_EQ("keep", read_file(mail("OUT/KEEP")));
}

// A missing folder is reported to the caller as no handle or a null stream, whereas running out of
// file handles ends the program.
TEST_F(OutputFileTest, CreationInAMissingDirectoryFails) {
  char path[kOutputPathBuffer];
  EXPECT_EQ(dos::kNoHandle, create_unique_file(path, sizeof path, "NOPE\\", nullptr, nullptr));
  EXPECT_EQ(nullptr, open_unique_stream(path, sizeof path, "C:\\NOPE\\", nullptr, nullptr));
}

TEST_F(OutputFileTest, MailFreeSpaceIsTheSmallerDrive) {
  make_dirs(dir_ / "fs1/sys/NOB/MAIL");
  setenv("MAIL", "F:\\NOB\\MAIL", 1);  // 7000 on the server
  EXPECT_EQ(7000, drive_free_space("F:\\NOB"));
  EXPECT_EQ(1000000, drive_free_space("C:\\BOX"));
  EXPECT_EQ(7000, mail_free_space());
  setenv("MAIL", "C:\\NOB\\MAIL", 1);
  setenv("MAILBOX", "F:\\BOX", 1);
  EXPECT_EQ(7000, mail_free_space());
  // A drive that cannot be read makes the whole answer -1, even though the other drive, C, has
  // 1000000 bytes free.
  setenv("MAILBOX", "Q:\\BOX", 1);  // no such drive
  EXPECT_EQ(-1, mail_free_space());
}

TEST_F(OutputFileTest, DriveFreeSpaceLimits) {
  EXPECT_EQ(1000000, drive_free_space(nullptr));
  EXPECT_EQ(1000000, drive_free_space("\\BOX"));
  EXPECT_EQ(-1, drive_free_space("Q:\\"));
  // The path is not created, and its drive's space is still found. The limit is on length: 3 + 73
  // = 76 characters pass, 77 give -1.
  std::string path = "C:\\" + std::string(73, 'A');  // 76 characters
  EXPECT_EQ(1000000, drive_free_space(path.c_str()));
  path += "A";  // 77 characters
  EXPECT_EQ(-1, drive_free_space(path.c_str()));
}

class LargeDiskTest : public OutputFileTest {
 protected:
  void SetUp() override {
    // Must be set before the base SetUp, which builds the station from it.
    server_free_ = 5000000000;  // more than the signed 32-bit range
    OutputFileTest::SetUp();
  }
};

TEST_F(LargeDiskTest, LargeFreeSpaceIsSaturatedNotNegative) {
  // The answer is held at the largest signed 32-bit value; merely cutting 5000000000 to 32 bits
  // would give 705032704.
  EXPECT_EQ(2147483647, drive_free_space("F:\\"));
}

TEST_F(OutputFileTest, NoFileHandlesEndTheRunWithCode1) {
  // The statement runs in a child process, so the lowered limit does not reach the other tests.
  // The handles are never closed, and 200 attempts exceed the 64 descriptors allowed. If creation
  // merely returned no handle, the child would get to _exit(3) and the test would fail.
  EXPECT_EXIT(
      {
        struct rlimit limit;
        getrlimit(RLIMIT_NOFILE, &limit);
        // Use up every descriptor, then ask for one more file.
        limit.rlim_cur = 64;
        setrlimit(RLIMIT_NOFILE, &limit);
        char path[kOutputPathBuffer];
        for (int i = 0; i < 200; ++i) {
          if (create_unique_file(path, sizeof path, "OUT\\", nullptr, nullptr) == dos::kNoHandle)
            break;
        }
        _exit(3);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace vorlick::testing
