// routing_directory_test.cc: opening the table, the host record and the
// bisection over the entries.
#include "install/routing_directory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "install/installation.h"
#include "install_fixture.h"

namespace vorlick::testing {
namespace {

class RoutingDirectoryTest : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    ASSERT_TRUE(install());
    ASSERT_NE(resolve_mail_root(), nullptr);
  }

  std::string found(uint8_t type, const char* name) {
    const RoutingRecord* entry = look_up(type, name);
    if (entry == nullptr) return "none";
    char text[10];
    entry_name(entry, text);
    return text;
  }
};

TEST_F(RoutingDirectoryTest, HostRecordAloneFindsNothing) {
  write_file(table_path(), kHost);
  EXPECT_EQ(found(kUserEntry, "NOBHOST"), "none");
  EXPECT_EQ(found(kUserEntry, ""), "none");
  EXPECT_EQ(found(0, ""), "none");
  ASSERT_EQ(open_routing_directory(), 1);
  EXPECT_EQ(routing_record_count(), 1);
  EXPECT_EQ(find_entry(kNameEntry, "ZZZ"), nullptr);
  close_routing_directory();
  EXPECT_FALSE(routing_directory_open());
}

TEST_F(RoutingDirectoryTest, HostRecord) {
  write_file(table_path(), table_of(kHost, {user_entry("SMITH")}));
  const RoutingRecord* host = read_host_record();
  ASSERT_NE(host, nullptr);
  EXPECT_STREQ(host->text(kHostNameOffset), "NOBHOST");
  EXPECT_STREQ(host->text(kInstallationCodeOffset), "NOBNAAAABC");
  EXPECT_FALSE(routing_directory_open());
  std::string invalid = kHost;
  invalid[0] = 1;
  write_file(table_path(), invalid);
  EXPECT_EQ(read_host_record(), nullptr);
  std::remove(table_path().c_str());
  EXPECT_EQ(read_host_record(), nullptr);
}

TEST_F(RoutingDirectoryTest, PartialLastRecordIsIgnored) {
  std::string table = table_of(kHost, {user_entry("ADAMS"), user_entry("BAKER")});
  write_file(table_path(), table.substr(0, table.size() - 20));
  ASSERT_EQ(open_routing_directory(), 1);
  EXPECT_EQ(routing_record_count(), 2);
  close_routing_directory();
  EXPECT_EQ(found(kUserEntry, "ADAMS"), "ADAMS");
  EXPECT_EQ(found(kUserEntry, "BAKER"), "none");
}

TEST_F(RoutingDirectoryTest, FirstAndLastOfEverySize) {
  for (int entries : {1, 2, 99, 9999}) {
    std::vector<std::string> records;
    for (int i = 0; i < entries; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "U%05d", 2 * i + 1);  // the even numbers are missing
      records.push_back(user_entry(name));
    }
    write_file(table_path(), table_of(kHost, records));
    ASSERT_EQ(open_routing_directory(), 1);
    EXPECT_EQ(routing_record_count(), entries + 1);
    char first[16], last[16], missing[16];
    std::snprintf(first, sizeof first, "U%05d", 1);
    std::snprintf(last, sizeof last, "U%05d", 2 * entries - 1);
    EXPECT_NE(find_entry(kUserEntry, first), nullptr) << entries;
    EXPECT_NE(find_entry(kUserEntry, last), nullptr) << entries;
    for (int i = 0; i <= entries; ++i) {
      std::snprintf(missing, sizeof missing, "U%05d", 2 * i);
      EXPECT_EQ(find_entry(kUserEntry, missing), nullptr) << entries << " " << missing;
      if (i > 3 && i < entries - 3) i += entries / 50;  // a sample of the middle
    }
    EXPECT_EQ(find_entry(kNameEntry, first), nullptr);
    close_routing_directory();
  }
}

TEST_F(RoutingDirectoryTest, KeysAreCaseBlindTypedAndCutToNineCharacters) {
  write_file(table_path(), table_of(kHost, {user_entry("SMITH", "INBOX"),
                                            name_entry("TEAM", "+TEAM.LST", "Sales team"),
                                            user_entry("ABCDEFGHI"), user_entry("Zeta"),
                                            user_entry("apple"), name_entry("SMITH", "x@y")}));
  EXPECT_EQ(found(kUserEntry, "smith"), "SMITH");
  EXPECT_EQ(found(kUserEntry, "ABCDEFGHIJ"), "ABCDEFGHI");
  EXPECT_EQ(found(kUserEntry, "abcdefghi"), "ABCDEFGHI");
  EXPECT_EQ(found(kUserEntry, "ABCDEFGH"), "none");
  EXPECT_EQ(found(kUserEntry, "ZETA"), "Zeta");
  EXPECT_EQ(found(kUserEntry, "APPLE"), "apple");
  EXPECT_EQ(found(kUserEntry, "TEAM"), "none");
  const RoutingRecord* team = look_up(kNameEntry, "team");
  ASSERT_NE(team, nullptr);
  EXPECT_STREQ(team->text(kDescriptionOffset), "Sales team");
  EXPECT_STREQ(team->text(kAddressOffset), "+TEAM.LST");
  const RoutingRecord* smith = look_up(kUserEntry, "Smith");
  ASSERT_NE(smith, nullptr);
  EXPECT_STREQ(smith->text(kDefaultApplicationOffset), "INBOX");
  // The record stays in the buffer after the table is closed.
  EXPECT_FALSE(routing_directory_open());
  EXPECT_EQ(smith->type(), kUserEntry);
}

TEST_F(RoutingDirectoryTest, OpeningTwiceAndClosingTwiceAreReported) {
  write_file(table_path(), kHost);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(open_routing_directory(), 1);
  EXPECT_EQ(open_routing_directory(), 1);
  EXPECT_TRUE(routing_directory_open());
  close_routing_directory();
  close_routing_directory();
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "PutError: Should not happen\nPutError: Should not happen\n");
  EXPECT_EQ(find_entry(kUserEntry, "X"), nullptr);  // closed: nothing to search
}

TEST_F(RoutingDirectoryTest, MissingTableIsNotWaitedFor) {
  uint64_t ticks = dos::ticks_waited();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(open_routing_directory(), 0);
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(dos::ticks_waited(), ticks);
}

TEST_F(RoutingDirectoryTest, TableThatWillNotOpenIsWaitedFor20Times) {
  make_dirs(table_path());  // a directory of that name: it exists, and never opens
  uint64_t ticks = dos::ticks_waited();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(open_routing_directory(), 0);
  std::fflush(stdout);
  std::string expected;
  for (int i = 0; i < 19; ++i) expected += " Waiting for Network of Help table to be Free. \n";
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
  EXPECT_EQ(dos::ticks_waited() - ticks, 19u * 45u);  // 2.5 seconds each
  EXPECT_FALSE(routing_directory_open());
}

}  // namespace
}  // namespace vorlick::testing
