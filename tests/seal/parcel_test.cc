// parcel_test.cc: attachments copied as parcels for local and remote
// recipients, the header fields around them, and what is left on failure.
#include "seal/parcel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "seal/delivery_fixture.h"
#include "seal/output_file.h"

namespace vorlick::testing {
namespace {

// Runs whole deliveries whose messages carry an Attachment-name, then checks the files left in the
// mail folders. A test first lays out the source file and the folders it wants, since attachment()
// and make_dirs() must run before send() delivers. The outcome gives the number of recipients
// served, the printed lines and one status per recipient, which are checked together with the
// folder contents. A parcel and the message copy naming it stand or fall together, so refused
// cases look in both folders. The last test calls the path and size helpers directly.
constexpr char kCannotCreateAttachment[] = "    Could not create attachment file\r\n";
constexpr char kCannotOpenParcel[] = "    Could not open parcel file\r\n";

class ParcelTest : public DeliveryTest {
 protected:
  // A message from JONES with Attachment-name `source` and more lines.
  Outcome send(const std::string& to, const std::string& source,
               std::vector<std::string> more = {}) {
    // Lines passed in `more` follow these three, so a test can add a header field without building
    // the message itself.
    std::vector<std::string> lines = {"From: JONES @ MAIN", "To: " + to,
                                      "Attachment-name: " + source};
    lines.insert(lines.end(), more.begin(), more.end());
    return deliver(message_text(lines, "body"));
  }

  // Writes under dir_/c, which the station sees as drive C:, and returns the bytes for comparison.
  // The letters repeat every 26 bytes, which divides no power of two, so a block of such a size
  // copied twice or out of place would change the data.
  std::string attachment(size_t size) {
    std::string data;
    for (size_t i = 0; i < size; ++i) data += static_cast<char>('A' + i % 26);
    make_dirs(dir_ / "c/APP");
    write_file(dir_ / "c/APP/REPORT.DOC", data);
    return data;
  }

  // Nothing at all (not even a pending file) in these folders.
  void expect_empty(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
      EXPECT_TRUE(files_in(mail(folder)).empty()) << folder;
    }
  }
};

// Only SMITH's IPARCEL folder is made here. The 3000 bytes must arrive whole in it for the local
// recipient and in PARCEL for the remote one.
TEST_F(ParcelTest, LocalAndRemoteRecipientsEachGetAParcel) {
  std::string data = attachment(3000);
  make_dirs(mail("USERS/SMITH/IPARCEL"));
  Outcome outcome = send("SMITH, ZED @ HQ", "C:\\APP\\REPORT.DOC");
  ASSERT_EQ(2, outcome.result) << outcome.out;

  std::vector<std::string> local = files_in(mail("USERS/SMITH/IPARCEL"));
  std::vector<std::string> remote = files_in(mail("PARCEL"));
  ASSERT_EQ(1u, local.size());
  ASSERT_EQ(1u, remote.size());
  EXPECT_EQ(data, read_file(mail("USERS/SMITH/IPARCEL/" + local[0])));
  EXPECT_EQ(data, read_file(mail("PARCEL/" + remote[0])));

  std::string smith = only_file(mail("USERS/SMITH"));
  // A result of 0 pins this text to the very start of the local copy: its Attachment line must
  // name the parcel really created in IPARCEL.
  EXPECT_EQ(0u, smith.find("\x03\nAttachment: " + local[0] + "\n2420Send-to: SMITH @ NOB\n"));
  EXPECT_NE(std::string::npos, smith.find("\nAttachment-name: REPORT.DOC\n"));

  std::string zed = only_file(mail("OUT"));
  // The remote copy holds its parcel's name as NUL-terminated text at offset 36, so building a
  // string from that pointer stops at the end of the name.
  EXPECT_EQ(remote[0], std::string(zed.c_str() + 36));
  EXPECT_EQ(0, zed[58]);
  // The colon matters: without it the search would also hit the Attachment-name line expected just
  // below.
  EXPECT_EQ(std::string::npos, zed.find("\nAttachment:"));
  EXPECT_NE(std::string::npos, zed.find("\nAttachment-name: REPORT.DOC\n"));

  // Only the written copies are cut down to REPORT.DOC; the field value keeps its full path, and
  // the source file stays as it was.
  EXPECT_EQ("C:\\APP\\REPORT.DOC", value_of("Attachment-name"));
  EXPECT_EQ(data, read_file(dir_ / "c/APP/REPORT.DOC"));
}

// SMITH's parcel has no folder to go to, which gives status 52 and one printed line, and his
// message copy is not written either. JONES is still served, so the result is 1.
TEST_F(ParcelTest, MissingIparcelSkipsOnlyThatRecipient) {
  attachment(10);
  make_dirs(mail("USERS/JONES/IPARCEL"));
  Outcome outcome = send("SMITH, JONES", "C:\\APP\\REPORT.DOC");
  EXPECT_EQ(1, outcome.result);
  EXPECT_EQ(kCannotCreateAttachment, outcome.out);
  // The statuses list JONES first although the To line names SMITH first.
  EXPECT_EQ(
      (std::vector<std::pair<std::string, uint16_t>>{{"JONES @ NOB", 0}, {"SMITH @ NOB", 52}}),
      outcome.statuses);
  expect_empty({"USERS/SMITH"});
  EXPECT_EQ(1u, files_in(mail("USERS/JONES/IPARCEL")).size());
}

// Here the fault lies with the source or the free space, so local and remote recipients both fail,
// each with status 105 and a printed line of its own. A missing IPARCEL gives 52 instead.
TEST_F(ParcelTest, RefusedCopiesLeaveNothingBehind) {
  struct Case {
    const char* name;
    int64_t free_bytes;
    size_t size;         // of C:\APP\REPORT.DOC
    const char* source;  // the Attachment-name value
  };
  const std::string long_name = "C:\\APP\\" + std::string(71, 'L');  // 78 characters
  // The first case sits on the boundary: 2 * 6000 = 12000, which is not less than 12000 free. The
  // other two have ample space, so only the source path can refuse them.
  const Case cases[] = {
      {"twice the size is not less than the free space", 12000, 6000, "C:\\APP\\REPORT.DOC"},
      {"the source does not exist", 1000000, 10, "C:\\APP\\GONE.DOC"},
      {"the source path is too long", 1000000, 10, long_name.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the mail tree before start() keeps files of an earlier case from being counted in
    // this one.
    std::filesystem::remove_all(mail_);
    start("1986-12-27 21:27:05", c.free_bytes);
    attachment(c.size);
    make_dirs(mail("USERS/SMITH/IPARCEL"));
    Outcome outcome = send("SMITH, ZED @ HQ", c.source);
    EXPECT_EQ(0, outcome.result);
    EXPECT_EQ(std::string(kCannotOpenParcel) + kCannotOpenParcel, outcome.out);
    EXPECT_EQ(
        (std::vector<std::pair<std::string, uint16_t>>{{"SMITH @ NOB", 105}, {"ZED @ HQ", 105}}),
        outcome.statuses);
    expect_empty({"USERS/SMITH", "USERS/SMITH/IPARCEL", "OUT", "PARCEL"});
  }
}

// A doubled size past 2^31 must not wrap around and pass the free space.
TEST_F(ParcelTest, LargeAttachmentIsMeasuredWithoutOverflow) {
  std::filesystem::remove_all(mail_);
  start("1986-12-27 21:27:05", 2147483647);
  make_dirs(dir_ / "c/APP");
  // The file is made by extending it, not with attachment(), which would build all 1.2 billion
  // bytes in memory.
  int fd = open((dir_ / "c/APP/REPORT.DOC").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Twice 1200000000 is 2400000000, more than the 2147483647 bytes free. In a signed 32-bit value
  // it would become -1894967296 and seem to fit.
  ASSERT_EQ(0, ftruncate(fd, 1200000000));  // sparse: no disk is used
  close(fd);
  make_dirs(mail("USERS/SMITH/IPARCEL"));
  Outcome outcome = send("SMITH", "C:\\APP\\REPORT.DOC");
  EXPECT_EQ(0, outcome.result);
  EXPECT_EQ(kCannotOpenParcel, outcome.out);
  expect_empty({"USERS/SMITH", "USERS/SMITH/IPARCEL"});
}

// A size of 0 is a valid attachment, not a failed open: the parcel exists with no bytes, and the
// message still names it.
TEST_F(ParcelTest, EmptyAttachmentGivesAnEmptyParcel) {
  attachment(0);
  make_dirs(mail("USERS/SMITH/IPARCEL"));
  Outcome outcome = send("SMITH", "C:\\APP\\REPORT.DOC");
  EXPECT_EQ(1, outcome.result);
  std::vector<std::string> parcels = files_in(mail("USERS/SMITH/IPARCEL"));
  ASSERT_EQ(1u, parcels.size());
  EXPECT_EQ("", read_file(mail("USERS/SMITH/IPARCEL/" + parcels[0])));
  EXPECT_NE(std::string::npos, only_file(mail("USERS/SMITH")).find("Attachment: " + parcels[0]));
}

// Neither IPARCEL nor PARCEL is made here, yet both recipients succeed, because the second output
// path takes both parcels. The message copy still goes to SMITH's own folder.
TEST_F(ParcelTest, AttpathTakesEveryParcelWithoutDirectoryChecks) {
  std::string data = attachment(100);
  make_dirs(dir_ / "c/ATTP");
  set_output_paths("", "C:\\ATTP\\");
  Outcome outcome = send("SMITH, ZED @ HQ", "C:\\APP\\REPORT.DOC");
  EXPECT_EQ(2, outcome.result) << outcome.out;
  EXPECT_EQ(2u, files_in(dir_ / "c/ATTP").size());
  EXPECT_EQ(1u, files_in(mail("USERS/SMITH")).size());
  expect_empty({"PARCEL"});
}

// The remote recipient comes first in the To line, so the field must be left out of SMITH's copy
// even after a copy that kept it.
TEST_F(ParcelTest, NetAttachmentStaysOnlyInRemoteCopies) {
  attachment(10);
  make_dirs(mail("USERS/SMITH/IPARCEL"));
  Outcome outcome = send("ADAMS @ HQ, SMITH", "C:\\APP\\REPORT.DOC", {"Net-attachment: N1"});
  ASSERT_EQ(2, outcome.result);
  EXPECT_NE(std::string::npos, only_file(mail("OUT")).find("\nNet-attachment: N1\n"));
  EXPECT_EQ(std::string::npos, only_file(mail("USERS/SMITH")).find("Net-attachment"));
}

TEST_F(ParcelTest, BaseNameAndFileSize) {
  attachment(42);
  struct Case {
    const char* path;
    const char* base;
  };
  // A drive prefix alone is stripped like a directory. C:\APP, which attachment() made as a
  // directory, gives an empty name, as does a path ending in a backslash.
  for (const Case& c : {Case{"C:\\APP\\REPORT.DOC", "REPORT.DOC"},
                        Case{"C:REPORT.DOC", "REPORT.DOC"}, Case{"REPORT.DOC", "REPORT.DOC"},
                        Case{"C:\\APP", ""}, Case{"C:\\APP\\", ""}, Case{"", ""}}) {
    EXPECT_STREQ(c.base, base_name(c.path)) << c.path;
  }
  EXPECT_STREQ("", base_name(nullptr));
  EXPECT_EQ(42, file_size("C:\\APP\\REPORT.DOC"));
  // A wildcard gives the size of a matching file; a missing file and a directory both give -1.
  EXPECT_EQ(42, file_size("C:\\APP\\*.DOC"));
  EXPECT_EQ(-1, file_size("C:\\APP\\NONE.DOC"));
  EXPECT_EQ(-1, file_size("C:\\APP"));
}

}  // namespace
}  // namespace vorlick::testing
