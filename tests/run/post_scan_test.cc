// post_scan_test.cc: the scan of the post directory and what becomes of
// each message file: deleted, moved to its ".BAD" name, or left in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_test_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

using Names = std::vector<std::string>;

const std::string kToJones = message({"From: SMITH", "To: JONES"}, "Hi.\n");
const std::string kNotAMessage = "Dear Jones,\nthis is no message file.\n";

// Holds the claim of another run on a host file: an exclusive lock over the
// whole file, as a run takes it before it reads a message.
class ForeignClaim {
 public:
  explicit ForeignClaim(const std::string& path) : fd_(open(path.c_str(), O_RDWR)) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    held_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }
  ~ForeignClaim() {
    if (fd_ >= 0) close(fd_);
  }
  ForeignClaim(const ForeignClaim&) = delete;
  ForeignClaim& operator=(const ForeignClaim&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

using PostScan = ProcessTest;

TEST_F(PostScan, SkipsNamesWithAPercentSign) {
  MailTree tree;
  tree.post("MSG%1", kToJones);
  RunResult run = tree.run({"-V"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out,
            "PEVsealing: I:\\NOB\\MAIL\\PEV\\*.\nError 51: No files found for PEVsealing!\n\n");
  EXPECT_EQ(tree.files("PEV"), Names{"MSG%1"});
}

TEST_F(PostScan, AnUnreadableHeaderMovesOnlyThatFileToItsBadName) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  tree.post("MSG2", kNotAMessage);
  tree.post("MSG3", kToJones);
  RunResult run = tree.run({"-V"});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(tree.files("PEV"), Names{"MSG2.BAD"});
  EXPECT_EQ(read_file(tree.pev("MSG2.BAD")), kNotAMessage);
  EXPECT_EQ(tree.files("USERS/JONES").size(), 2u);
  EXPECT_NE(run.out.find("    MSG2        \r Bad ZTK entry in file : I:\\NOB\\MAIL\\PEV\\MSG2 \n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Done PEVsealing!"), std::string::npos);
}

TEST_F(PostScan, AnEmptyFileIsNoMessage) {
  MailTree tree;
  tree.post("EMPTY", "");
  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(tree.files("PEV"), Names{"EMPTY.BAD"});
}

TEST_F(PostScan, ANewBadFileReplacesAnOldOne) {
  MailTree tree;
  tree.post("MSG1", kNotAMessage);
  tree.post("MSG1.BAD", "an older failure\n");
  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(tree.files("PEV"), Names{"MSG1.BAD"});
  EXPECT_EQ(read_file(tree.pev("MSG1.BAD")), kNotAMessage);
}

TEST_F(PostScan, TheBadNameReplacesAShortExtension) {
  MailTree tree;
  tree.post("NOTE.TXT", kNotAMessage);
  tree.post("GOOD.TXT", kToJones);
  RunResult run = tree.run({"-FI:\\NOB\\MAIL\\PEV\\*.TXT"});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(tree.files("PEV"), Names{"NOTE.BAD"});
}

TEST_F(PostScan, AFailingBadFileStaysAsItIs) {
  // A pattern that matches every name meets the ".BAD" files of earlier runs;
  // one that fails again is its own ".BAD" name and must not be deleted.
  MailTree tree;
  tree.post("OLD.BAD", kNotAMessage);
  RunResult run = tree.run({"-FI:\\NOB\\MAIL\\PEV\\*.*"});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(tree.files("PEV"), Names{"OLD.BAD"});
  EXPECT_EQ(read_file(tree.pev("OLD.BAD")), kNotAMessage);
}

TEST_F(PostScan, AFailedSealingMovesTheFileToItsBadName) {
  MailTree tree;
  const std::string bad = message({"From: SMITH", "To: JONES", "Message-id: nonsense"}, "Hi.\n");
  tree.post("MSG1", bad);
  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(tree.files("PEV"), Names{"MSG1.BAD"});
  EXPECT_EQ(read_file(tree.pev("MSG1.BAD")), bad);
  EXPECT_TRUE(tree.files("USERS/JONES").empty());
}

TEST_F(PostScan, AFileClaimedByAnotherRunIsLeftInPlace) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  ForeignClaim claim(tree.pev("MSG1"));
  ASSERT_TRUE(claim.held());
  RunResult run = tree.run({"-V"});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.out,
            "PEVsealing: I:\\NOB\\MAIL\\PEV\\*.\n"
            "    MSG1        \r Can't find file to seal: I:\\NOB\\MAIL\\PEV\\MSG1 \n");
  EXPECT_EQ(tree.files("PEV"), Names{"MSG1"});
  EXPECT_EQ(read_file(tree.pev("MSG1")), kToJones);
  EXPECT_TRUE(tree.files("USERS/JONES").empty());
}

TEST_F(PostScan, OneSealedAndOneFailedGiveExitCode255) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  tree.post("MSG2", message({"From: SMITH"}, "Nobody to send to.\n"));
  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(tree.files("PEV"), Names{"MSG2.BAD"});
  EXPECT_EQ(tree.files("USERS/JONES").size(), 1u);
}

TEST_F(PostScan, ReportsAndBadFilesAreNotTakenAgain) {
  MailTree tree;
  tree.post("MSG1", kToJones);
  tree.post("MSG2", kNotAMessage);
  EXPECT_EQ(tree.run({"-Q"}).exit_code, 255);
  EXPECT_EQ(tree.files("PEV"), (Names{"MSG1.ANS", "MSG2.BAD"}));
  // The default pattern matches only names without an extension.
  EXPECT_EQ(tree.run({"-Q"}).exit_code, 1);
  EXPECT_EQ(tree.files("PEV"), (Names{"MSG1.ANS", "MSG2.BAD"}));
}

}  // namespace
}  // namespace vorlick::testing

namespace vorlick::testing {
namespace {

TEST_F(PostScan, SealedFilesDeletedTogetherAreEachDeletedOnce) {
  // Without -V the files of sealed messages are deleted a few at a time:
  // more than one such batch, and a kept and a ".BAD" message among them,
  // each get what they would get alone.
  MailTree tree;
  std::filesystem::remove_all(tree.mail("USERS/LEE"));
  for (int i = 1; i <= 19; ++i) {
    std::string name = "MSG" + std::to_string(i);
    if (i == 7) {
      tree.post(name, kNotAMessage);
    } else if (i == 12) {
      tree.post(name, message({"From: SMITH", "To: JONES, LEE"}, "Kept.\n"));
    } else {
      tree.post(name, message({"From: SMITH", "To: JONES"}, "Hi " + name + ".\n"));
    }
  }
  RunResult run = tree.run({});
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(run.out, "    Could not create message file\r\n");
  EXPECT_EQ(tree.files("PEV"), (Names{".MSG12.journal", "MSG12", "MSG7.BAD"}));
  EXPECT_EQ(tree.files("USERS/JONES").size(), 18u);
  make_dirs(tree.mail("USERS/LEE"));
  RunResult again = tree.run({});
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_EQ(tree.files("PEV"), Names{"MSG7.BAD"});
  EXPECT_EQ(tree.files("USERS/JONES").size(), 18u);
  EXPECT_EQ(tree.files("USERS/LEE").size(), 1u);
}

TEST_F(PostScan, BatchesCommittedWhileLaterOnesFillEndEachMessageAsWaitingForEachWould) {
  // More batches than may be under way at once, with a file that is no
  // message and messages kept for a missing folder in several of them: the
  // run keeps batches under way, and ends each message, prints each line
  // and counts each exactly as a run whose host allows too few open files
  // to keep any batch under way.
  auto fill = [](const MailTree& tree) {
    std::filesystem::remove_all(tree.mail("USERS/LEE"));
    for (int i = 100; i < 250; ++i) {
      std::string name = "M" + std::to_string(i);
      if (i == 140) {
        tree.post(name, kNotAMessage);
      } else if (i % 45 == 0) {
        tree.post(name, message({"From: SMITH", "To: JONES, LEE"}, "Kept " + name + ".\n"));
      } else {
        tree.post(name, message({"From: SMITH", "To: JONES"}, "Hi " + name + ".\n"));
      }
    }
  };
  MailTree overlapped, waited;
  fill(overlapped);
  fill(waited);
  // Room for every batch that may be under way, and room for none.
  struct rlimit open_files {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &open_files), 0);
  uint64_t room = open_files.rlim_max < 4096 ? open_files.rlim_max : 4096;
  ASSERT_GE(room, 1168u) << "the host allows too few open files to keep batches under way";
  ProgramStart wide = overlapped.start();
  wide.limits.emplace_back(RLIMIT_NOFILE, room);
  RunResult batched = run_program(program_path("vorlick"), {"-V"}, wide);
  ProgramStart start = waited.start();
  start.limits.emplace_back(RLIMIT_NOFILE, 512);
  RunResult one_at_a_time = run_program(program_path("vorlick"), {"-V"}, start);
  EXPECT_EQ(batched.exit_code, 255);
  EXPECT_EQ(batched.exit_code, one_at_a_time.exit_code);
  EXPECT_EQ(batched.out, one_at_a_time.out);
  // The two trees' host paths aside.
  auto told = [](const RunResult& run, const MailTree& tree) {
    std::string err = without_duration(run.err);
    for (size_t at = err.find(tree.root()); at != std::string::npos; at = err.find(tree.root())) {
      err.replace(at, tree.root().size(), "ROOT");
    }
    return err;
  };
  EXPECT_EQ(told(batched, overlapped), told(one_at_a_time, waited));
  EXPECT_NE(batched.out.find("M140"), std::string::npos);
  Names left = {".M135.journal", ".M180.journal", ".M225.journal", "M135",
                "M140.BAD",      "M180",          "M225"};
  EXPECT_EQ(overlapped.files("PEV"), left);
  EXPECT_EQ(waited.files("PEV"), left);
  EXPECT_EQ(overlapped.files("USERS/JONES").size(), 149u);
  EXPECT_EQ(waited.files("USERS/JONES").size(), 149u);
}

}  // namespace
}  // namespace vorlick::testing
