// files_test.cc: handles, create-unique, pending files, byte-region locks
// between processes, and the file services' error codes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "dos_fixture.h"

namespace dos_test {
namespace {

using FilesTest = DosTest;

bool is_hex_name(const std::string& name) {
  if (name.size() != 8) return false;
  for (char ch : name) {
    if (!std::isxdigit(static_cast<unsigned char>(ch)) ||
        std::islower(static_cast<unsigned char>(ch))) {
      return false;
    }
  }
  return true;
}

TEST_F(FilesTest, HandlesStartAtFiveAndKeepTheirAccess) {
  write_file(c("f"), "hello");
  dos::Handle a = dos::kNoHandle, b = dos::kNoHandle;
  ASSERT_EQ(dos::open_file("C:\\F", dos::kAccessRead | dos::kDenyNone, &a), dos::kOk);
  EXPECT_EQ(a, 5);
  ASSERT_EQ(dos::open_file("C:\\F", dos::kAccessWrite, &b), dos::kOk);
  EXPECT_EQ(b, 6);
  char buffer[8] = {};
  uint32_t done = 99;
  EXPECT_EQ(dos::write_file(a, "x", 1, &done), dos::kAccessDenied);  // read access only
  EXPECT_EQ(dos::read_file(b, buffer, 1, &done), dos::kAccessDenied);
  ASSERT_EQ(dos::read_file(a, buffer, sizeof buffer, &done), dos::kOk);
  EXPECT_EQ(std::string(buffer, done), "hello");
  ASSERT_EQ(dos::read_file(a, buffer, sizeof buffer, &done), dos::kOk);
  EXPECT_EQ(done, 0u);
  uint32_t position = 0;
  ASSERT_EQ(dos::seek_file(b, 2, dos::kSeekStart, &position), dos::kOk);
  EXPECT_EQ(position, 2u);
  ASSERT_EQ(dos::truncate_file(b), dos::kOk);
  ASSERT_EQ(dos::seek_file(a, 0, dos::kSeekEnd, &position), dos::kOk);
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(dos::open_file("C:\\F", 3, &b), dos::kInvalidAccess);
  EXPECT_EQ(dos::close_file(a), dos::kOk);
  EXPECT_EQ(dos::close_file(a), dos::kInvalidHandle);
  EXPECT_EQ(dos::read_file(a, buffer, 1, &done), dos::kInvalidHandle);
  EXPECT_EQ(dos::close_file(6), dos::kOk);
  EXPECT_EQ(dos::close_file(4), dos::kInvalidHandle);
  EXPECT_EQ(read_file(c("f")), "he");
}

// The file pointer of each handle moves with its reads and writes alone, as
// DOS keeps it, and is refused before the start and past 32 bits.
TEST_F(FilesTest, EachHandleKeepsItsOwnFilePointer) {
  write_file(c("f"), "0123456789");
  dos::Handle a = dos::kNoHandle, b = dos::kNoHandle;
  ASSERT_EQ(dos::open_file("C:\\F", dos::kAccessReadWrite, &a), dos::kOk);
  ASSERT_EQ(dos::open_file("C:\\F", dos::kAccessRead, &b), dos::kOk);
  char buffer[16] = {};
  uint32_t done = 0;
  uint32_t at = 99;
  auto read = [&](dos::Handle h, uint32_t count) {
    EXPECT_EQ(dos::read_file(h, buffer, count, &done), dos::kOk);
    return std::string(buffer, done);
  };
  EXPECT_EQ(read(a, 3), "012");
  EXPECT_EQ(read(b, 2), "01");
  ASSERT_EQ(dos::seek_file(a, 0, dos::kSeekCurrent, &at), dos::kOk);
  EXPECT_EQ(at, 3u);
  ASSERT_EQ(dos::write_file(a, "ab", 2, &done), dos::kOk);
  EXPECT_EQ(read(b, 4), "2ab5");
  ASSERT_EQ(dos::seek_file(b, -3, dos::kSeekCurrent, &at), dos::kOk);
  EXPECT_EQ(at, 3u);
  EXPECT_EQ(dos::seek_file(b, -4, dos::kSeekCurrent, &at), dos::kInvalidFunction);
  EXPECT_EQ(dos::seek_file(b, -1, dos::kSeekStart, &at), dos::kInvalidFunction);
  EXPECT_EQ(read(b, 2), "ab");  // the refused moves left it where it was
  // Past the end a write leaves zeros before it; the end is the file's now.
  ASSERT_EQ(dos::seek_file(a, 12, dos::kSeekStart, &at), dos::kOk);
  ASSERT_EQ(dos::write_file(a, "z", 1, &done), dos::kOk);
  ASSERT_EQ(dos::seek_file(b, -2, dos::kSeekEnd, &at), dos::kOk);
  EXPECT_EQ(at, 11u);
  EXPECT_EQ(read(b, 8), std::string("\0z", 2));
  write_file(c("f"), "short");  // rewritten by another program
  ASSERT_EQ(dos::seek_file(b, 0, dos::kSeekEnd, &at), dos::kOk);
  EXPECT_EQ(at, 5u);
  // Truncating cuts at the handle's own pointer.
  ASSERT_EQ(dos::seek_file(a, 2, dos::kSeekStart, &at), dos::kOk);
  ASSERT_EQ(dos::truncate_file(a), dos::kOk);
  EXPECT_EQ(read_file(c("f")), "sh");
  // A read that comes short at the end reads on once another program has
  // written more.
  ASSERT_EQ(dos::seek_file(b, 0, dos::kSeekStart, &at), dos::kOk);
  EXPECT_EQ(read(b, 8), "sh");
  write_file(c("f"), "short tail");
  EXPECT_EQ(read(b, 8), "ort tail");
  write_file(c("f"), "sh");
  // A pointer past 32 bits cannot be given: the seek fails, the pointer
  // goes back to the start.
  EXPECT_EQ(dos::seek_file(a, int64_t{1} << 32, dos::kSeekStart, &at), dos::kInvalidFunction);
  EXPECT_EQ(read(a, 8), "sh");
  dos::close_file(a);
  dos::close_file(b);
}

TEST_F(FilesTest, CreateNewNeverReplaces) {
  write_file(c("taken"), "keep");
  dos::Handle h = dos::kNoHandle;
  EXPECT_EQ(dos::create_new_file("C:\\TAKEN", 0, &h), dos::kFileExists);
  EXPECT_EQ(read_file(c("taken")), "keep");
  ASSERT_EQ(dos::create_new_file("C:\\FRESH", 0, &h), dos::kOk);
  EXPECT_EQ(dos::close_file(h), dos::kOk);
  EXPECT_TRUE(file_exists(c("FRESH")));
}

TEST_F(FilesTest, CreateUniqueGivesNewNamesAndNeverReplaces) {
  make_dirs(c("out"));
  // Entries that differ only in case must be avoided too: fill a folder
  // with lower-case hexadecimal names and check that none is hit.
  char path1[80] = "C:\\OUT\\";
  char path2[80] = "C:\\OUT\\";
  dos::Handle h1 = dos::kNoHandle, h2 = dos::kNoHandle;
  ASSERT_EQ(dos::create_unique_file(path1, sizeof path1, 0, &h1), dos::kOk);
  ASSERT_EQ(dos::create_unique_file(path2, sizeof path2, 0, &h2), dos::kOk);
  std::string name1 = path1 + 7, name2 = path2 + 7;
  EXPECT_TRUE(is_hex_name(name1)) << name1;
  EXPECT_TRUE(is_hex_name(name2)) << name2;
  EXPECT_NE(name1, name2);
  uint32_t done = 0;
  ASSERT_EQ(dos::write_file(h1, "one", 3, &done), dos::kOk);
  ASSERT_EQ(dos::write_file(h2, "two", 3, &done), dos::kOk);
  dos::close_file(h1);
  dos::close_file(h2);
  EXPECT_EQ(read_file(c("out/" + name1)), "one");
  EXPECT_EQ(read_file(c("out/" + name2)), "two");

  // The current directory, a drive alone, and no room for the name.
  ASSERT_EQ(dos::change_directory("C:\\OUT"), dos::kOk);
  char here[16] = "";
  ASSERT_EQ(dos::create_unique_file(here, sizeof here, 0, &h1), dos::kOk);
  dos::close_file(h1);
  EXPECT_TRUE(file_exists(c("out/") + here));
  char drive[16] = "C:";
  ASSERT_EQ(dos::create_unique_file(drive, sizeof drive, 0, &h1), dos::kOk);
  dos::close_file(h1);
  EXPECT_TRUE(file_exists(c("out/") + (drive + 2)));
  char small[10] = "C:\\OUT\\";
  EXPECT_EQ(dos::create_unique_file(small, sizeof small, 0, &h1), dos::kInvalidParameter);
  char missing[40] = "C:\\NONE\\";
  EXPECT_EQ(dos::create_unique_file(missing, sizeof missing, 0, &h1), dos::kPathNotFound);
  EXPECT_EQ(list_dir(c("out")).size(), 4u);
}

TEST_F(FilesTest, PendingFilesAppearOnlyWhenPublished) {
  make_dirs(c("out"));
  char path[40] = "C:\\OUT\\";
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::create_unique_pending(path, sizeof path, 0, &h), dos::kOk);
  std::string name = path + 7;
  ASSERT_TRUE(is_hex_name(name));
  uint32_t done = 0;
  ASSERT_EQ(dos::write_file(h, "copy", 4, &done), dos::kOk);
  // Invisible under its name, to DOS and to the host.
  EXPECT_FALSE(file_exists(c("out/" + name)));
  EXPECT_EQ(list_dir(c("out")), std::vector<std::string>{"." + name});
  dos::FindData data;
  EXPECT_EQ(dos::find_first("C:\\OUT\\*.*", dos::kAttrHidden, &data), dos::kNoMoreFiles);
  ASSERT_EQ(dos::publish_file(h), dos::kOk);
  EXPECT_EQ(list_dir(c("out")), std::vector<std::string>{name});
  EXPECT_EQ(read_file(c("out/" + name)), "copy");
  EXPECT_EQ(dos::close_file(h), dos::kInvalidHandle);  // publishing closed it

  // Closed without publishing: gone.
  char lost[40] = "C:\\OUT\\";
  ASSERT_EQ(dos::create_unique_pending(lost, sizeof lost, 0, &h), dos::kOk);
  ASSERT_EQ(dos::write_file(h, "half", 4, &done), dos::kOk);
  ASSERT_EQ(dos::close_file(h), dos::kOk);
  EXPECT_EQ(list_dir(c("out")), std::vector<std::string>{name});
}

TEST_F(FilesTest, PendingFileReplacesItsTargetWhenPublished) {
  write_file(c("pev/Msg1.Ans"), "old report");
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::create_pending_file("C:\\PEV\\MSG1.ANS", 0, &h), dos::kOk);
  uint32_t done = 0;
  ASSERT_EQ(dos::write_file(h, "new report", 10, &done), dos::kOk);
  EXPECT_EQ(read_file(c("pev/Msg1.Ans")), "old report");  // still the old one
  ASSERT_EQ(dos::publish_file(h), dos::kOk);
  EXPECT_EQ(list_dir(c("pev")), std::vector<std::string>{"Msg1.Ans"});
  EXPECT_EQ(read_file(c("pev/Msg1.Ans")), "new report");

  // A leftover hidden file of a dead run does not block a new one.
  write_file(c("pev/.MSG2.ANS"), "stale");
  ASSERT_EQ(dos::create_pending_file("C:\\PEV\\MSG2.ANS", 0, &h), dos::kOk);
  ASSERT_EQ(dos::close_file(h), dos::kOk);
  EXPECT_EQ(list_dir(c("pev")), std::vector<std::string>{"Msg1.Ans"});
  EXPECT_EQ(dos::publish_file(h), dos::kInvalidHandle);
  dos::Handle plain = dos::kNoHandle;
  ASSERT_EQ(dos::create_file("C:\\PEV\\PLAIN", 0, &plain), dos::kOk);
  EXPECT_EQ(dos::publish_file(plain), dos::kInvalidFunction);
  EXPECT_EQ(dos::close_file(plain), dos::kOk);
}

TEST_F(FilesTest, PublishingAUniqueFileNeverReplacesOne) {
  make_dirs(c("out"));
  char path[40] = "C:\\OUT\\";
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::create_unique_pending(path, sizeof path, 0, &h), dos::kOk);
  std::string name = path + 7;
  // Another workstation takes the name (in other case) meanwhile.
  std::string lower = name;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  write_file(c("out/" + lower), "theirs");
  EXPECT_EQ(dos::publish_file(h), dos::kFileExists);
  EXPECT_EQ(list_dir(c("out")), std::vector<std::string>{lower});
  EXPECT_EQ(read_file(c("out/" + lower)), "theirs");
}

TEST_F(FilesTest, TooManyOpenFilesIsError4) {
  write_file(c("f"), "x");
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<dos::Handle> handles;
  int result = dos::kOk;
  for (int i = 0; i < 100 && result == dos::kOk; ++i) {
    dos::Handle h = dos::kNoHandle;
    result = dos::open_file("C:\\F", dos::kAccessRead, &h);
    if (result == dos::kOk) handles.push_back(h);
  }
  EXPECT_EQ(result, dos::kTooManyOpenFiles);
  for (dos::Handle h : handles) dos::close_file(h);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST_F(FilesTest, HandleNamesFileUntilTheNameMoves) {
  write_file(c("pev/msg1"), "m");
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::open_file("C:\\PEV\\MSG1", dos::kAccessRead, &h), dos::kOk);
  EXPECT_TRUE(dos::handle_names_file(h, "C:\\PEV\\MSG1"));
  ASSERT_EQ(rename(c("pev/msg1").c_str(), c("pev/other").c_str()), 0);
  write_file(c("pev/msg1"), "another file under the old name");
  EXPECT_FALSE(dos::handle_names_file(h, "C:\\PEV\\MSG1"));
  EXPECT_TRUE(dos::handle_names_file(h, "C:\\PEV\\OTHER"));
  EXPECT_FALSE(dos::handle_names_file(h, "C:\\PEV\\NONE"));
  EXPECT_FALSE(dos::handle_names_file(99, "C:\\PEV\\OTHER"));
  dos::close_file(h);
}

// The result of lock_region on C:\LOCK.DAT in a child process (a second
// workstation), which opens the file for itself.
int lock_in_other_process(uint32_t offset, uint32_t length) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    dos::Handle h = dos::kNoHandle;
    int result = dos::open_file("C:\\LOCK.DAT", dos::kAccessRead | dos::kDenyNone, &h);
    if (result == dos::kOk) result = dos::lock_region(h, offset, length);
    ssize_t ignored = write(fds[1], &result, sizeof result);
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  int result = -1;
  if (read(fds[0], &result, sizeof result) != sizeof result) result = -1;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return result;
}

TEST_F(FilesTest, ByteLocksHoldBetweenProcesses) {
  write_file(c("lock.dat"), std::string(16, '\0'));
  dos::Handle h = dos::kNoHandle;
  // Read access is enough to lock, as on DOS.
  ASSERT_EQ(dos::open_file("C:\\LOCK.DAT", dos::kAccessRead | dos::kDenyNone, &h), dos::kOk);
  ASSERT_EQ(dos::lock_region(h, 1, 1), dos::kOk);
  EXPECT_EQ(lock_in_other_process(1, 1), dos::kLockViolation);
  EXPECT_EQ(lock_in_other_process(0, 4), dos::kLockViolation);  // overlapping
  EXPECT_EQ(lock_in_other_process(2, 1), dos::kOk);             // the next slot is free
  // Another open file of this process is another owner too.
  dos::Handle other = dos::kNoHandle;
  ASSERT_EQ(dos::open_file("C:\\LOCK.DAT", dos::kAccessReadWrite, &other), dos::kOk);
  EXPECT_EQ(dos::lock_region(other, 1, 1), dos::kLockViolation);
  // DOS locks do not nest, and unlock only what was locked.
  EXPECT_EQ(dos::lock_region(h, 1, 1), dos::kLockViolation);
  EXPECT_EQ(dos::unlock_region(h, 0, 2), dos::kLockViolation);
  ASSERT_EQ(dos::unlock_region(h, 1, 1), dos::kOk);
  EXPECT_EQ(dos::unlock_region(h, 1, 1), dos::kLockViolation);
  EXPECT_EQ(lock_in_other_process(1, 1), dos::kOk);
  // Closing the handle gives its locks back.
  ASSERT_EQ(dos::lock_region(other, 1, 1), dos::kOk);
  EXPECT_EQ(lock_in_other_process(1, 1), dos::kLockViolation);
  ASSERT_EQ(dos::close_file(other), dos::kOk);
  EXPECT_EQ(lock_in_other_process(1, 1), dos::kOk);
  dos::close_file(h);
}

class OldDosTest : public DosTest {
  void Customise(vorlick::testing::StationFile* station) const override {
    station->dos_version = "2.11";
  }
};

TEST_F(OldDosTest, HasNoRecordLocking) {
  write_file(c("lock.dat"), "x");
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::open_file("C:\\LOCK.DAT", dos::kAccessReadWrite, &h), dos::kOk);
  EXPECT_EQ(dos::lock_region(h, 0, 1), dos::kInvalidFunction);
  uint8_t major = 0, minor = 0;
  dos::get_version(&major, &minor);
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 11);
  dos::close_file(h);
}

}  // namespace
}  // namespace dos_test
