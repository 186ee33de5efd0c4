// identity_test.cc: what an open file tells of itself, for a caller that
// keeps a copy of a table and must know when the table was replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "dos/hidden.h"

#include "dos_fixture.h"

namespace dos_test {
namespace {

class FileIdentityTest : public DosTest {
 protected:
  // The identity of C:\TABLE as an open of it answers it.
  dos::FileIdentity identity_now() {
    dos::Handle h = dos::kNoHandle;
    EXPECT_EQ(dos::open_file("C:\\TABLE", dos::kAccessRead, &h), dos::kOk);
    dos::FileIdentity identity;
    EXPECT_EQ(dos::file_identity(h, &identity), dos::kOk);
    dos::close_file(h);
    return identity;
  }
  void set_modified(const std::string& path, long seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
};

TEST_F(FileIdentityTest, TellsTheOpenFile) {
  write_file(c("TABLE"), std::string(300, 'x'));
  set_modified(c("TABLE"), 1000000);
  dos::FileIdentity first = identity_now();
  struct stat st {};
  ASSERT_EQ(stat(c("TABLE").c_str(), &st), 0);
  EXPECT_EQ(first.device, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(first.inode, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(first.size, 300u);
  EXPECT_EQ(first.modified_ns, int64_t{1000000} * 1000000000);
  EXPECT_TRUE(identity_now().same_file(first));
  EXPECT_TRUE(first.settled);  // set far in the past
}

struct Change {
  const char* what;
  void (*apply)(const std::string& path);
};

const Change kChanges[] = {
    {"replaced by a file of the same size and time",
     [](const std::string& path) {
       write_file(path + ".new", std::string(300, 'y'));
       struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
       utimensat(AT_FDCWD, (path + ".new").c_str(), times, 0);
       std::rename((path + ".new").c_str(), path.c_str());
     }},
    {"rewritten in place, same size, another time",
     [](const std::string& path) {
       write_file(path, std::string(300, 'z'));
       struct timespec times[2] = {{1000001, 0}, {1000001, 0}};
       utimensat(AT_FDCWD, path.c_str(), times, 0);
     }},
    {"grown, same time",
     [](const std::string& path) {
       write_file(path, std::string(301, 'x'));
       struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
       utimensat(AT_FDCWD, path.c_str(), times, 0);
     }},
};

TEST_F(FileIdentityTest, AnyChangeThatReplacesOrRewritesTheFileShows) {
  for (const Change& change : kChanges) {
    write_file(c("TABLE"), std::string(300, 'x'));
    set_modified(c("TABLE"), 1000000);
    dos::FileIdentity before = identity_now();
    // Keep the old file alive, so that its inode cannot come back.
    dos::Handle held = dos::kNoHandle;
    ASSERT_EQ(dos::open_file("C:\\TABLE", dos::kAccessRead, &held), dos::kOk);
    change.apply(c("TABLE"));
    EXPECT_FALSE(identity_now().same_file(before)) << change.what;
    dos::close_file(held);
  }
}

TEST_F(FileIdentityTest, AFileJustWrittenIsNotSettled) {
  // A rewrite in place within the same tick could keep its time: a caller
  // must not trust a copy of it.
  // Its time set a little ahead, so that it is still fresh when asked
  // however slowly the test runs.
  write_file(c("TABLE"), "x");
  struct timespec ahead {};
  clock_gettime(CLOCK_REALTIME, &ahead);
  set_modified(c("TABLE"), ahead.tv_sec + 10);
  EXPECT_FALSE(identity_now().settled);
}

TEST_F(FileIdentityTest, AHandleThatIsNotOpenIsRefused) {
  write_file(c("TABLE"), "x");
  dos::FileIdentity identity;
  EXPECT_EQ(dos::file_identity(dos::kNoHandle, &identity), dos::kInvalidHandle);
  EXPECT_EQ(dos::file_identity(200, &identity), dos::kInvalidHandle);
  dos::Handle h = dos::kNoHandle;
  ASSERT_EQ(dos::open_file("C:\\TABLE", dos::kAccessRead, &h), dos::kOk);
  dos::close_file(h);
  EXPECT_EQ(dos::file_identity(h, &identity), dos::kInvalidHandle);
}

}  // namespace
}  // namespace dos_test

namespace dos_test {
namespace {

// Who could have written a hidden file, asked of the open file and of the
// name, and a hidden file made anew over a name that is not the run's own.
struct TrustCase {
  const char* what;
  void (*make)(const std::string& path, const std::string& elsewhere);
  bool own;
};

const TrustCase kTrustCases[] = {
    {"made by the run", [](const std::string&, const std::string&) {}, true},
    {"another account's",
     [](const std::string& path, const std::string&) {
       ASSERT_EQ(chown(path.c_str(), 12345, 0), 0);
     },
     false},
    {"writable by its group",
     [](const std::string& path, const std::string&) { ASSERT_EQ(chmod(path.c_str(), 0620), 0); },
     false},
    {"writable by others",
     [](const std::string& path, const std::string&) { ASSERT_EQ(chmod(path.c_str(), 0602), 0); },
     false},
    {"read-only, the run's",
     [](const std::string& path, const std::string&) { ASSERT_EQ(chmod(path.c_str(), 0400), 0); },
     true},
    {"with a second name",
     [](const std::string& path, const std::string& elsewhere) {
       ASSERT_EQ(link(path.c_str(), elsewhere.c_str()), 0);
     },
     false},
};

TEST_F(DosTest, AHiddenFileIsTheRunsOwnOnlyWhenNoOtherAccountOrNameCouldWriteIt) {
  for (const TrustCase& t : kTrustCases) {
    SCOPED_TRACE(t.what);
    const std::string path = c(".rec"), elsewhere = c("ELSEWHERE");
    unlink(path.c_str());
    unlink(elsewhere.c_str());
    dos::Handle h = dos::kNoHandle;
    ASSERT_EQ(dos::create_hidden_file("C:\\", ".rec", &h), dos::kOk);
    uint32_t done = 0;
    ASSERT_EQ(dos::write_file(h, "kept", 4, &done), dos::kOk);
    dos::close_file(h);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the run's alone
    t.make(path, elsewhere);

    dos::FileTrust by_name;
    ASSERT_EQ(dos::look_at_hidden("C:\\", ".rec", &by_name), dos::kOk);
    EXPECT_EQ(by_name.own, t.own);
    ASSERT_EQ(dos::open_hidden_file("C:\\", ".rec", &h), dos::kOk);
    dos::FileTrust open;
    ASSERT_EQ(dos::file_trust(h, &open), dos::kOk);
    dos::close_file(h);
    EXPECT_EQ(open.own, t.own);
    EXPECT_EQ(open.owner, by_name.owner);

    // Made anew: the run's own file is emptied; any other is left as it is.
    int made = dos::create_hidden_file("C:\\", ".rec", &h);
    if (made == dos::kOk) dos::close_file(h);
    if (t.own) {
      EXPECT_EQ(made, dos::kOk);
      EXPECT_EQ(read_file(path), "");
    } else {
      EXPECT_EQ(made, dos::kAccessDenied);
      EXPECT_EQ(read_file(path), "kept");
    }
  }
}

TEST_F(DosTest, ANameThatIsNoPlainFileIsLookedAtAndRemovedItselfNeverWhatItLeadsTo) {
  write_file(c("TARGET"), "target");
  ASSERT_EQ(symlink(c("TARGET").c_str(), c(".link").c_str()), 0);
  ASSERT_EQ(mkfifo(c(".fifo").c_str(), 0600), 0);
  for (const char* name : {".link", ".fifo"}) {
    SCOPED_TRACE(name);
    dos::Handle h = dos::kNoHandle;
    EXPECT_NE(dos::open_hidden_file("C:\\", name, &h), dos::kOk);
    dos::FileTrust trust;
    ASSERT_EQ(dos::look_at_hidden("C:\\", name, &trust), dos::kOk);
    EXPECT_FALSE(trust.regular);
    EXPECT_FALSE(trust.own);
    EXPECT_NE(dos::create_hidden_file("C:\\", name, &h), dos::kOk);  // never through it
    EXPECT_EQ(dos::remove_hidden_entry("C:\\", name), dos::kOk);
    EXPECT_EQ(dos::look_at_hidden("C:\\", name, &trust), dos::kFileNotFound);
  }
  EXPECT_EQ(read_file(c("TARGET")), "target");
}

}  // namespace
}  // namespace dos_test
