// installation_check_test.cc: the check of an installation in the test's
// own process, for what a test run as root cannot make happen on the host:
// a folder that refuses new files, and a folder that cannot be made.
#include "install/installation_check.h"

#include <gtest/gtest.h>

#include <string>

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

// A user whose name no DOS folder can bear: its folders cannot be made, and
// the finding stands.
TEST_F(InstallationCheckTest, AFolderThatCannotBeMadeStands) {
  write_file(table_path(), table_of(kHost, {user_entry("SMITH"), user_entry("A?B")}));
  InstallationCheck check = check_installation(true);
  EXPECT_FALSE(check.sound());
  EXPECT_EQ(check.folders_made, 0);
  EXPECT_EQ(check.local_users, 2);
  ASSERT_FALSE(check.findings.empty());
  EXPECT_EQ(check.findings[0].text.rfind("cannot make folder I:\\NOB\\MAIL\\USERS\\A?B ", 0), 0u)
      << check.findings[0].text;
  EXPECT_FALSE(check.findings[0].repaired);
}

}  // namespace
}  // namespace vorlick::testing
