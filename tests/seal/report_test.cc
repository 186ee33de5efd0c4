// report_test.cc: file names with a new extension, and the outcome that a
// report gives a status chain.
#include "seal/report.h"

#include <gtest/gtest.h>

#include <string>

#include "seal/delivery.h"

namespace vorlick {
namespace {

// Checks two helpers: one builds a file name with a new extension in the caller's buffer, the
// other reduces a status chain to one number. renamed() turns a null result into "(none)", so a
// refusal shows up as a plain mismatch.
std::string renamed(const char* path, const char* extension) {
  char output[128];
  const char* result = with_extension(output, sizeof output, path, extension);
  return result == nullptr ? "(none)" : result;
}

// Up to three characters after the dot are replaced, even none, as in "NOTE."; the four of
// "NOTE.LONG" are kept and .BAD is added.
TEST(WithExtension, ReplacesAShortExtensionAndAppendsOtherwise) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"C:\\MAIL\\PEV\\MSG1", "C:\\MAIL\\PEV\\MSG1.BAD"},
      {"C:\\MAIL\\PEV\\NOTE.TXT", "C:\\MAIL\\PEV\\NOTE.BAD"},
      {"C:\\MAIL\\PEV\\NOTE.", "C:\\MAIL\\PEV\\NOTE.BAD"},
      {"C:\\MAIL\\PEV\\NOTE.A", "C:\\MAIL\\PEV\\NOTE.BAD"},
      {"C:\\MAIL\\PEV\\OLD.BAD", "C:\\MAIL\\PEV\\OLD.BAD"},
      {"NOTE.LONG", "NOTE.LONG.BAD"},
      // A dot in a directory name never starts the extension.
      {"C:\\A.B\\C", "C:\\A.B\\C.BAD"},
      {"C:\\MAIL.X\\MSG", "C:\\MAIL.X\\MSG.BAD"},
      {"C:MSG", "C:MSG.BAD"},
  };
  for (const Case& c : cases) EXPECT_EQ(renamed(c.path, ".BAD"), c.expected) << c.path;
  EXPECT_EQ(renamed("C:\\PEV\\MSG1", ".ANS"), "C:\\PEV\\MSG1.ANS");
}

// The terminator counts: "ABCD.BAD" needs 9 bytes and is refused with an empty output, while
// "ABC.BAD" fills exactly 8.
TEST(WithExtension, RefusesAResultThatDoesNotFit) {
  char output[8];
  EXPECT_EQ(with_extension(output, sizeof output, "ABCD", ".BAD"), nullptr);
  EXPECT_STREQ(output, "");
  EXPECT_NE(with_extension(output, sizeof output, "ABC", ".BAD"), nullptr);
  EXPECT_STREQ(output, "ABC.BAD");
}

// The chain runs head, first, second. A failure further down gives 1, not its own 130, and the
// head's own reason, 22, comes before it.
TEST(ReportOutcome, IsTheReasonElseOneWhenARecipientFailed) {
  RecipientStatus second{nullptr, nullptr, 130};
  RecipientStatus first{&second, nullptr, 0};
  RecipientStatus head{&first, nullptr, 0};
  EXPECT_EQ(report_outcome(&head), 1);
  head.reason = 22;
  EXPECT_EQ(report_outcome(&head), 22);
  head.reason = 0;
  second.reason = 0;
  EXPECT_EQ(report_outcome(&head), 0);
  head.next = nullptr;
  EXPECT_EQ(report_outcome(&head), 0);
}

}  // namespace
}  // namespace vorlick
