// station_test.cc: reading station files (every fault refused with a message
// naming the file and the fault), the built-in station, VORLICK_STATION and
// relative host paths.
#include <cstdlib>
#include <functional>

#include "dos_fixture.h"

namespace dos_test {
namespace {

using vorlick::testing::StationFile;
using vorlick::testing::TempDir;

// One way to spoil a valid station. The change is made to the description in memory, before it is
// written out as a file.
struct FaultCase {
  const char* title;
  std::function<void(StationFile*)> spoil;
  const char* fault;  // a part of the message that names the fault
};

// Describes a server with the single volume SYS on the given folder. An empty connection leaves
// the server described but not attached, which some rows need.
StationFile::Server server(const std::string& name, const std::string& folder,
                           std::optional<int> connection) {
  StationFile::Server s;
  s.name = name;
  s.volumes.emplace_back("SYS", folder);
  s.connection = connection;
  return s;
}

// Reading a station file touches no process state, but installing one does.
using StationFileTest = vorlick::testing::ProcessTest;
using StartStationTest = vorlick::testing::ProcessTest;

// Maps a letter to volume SYS of a server. The letter is kept in the case given, so a row can test
// that case does not matter; a row wanting another volume changes it afterwards.
StationFile::Map map(char letter, const std::string& server_name) {
  StationFile::Map m;
  m.letter = letter;
  m.server = server_name;
  m.volume = "SYS";
  return m;
}

// Each row starts from a station that would be accepted and brings in its own fault, so the
// refusal can be put down to that fault alone.
TEST_F(StationFileTest, EveryFaultIsRefusedNamingTheFileAndTheFault) {
  const FaultCase cases[] = {
      {"unknown table", [](StationFile* s) { s->extra = "[weather]\nrain = 1"; },
       "unknown table [weather]"},
      {"unknown key", [](StationFile* s) { s->extra = "[drive.D]\npath = \"c\"\nsize = 3"; },
       "unknown key \"size\" in [drive.D]"},
      {"map to an unattached server",
       [](StationFile* s) {
         // FS2 is fully described and its folder is there; only the connection is absent. That
         // keeps this case apart from the next one, where the server is not described at all.
         s->servers.push_back(server("FS2", "fs1/sys", std::nullopt));
         s->maps.push_back(map('F', "FS2"));
       },
       "FS2 is not attached"},
      {"map to an unknown server", [](StationFile* s) { s->maps.push_back(map('F', "FS9")); },
       "FS9 is not described"},
      {"map to an unknown volume",
       [](StationFile* s) {
         // The server is known and attached, so the volume is the only thing wrong with the map.
         s->maps.push_back(map('F', "FS1"));
         s->maps.back().volume = "DATA";
       },
       "volume DATA"},
      {"a letter that is a drive and a map",
       [](StationFile* s) {
         // The drive is given as F and the map as f: the clash must be found across letter case,
         // and the message shows the letter in upper case.
         StationFile::Drive d;
         d.letter = 'F';
         d.path = "c";
         s->drives.push_back(d);
         s->maps.push_back(map('f', "FS1"));
       },
       "F: is both a local drive and a map"},
      {"a missing host folder",
       [](StationFile* s) {
         StationFile::Drive d;
         d.letter = 'D';
         d.path = "nowhere";
         s->drives.push_back(d);
       },
       "\"nowhere\" is not a folder"},
      {"a missing volume folder",
       [](StationFile* s) { s->servers[0].volumes.emplace_back("DATA", "fs1/data"); }, "fs1/data"},
      {"a clock text that is not a time", [](StationFile* s) { s->clock_start = "yesterday"; },
       "start \"yesterday\""},
      {"a month 13", [](StationFile* s) { s->clock_start = "1991-13-05 10:00:00"; },
       "1991-13-05 10:00:00"},
      {"a 30th of February", [](StationFile* s) { s->clock_start = "1992-02-30 10:00:00"; },
       "1992-02-30"},
      {"an address too short", [](StationFile* s) { s->servers[0].address = "0000000100"; },
       "address \"0000000100\" is not 20 hexadecimal digits"},
      {"an address not hexadecimal",
       [](StationFile* s) { s->servers[0].address = "0000000100000000000G"; },
       "not 20 hexadecimal digits"},
      {"two default servers",
       [](StationFile* s) {
         // FS2 gets connection 2 because the standard server holds 1; otherwise the shared
         // connection would be a second fault in the same file.
         s->servers.push_back(server("FS2", "fs1/sys", 2));
         s->servers.back().is_default = true;
       },
       "both the default"},
      {"connection 0", [](StationFile* s) { s->servers[0].connection = 0; },
       "connection 0 is not a slot from 1 to 8"},
      {"connection 9", [](StationFile* s) { s->servers[0].connection = 9; },
       "connection 9 is not a slot from 1 to 8"},
      {"two servers on one connection",
       [](StationFile* s) { s->servers.push_back(server("FS2", "fs1/sys", 1)); },
       "share connection 1"},
      {"a default server not attached",
       [](StationFile* s) { s->servers[0].connection = std::nullopt; }, "not attached"},
      {"a bad DOS version", [](StationFile* s) { s->dos_version = "six"; }, "dos_version \"six\""},
      {"a queue lifetime without its unit", [](StationFile* s) { s->queue_lifetime = "5"; },
       "queue_lifetime \"5\""},
      {"a queue lifetime of nothing", [](StationFile* s) { s->queue_lifetime = "0d"; },
       "queue_lifetime \"0d\""},
      {"a queue lifetime past ten years", [](StationFile* s) { s->queue_lifetime = "9999d"; },
       "queue_lifetime \"9999d\""},
      {"a current drive not in use", [](StationFile* s) { s->current_drive = 'Q'; },
       "current_drive Q: is not in use"},
      {"a current directory that is not there",
       [](StationFile* s) { s->drives[0].current_dir = "WORK\\NONE"; }, "WORK\\NONE"},
      {"negative free bytes", [](StationFile* s) { s->drives[0].free_bytes = -1; }, "free_bytes"},
      {"a value of the wrong type", [](StationFile* s) { s->extra = "[country]\nclock_24h = 1"; },
       "clock_24h must be true or false"},
      {"a date order out of range",
       [](StationFile* s) {
         // The country section is optional, so it has to be created before its date order can be
         // set. The value 3 is refused here, while 2 is read in a later test.
         s->country = StationFile::Country{};
         s->country->date_order = 3;
       },
       "date_order"},
      {"a TOML syntax error", [](StationFile* s) { s->extra = "[map.G\nserver = 1"; }, "line"},
  };
  // A fresh folder and station for each row, so that no fault carries over to the next.
  for (const FaultCase& c : cases) {
    TempDir tmp;
    StationFile station = vorlick::testing::standard_station(tmp.path());
    // Relative folders, to be taken from the file's own folder.
    station.drives[0].path = "c";
    station.servers[0].volumes[0].second = "fs1/sys";
    // Must come after the relative folders are set, since a row may build on them, and before
    // write, since later changes would not reach the file.
    c.spoil(&station);
    std::string path = station.write(tmp / "station.toml");
    dos::Station read;
    std::string error;
    EXPECT_FALSE(dos::read_station_file(path, &read, &error)) << c.title;
    // rfind with position 0 is a prefix test: it gives 0 only if the message begins with this
    // text.
    EXPECT_EQ(error.rfind("station file " + path + ": ", 0), 0u) << c.title << ": " << error;
    // The fault may stand anywhere in the message, so the wording around it can change without
    // breaking the row.
    EXPECT_NE(error.find(c.fault), std::string::npos) << c.title << ": " << error;
  }
}

TEST_F(StationFileTest, AFileThatCannotBeReadIsRefused) {
  TempDir tmp;
  dos::Station read;
  std::string error;
  std::string path = tmp / "absent.toml";
  EXPECT_FALSE(dos::read_station_file(path, &read, &error));
  EXPECT_EQ(error.rfind("station file " + path + ": ", 0), 0u) << error;
}

// Reads a file that sets many values, checks the result field by field, then installs it to see
// that paths resolve through both the drive and the map.
TEST_F(StationFileTest, ReadsEverySettingWithRelativeFolders) {
  TempDir tmp;
  // The host folder is spelled Sub while the file asks for SUB, so finding it takes a search that
  // ignores case.
  make_dirs(tmp / "c/WORK/Sub");
  make_dirs(tmp / "fs1/sys/PUBLIC");
  make_dirs(tmp / "fs1/data");
  // Letters and names are given in mixed case on purpose; the checks below expect them in upper
  // case. In the raw string the doubled backslash reaches the file as it stands, and TOML reads it
  // as one.
  write_file(tmp / "station.toml", R"([station]
current_drive = "f"
dos_version   = "3.3"
shell         = true
queue_lifetime = "36h"

[country]
date_order     = 2
date_separator = "-"
time_separator = "."
clock_24h      = true

[clock]
start = "1991-06-05 10:00:00"
server_offset = 90

[drive.c]
path        = "c"
current_dir = "WORK\\SUB"
free_bytes  = 12000

[server.fs1]
volumes    = { sys = "fs1/sys", DATA = "fs1/data" }
connection = 3
default    = true
preferred  = true
address    = "0000000100000000000a"
free_bytes = 500000

[server.FS2]
volumes = { SYS = "fs1/data" }

[map.F]
server      = "FS1"
volume      = "SYS"
current_dir = "public"
)");
  dos::Station s;
  std::string error;
  ASSERT_TRUE(dos::read_station_file(tmp / "station.toml", &s, &error)) << error;
  EXPECT_EQ(s.source, tmp / "station.toml");
  EXPECT_EQ(s.current_drive, 'F');
  EXPECT_EQ(s.dos_major, 3);
  EXPECT_EQ(s.queue_lifetime_seconds, 36 * 3600);
  // The minor version counts hundredths: "3.3" means 3.30 and gives 30, not 3.
  EXPECT_EQ(s.dos_minor, 30);
  ASSERT_TRUE(s.country.has_value());
  EXPECT_EQ(s.country->date_order, 2);
  EXPECT_STREQ(s.country->date_separator, "-");
  EXPECT_STREQ(s.country->time_separator, ".");
  ASSERT_TRUE(s.clock_start.has_value());
  EXPECT_EQ(s.clock_start->year, 1991);
  // The file holds no weekday; it is worked out from the date, with Sunday as 0.
  EXPECT_EQ(s.clock_start->weekday, 3);  // a Wednesday
  EXPECT_EQ(s.server_offset, 90);
  ASSERT_EQ(s.drives.size(), 1u);
  EXPECT_EQ(s.drives[0].letter, 'C');
  EXPECT_EQ(s.drives[0].host_path, tmp / "c");
  EXPECT_EQ(s.drives[0].current_dir, "WORK\\SUB");
  EXPECT_EQ(s.drives[0].free_bytes, 12000);
  ASSERT_EQ(s.servers.size(), 2u);
  // The order of the servers is not relied on, so each is picked by name.
  const dos::ServerSpec& fs1 = s.servers[0].name == "FS1" ? s.servers[0] : s.servers[1];
  const dos::ServerSpec& fs2 = s.servers[0].name == "FS1" ? s.servers[1] : s.servers[0];
  EXPECT_EQ(fs1.connection, 3);
  EXPECT_TRUE(fs1.is_default);
  EXPECT_TRUE(fs1.preferred);
  // Two digits make one byte: the fourth pair, 01, becomes 1 and the last, 0a, becomes 0x0A, lower
  // case included.
  EXPECT_EQ(fs1.address, (std::array<uint8_t, 10>{0, 0, 0, 1, 0, 0, 0, 0, 0, 0x0A}));
  EXPECT_EQ(fs1.free_bytes, 500000);
  ASSERT_EQ(fs1.volumes.size(), 2u);
  // Slots run from 1 to 8, so 0 is free to mean not attached.
  EXPECT_EQ(fs2.connection, 0);
  // FS2 gives no address, yet must get one that is neither all zeros nor that of FS1.
  EXPECT_NE(fs2.address, fs1.address);
  EXPECT_NE(fs2.address, (std::array<uint8_t, 10>{}));
  ASSERT_EQ(s.maps.size(), 1u);
  EXPECT_EQ(s.maps[0].current_dir, "PUBLIC");

  // Up to here only the local station was filled; installing it makes it the one that the calls
  // below work on.
  dos::install_station(s);
  EXPECT_EQ(dos::current_drive(), 'F');
  EXPECT_TRUE(dos::drive_valid('C'));
  EXPECT_TRUE(dos::drive_valid('f'));
  EXPECT_FALSE(dos::drive_valid('D'));
  std::string host;
  // With no drive letter the current drive F is used, which leads through the map to FS1, volume
  // SYS and its current directory. X.TXT does not exist: a path is given all the same.
  ASSERT_TRUE(dos::host_path_of("X.TXT", &host));
  EXPECT_EQ(host, tmp / "fs1/sys/PUBLIC/X.TXT");
  // C keeps its own current directory although F is current, and the result has the host's
  // spelling, Sub.
  ASSERT_TRUE(dos::host_path_of("C:X.TXT", &host));
  EXPECT_EQ(host, tmp / "c/WORK/Sub/X.TXT");
}

// A file with one drive shows what each setting left out becomes; the built-in station is then
// checked without any file.
TEST_F(StationFileTest, DefaultsAndTheBuiltInStation) {
  TempDir tmp;
  make_dirs(tmp / "c");
  write_file(tmp / "station.toml", "[drive.C]\npath = \"c\"\n");
  dos::Station s;
  std::string error;
  ASSERT_TRUE(dos::read_station_file(tmp / "station.toml", &s, &error)) << error;
  EXPECT_EQ(s.current_drive, 'C');
  EXPECT_EQ(s.dos_major, 6);
  // Five days, or 432000 seconds.
  EXPECT_EQ(s.queue_lifetime_seconds, 5 * 86400);
  EXPECT_EQ(s.dos_minor, 22);
  EXPECT_TRUE(s.shell);
  EXPECT_FALSE(s.country.has_value());
  EXPECT_FALSE(s.clock_start.has_value());
  EXPECT_TRUE(s.servers.empty());

  // The one folder given serves both as drive C and as volume SYS of the attached server FS1.
  dos::Station b = dos::builtin_station(tmp.path());
  ASSERT_EQ(b.drives.size(), 1u);
  EXPECT_EQ(b.drives[0].host_path, tmp.path());
  ASSERT_EQ(b.servers.size(), 1u);
  EXPECT_EQ(b.servers[0].name, "FS1");
  EXPECT_EQ(b.servers[0].connection, 1);
  EXPECT_TRUE(b.servers[0].is_default);
  EXPECT_TRUE(b.servers[0].preferred);
  ASSERT_EQ(b.servers[0].volumes.size(), 1u);
  EXPECT_EQ(b.servers[0].volumes[0].name, "SYS");
  EXPECT_EQ(b.servers[0].volumes[0].host_path, tmp.path());
  EXPECT_FALSE(b.clock_start.has_value());
}

// Sets or unsets VORLICK_STATION for one block of a test; the base puts the
// station back at the end.
class EnvironmentGuard {
 public:
  // Takes a null pointer to mean that the variable is to be unset. The old value is copied first,
  // because the text getenv points to may not outlive the change.
  explicit EnvironmentGuard(const char* value) {
    const char* old = std::getenv("VORLICK_STATION");
    if (old != nullptr) saved_ = old;
    if (value != nullptr) {
      // The last argument lets the new value replace one already set; with 0 the old one would
      // stay.
      setenv("VORLICK_STATION", value, 1);
    } else {
      unsetenv("VORLICK_STATION");
    }
  }
  // Puts back what was there before, also when a failed ASSERT leaves the block early.
  ~EnvironmentGuard() {
    if (saved_.has_value()) {
      setenv("VORLICK_STATION", saved_->c_str(), 1);
    } else {
      unsetenv("VORLICK_STATION");
    }
  }

 private:
  // Empty when the variable was not set at all, which differs from being set to an empty text.
  std::optional<std::string> saved_;
};

TEST_F(StartStationTest, UsesTheFileThatVorlickStationNames) {
  TempDir tmp;
  StationFile station = vorlick::testing::standard_station(tmp.path());
  // An unusual figure, by which the free space read back below can be traced to this file.
  station.drives[0].free_bytes = 777;
  std::string path = station.write(tmp / "station.toml");
  {
    EnvironmentGuard guard(path.c_str());
    std::string error;
    ASSERT_TRUE(dos::start_station(&error)) << error;
    EXPECT_EQ(dos::station().source, path);
    EXPECT_TRUE(dos::clock_is_simulated());
    dos::DiskFree free;
    ASSERT_EQ(dos::get_free_space('C', &free), dos::kOk);
    EXPECT_EQ(free.available_clusters, 777u);
  }
  {
    // A named file with a fault makes the start fail; the built-in station is not used in its
    // place.
    std::string bad = tmp / "bad.toml";
    write_file(bad, "[station]\nshell = maybe\n");
    EnvironmentGuard guard(bad.c_str());
    std::string error;
    EXPECT_FALSE(dos::start_station(&error));
    EXPECT_EQ(error.rfind("station file " + bad + ": ", 0), 0u) << error;
  }
  {
    // With the variable unset the built-in station is installed, replacing the source and
    // simulated clock of the first block.
    EnvironmentGuard guard(nullptr);
    std::string error;
    ASSERT_TRUE(dos::start_station(&error)) << error;
    EXPECT_EQ(dos::station().source, "built-in station");
    EXPECT_FALSE(dos::clock_is_simulated());
    EXPECT_EQ(dos::current_drive(), 'C');
  }
}

}  // namespace
}  // namespace dos_test
