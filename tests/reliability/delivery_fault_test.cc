// delivery_fault_test.cc: the disk fills, a mailbox or queue folder refuses
// new files, a distribution list cannot be read. The run must end in order,
// leave no half-made copy, parcel or report under a final name, and keep
// every message that it could not hand to all of its recipients.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reliability_support.h"
#include "toolkit/process_state.h"

namespace vorlick::testing::reliability {
namespace {

using Names = std::vector<std::string>;

// The visible files of a folder (hidden pending names and sub-folders left
// out).
Names visible(const std::string& folder) {
  Names names;
  for (const std::string& name : list_dir(folder)) {
    if (name[0] != '.' && !fs::is_directory(folder + "/" + name)) names.push_back(name);
  }
  return names;
}

// Every hidden file anywhere below the folder (the mail directory) but the
// delivery journals of messages still in the post directory: pending files
// left half-made, and journals whose message is gone.
Names hidden_files(const std::string& folder) {
  Names names;
  for (const auto& [path, bytes] : snapshot(folder)) {
    if (!is_hidden(path) || is_time_record(path)) continue;
    const std::string suffix = ".journal";
    std::string leaf = leaf_of(path);
    if (path.rfind("PEV/", 0) == 0 && leaf.size() > suffix.size() + 1 &&
        leaf.compare(leaf.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        file_exists(folder + "/PEV/" + leaf.substr(1, leaf.size() - suffix.size() - 1))) {
      continue;
    }
    names.push_back(path);
  }
  return names;
}

// The bodies of the copies in a user's mailbox folder; a copy whose header
// is not whole shows as "<broken>".
Names bodies(const std::string& folder, bool outbound = false) {
  Names all;
  for (const std::string& name : visible(folder)) {
    CopyParts parts = split_copy(read_file(folder + "/" + name), outbound);
    all.push_back(parts.complete_header ? parts.body : "<broken>");
  }
  return all;
}

std::string submission_report(const MailSite& site, const std::string& name) {
  return header_value(split_copy(read_file(site.pev(name + ".ANS")), false).lines,
                      "Submission-report");
}

// --- The disk as the station reports it ---------------------------------

using DiskFull = ProcessTest;

TEST_F(DiskFull, NoRoomKeepsEveryMessageWholeUntilThereIs) {
  MailSite site;
  ASSERT_TRUE(site.ready());
  make_dirs(site.mail("USERS/JONES/IPARCEL"));
  write_file(site.drive_c("DATA.TXT"), std::string(3000, 'd'));
  const std::vector<std::pair<std::string, std::string>> posted = {
      {"MSG1", message({"From: SMITH", "To: JONES, LEE"}, "One.\n")},
      {"MSG2", message({"From: SMITH", "To: KIM @ FARHOST", "cc: JONES"}, "Two.\n")},
      {"MSG3", message({"From: SMITH", "To: JONES", "Attachment-name: C:\\DATA.TXT"}, "Three.\n")},
  };
  for (const auto& [name, bytes] : posted) write_file(site.pev(name), bytes);
  // 0, and exactly the least that is refused (more must be free).
  for (int64_t free_bytes : {int64_t{0}, int64_t{10000}}) {
    site.set_free_space(free_bytes);
    RunResult full = site.run({"-Q"});
    EXPECT_EQ(full.exit_code, 255) << free_bytes;
    for (const auto& [name, bytes] : posted) {
      EXPECT_EQ(read_file(site.pev(name)), bytes) << name;
      // 130: no room for the copy; 105: none for the parcel.
      std::string reasons = submission_report(site, name);
      EXPECT_TRUE(reasons.find("130") != std::string::npos || reasons == "105")
          << name << ": " << reasons;
    }
    EXPECT_FALSE(file_exists(site.pev("MSG1.BAD")));
    for (const char* folder :
         {"USERS/JONES", "USERS/LEE", "USERS/JONES/IPARCEL", "OUT", "PARCEL"}) {
      EXPECT_EQ(visible(site.mail(folder)), Names{}) << folder;
    }
    EXPECT_EQ(hidden_files(site.mail()), Names{});
  }

  site.set_free_space(std::nullopt);
  RunResult later = site.run({"-Q"});
  EXPECT_EQ(later.exit_code, 0) << later.out;
  EXPECT_EQ(visible(site.pev()), (Names{"MSG1.ANS", "MSG2.ANS", "MSG3.ANS"}));
  EXPECT_EQ(bodies(site.mail("USERS/JONES")).size(), 3u);
  EXPECT_EQ(bodies(site.mail("USERS/LEE")), Names{"One.\n"});
  EXPECT_EQ(bodies(site.mail("OUT"), true), Names{"Two.\n"});
  EXPECT_EQ(visible(site.mail("USERS/JONES/IPARCEL")).size(), 1u);
  EXPECT_EQ(hidden_files(site.mail()), Names{});
}

// --- A disk that really fills -------------------------------------------

// A mail volume of 640 KiB on a tmpfs of its own; messages and their
// copies live on it, so the disk fills in the middle of a copy.
class SmallDisk : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    SiteOptions options;
    options.volume_bytes = 640 * 1024;
    site_ = std::make_unique<MailSite>(options);
    if (!site_->ready()) {
      GTEST_SKIP() << "no small file system can be mounted here: " << site_->why_not_ready();
    }
  }
  std::unique_ptr<MailSite> site_;
};

// Whatever a full disk stopped, what is in place is whole: every copy in a
// mailbox has its whole header and body, no pending file is left, and the
// message file is untouched while it is still there.
void expect_only_whole_files(const MailSite& site, const std::string& name,
                             const std::string& original, const std::string& body) {
  if (file_exists(site.pev(name))) {
    EXPECT_TRUE(read_file(site.pev(name)) == original) << name << " was changed";
  }
  for (const std::string& user : kUsers) {
    for (const std::string& got : bodies(site.mail("USERS/" + user))) {
      EXPECT_TRUE(got == body) << user << " has a copy of " << got.size() << " bytes";
    }
  }
  EXPECT_EQ(hidden_files(site.mail()), Names{});
}

TEST_F(SmallDisk, AFullDiskLeavesOnlyWholeCopies) {
  MailSite& site = *site_;
  const std::string body(150 * 1024, 'b');
  const std::string original = message({"From: SMITH", "To: JONES, LEE, SMITH, ADMIN"}, body);
  write_file(site.pev("MSG1"), original);
  RunResult run = site.run({"-Q"});
  // The run ends by itself, whatever it could write.
  EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 255) << run.exit_code << run.out;
  expect_only_whole_files(site, "MSG1", original, body);
  EXPECT_FALSE(file_exists(site.pev("MSG1.BAD")));
}

TEST_F(SmallDisk, NoRecipientIsLeftWithoutTheMessageWhenTheDiskFills) {
  // The disk fills after the first copies: the recipients served keep their
  // copies, the others fail with reason 130, and the message stays for a
  // later run (exit code 255), which serves only those that were not.
  MailSite& site = *site_;
  const std::string body(150 * 1024, 'b');
  const std::string original = message({"From: SMITH", "To: JONES, LEE, SMITH, ADMIN"}, body);
  write_file(site.pev("MSG1"), original);
  RunResult run = site.run({"-Q"});
  int served = 0;
  for (const std::string& user : kUsers) served += bodies(site.mail("USERS/" + user)).size() == 1;
  ASSERT_LT(served, 4) << "the disk never filled: make the message larger";
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(read_file(site.pev("MSG1")), original);
  EXPECT_FALSE(file_exists(site.pev("MSG1.BAD")));
  expect_only_whole_files(site, "MSG1", original, body);

  // The users read (take away) their mail; there is room again.
  for (const std::string& user : kUsers) {
    for (const std::string& name : visible(site.mail("USERS/" + user))) {
      fs::remove(site.mail("USERS/" + user + "/" + name));
    }
  }
  RunResult later = site.run({"-Q"});
  EXPECT_EQ(later.exit_code, 0) << later.out;
  EXPECT_FALSE(file_exists(site.pev("MSG1")));
  int now_served = 0;
  for (const std::string& user : kUsers) {
    now_served += static_cast<int>(bodies(site.mail("USERS/" + user)).size());
  }
  EXPECT_EQ(now_served, 4 - served) << "the recipients served first got the message again";
  EXPECT_EQ(hidden_files(site.mail()), Names{});
}

TEST_F(SmallDisk, MessagesThatFoundNoRoomAreDeliveredOnceThereIsRoom) {
  // Twelve messages of 36 KiB to two users each: they fit on the disk, their
  // copies do not, so it fills part way. Every message that some recipient
  // did not get stays; once the users have read (removed) their mail, later
  // runs deliver the rest, and nobody gets a message twice.
  MailSite& site = *site_;
  constexpr int kMessages = 12;
  std::vector<std::string> originals;
  for (int i = 0; i < kMessages; ++i) {
    std::string body = "Message " + std::to_string(i) + "\n" + std::string(36 * 1024, 'x');
    originals.push_back(message({"From: SMITH", "To: JONES, LEE"}, body));
    write_file(site.pev("M" + std::to_string(i)), originals.back());
  }
  RunResult first = site.run({});
  EXPECT_EQ(first.exit_code, 255);
  std::map<std::string, int> received;  // first line of the body -> copies
  auto collect = [&] {
    for (const char* user : {"JONES", "LEE"}) {
      std::string folder = site.mail(std::string("USERS/") + user);
      for (const std::string& got : bodies(folder)) {
        std::string first_line = got.substr(0, got.find('\n'));
        EXPECT_EQ(got.size(), first_line.size() + 1 + 36 * 1024) << user << " " << first_line;
        ++received[std::string(user) + " " + first_line];
      }
      for (const std::string& name : visible(folder)) fs::remove(folder + "/" + name);
    }
  };
  for (int i = 0; i < kMessages; ++i) {
    std::string name = "M" + std::to_string(i);
    if (file_exists(site.pev(name))) {
      EXPECT_TRUE(read_file(site.pev(name)) == originals[i]) << name << " was changed";
    }
  }
  EXPECT_EQ(hidden_files(site.mail()), Names{});
  collect();
  EXPECT_NE(first.out.find("Could not create message file"), std::string::npos)
      << "the disk never filled: make the messages larger";
  for (int round = 0; round < 10 && !visible(site.pev()).empty(); ++round) {
    site.run({});
    EXPECT_EQ(hidden_files(site.mail()), Names{});
    collect();
  }
  EXPECT_EQ(visible(site.pev()), Names{});
  EXPECT_EQ(hidden_files(site.mail()), Names{});
  // Every recipient got every message, once.
  for (int i = 0; i < kMessages; ++i) {
    for (const char* user : {"JONES", "LEE"}) {
      EXPECT_EQ(received[std::string(user) + " Message " + std::to_string(i)], 1)
          << user << " " << i;
    }
  }
}

// --- Folders that refuse new files ----------------------------------------

using UnwritableFolder = ProcessTest;

TEST_F(UnwritableFolder, AMailboxThatRefusesCopiesKeepsTheMessageForLater) {
  MailSite site;
  ASSERT_TRUE(site.ready());
  Unwritable jones(site.mail("USERS/JONES"));
  if (!jones.works()) GTEST_SKIP() << "no way to make a folder refuse root's writes here";
  const std::string to_jones = message({"From: SMITH", "To: JONES"}, "One.\n");
  const std::string to_both = message({"From: SMITH", "To: JONES, LEE"}, "Two.\n");
  write_file(site.pev("MSG1"), to_jones);
  write_file(site.pev("MSG2"), to_both);
  RunResult run = site.run({"-Q"});
  EXPECT_EQ(run.exit_code, 255) << run.out;
  // Nothing at all could be written for MSG1: kept, whole.
  EXPECT_EQ(read_file(site.pev("MSG1")), to_jones);
  EXPECT_EQ(submission_report(site, "MSG1"), "130");
  // MSG2 reached LEE, not JONES: kept too; the report names JONES's failure.
  EXPECT_EQ(read_file(site.pev("MSG2")), to_both);
  EXPECT_EQ(bodies(site.mail("USERS/LEE")), Names{"Two.\n"});
  EXPECT_EQ(submission_report(site, "MSG2"), "130, 0");
  EXPECT_EQ(hidden_files(site.mail()), Names{});

  jones.release();
  RunResult later = site.run({"-Q"});
  EXPECT_EQ(later.exit_code, 0);
  Names jones_got = bodies(site.mail("USERS/JONES"));
  std::sort(jones_got.begin(), jones_got.end());
  EXPECT_EQ(jones_got, (Names{"One.\n", "Two.\n"}));
  // LEE was served by the first run: not again.
  EXPECT_EQ(bodies(site.mail("USERS/LEE")), Names{"Two.\n"});
  EXPECT_EQ(visible(site.pev()), (Names{"MSG1.ANS", "MSG2.ANS"}));
  EXPECT_EQ(submission_report(site, "MSG2"), "");
  EXPECT_EQ(hidden_files(site.mail()), Names{});
}

TEST_F(UnwritableFolder, AQueueOrParcelFolderThatRefusesFilesFailsOnlyItsRecipient) {
  for (const char* folder : {"OUT", "PARCEL", "USERS/JONES/IPARCEL"}) {
    MailSite site;
    ASSERT_TRUE(site.ready());
    make_dirs(site.mail("USERS/JONES/IPARCEL"));
    write_file(site.drive_c("DATA.TXT"), "attached\n");
    const std::string original = message(
        {"From: SMITH", "To: JONES, KIM @ FARHOST", "Attachment-name: C:\\DATA.TXT"}, "Hi.\n");
    write_file(site.pev("MSG1"), original);
    Unwritable refusing(site.mail(folder));
    if (!refusing.works()) GTEST_SKIP() << "no way to make a folder refuse root's writes here";
    RunResult run = site.run({"-Q"});
    // One of the two copies is written; the other may be later, so the
    // message stays. The report names the recipient that failed.
    EXPECT_EQ(run.exit_code, 255) << folder;
    EXPECT_EQ(read_file(site.pev("MSG1")), original) << folder;
    std::string report = submission_report(site, "MSG1");
    EXPECT_TRUE(report == "131, 0" || report == "0, 130" || report == "0, 131" ||
                report == "130, 0")
        << folder << ": " << report;
    EXPECT_EQ(hidden_files(site.mail()), Names{}) << folder;
    // Each copy in place names a parcel that is in place.
    EXPECT_EQ(visible(site.mail("USERS/JONES")).size(),
              visible(site.mail("USERS/JONES/IPARCEL")).size())
        << folder;
    EXPECT_EQ(visible(site.mail("OUT")).size(), visible(site.mail("PARCEL")).size()) << folder;

    refusing.release();
    RunResult later = site.run({"-Q"});
    EXPECT_EQ(later.exit_code, 0) << folder;
    EXPECT_FALSE(file_exists(site.pev("MSG1"))) << folder;
    EXPECT_EQ(visible(site.mail("USERS/JONES")).size(), 1u) << folder;
    EXPECT_EQ(visible(site.mail("USERS/JONES/IPARCEL")).size(), 1u) << folder;
    EXPECT_EQ(visible(site.mail("OUT")).size(), 1u) << folder;
    EXPECT_EQ(visible(site.mail("PARCEL")).size(), 1u) << folder;
    EXPECT_EQ(hidden_files(site.mail()), Names{}) << folder;
  }
}

TEST_F(UnwritableFolder, AMessageFileThatCannotBeRemovedIsNotReportedAsSealed) {
  // When the post directory refuses the deletion of a sealed message file,
  // the file stays under its own name and every later run would deliver it
  // again: the run counts it as failed (exit code 255) so that the batch
  // file learns of it.
  MailSite site;
  ASSERT_TRUE(site.ready());
  const std::string original = message({"From: SMITH", "To: JONES"}, "Hi.\n");
  write_file(site.pev("MSG1"), original);
  Unwritable post(site.pev());
  if (!post.works()) GTEST_SKIP() << "no way to make a folder refuse root's writes here";
  RunResult run = site.run({});
  EXPECT_EQ(read_file(site.pev("MSG1")), original);
  EXPECT_EQ(bodies(site.mail("USERS/JONES")), Names{"Hi.\n"});
  EXPECT_EQ(run.exit_code, 255);
}

// --- Distribution lists that cannot be read ---------------------------------

using UnreadableList = ProcessTest;

TEST_F(UnreadableList, AMessageWhoseOnlyListCannotBeReadIsNotThrownAway) {
  // A list file that cannot be opened: here a folder of that name, which
  // stops root as well as anyone. Whether a '+' list (expanded at sealing)
  // or a '&' list (at delivery), the list gets a status entry of its own
  // with reason 130, so the report does not read as a success, and the
  // message stays for a run that can read the list.
  struct Case {
    const char* name;
    const char* to;
  } cases[] = {
      {"'+' list, expanded at sealing", "STAFF"},
      {"'&' list, expanded at delivery", "TEAM"},
  };
  for (const Case& c : cases) {
    MailSite site;
    ASSERT_TRUE(site.ready());
    make_dirs(site.drive_c("STAFF.LST"));
    make_dirs(site.mail("PUBLIC/TEAM.LST"));
    const std::string original = message({"From: SMITH", std::string("To: ") + c.to}, "Hi.\n");
    write_file(site.pev("MSG1"), original);
    RunResult run = site.run({"-Q"});
    EXPECT_EQ(read_file(site.pev("MSG1")), original) << c.name;
    for (const std::string& user : kUsers) {
      EXPECT_EQ(visible(site.mail("USERS/" + user)), Names{}) << c.name;
    }
    EXPECT_EQ(visible(site.mail("OUT")), Names{}) << c.name;
    EXPECT_EQ(run.exit_code, 255) << c.name;
    CopyParts report = split_copy(read_file(site.pev("MSG1.ANS")), false);
    EXPECT_EQ(header_value(report.lines, "Error-report"), "1") << c.name;
    EXPECT_EQ(header_value(report.lines, "Send-to"), c.to) << c.name;
    EXPECT_EQ(header_value(report.lines, "Submission-report"), "130") << c.name;

    // Readable now: the members are served and the message is done with.
    fs::remove(site.drive_c("STAFF.LST"));
    fs::remove(site.mail("PUBLIC/TEAM.LST"));
    write_file(site.drive_c("STAFF.LST"), "JONES, LEE");
    write_file(site.mail("PUBLIC/TEAM.LST"), "JONES, LEE");
    RunResult later = site.run({"-Q"});
    EXPECT_EQ(later.exit_code, 0) << c.name;
    EXPECT_FALSE(file_exists(site.pev("MSG1"))) << c.name;
    EXPECT_EQ(bodies(site.mail("USERS/JONES")), Names{"Hi.\n"}) << c.name;
    EXPECT_EQ(bodies(site.mail("USERS/LEE")), Names{"Hi.\n"}) << c.name;
    EXPECT_EQ(hidden_files(site.mail()), Names{}) << c.name;
  }
}

TEST_F(UnreadableList, TheOtherRecipientsAreServedOnceAndTheListIsReported) {
  for (const char* list : {"STAFF", "TEAM"}) {
    MailSite site;
    ASSERT_TRUE(site.ready());
    make_dirs(site.drive_c("STAFF.LST"));
    make_dirs(site.mail("PUBLIC/TEAM.LST"));
    write_file(site.pev("MSG1"),
               message({"From: SMITH", std::string("To: ADMIN, ") + list}, "Hi.\n"));
    RunResult run = site.run({"-Q"});
    EXPECT_EQ(run.exit_code, 255) << list;
    EXPECT_EQ(bodies(site.mail("USERS/ADMIN")), Names{"Hi.\n"}) << list;
    EXPECT_EQ(hidden_files(site.mail()), Names{}) << list;
    // The list has its entry beside ADMIN's.
    std::string reasons = submission_report(site, "MSG1");
    EXPECT_TRUE(reasons == "0, 130" || reasons == "130, 0") << list << ": " << reasons;

    fs::remove(site.drive_c("STAFF.LST"));
    fs::remove(site.mail("PUBLIC/TEAM.LST"));
    write_file(site.drive_c("STAFF.LST"), "LEE");
    write_file(site.mail("PUBLIC/TEAM.LST"), "LEE");
    RunResult later = site.run({"-Q"});
    EXPECT_EQ(later.exit_code, 0) << list;
    EXPECT_EQ(bodies(site.mail("USERS/ADMIN")), Names{"Hi.\n"}) << list;
    EXPECT_EQ(bodies(site.mail("USERS/LEE")), Names{"Hi.\n"}) << list;
    EXPECT_EQ(hidden_files(site.mail()), Names{}) << list;
  }
}

TEST_F(UnreadableList, AnAmpersandListWithoutAValidAddressFailsAsAPlusListDoes) {
  // One address per line and no commas: neither kind of list yields an
  // address, so the message has no recipient (reason 2) and goes to ".BAD".
  for (const char* list : {"STAFF", "TEAM"}) {
    MailSite site;
    ASSERT_TRUE(site.ready());
    write_file(site.drive_c("STAFF.LST"), "JONES\nLEE\n");
    write_file(site.mail("PUBLIC/TEAM.LST"), "JONES\nLEE\n");
    write_file(site.pev("MSG1"), message({"From: SMITH", std::string("To: ") + list}, "Hi.\n"));
    RunResult run = site.run({"-Q"});
    EXPECT_EQ(run.exit_code, 255) << list;
    EXPECT_TRUE(file_exists(site.pev("MSG1.BAD"))) << list;
    CopyParts report = split_copy(read_file(site.pev("MSG1.ANS")), false);
    EXPECT_EQ(header_value(report.lines, "Error-report"), "2") << list;
    EXPECT_EQ(hidden_files(site.mail()), Names{}) << list;
  }
}

}  // namespace
}  // namespace vorlick::testing::reliability

namespace vorlick::testing::reliability {
namespace {

// --- Too few file handles --------------------------------------------------

// A run of the program with at most `handles` open files (ulimit -n).
RunResult run_with_handles(const MailSite& site, int handles,
                           const std::vector<std::string>& args) {
  ProgramStart start;
  start.env = site.environment();
  start.cwd = site.root();
  start.limits.emplace_back(RLIMIT_NOFILE, handles);
  return run_program(program_path("vorlick"), args, start);
}

using FileHandles = ProcessTest;

TEST_F(FileHandles, RunningOutEndsTheRunWithoutACopyItDoesNotAccountFor) {
  // With too few handles the run ends (exit code 1) wherever a file cannot
  // be opened or made, and never after a copy or parcel is in place that
  // the next run would not know of: however often it is tried, nobody gets
  // the message twice, and once there are handles enough it is delivered.
  // From too few to seal anything, through too few for the copy's folder
  // commit after the parcel, the attachment and the journal, to enough.
  for (int handles = 5; handles <= 13; ++handles) {
    MailSite site;
    ASSERT_TRUE(site.ready());
    make_dirs(site.mail("USERS/SMITH/IPARCEL"));
    write_file(site.drive_c("DATA.TXT"), "attached\n");
    write_file(site.pev("MSG1"), message({"From: JONES", "To: SMITH"}, "One.\n"));
    write_file(site.pev("MSG2"),
               message({"From: JONES", "To: SMITH, KIM @ FARHOST", "Attachment-name: C:\\DATA.TXT"},
                       "Two.\n"));
    for (int run = 0; run < 3; ++run) {
      RunResult limited = run_with_handles(site, handles, {"-Q"});
      std::string when = std::to_string(handles) + " handles, run " + std::to_string(run);
      EXPECT_TRUE(limited.exit_code == 0 || limited.exit_code == 1 || limited.exit_code == 52)
          << when << ": " << limited.exit_code << limited.out << limited.err;
      Names smith = bodies(site.mail("USERS/SMITH"));
      std::sort(smith.begin(), smith.end());
      EXPECT_TRUE(std::adjacent_find(smith.begin(), smith.end()) == smith.end()) << when;
      EXPECT_LE(bodies(site.mail("OUT"), true).size(), 1u) << when;
      // Every parcel in place is named by a copy in place.
      EXPECT_LE(visible(site.mail("PARCEL")).size(), visible(site.mail("OUT")).size()) << when;
      EXPECT_LE(visible(site.mail("USERS/SMITH/IPARCEL")).size(), smith.size()) << when;
    }
    RunResult enough = site.run({"-Q"});
    EXPECT_TRUE(enough.exit_code == 0 || enough.exit_code == 1) << handles;
    Names smith = bodies(site.mail("USERS/SMITH"));
    std::sort(smith.begin(), smith.end());
    EXPECT_EQ(smith, (Names{"One.\n", "Two.\n"})) << handles;
    EXPECT_EQ(bodies(site.mail("OUT"), true), Names{"Two.\n"}) << handles;
    EXPECT_EQ(visible(site.mail("PARCEL")).size(), 1u) << handles;
    EXPECT_EQ(visible(site.mail("USERS/SMITH/IPARCEL")).size(), 1u) << handles;
    EXPECT_EQ(hidden_files(site.mail()), Names{}) << handles;
    EXPECT_FALSE(file_exists(site.pev("MSG1")) || file_exists(site.pev("MSG2"))) << handles;
  }
}

}  // namespace
}  // namespace vorlick::testing::reliability
