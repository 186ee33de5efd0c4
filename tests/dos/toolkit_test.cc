// toolkit_test.cc: the shared test toolkit does what the other tests rely on:
// station files the DOS layer reads back as written, and program runs that
// capture both outputs, the exit code, the environment and the folder.
#include <unistd.h>

#include "dos_fixture.h"

namespace dos_test {
namespace {

using vorlick::testing::RunResult;
using vorlick::testing::StationFile;
using vorlick::testing::TempDir;

// Sets fields on the toolkit's StationFile, writes it out and reads it back with the DOS layer's
// own parser, so that a mismatch between writer and reader shows here and not in some other test.
TEST(ToolkitTest, StationFilesReadBackAsWritten) {
  TempDir tmp;
  StationFile station = vorlick::testing::standard_station(tmp.path());
  station.current_drive = 'F';
  station.shell = true;
  station.country = StationFile::Country{};
  station.server_offset = -30;
  station.drives[0].current_dir = "A\\B";
  // The host folders are in lower case although the station says A\B.
  vorlick::testing::make_dirs(tmp / "c/a/b");
  station.drives[0].free_bytes = 10;
  // Twenty hex digits make ten bytes, so the last pair, 0A, must come back as address[9].
  station.servers[0].address = "0000000100000000000A";
  station.servers[0].free_bytes = 20;
  StationFile::Server second;
  second.name = "FS2";
  // Clears an optional field, so the file is also written and read with a server that has no
  // connection.
  second.connection = std::nullopt;
  second.volumes.emplace_back("DATA", tmp / "c");
  station.servers.push_back(second);
  StationFile::Map map;
  map.current_dir = "";
  station.maps.push_back(map);
  std::string path = station.write(tmp / "station.toml");
  dos::Station s;
  std::string error;
  ASSERT_TRUE(dos::read_station_file(path, &s, &error)) << error << "\n" << station.toml();
  EXPECT_EQ(s.current_drive, 'F');
  // Nothing above sets the date order or separator; 1 and "." are the defaults of Country, written
  // out and read back.
  EXPECT_EQ(s.country->date_order, 1);
  EXPECT_STREQ(s.country->date_separator, ".");
  EXPECT_EQ(s.server_offset, -30);
  EXPECT_EQ(s.clock_start->hour, 10);
  EXPECT_EQ(s.drives[0].current_dir, "A\\B");
  EXPECT_EQ(s.drives[0].free_bytes, 10);
  ASSERT_EQ(s.servers.size(), 2u);
  EXPECT_EQ(s.servers[0].free_bytes, 20);
  EXPECT_EQ(s.servers[0].address[9], 0x0A);
  EXPECT_EQ(s.maps[0].server, "FS1");
  EXPECT_TRUE(vorlick::testing::install_station(station, tmp.path()));
  EXPECT_EQ(dos::current_drive(), 'F');
  // The installed station outlives this test but points into tmp, whose folder goes when TempDir
  // is destroyed. The built-in station takes its place so that later tests do not use a removed
  // folder.
  dos::install_station(dos::builtin_station("/"));
}

TEST(ToolkitTest, RunProgramCapturesOutputsExitCodeEnvironmentAndFolder) {
  TempDir tmp;
  // Much more than a pipe holds, on both outputs at once.
  RunResult big = vorlick::testing::run_program(
      "/bin/sh", {"-c",
                  "i=0; while [ $i -lt 3000 ]; do echo out$i; echo err$i >&2; "
                  "i=$((i+1)); done; exit 3"});
  EXPECT_EQ(big.exit_code, 3);
  // "out" and "err" are equally long, so both streams must match in size. The numbers take 10890
  // digits and the words and newlines 12000 bytes, 22890 in all, above the 16384 asked for below.
  EXPECT_EQ(big.out.size(), big.err.size());
  EXPECT_GT(big.out.size(), 65536u / 4);
  EXPECT_EQ(big.out.substr(0, 5), "out0\n");
  EXPECT_EQ(big.err.substr(0, 5), "err0\n");

  // Set in this process first, so that the child would inherit it if the std::nullopt entry did
  // not remove it. ${NAME-unset} prints "unset" only for a variable that does not exist, not for
  // an empty one.
  setenv("VORLICK_TOOLKIT_GONE", "x", 1);
  RunResult env = vorlick::testing::run_program(
      "/bin/sh", {"-c", "echo \"[$VORLICK_TOOLKIT_SET][${VORLICK_TOOLKIT_GONE-unset}]\"; pwd; cat"},
      {{"VORLICK_TOOLKIT_SET", "yes"}, {"VORLICK_TOOLKIT_GONE", std::nullopt}}, tmp.path());
  unsetenv("VORLICK_TOOLKIT_GONE");
  EXPECT_EQ(env.exit_code, 0);
  EXPECT_EQ(env.out, "[yes][unset]\n" + tmp.path() + "\n");  // stdin is empty

  RunResult killed = vorlick::testing::run_program("/bin/sh", {"-c", "kill -9 $$"});
  // A run ended by a signal reports 128 plus its number, as shells do: 137 for signal 9.
  EXPECT_EQ(killed.exit_code, 128 + 9);
  RunResult missing = vorlick::testing::run_program(tmp / "no-such-program", {});
  // A program that cannot be started gives 127, the shell's code for a command not found, rather
  // than an error of its own.
  EXPECT_EQ(missing.exit_code, 127);
  EXPECT_EQ(vorlick::testing::program_path("vorlick"),
            std::string(VORLICK_BINARY_DIR) + "/vorlick");
}

TEST(ToolkitTest, MailTreeAndFileHelpers) {
  TempDir tmp;
  std::string mail = vorlick::testing::make_mail_tree(tmp / "vol", {"ANNA", "BERT"});
  EXPECT_EQ(mail, tmp / "vol/NOB/MAIL");
  // The comparison is ordered, so list_dir has to return names sorted, not in the order the host
  // happens to give.
  EXPECT_EQ(vorlick::testing::list_dir(mail),
            (std::vector<std::string>{"OUT", "PARCEL", "PEV", "PUBLIC", "USERS"}));
  EXPECT_EQ(vorlick::testing::list_dir(mail + "/USERS"),
            (std::vector<std::string>{"ANNA", "BERT"}));
  // The length is given because a string built from the literal alone would stop at the zero byte
  // and hold just "a".
  vorlick::testing::write_file(tmp / "deep/er/f", std::string("a\0b", 3));
  EXPECT_EQ(vorlick::testing::read_file(tmp / "deep/er/f"), std::string("a\0b", 3));
  // A missing file reads as empty, so only file_exists tells it from a file with no content.
  EXPECT_EQ(vorlick::testing::read_file(tmp / "none"), "");
  EXPECT_FALSE(vorlick::testing::file_exists(tmp / "none"));
  EXPECT_TRUE(vorlick::testing::list_dir(tmp / "none").empty());
  std::string kept;
  {
    TempDir gone;
    // The path is copied out because gone no longer exists when the removal of its whole tree is
    // checked after the block.
    kept = gone.path();
    vorlick::testing::write_file(gone / "x/y", "z");
    EXPECT_TRUE(vorlick::testing::file_exists(kept + "/x/y"));
  }
  EXPECT_FALSE(vorlick::testing::file_exists(kept));
}

}  // namespace
}  // namespace dos_test
