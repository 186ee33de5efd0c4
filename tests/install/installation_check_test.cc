// installation_check_test.cc: the check of an installation in the test's
// own process, for what a test run as root cannot make happen on the host:
// a folder that refuses new files, and a folder that cannot be made.
#include "install/installation_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/faults.h"
#include "install/installation.h"

#include "install_fixture.h"

namespace vorlick::testing {
namespace {

class InstallationCheckTest : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    write_file(table_path(), table_of(kHost, {user_entry("SMITH")}));
    make_dirs(mail_ + "/USERS/SMITH/IPARCEL");
    ASSERT_TRUE(install());
  }
  void TearDown() override {
    release_installation();
    InstallFixture::TearDown();
  }

  std::string where(const std::string& dos, const std::string& host) const {
    return "I:\\NOB\\MAIL\\" + dos + " (host path " + mail_ + "/" + host + ")";
  }
};

TEST_F(InstallationCheckTest, SoundWhenEverythingIsThere) {
  InstallationCheck check = check_installation(false);
  EXPECT_TRUE(check.sound());
  EXPECT_TRUE(check.findings.empty());
  EXPECT_EQ(check.local_users, 1);
  EXPECT_EQ(check.list_files, 0);
}

// The first file the walk creates is the probe in the post directory.
TEST_F(InstallationCheckTest, AFolderThatRefusesNewFiles) {
  dos::fail_call(dos::FaultKind::kCreate, 1, dos::kAccessDenied);
  InstallationCheck check = check_installation(false);
  EXPECT_FALSE(check.sound());
  ASSERT_EQ(check.findings.size(), 1u);
  EXPECT_EQ(check.findings[0].text,
            "cannot write in folder " + where("PEV", "PEV") +
                ": access denied; it is the post directory, where mail applications leave their "
                "messages, where the run creates files; let the user who runs vorlick create "
                "files there");
  EXPECT_FALSE(check.findings[0].repaired);
  // The probe left nothing behind where it could be made.
  EXPECT_EQ(list_dir(mail_ + "/OUT"), std::vector<std::string>{});
}

// A name of the routing directory that no DOS could use as a folder: no
// folder is made for it, and one line names it, escaped as ls -b shows it.
TEST_F(InstallationCheckTest, ANameNoDosFolderCanBearIsNamedOnceAndNotMade) {
  struct Case {
    std::string name;
    std::string shown;
    std::string why;
  };
  const std::string no_name =
      "it is no DOS file name (at most 8 characters and an extension of 3, without spaces, "
      "controls or any of \"*+,./:;<=>?[\\]|)";
  const Case cases[] = {
      {"AUX", "AUX", "it is the DOS device AUX"},
      {"con.txt", "con.txt", "it is the DOS device CON"},
      {"CLOCK$", "CLOCK$", "it is the DOS device CLOCK$"},
      {"COM9", "COM9", "it is the DOS device COM9"},
      {"lpt1.x", "lpt1.x", "it is the DOS device LPT1"},
      {"NUL", "NUL", "it is the DOS device NUL"},
      {".", ".", "it is '.', which DOS keeps for a folder's own entries"},
      {"..", "..", "it is '..', which DOS keeps for a folder's own entries"},
      {"\xFF\xFE", "\\377\\376", "it holds the byte \\377, which DOS takes in no file name"},
      {"A\nB", "A\\nB", no_name},
      {"A\tB", "A\\tB", no_name},
      {"A B", "A\\ B", no_name},
      {"A\\B", "A\\\\B", no_name},
      {"A?B", "A?B", no_name},
      {"NINELETTR", "NINELETTR", no_name},
      {"AB.CDEF", "AB.CDEF", no_name},
  };
  for (const Case& c : cases) {
    write_file(table_path(), table_of(kHost, {user_entry("SMITH"), user_entry(c.name)}));
    InstallationCheck check = check_installation(true);
    EXPECT_FALSE(check.sound()) << c.shown;
    EXPECT_EQ(check.local_users, 2) << c.shown;
    EXPECT_EQ(check.folders_made, 0) << c.shown;
    ASSERT_EQ(check.findings.size(), 1u) << c.shown;
    EXPECT_EQ(check.findings[0].text,
              "local user '" + c.shown + "': the name can be no DOS folder: " + c.why +
                  "; no folder is made or checked for the user; rename the user in the routing "
                  "directory")
        << c.shown;
    EXPECT_FALSE(check.findings[0].repaired);
    EXPECT_EQ(list_dir(mail_ + "/USERS"), std::vector<std::string>{"SMITH"}) << c.shown;
  }
}

// Names DOS takes: a device's name as part of a longer one, code page 437's
// letters; and a default application's name is held to the same rule.
TEST_F(InstallationCheckTest, NamesDosTakesAreMadeAndAnApplicationIsCheckedToo) {
  write_file(table_path(),
             table_of(kHost, {user_entry("SMITH", "AUX"), user_entry("CONX"), user_entry("COM10"),
                              user_entry("M\x9ALLER", "MAIL.BOX")}));
  InstallationCheck check = check_installation(true);
  EXPECT_EQ(check.folders_made, 7);  // 3 users' folders twice, and MAIL.BOX
  std::vector<std::string> standing;
  for (const CheckFinding& finding : check.findings) {
    if (!finding.repaired) standing.push_back(finding.text);
  }
  EXPECT_EQ(standing, std::vector<std::string>{
                          "default application 'AUX' of local user SMITH: the name can be no DOS "
                          "folder: it is the DOS device AUX; its folder is not made or checked; "
                          "change it in the routing directory"});
  EXPECT_TRUE(std::filesystem::is_directory(mail_ + "/USERS/M\x9ALLER/MAIL.BOX"));
  EXPECT_FALSE(file_exists(mail_ + "/USERS/SMITH/AUX"));
}

}  // namespace
}  // namespace vorlick::testing
