// toolkit_test.cc: the shared test toolkit does what the other tests rely on:
// station files the DOS layer reads back as written, program runs that
// capture both outputs, the exit code, the environment and the folder and
// hand the program no descriptor of the test's, background runs, and a
// fixture base that gives every test the program's state as at start and
// fails a test that leaves pool memory in use.
#include "toolkit/toolkit.h"

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "dos/dos.h"
#include "dos/station.h"
#include "util/pool.h"
#include "address/host_values.h"
#include "seal/identifier.h"
#include "seal/output_file.h"

#include "toolkit/process_state.h"

namespace vorlick::testing {
namespace {

using ToolkitTest = ProcessTest;

TEST_F(ToolkitTest, StationFilesReadBackAsWritten) {
  TempDir tmp;
  StationFile station = standard_station(tmp.path());
  station.current_drive = 'F';
  station.shell = true;
  station.country = StationFile::Country{};
  station.server_offset = -30;
  station.drives[0].current_dir = "A\\B";
  make_dirs(tmp / "c/a/b");
  station.drives[0].free_bytes = 10;
  station.servers[0].address = "0000000100000000000A";
  station.servers[0].free_bytes = 20;
  StationFile::Server second;
  second.name = "FS2";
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
  EXPECT_TRUE(install_station(station, tmp.path()));
  EXPECT_EQ(dos::current_drive(), 'F');
}

TEST_F(ToolkitTest, RunProgramCapturesOutputsExitCodeEnvironmentAndFolder) {
  TempDir tmp;
  // Much more than a pipe holds, on both outputs at once.
  RunResult big =
      run_program("/bin/sh", {"-c",
                              "i=0; while [ $i -lt 3000 ]; do echo out$i; echo err$i >&2; "
                              "i=$((i+1)); done; exit 3"});
  EXPECT_EQ(big.exit_code, 3);
  EXPECT_EQ(big.out.size(), big.err.size());
  EXPECT_GT(big.out.size(), 65536u / 4);
  EXPECT_EQ(big.out.substr(0, 5), "out0\n");
  EXPECT_EQ(big.err.substr(0, 5), "err0\n");

  setenv("VORLICK_TOOLKIT_GONE", "x", 1);
  RunResult env = run_program(
      "/bin/sh", {"-c", "echo \"[$VORLICK_TOOLKIT_SET][${VORLICK_TOOLKIT_GONE-unset}]\"; pwd; cat"},
      {{"VORLICK_TOOLKIT_SET", "yes"}, {"VORLICK_TOOLKIT_GONE", std::nullopt}}, tmp.path());
  unsetenv("VORLICK_TOOLKIT_GONE");
  EXPECT_EQ(env.exit_code, 0);
  EXPECT_EQ(env.out, "[yes][unset]\n" + tmp.path() + "\n");  // stdin is empty

  RunResult killed = run_program("/bin/sh", {"-c", "kill -9 $$"});
  EXPECT_EQ(killed.exit_code, 128 + 9);
  RunResult missing = run_program(tmp / "no-such-program", {});
  EXPECT_EQ(missing.exit_code, 127);
  EXPECT_EQ(program_path("vorlick"), std::string(VORLICK_BINARY_DIR) + "/vorlick");
}

// What the test holds open is not the program's, whatever its number;
// standard descriptors it is asked to close are closed, limits are applied,
// and outputs go where they are sent.
TEST_F(ToolkitTest, RunProgramStartsTheProgramWithOnlyWhatTheTestAsks) {
  TempDir tmp;
  // A descriptor the test inherited (as under `time -o`), and one of a
  // high number: neither reaches the program.
  int low = open("/dev/null", O_RDONLY);
  int high = fcntl(low, F_DUPFD, 200);
  ASSERT_GE(low, 3);
  ASSERT_GE(high, 200);
  const std::string probe =
      "for fd in 0 1 2 " + std::to_string(low) + " " + std::to_string(high) +
      "; do if [ -e /proc/$$/fd/$fd ]; then echo $fd open; else echo $fd closed; fi; done";
  RunResult plain = run_program("/bin/sh", {"-c", probe});
  EXPECT_EQ(plain.out, "0 open\n1 open\n2 open\n" + std::to_string(low) + " closed\n" +
                           std::to_string(high) + " closed\n");
  close(low);
  close(high);

  ProgramStart closed;
  closed.closed = {0, 2};
  RunResult without =
      run_program("/bin/sh", {"-c", "[ -e /proc/$$/fd/0 ] || echo no input"}, closed);
  EXPECT_EQ(without.out, "no input\n");
  EXPECT_EQ(without.exit_code, 0);

  ProgramStart limited;
  limited.limits = {{RLIMIT_NOFILE, 17}};
  EXPECT_EQ(run_program("/bin/sh", {"-c", "ulimit -n"}, limited).out, "17\n");

  // One file for both outputs, read back into both.
  ProgramStart to_file;
  to_file.cwd = tmp.path();
  to_file.out_file = tmp / "both.txt";
  to_file.err_file = tmp / "both.txt";
  RunResult both = run_program("/bin/sh", {"-c", "echo out; echo err >&2; pwd"}, to_file);
  EXPECT_EQ(both.out, "out\nerr\n" + tmp.path() + "\n");
  EXPECT_EQ(both.err, both.out);
}

TEST_F(ToolkitTest, BackgroundProgramsAreWaitedForSignalledAndKilled) {
  TempDir tmp;
  ProgramStart start;
  start.env = {{"VORLICK_TOOLKIT_SET", "yes"}};
  start.err_file = tmp / "err.txt";
  BackgroundProgram done("/bin/sh", {"-c", "echo \"[$VORLICK_TOOLKIT_SET]\" >&2; exit 4"}, start);
  EXPECT_EQ(done.wait(), 4);
  EXPECT_TRUE(done.ended());
  EXPECT_FALSE(done.kill_now());
  EXPECT_EQ(read_file(tmp / "err.txt"), "[yes]\n");

  BackgroundProgram signalled("/bin/sleep", {"600"});
  EXPECT_FALSE(signalled.ended());
  signalled.signal_it(SIGTERM);
  EXPECT_EQ(signalled.wait(), 128 + SIGTERM);

  BackgroundProgram missing(tmp / "no-such-program", {});
  EXPECT_EQ(missing.wait(), 127);

  BackgroundProgram killed("/bin/sleep", {"600"});
  EXPECT_TRUE(killed.kill_now());
  EXPECT_EQ(killed.wait(), 128 + SIGKILL);
}

TEST_F(ToolkitTest, MailTreeAndFileHelpers) {
  TempDir tmp;
  std::string mail = make_mail_tree(tmp / "vol", {"ANNA", "BERT"});
  EXPECT_EQ(mail, tmp / "vol/NOB/MAIL");
  EXPECT_EQ(list_dir(mail), (std::vector<std::string>{"OUT", "PARCEL", "PEV", "PUBLIC", "USERS"}));
  EXPECT_EQ(list_dir(mail + "/USERS"), (std::vector<std::string>{"ANNA", "BERT"}));
  write_file(tmp / "deep/er/f", std::string("a\0b", 3));
  EXPECT_EQ(read_file(tmp / "deep/er/f"), std::string("a\0b", 3));
  EXPECT_EQ(read_file(tmp / "none"), "");
  EXPECT_FALSE(file_exists(tmp / "none"));
  EXPECT_TRUE(list_dir(tmp / "none").empty());
  std::string kept;
  {
    TempDir gone;
    kept = gone.path();
    write_file(gone / "x/y", "z");
    EXPECT_TRUE(file_exists(kept + "/x/y"));
  }
  EXPECT_FALSE(file_exists(kept));
}

// A fixture whose set-up and tear-down a test can run by itself.
class Inner : public ProcessTest {
 public:
  void TestBody() override {}
  void set_up() { SetUp(); }
  void tear_down() { TearDown(); }
};

std::optional<std::string> variable(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST_F(ToolkitTest, ATestThatLeavesPoolMemoryInUseFails) {
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    Inner leaking;
    leaking.set_up();
    void* kept = pool_alloc(40);
    ASSERT_NE(kept, nullptr);
    leaking.tear_down();

    Inner tidy;
    tidy.set_up();
    pool_release(pool_alloc(40));
    tidy.tear_down();
  }
  ASSERT_EQ(failures.size(), 1);
  EXPECT_TRUE(failures.GetTestPartResult(0).failed());
  EXPECT_NE(std::strstr(failures.GetTestPartResult(0).message(), "pool memory is still in use"),
            nullptr);
}

TEST_F(ToolkitTest, EachTestStartsFromTheStateAtStartAndPutsTheVariablesBack) {
  const auto before_rz = variable("RZ");
  const auto before_tz = variable("TZ");
  Inner test;
  test.set_up();
  setenv("RZ", "FS9/SYS:CHANGED", 1);
  setenv("TZ", "EST5EDT", 1);
  HostValues values;
  std::strcpy(values.local_host_name, "CHANGED");
  std::strcpy(values.installation_code, "NOBNPPPPPP");
  set_host_values(values);
  set_output_paths("C:\\OUT\\", "C:\\ATT\\");
  set_installation_code("NOBNPPPPPP");
  test.tear_down();

  EXPECT_EQ(variable("RZ"), before_rz);
  EXPECT_EQ(variable("TZ"), before_tz);
  EXPECT_STREQ(host_values().local_host_name, "");
  EXPECT_STREQ(host_values().installation_code, "NOB?AAAAAA");
  EXPECT_STREQ(output_paths().outpath, "");
  EXPECT_STREQ(output_paths().attpath, "");
  EXPECT_EQ(identifier_host(new_identifier(kMessageIdentifierType, 1)), 0u);
  EXPECT_EQ(pool_stats().arenas, 0u);
  // The station of the next test is its own, not one in a folder now gone.
  EXPECT_EQ(dos::current_drive(), 'C');
}

}  // namespace
}  // namespace vorlick::testing
