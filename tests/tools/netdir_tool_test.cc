// netdir_tool_test.cc: vorlick-netdir builds the exact table the program
// reads, dumps it back to a description that rebuilds the same bytes, and
// refuses faulty descriptions naming the line.
#include <gtest/gtest.h>

#include <string>

#include "install/install_fixture.h"
#include "install/routing_directory.h"

namespace vorlick::testing {
namespace {

// Builds routing directory tables with vorlick-netdir and compares them byte for byte with tables
// put together by the fixture helpers. The tests write a description, run the tool as a separate
// program, then read its messages and the table it left. One table is also installed and searched
// through the program's own lookup, which holds writer and reader to the same layout. The
// description below serves both the layout test and the round trip through dump.
const char kDescription[] =
    "# Routing directory of NOBHOST\n"
    "host   NOBHOST NOB SALES NOBNAAAABC\n"
    "user   SMITH INBOX\n"
    "user   jones\n"
    "user   \x90mile\n"  // E-acute: collates right after E
    "user   Zeta\n"
    "user   ABCDEFGHI\n"
    "name   TEAM +TEAM.LST\n"
    "description Sales team\n"
    "\n"
    "name   BOSS \"J. Boss\" <boss@hq>\r\n"
    "name   LATER &LATER.LST\n"
    "name   SMITH smith@elsewhere\n";

class NetdirToolTest : public InstallFixture {
 protected:
  RunResult netdir(const std::vector<std::string>& args) {
    return run_program(program_path("vorlick-netdir"), args);
  }
  // The file name matters: the tool puts it in front of its faults, and one case below expects
  // "netdir.txt: no host line".
  std::string description_path() const { return dir_ / "netdir.txt"; }
};

TEST_F(NetdirToolTest, BuildsTheRecordLayoutInCollatingOrder) {
  write_file(description_path(), kDescription);
  RunResult built = netdir({"build", description_path(), table_path()});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  std::string table = read_file(table_path());
  // One host record, five users and four names make 10 records of 128 bytes, 1280 in all. The
  // ASSERT ends the test on a shorter table, where the substr calls below could throw.
  ASSERT_EQ(table.size(), 10u * kRoutingRecordSize);

  // The entries are listed here as the description has them, not in table order: table_of sorts
  // them itself, so the comparison covers the tool's sorting too.
  std::string expected = table_of(
      host_record("NOBHOST", "NOB", "SALES", "NOBNAAAABC"),
      {user_entry("SMITH", "INBOX"), user_entry("jones"), user_entry("\x90mile"),
       user_entry("Zeta"), user_entry("ABCDEFGHI"), name_entry("TEAM", "+TEAM.LST", "Sales team"),
       name_entry("BOSS", "\"J. Boss\" <boss@hq>"), name_entry("LATER", "&LATER.LST"),
       name_entry("SMITH", "smith@elsewhere")});
  EXPECT_EQ(table, expected);
  // Users first (type 2), then names, each in collating order.
  EXPECT_EQ(table.substr(1 * 128 + 1, 9), std::string("ABCDEFGHI", 9));
  // Record 2 starts at byte 256 and its name at 257. E-acute is 90h, above the ASCII letters, so a
  // sort by plain byte value would put this name after jones instead of before it.
  EXPECT_EQ(table.substr(2 * 128 + 1, 5), "\x90mile");
  EXPECT_EQ(table.substr(3 * 128 + 1, 5), std::string("jones", 5));

  // The program finds every entry of it.
  ASSERT_TRUE(install());
  ASSERT_NE(resolve_mail_root(), nullptr);
  // These spellings differ in case from the stored ones: 82h is the small e-acute of code page 437
  // and has to match the capital, 90h.
  for (const char* name : {"smith", "JONES", "\x82MILE", "zeta", "abcdefghi"}) {
    EXPECT_NE(look_up(kUserEntry, name), nullptr) << name;
  }
  for (const char* name : {"team", "boss", "later", "smith"}) {
    EXPECT_NE(look_up(kNameEntry, name), nullptr) << name;
  }
  EXPECT_EQ(look_up(kNameEntry, "jones"), nullptr);
}

TEST_F(NetdirToolTest, DumpRebuildsTheSameBytes) {
  write_file(description_path(), kDescription);
  ASSERT_EQ(netdir({"build", description_path(), table_path()}).exit_code, 0);
  RunResult dumped = netdir({"dump", table_path()});
  ASSERT_EQ(dumped.exit_code, 0) << dumped.err;
  EXPECT_NE(dumped.out.find("host NOBHOST NOB SALES NOBNAAAABC\n"), std::string::npos);
  EXPECT_NE(dumped.out.find("name TEAM +TEAM.LST\ndescription Sales team\n"), std::string::npos);
  write_file(dir_ / "again.txt", dumped.out);
  ASSERT_EQ(netdir({"build", dir_ / "again.txt", dir_ / "AGAIN.TAB"}).exit_code, 0);
  EXPECT_EQ(read_file(dir_ / "AGAIN.TAB"), read_file(table_path()));

  // Into a file, with empty alias and workgroup.
  write_file(description_path(), "host H - - NOB/TAAAAB\n");
  ASSERT_EQ(netdir({"build", description_path(), table_path()}).exit_code, 0);
  ASSERT_EQ(netdir({"dump", table_path(), dir_ / "out.txt"}).exit_code, 0);
  EXPECT_EQ(read_file(dir_ / "out.txt"),
            "# Routing directory: host record and 0 entries\n"
            "host H - - NOB/TAAAAB\n");
}

TEST_F(NetdirToolTest, DumpNamesWhatItCannotDescribe) {
  std::string table = table_of(kHost, {user_entry("B"), user_entry("A")});
  // table_of has put A before B; exchanging bytes 128 to 255 with 256 to 383 puts B first, and a
  // search that relies on the order can then miss an entry.
  std::swap_ranges(table.begin() + 128, table.begin() + 256, table.begin() + 256);  // unsorted
  table += std::string(50, 'x');
  write_file(table_path(), table);
  RunResult dumped = netdir({"dump", table_path()});
  EXPECT_EQ(dumped.exit_code, 1);
  EXPECT_NE(dumped.err.find("not a whole record"), std::string::npos) << dumped.err;
  EXPECT_NE(dumped.err.find("cannot find it"), std::string::npos) << dumped.err;
}

TEST_F(NetdirToolTest, RefusesFaultsNamingTheLine) {
  struct Case {
    std::string description;
    std::string fault;  // the message after "netdir.txt:LINE: "
  };
  const std::string host = "host NOBHOST NOB SALES NOBNAAAABC\n";
  // Codes of 9 and 11 characters lie on either side of the required 10. Duplicates differ in case,
  // since SMITH and smith count as one.
  const Case cases[] = {
      {host + "user ABCDEFGHIJ\n", ":2: user name \"ABCDEFGHIJ\" is longer than 9 characters"},
      {host + "name ABCDEFGHIJ x@y\n", ":2: name \"ABCDEFGHIJ\" is longer than 9 characters"},
      {"host NOBHOST NOB SALES NOBNAAAAB\n", ":1: installation code \"NOBNAAAAB\" is not 10"},
      {"host NOBHOST NOB SALES NOBNAAAABCD\n", ":1: installation code"},
      {"host NOBHOST NOBALIAS1 SALES NOBNAAAABC\n", ":1: host alias"},
      {host + "user SMITH\n\nuser smith\n", ":4: duplicate user \"smith\" (first at line 2)"},
      {host + "name TEAM +A.LST\nname team x@y\n", ":3: duplicate name \"team\""},
      {host + "group SALES\n", ":2: unknown line \"group SALES\""},
      {host + "description lonely\n", ":2: a description must follow"},
      {host + "user SMITH INBOX EXTRA\n", ":2: the user line"},
      {host + "name TEAM +\n", ":2: the distribution list \"+\" names no file"},
      {host + "name TEAM\n", ":2: the name line"},
      {host + host, ":2: a second host line (the first is line 1)"},
      {"user SMITH\n", "netdir.txt: no host line"},
  };
  for (const Case& c : cases) {
    write_file(description_path(), c.description);
    // Clears a table left at this path, so that the last check of the loop speaks for this case
    // alone.
    std::remove(table_path().c_str());
    RunResult result = netdir({"build", description_path(), table_path()});
    EXPECT_NE(result.exit_code, 0) << c.description;
    EXPECT_NE(result.err.find(c.fault), std::string::npos) << c.description << result.err;
    EXPECT_FALSE(file_exists(table_path())) << c.description;
  }
}

TEST_F(NetdirToolTest, Utf8DescriptionsAreTurnedIntoCodePage437) {
  const std::string utf8 =
      "host NOBHOST NOB SALES NOBNAAAABC\n"
      "user M\xc3\xbcller\n"  // u-umlaut: 81h
      "name TEAM +TEAM.LST\n"
      "description Gr\xc3\xbc\xc3\x9f\xe2\x95\x94\n";  // u-umlaut, sharp s E1h, box C9h
  write_file(description_path(), utf8);
  ASSERT_EQ(netdir({"build", "--utf8", description_path(), table_path()}).exit_code, 0);
  std::string table = read_file(table_path());
  ASSERT_EQ(table.size(), 3u * kRoutingRecordSize);
  // The u-umlaut takes two bytes in UTF-8 but one here, so the name has 6 bytes and the seventh is
  // zero fill. Without the explicit length std::string would stop at the first zero.
  EXPECT_EQ(table.substr(128 + 1, 7), std::string("M\x81ller\0\0", 7));
  EXPECT_EQ(table.substr(256 + kDescriptionOffset, 6), std::string("Gr\x81\xe1\xc9\0", 6));
  RunResult dumped = netdir({"dump", "--utf8", table_path()});
  ASSERT_EQ(dumped.exit_code, 0);
  EXPECT_NE(dumped.out.find("user M\xc3\xbcller\n"), std::string::npos) << dumped.out;
  EXPECT_NE(dumped.out.find("description Gr\xc3\xbc\xc3\x9f\xe2\x95\x94\n"), std::string::npos);

  // The euro sign has no code in this code page; the build is refused as a whole and puts in no
  // substitute.
  write_file(description_path(), "host NOBHOST NOB SALES NOBNAAAABC\nname EURO \xe2\x82\xac\n");
  RunResult refused = netdir({"build", "--utf8", description_path(), dir_ / "EURO.TAB"});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find(":2: a character that code page 437 does not have"), std::string::npos)
      << refused.err;
  EXPECT_FALSE(file_exists(dir_ / "EURO.TAB"));
}

TEST_F(NetdirToolTest, HelpDescribesTheFormat) {
  RunResult help = netdir({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("host NAME ALIAS WORKGROUP CODE"), std::string::npos);
  EXPECT_NE(help.out.find("description TEXT"), std::string::npos);
  EXPECT_NE(netdir({}).exit_code, 0);
  EXPECT_NE(netdir({"build", dir_ / "missing.txt", table_path()}).exit_code, 0);
}

}  // namespace
}  // namespace vorlick::testing
