// delivery_test.cc: recipient delivery end to end on a real mail tree:
// where each copy goes, what it holds byte for byte, and every failure.
#include "seal/delivery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "seal/control_record.h"
#include "seal/delivery_fixture.h"
#include "seal/output_file.h"

namespace vorlick::testing {
namespace {

// Printed beside reason 130, both when an application folder is missing under option P and when
// free space is too low. A recipient refused with 19, 53 or 101 prints nothing.
constexpr char kCannotCreateMessage[] = "    Could not create message file\r\n";

// A queued copy starts with a fixed 128-byte record, and its header text follows from offset 128.
// The caller must know that the copy is at least that long, or the result is shorter than a
// record.
std::string control_record_of(const std::string& copy) { return copy.substr(0, 128); }

// Pins the whole local copy. Delivery puts its own Send-to and Sender lines ahead of the header's,
// takes the Sender value from From, and adds the missing Date after the last line. The status
// names the expanded address, so a bare SMITH is reported as SMITH @ NOB, with 0 for delivered.
TEST_F(DeliveryTest, LocalCopyIsTheHeaderWithSendToSenderAndDateThenTheBody) {
  Outcome outcome = deliver(message_text(
      {"From: JONES @ MAIN", "To: SMITH", "Message-id: A1B2C3D4E5F60718", "Subject: Hi"},
      "Hello\r\nWorld\r\n"));
  EXPECT_EQ(1, outcome.result);
  EXPECT_EQ("", outcome.out);
  EXPECT_EQ((std::vector<std::pair<std::string, uint16_t>>{{"SMITH @ NOB", 0}}), outcome.statuses);
  EXPECT_EQ(
      "\x03\n"
      "2420Send-to: SMITH @ NOB\n"
      "2300Sender: JONES @ MAIN\n"
      "From: JONES @ MAIN\n"
      "To: SMITH\n"
      "Message-id: A1B2C3D4E5F60718\n"
      "Subject: Hi\n"
      "Date: 27-Dec-86 21:27:05\n"
      "\n"
      "Hello\r\nWorld\r\n",
      only_file(mail("USERS/SMITH")));
  // The stream is back at the first byte of the body.
  EXPECT_EQ('H', stream_getc(stream_));
}

TEST_F(DeliveryTest, RemoteCopyBeginsWithItsControlRecord) {
  Outcome outcome = deliver(message_text({"From: JONES @ MAIN", "To: SMITH @ HQ . EAST",
                                          "Message-id: A1B2C3D4E5F60718", "MCB-options: NNYNA"},
                                         "Body\r\n"));
  ASSERT_EQ(1, outcome.result);
  std::string copy = only_file(mail("OUT"));
  ASSERT_GT(copy.size(), 128u);
  // All 128 bytes are compared, so each byte not set below must be zero in the copy, including the
  // padding behind short names such as HQ.
  uint8_t expected[128] = {};
  memcpy(expected + 0, "JONES", 5);
  memcpy(expected + 9, "MAIN", 4);
  memcpy(expected + 18, "HQ", 2);
  memcpy(expected + 27, "SMITH", 5);
  // The first two bytes are the day number, low byte first: 0x0CD3 is 3283, the day the viewer
  // prints below. The other three hold 21:27:05 with two decimal digits to a byte.
  const uint8_t stamp[] = {0xD3, 0x0C, 0x21, 0x27, 0x05};
  memcpy(expected + 50, stamp, 5);
  // NNYNA alone gives 0x50, and an address with a workgroup adds 0x80, which makes 0xD0. A
  // recipient without a workgroup leaves that top bit clear.
  expected[57] = 0xD0;
  expected[58] = 1;
  expected[61] = 0x38;
  expected[62] = 0x40;
  memcpy(expected + 64, "A1B2C3D4E5F60718", 16);
  memcpy(expected + 90, "EAST", 4);
  expected[120] = 1;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(expected), 128), control_record_of(copy));
  EXPECT_EQ(
      "\x03\n"
      "2420Send-to: SMITH @ HQ . EAST\n"
      "2300Sender: JONES @ MAIN\n"
      "From: JONES @ MAIN\n"
      "To: SMITH @ HQ . EAST\n"
      "Message-id: A1B2C3D4E5F60718\n"
      "MCB-options: NNYNA\n"
      "Date: 27-Dec-86 21:27:05\n"
      "\n"
      "Body\r\n",
      copy.substr(128));

  // The viewer reads the same copy back.
  std::vector<std::string> files = files_in(mail("OUT"));
  RunResult shown = run_program(program_path("vorlick-show"), {mail("OUT/" + files[0])});
  EXPECT_EQ(0, shown.exit_code) << shown.err;
  // These lines tie the viewer's reading to the bytes checked above: the day number, the option
  // bits and the body length, which counts the CR and LF after the four letters of "Body".
  for (const char* line :
       {"recipient workgroup   EAST", "queued                1986-12-27 21:27:05Z (day 3283)",
        "options               0xD0 option-3 application-check workgroup",
        "[2420] Send-to: SMITH @ HQ . EAST", "Body: 6 bytes"}) {
    EXPECT_NE(std::string::npos, shown.out.find(line)) << line << "\n" << shown.out;
  }
}

// Where the copy of one recipient goes, or why there is none.
TEST_F(DeliveryTest, LocalOrRemoteAndTheApplicationFolders) {
  struct Case {
    const char* to;
    const char* options;
    std::vector<const char*> folders;  // made below the mail directory first
    const char* expected;              // folder of the copy, or null
    uint16_t reason;
    const char* printed;
  };
  // The fifth option letter decides what a missing application folder means. With A the copy falls
  // back to the user's mailbox, or to INBOX for CLARK; with P it fails with 130, though
  // SMITH.EMAIL still reaches the mailbox without a folder. The host spelling matters too: an
  // unknown user at NOBHOST is refused with 101, while the same name at NOB goes to OUT, and so
  // does a known user once a workgroup follows the host.
  const Case cases[] = {
      {"SMITH", "NNYNA", {}, "USERS/SMITH", 0, ""},
      {"CLARK", "NNYNA", {"USERS/CLARK/INBOX"}, "USERS/CLARK/INBOX", 0, ""},
      {"CLARK", "NNYNA", {}, nullptr, 53, ""},
      {"SMITH.NOTES", "NNYNA", {"USERS/SMITH/NOTES"}, "USERS/SMITH/NOTES", 0, ""},
      {"SMITH.NOTES", "NNYNA", {}, "USERS/SMITH", 0, ""},
      {"CLARK.NOTES", "NNYNA", {"USERS/CLARK/INBOX"}, "USERS/CLARK/INBOX", 0, ""},
      {"BAKER.NOTES", "NNYNA", {}, nullptr, 53, ""},
      {"DAVIS.NOTES", "NNYNA", {}, nullptr, 53, ""},
      {"SMITH.NOTES", "NNYNP", {"USERS/SMITH/NOTES"}, "USERS/SMITH/NOTES", 0, ""},
      {"SMITH.NOTES", "NNYNP", {}, nullptr, 130, kCannotCreateMessage},
      {"SMITH.EMAIL", "NNYNP", {}, "USERS/SMITH", 0, ""},
      {"Admin", "NNYNA", {}, "USERS/ADMIN", 0, ""},
      {"ADMIN @ NOB", "NNYNA", {}, nullptr, 19, ""},
      {"NOBODY @ NOBHOST", "NNYNA", {}, nullptr, 101, ""},
      {"NOBODY @ NOB", "NNYNA", {}, "OUT", 0, ""},
      {"SMITH @ NOB . EAST", "NNYNA", {}, "OUT", 0, ""},
      {"SMITH @ nobhost", "NNYNA", {}, "USERS/SMITH", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.to) + " " + c.options);
    // Each row needs a fresh tree. A NOTES folder left by the fourth row would catch the copy that
    // the fifth expects in USERS/SMITH. The row's folders must be made after start(), since the
    // mail directory has just been removed.
    std::filesystem::remove_all(mail_);
    start();
    for (const char* folder : c.folders) make_dirs(mail(folder));
    Outcome outcome = deliver(message_text({"From: JONES @ MAIN", std::string("To: ") + c.to,
                                            std::string("MCB-options: ") + c.options},
                                           "x"));
    EXPECT_EQ(c.expected != nullptr ? 1 : 0, outcome.result);
    ASSERT_EQ(1u, outcome.statuses.size());
    EXPECT_EQ(c.reason, outcome.statuses[0].second);
    EXPECT_EQ(c.printed, outcome.out);
    // Looking in every candidate folder also catches a stray second copy. It relies on files_in
    // leaving out sub-folders: when NOTES takes the copy, USERS/SMITH must count 0 although NOTES
    // lies in it.
    for (const char* folder : {"USERS/SMITH", "USERS/SMITH/NOTES", "USERS/CLARK",
                               "USERS/CLARK/INBOX", "USERS/ADMIN", "USERS/BAKER", "OUT"}) {
      bool here = c.expected != nullptr && std::string(folder) == c.expected;
      EXPECT_EQ(here ? 1u : 0u, files_in(mail(folder)).size()) << folder;
    }
  }
}

TEST_F(DeliveryTest, OutpathTakesLocalAndRemoteCopies) {
  make_dirs(dir_ / "c/OUTP");
  make_dirs(dir_ / "c/ATTP");
  set_output_paths("C:\\OUTP\\", "C:\\ATTP\\");
  Outcome outcome = deliver(message_text({"From: JONES @ MAIN", "To: SMITH, ZED @ HQ"}, "body"));
  EXPECT_EQ(2, outcome.result);
  std::vector<std::string> files = files_in(dir_ / "c/OUTP");
  ASSERT_EQ(2u, files.size());
  int remote = 0;
  for (const std::string& name : files) {
    std::string copy = read_file(dir_ / "c/OUTP/" + name);
    // The two copies come in no known order, so the first byte tells them apart. A local copy
    // opens with the 03h mark line, a remote one with the sender's name from its control record.
    if (copy[0] == '\x03') {
      EXPECT_NE(std::string::npos, copy.find("2420Send-to: SMITH @ NOB\n"));
    } else {
      ++remote;
      // Offset 27 is the recipient's name in the control record, and offset 128 is where the
      // header text begins with its mark.
      EXPECT_EQ("ZED", copy.substr(27, 3));
      EXPECT_EQ('\x03', copy[128]);
    }
  }
  EXPECT_EQ(1, remote);
  EXPECT_TRUE(files_in(mail("USERS/SMITH")).empty());
  EXPECT_TRUE(files_in(mail("OUT")).empty());
}

// Failures of the message as a whole: nothing is written, -1.
TEST_F(DeliveryTest, MessageLevelRejections) {
  struct Case {
    std::vector<std::string> lines;
    uint16_t reason;
    const char* printed;
  };
  const char* missing = "    Missing From or Sender field\r\n";
  const char* incorrect = "    Incorrect From or Sender field\r\n";
  // A field that is present but empty counts as missing, as the second row shows. For a malformed
  // sender the reason tells which part is at fault: 16 for no user name or for text after the
  // address, 15 for an empty application part, 17 for an empty host. Bad options and a bad date
  // are refused without printing anything.
  const Case cases[] = {
      {{"To: SMITH"}, 16, missing},
      {{"Sender: ", "From:", "To: SMITH"}, 16, missing},
      {{"From: @HQ", "To: SMITH"}, 16, incorrect},
      {{"From: SMITH. @ HQ", "To: SMITH"}, 15, incorrect},
      {{"From: SMITH @ .X", "To: SMITH"}, 17, incorrect},
      {{"Sender: SMITH @ HQ \"x\"", "To: SMITH"}, 16, incorrect},
      {{"From: JONES @ MAIN", "To: SMITH", "MCB-options: NNXNA"}, 14, ""},
      {{"From: JONES @ MAIN", "To: SMITH", "Date: 31-Foo-86"}, 24, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines[0]);
    Outcome outcome = deliver(message_text(c.lines, "x"));
    EXPECT_EQ(-1, outcome.result);
    // The reason is in the status head here, not in a recipient's entry, and the result is -1
    // rather than the 0 of a message whose only recipient failed.
    EXPECT_EQ(c.reason, outcome.message_reason);
    EXPECT_EQ(c.printed, outcome.out);
    EXPECT_TRUE(files_in(mail("USERS/SMITH")).empty());
  }
}

TEST_F(DeliveryTest, SenderFieldIsUsedAsItIs) {
  Outcome outcome = deliver(message_text({"Sender: CLARK @ HQ", "From: JONES", "To: SMITH"}, ""));
  EXPECT_EQ(1, outcome.result);
  std::string copy = only_file(mail("USERS/SMITH"));
  // Position 0 makes this the very start of the copy: Send-to still goes first, but no 2300Sender
  // line is made from From, and JONES stays without a host.
  EXPECT_EQ(0u, copy.find("\x03\n2420Send-to: SMITH @ NOB\nSender: CLARK @ HQ\nFrom: JONES\n"));
}

TEST(McbOptions, CheckAndFlags) {
  struct Case {
    const char* value;
    bool valid;
    uint8_t flags;
    uint8_t mark;
  };
  // Case does not matter, and a short or empty value is valid and gives the same 0x50 as NNYNA.
  // The sixth letter goes to the mark instead of the flags; characters after it are ignored, as in
  // NNYNANZZ.
  for (const Case& c :
       {Case{"NNYNA", true, 0x50, 0}, Case{"YYNOPY", true, 0x0E, 1}, Case{"nnyna", true, 0x50, 0},
        Case{"DDDDDD", true, 0x50, 0}, Case{"NNXNA", false, 0, 0}, Case{"NNYNAX", false, 0, 0},
        Case{"NNYNANZZ", true, 0x50, 0}, Case{"N", true, 0x50, 0}, Case{"", true, 0x50, 0}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.valid, check_mcb_options(c.value));
    // Rejected values are not parsed, so the flags and mark in their rows are never compared.
    if (!c.valid) continue;
    uint8_t mark = 0;
    EXPECT_EQ(c.flags, parse_mcb_options(c.value, &mark));
    EXPECT_EQ(c.mark, mark);
  }
}

TEST_F(DeliveryTest, McbFlagsReachTheControlRecord) {
  struct Case {
    const char* options_line;
    uint8_t flags;
    uint8_t sixth;
  };
  // An empty field and no field at all both give 0x10 in the record, although parse_mcb_options
  // returns 0x50 for an empty text. The bit 0x40, set by a Y in third place, stays clear unless
  // the header has options.
  for (const Case& c : {Case{"MCB-options: YYNOPY", 0x0E, 1}, Case{"MCB-options:", 0x10, 0},
                        Case{"Subject: none", 0x10, 0}}) {
    SCOPED_TRACE(c.options_line);
    std::filesystem::remove_all(mail_);
    start();
    Outcome outcome =
        deliver(message_text({"From: JONES @ MAIN", "To: ZED @ HQ", c.options_line}, "x"));
    ASSERT_EQ(1, outcome.result);
    std::string copy = only_file(mail("OUT"));
    EXPECT_EQ(c.flags, static_cast<uint8_t>(copy[57]));
    EXPECT_EQ(c.sixth, static_cast<uint8_t>(copy[63]));
  }
}

TEST_F(DeliveryTest, BodyEndsBeforeTheFirstCtrlZInEveryCopy) {
  std::string body(100000, 'b');
  // Index 70000 leaves exactly 70000 bytes before the mark. That is more than 16 bits can count: a
  // length cut to 16 bits would leave 4464.
  body[70000] = '\x1A';
  Outcome outcome =
      deliver(message_text({"From: JONES @ MAIN", "To: SMITH, JONES, ZED @ HQ"}, body));
  EXPECT_EQ(3, outcome.result);
  for (const char* folder : {"USERS/SMITH", "USERS/JONES"}) {
    std::string copy = only_file(mail(folder));
    size_t start = copy.find("\n\n") + 2;
    EXPECT_EQ(std::string(70000, 'b'), copy.substr(start)) << folder;
  }
  std::string remote = only_file(mail("OUT"));
  EXPECT_EQ(std::string(70000, 'b'), remote.substr(remote.find("\n\n") + 2));
  EXPECT_EQ('b', stream_getc(stream_));
}

TEST_F(DeliveryTest, FreeSpaceMustExceedTheMinimum) {
  // 10000 is the default minimum of deliver(). Free space equal to it is refused with 130, and one
  // byte more is enough.
  for (int64_t free_bytes : {10000, 10001}) {
    SCOPED_TRACE(free_bytes);
    std::filesystem::remove_all(mail_);
    start("1986-12-27 21:27:05", free_bytes);
    Outcome outcome = deliver(message_text({"From: JONES @ MAIN", "To: SMITH"}, "x"));
    bool written = free_bytes > 10000;
    EXPECT_EQ(written ? 1 : 0, outcome.result);
    EXPECT_EQ(written ? 0 : 130, outcome.statuses.at(0).second);
    EXPECT_EQ(written ? "" : kCannotCreateMessage, outcome.out);
    EXPECT_EQ(written ? 1u : 0u, files_in(mail("USERS/SMITH")).size());
  }
}

TEST_F(DeliveryTest, SecondOfThreeRecipientsFails) {
  Outcome outcome =
      deliver(message_text({"From: JONES @ MAIN", "To: SMITH, NOBODY @ NOBHOST, JONES"}, "x"));
  EXPECT_EQ(2, outcome.result);
  // One failure does not stop the others, and the result counts only the copies made. The statuses
  // run in the reverse of the To order, and the header keeps the Send-to of the last one, SMITH.
  EXPECT_EQ((std::vector<std::pair<std::string, uint16_t>>{
                {"JONES @ NOB", 0}, {"NOBODY @ NOBHOST", 101}, {"SMITH @ NOB", 0}}),
            outcome.statuses);
  EXPECT_EQ("SMITH @ NOB", value_of("Send-to"));
}

TEST_F(DeliveryTest, AmpersandListMembersEachGetACopy) {
  // The list must exist before deliver() expands TEAM. Its last line has no line end, and its
  // members are reported in list order under their own addresses, with no entry for TEAM.
  write_file(mail("PUBLIC/TEAM.LST"), "SMITH,\r\nJONES @ NOB");
  Outcome outcome = deliver(message_text({"From: CLARK @ HQ", "To: TEAM"}, "x"));
  EXPECT_EQ(2, outcome.result);
  EXPECT_EQ((std::vector<std::pair<std::string, uint16_t>>{{"SMITH @ NOB", 0}, {"JONES @ NOB", 0}}),
            outcome.statuses);
  EXPECT_EQ(1u, files_in(mail("USERS/SMITH")).size());
  EXPECT_EQ(1u, files_in(mail("USERS/JONES")).size());
}

TEST_F(DeliveryTest, ExistingDateIsKeptAndCheckedForEveryRecipient) {
  Outcome outcome = deliver(
      message_text({"From: JONES @ MAIN", "To: SMITH, JONES", "Date: 24-Dec-86 10:00"}, "x"));
  EXPECT_EQ(2, outcome.result);
  EXPECT_EQ("24-Dec-86 10:00", value_of("Date"));
  // The line ends on both sides make the whole line match, so a Date without seconds must be
  // copied as it stands, with none added.
  EXPECT_NE(std::string::npos, only_file(mail("USERS/JONES")).find("\nDate: 24-Dec-86 10:00\n"));
}

}  // namespace
}  // namespace vorlick::testing
