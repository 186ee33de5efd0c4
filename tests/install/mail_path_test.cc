// mail_path_test.cc: the mail root from "RZ" and the paths built under it or
// under "MAIL" and "MAILBOX", and the two tables of the network type letter.
#include <gtest/gtest.h>

#include <string>

#include "address/host_values.h"
#include "install/installation.h"

#include "install_fixture.h"

namespace vorlick::testing {
namespace {

// Each test installs the station, sets the variables it needs and compares whole DOS paths as
// text. Until resolve_mail_root() has run, paths start at the default drive of the network type
// letter; after it they start at the root found, unless "MAIL" or "MAILBOX" gives another
// directory. The helpers turn a refused path into "null", so a refusal shows up as an ordinary
// mismatch.
class MailPathTest : public InstallFixture {
 protected:
  std::string path(const char* subdirectory, const char* file_name) {
    char output[kMailPathBuffer];
    return mail_path(output, subdirectory, file_name) != nullptr ? output : "null";
  }
  std::string box(const char* subdirectory, const char* file_name) {
    char output[kMailPathBuffer];
    return mailbox_path(output, subdirectory, file_name) != nullptr ? output : "null";
  }
};

TEST_F(MailPathTest, BeforeStartUpTheDefaultDriveOfTheCode) {
  ASSERT_TRUE(install());
  EXPECT_EQ(path("", ""), "T:\\NOB\\MAIL\\");
  EXPECT_EQ(box(nullptr, nullptr), "T:\\TOVAL\\BOX\\");
  // The letter is looked up at each call: 'N' gave T, 'P' gives C without a new installation.
  set_network_type_letter('P');
  EXPECT_EQ(path("PEV\\", ""), "C:\\NOB\\MAIL\\PEV\\");
}

TEST_F(MailPathTest, UnderTheMailRoot) {
  ASSERT_TRUE(install());
  ASSERT_NE(resolve_mail_root(), nullptr);
  EXPECT_STREQ(mail_root(), "I:\\");
  EXPECT_EQ(path("", ""), "I:\\NOB\\MAIL\\");
  EXPECT_EQ(path(nullptr, nullptr), "I:\\NOB\\MAIL\\");
  EXPECT_EQ(path("PUBLIC\\", "NETDIR.TAB"), "I:\\NOB\\MAIL\\PUBLIC\\NETDIR.TAB");
  EXPECT_EQ(path("PUBLIC\\NOB.LCK", nullptr), "I:\\NOB\\MAIL\\PUBLIC\\NOB.LCK");
  // A dot at the very end is dropped, and two dots that meet where the parts join become one, as
  // in "A." and ".B".
  EXPECT_EQ(path("PEV\\*.", ""), "I:\\NOB\\MAIL\\PEV\\*");
  EXPECT_EQ(path("A.", ".B"), "I:\\NOB\\MAIL\\A.B");
  EXPECT_EQ(path("", ".B"), "I:\\NOB\\MAIL\\.B");
  EXPECT_EQ(path("USERS\\", "MSG."), "I:\\NOB\\MAIL\\USERS\\MSG");
  EXPECT_EQ(box("", ""), "I:\\TOVAL\\BOX\\");
}

TEST_F(MailPathTest, VariablesReplaceTheMailDirectory) {
  ASSERT_TRUE(install());
  ASSERT_NE(resolve_mail_root(), nullptr);
  // The variable takes effect after the root is resolved and replaces root and NOB\MAIL together.
  // A missing backslash is added after F:\Q, but not after a bare "F:", which stays relative to
  // that drive's current directory.
  setenv("MAIL", "F:\\Q", 1);
  EXPECT_EQ(path("", "X"), "F:\\Q\\X");
  setenv("MAIL", "F:", 1);
  EXPECT_EQ(path("OUT\\", ""), "F:OUT\\");
  setenv("MAILBOX", "D:\\BOXES\\", 1);
  EXPECT_EQ(box("SMITH\\", ""), "D:\\BOXES\\SMITH\\");
}

TEST_F(MailPathTest, PathsThatDoNotFitAreRefused) {
  ASSERT_TRUE(install());
  setenv("MAIL", ("F:\\" + std::string(150, 'Q')).c_str(), 1);
  char output[kMailPathBuffer] = "old";
  // The 153 characters of "MAIL" do not fit, and the old text is cleared rather than left to be
  // taken for a path.
  EXPECT_EQ(mail_path(output, "", ""), nullptr);
  EXPECT_STREQ(output, "");
  char small[13];
  unsetenv("MAIL");
  EXPECT_EQ(mail_path_in(small, sizeof small, "PUBLIC\\", ""), nullptr);  // T:\NOB\MAIL\PUBLIC
  EXPECT_NE(mail_path_in(small, sizeof small, "", ""), nullptr);          // T:\NOB\MAIL\ fits
}

TEST_F(MailPathTest, MailRootWithDirectory) {
  make_dirs(dir_ / "fs1/sys/DATA/NOB/MAIL");
  // Blanks and tabs around the value are dropped, and the directory gets its closing backslash.
  setenv("RZ", "  FS1/SYS:DATA \t", 1);
  ASSERT_TRUE(install());
  ASSERT_NE(resolve_mail_root(), nullptr);
  EXPECT_STREQ(mail_root(), "I:\\DATA\\");
  EXPECT_EQ(path("", ""), "I:\\DATA\\NOB\\MAIL\\");
}

TEST_F(MailPathTest, OnlyTheFirst76CharactersOfRzCount) {
  std::string directory, host = dir_ / "fs1/sys";
  for (int i = 0; i < 8; ++i) {
    directory += "D1234567\\";
    host += "/D1234567";
  }
  make_dirs(host);
  // Eight directories of 9 characters make 72, and "SYS:" adds 4. With the 24 X's "RZ" is 100
  // characters long; if they counted, the root would name a directory that was not made.
  std::string location = "SYS:" + directory;  // 76 characters
  ASSERT_EQ(location.size(), 76u);
  setenv("RZ", (location + std::string(24, 'X')).c_str(), 1);
  ASSERT_TRUE(install());
  ASSERT_NE(resolve_mail_root(), nullptr);
  EXPECT_EQ(std::string(mail_root()), "I:\\" + directory);
}

TEST_F(MailPathTest, NetworkTypeTables) {
  struct Case {
    const char* code;
    int type;
    char drive;
  };
  // The fourth character decides, or the fifth when the fourth is a slash: "NOB/TAAABC" answers as
  // "NOBTAAAABC" does. An unlisted letter or a code too short to have one gives type 0 and drive
  // C.
  const Case cases[] = {
      {"NOBAAAAABC", 10, 'T'}, {"NOBMAAAABC", 7, 'T'}, {"NOBNAAAABC", 8, 'T'},
      {"NOBOAAAABC", 4, 'C'},  {"NOBPAAAABC", 0, 'C'}, {"NOBTAAAABC", 9, 'Z'},
      {"NOBXAAAABC", 0, 'C'},  {"NOB/TAAABC", 9, 'Z'}, {"NO", 0, 'C'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(network_type_code(c.code), c.type) << c.code;
    EXPECT_EQ(default_drive_letter(c.code), c.drive) << c.code;
  }
  // Without a code, both functions fall back on the letter set here.
  set_network_type_letter('N');
  EXPECT_EQ(network_type_code(nullptr), 8);
  EXPECT_EQ(default_drive_letter(nullptr), 'T');
}

}  // namespace
}  // namespace vorlick::testing
