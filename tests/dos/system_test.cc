// system_test.cc: the simulated and real clocks, waits, country information,
// free space, network mappings and the system heap.
#include <sys/statvfs.h>
#include <time.h>

#include "dos_fixture.h"

namespace dos_test {
namespace {

using vorlick::testing::StationFile;

using ClockTest = DosTest;

// Every expected time follows from ticks at 18.2 to the second. The waits of 18, 1 and 18200 ticks
// add up to 18219, or 1001.04 s, so the clock ends 1001 whole seconds on, at 10:16:41.
TEST_F(ClockTest, SimulatedClockMovesOnlyThroughWaits) {
  ASSERT_TRUE(dos::clock_is_simulated());
  dos::DateTime now;
  dos::get_date_time(&now);
  EXPECT_EQ(now.year, 1991);
  EXPECT_EQ(now.month, 6);
  EXPECT_EQ(now.day, 5);
  // Weekdays count from Sunday as 0, so 3 is a Wednesday.
  EXPECT_EQ(now.weekday, 3);
  EXPECT_EQ(now.hour, 10);
  EXPECT_EQ(now.minute, 0);
  EXPECT_EQ(now.second, 0);
  // 1991-06-05 10:00:00 read as UTC.
  const int64_t start = 676116000;
  EXPECT_EQ(dos::get_time_value(0), start);
  // On the simulated clock the argument is a number of seconds added to the result. The real clock
  // ignores it, as the 12345 in the real clock's test shows.
  EXPECT_EQ(dos::get_time_value(3600), start + 3600);
  struct timespec pause = {0, 20000000};
  nanosleep(&pause, nullptr);
  EXPECT_EQ(dos::get_time_value(0), start);  // real time does not move it

  struct timespec before {
  }, after{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  dos::wait_ticks(18);  // 0.989 s: still the same second
  EXPECT_EQ(dos::get_time_value(0), start);
  dos::wait_ticks(1);  // 19 ticks: 1.044 s
  // Fractions of a second carry over between waits: neither 18 ticks nor 1 tick makes a second
  // alone, but together they pass it.
  EXPECT_EQ(dos::get_time_value(0), start + 1);
  dos::wait_ticks(18200);  // 1000 s
  clock_gettime(CLOCK_MONOTONIC, &after);
  EXPECT_LT(after.tv_sec - before.tv_sec, 2);  // and costs no real time
  EXPECT_EQ(dos::ticks_waited(), 18219u);
  EXPECT_EQ(dos::get_time_value(0), start + 1001);
  dos::get_date_time(&now);
  EXPECT_EQ(now.minute, 16);
  EXPECT_EQ(now.second, 41);
}

TEST_F(ClockTest, SimulatedClockCrossesMidnightAndMonths) {
  // The new local is already in scope within its own initialiser, so this-> is needed to reach the
  // fixture's station().
  StationFile station = this->station();
  station.clock_start = "1999-12-31 23:59:59";
  ASSERT_NO_FATAL_FAILURE(install(station));
  // 19 ticks are 1.044 s, just enough to carry 23:59:59 over into the next second, and with it the
  // day, month and year.
  dos::wait_ticks(19);
  dos::DateTime now;
  dos::get_date_time(&now);
  EXPECT_EQ(now.year, 2000);
  EXPECT_EQ(now.month, 1);
  EXPECT_EQ(now.day, 1);
  EXPECT_EQ(now.hour, 0);
  EXPECT_EQ(now.second, 0);
  EXPECT_EQ(now.weekday, 6);  // a Saturday
  EXPECT_EQ(dos::ticks_waited(), 19u);
}

using RealClockTest = DosTest;

TEST_F(RealClockTest, FollowsTheHostAndWaitsForReal) {
  ASSERT_NO_FATAL_FAILURE(install(vorlick::testing::standard_station(dir_.path(), "")));
  EXPECT_FALSE(dos::clock_is_simulated());
  int64_t host = static_cast<int64_t>(time(nullptr));
  // The 12345 must have no effect here. One second of slack covers the host clock moving on
  // between the two readings.
  EXPECT_LE(std::abs(dos::get_time_value(12345) - host), 1);
  struct timespec before {
  }, after{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  dos::wait_ticks(2);  // 0.11 s
  clock_gettime(CLOCK_MONOTONIC, &after);
  // The nanosecond difference can be negative when a second boundary lies between the readings;
  // the seconds term makes up for it.
  int64_t waited = (after.tv_sec - before.tv_sec) * 1000000000LL + after.tv_nsec - before.tv_nsec;
  // Two ticks last 2 / 18.2 s, about 109.89 ms, so the bound sits just below that. There is no
  // upper bound, since a busy host may wake the process late.
  EXPECT_GE(waited, 109000000LL);
  EXPECT_EQ(dos::ticks_waited(), 2u);
  dos::DateTime now;
  dos::get_date_time(&now);
  time_t t = time(nullptr);
  struct tm local {};
  localtime_r(&t, &local);
  // The date comes in the host's local time, hence localtime_r. Finer fields are left out because
  // they could change between the two readings.
  EXPECT_EQ(now.year, local.tm_year + 1900);
  EXPECT_EQ(now.day, local.tm_mday);
}

using SystemTest = DosTest;

TEST_F(SystemTest, CountryInformationOnlyWhenTheStationGivesIt) {
  dos::CountryInfo info;
  EXPECT_FALSE(dos::get_country_info(&info));
  StationFile station = this->station();
  // The country is optional in a station, and assigning a default Country switches it on. Fields
  // not set below keep their defaults, which is where the ":" and the 24-hour clock come from.
  station.country = StationFile::Country{};
  station.country->date_order = 2;
  station.country->date_separator = "-";
  ASSERT_NO_FATAL_FAILURE(install(station));
  ASSERT_TRUE(dos::get_country_info(&info));
  EXPECT_EQ(info.date_order, 2);
  EXPECT_STREQ(info.date_separator, "-");
  EXPECT_STREQ(info.time_separator, ":");
  EXPECT_TRUE(info.clock_24h);
  uint8_t major = 0, minor = 0;
  dos::get_version(&major, &minor);
  EXPECT_EQ(major, 6);
  EXPECT_EQ(minor, 22);
}

// Covers three sources of the figure: the drive's own free_bytes, the free_bytes of the server
// behind a mapped drive, and a measurement of the host's disk when the station gives neither.
TEST_F(SystemTest, FreeSpaceFromTheStationOrMeasured) {
  StationFile station = this->station();
  station.drives[0].free_bytes = 12000;
  station.servers[0].free_bytes = int64_t{5000000000};  // saturates
  StationFile::Drive d;
  d.letter = 'D';
  d.path = dir_ / "c";
  station.drives.push_back(d);
  // Apart from its letter the map keeps its defaults, which lead to FS1, the server given
  // 5000000000 bytes above.
  StationFile::Map m;
  m.letter = 'F';
  station.maps.push_back(m);
  ASSERT_NO_FATAL_FAILURE(install(station));
  dos::DiskFree free;
  // Drive 0 means the current drive. With one byte per sector and one sector per cluster, the
  // cluster count is the byte count itself.
  ASSERT_EQ(dos::get_free_space(0, &free), dos::kOk);
  EXPECT_EQ(free.available_clusters, 12000u);
  EXPECT_EQ(free.bytes_per_sector, 1u);
  EXPECT_EQ(free.sectors_per_cluster, 1u);
  ASSERT_EQ(dos::get_free_space('F', &free), dos::kOk);
  // The figure is capped at 2147483647, the largest signed 32-bit value, so 5000000000 does not
  // wrap round to a small number.
  EXPECT_EQ(free.available_clusters, 2147483647u);
  ASSERT_EQ(dos::get_free_space('D', &free), dos::kOk);
  struct statvfs vfs {};
  ASSERT_EQ(statvfs((dir_ / "c").c_str(), &vfs), 0);
  // Blocks times block size is worked out in 128 bits so that it cannot overflow before it is
  // compared with the cap.
  unsigned __int128 host = static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize;
  uint64_t expected = host > 2147483647u ? 2147483647u : static_cast<uint64_t>(host);
  // The disk may change a little between the two measurements.
  EXPECT_NEAR(static_cast<double>(free.available_clusters), static_cast<double>(expected),
              expected == 2147483647u ? 0.0 : 4.0 * 1024 * 1024);
  EXPECT_LE(free.available_clusters, 2147483647u);
  EXPECT_EQ(dos::get_free_space('Q', &free), dos::kInvalidDrive);
  // A drive mapped later takes its server's figure too.
  make_dirs(dir_ / "fs1/sys/nob");
  ASSERT_EQ(dos::map_network_drive('K', "FS1", "SYS", "NOB"), dos::kOk);
  ASSERT_EQ(dos::get_free_space('K', &free), dos::kOk);
  EXPECT_EQ(free.available_clusters, 2147483647u);
}

TEST_F(SystemTest, NetworkDrivesComeAndGo) {
  make_dirs(dir_ / "fs1/sys/NOB/MAIL");
  write_file(dir_ / "fs1/sys/NOB/MAIL/f.txt", "on the server");
  EXPECT_FALSE(dos::drive_valid('I'));
  // A missing folder, an unknown server and an unknown volume all give kPathNotFound, while a
  // letter already used by a local drive gives kInvalidDrive. A failed call must not leave the
  // letter half mapped.
  EXPECT_EQ(dos::map_network_drive('I', "FS1", "SYS", "NOB\\NONE"), dos::kPathNotFound);
  EXPECT_EQ(dos::map_network_drive('I', "FS9", "SYS", ""), dos::kPathNotFound);
  EXPECT_EQ(dos::map_network_drive('I', "FS1", "DATA", ""), dos::kPathNotFound);
  EXPECT_EQ(dos::map_network_drive('C', "FS1", "SYS", ""), dos::kInvalidDrive);
  EXPECT_FALSE(dos::drive_valid('I'));
  // Drive letter, server, volume and folder are all matched without regard to case. The folder
  // becomes the drive's current one, while its root stays the root of the volume.
  ASSERT_EQ(dos::map_network_drive('i', "fs1", "sys", "nob\\mail"), dos::kOk);
  EXPECT_TRUE(dos::drive_valid('I'));
  EXPECT_EQ(dos_read("I:F.TXT"), "on the server");
  EXPECT_EQ(dos_read("I:\\NOB\\MAIL\\F.TXT"), "on the server");
  // Going up from the root stays at the root, so the path cannot climb out of the volume.
  EXPECT_EQ(dos_read("I:\\..\\..\\NOB\\MAIL\\F.TXT"), "on the server");
  ASSERT_EQ(dos::unmap_drive('I'), dos::kOk);
  EXPECT_FALSE(dos::drive_valid('I'));
  EXPECT_EQ(dos::unmap_drive('I'), dos::kInvalidDrive);
  EXPECT_EQ(dos::unmap_drive('C'), dos::kInvalidDrive);
}

using HeapTest = DosTest;

TEST_F(HeapTest, GrantsAreAdjacentUpToTheLimit) {
  // reset_heap drops earlier grants and sets a new limit, here 1 MiB.
  dos::reset_heap(1 << 20);
  auto* first = static_cast<unsigned char*>(dos::extend_heap(100));
  ASSERT_NE(first, nullptr);
  auto* second = static_cast<unsigned char*>(dos::extend_heap(32768));
  ASSERT_EQ(second, first + 104);  // 8-byte aligned, right after the first
  second[32767] = 1;               // committed and writable
  first[0] = 1;
  EXPECT_EQ(dos::extend_heap(1 << 20), nullptr);  // past the limit
  // The refused request above must have used nothing up: 1048576 - 104 - 32768 leaves 1015704
  // bytes, and exactly that much is still granted.
  size_t left = (1 << 20) - 104 - 32768;
  auto* last = static_cast<unsigned char*>(dos::extend_heap(left));
  ASSERT_EQ(last, second + 32768);
  last[left - 1] = 1;
  EXPECT_EQ(dos::extend_heap(8), nullptr);
  dos::reset_heap(size_t{1} << 30);
  // Lowers the limit without another reset. One grant may use it up entirely, after which even a
  // single byte is refused.
  dos::set_heap_limit(4096);
  EXPECT_NE(dos::extend_heap(4096), nullptr);
  EXPECT_EQ(dos::extend_heap(1), nullptr);
}

TEST_F(HeapTest, RegionsAreReservedAsGrantsNeedThem) {
  // A limit far above what is used reserves only the first region; a grant
  // that does not fit in the region starts the next, twice as large.
  dos::reset_heap(size_t{1} << 30);
  auto* first = static_cast<unsigned char*>(dos::extend_heap(32768));
  ASSERT_NE(first, nullptr);
  size_t in_region = 32768;
  unsigned char* at = first;
  // Fills the first region of 1 MiB exactly: 32 grants of 32 KiB, counting the one above, each
  // directly after the last.
  while (in_region + 32768 <= (size_t{1} << 20)) {
    at = static_cast<unsigned char*>(dos::extend_heap(32768));
    ASSERT_EQ(at, first + in_region);
    in_region += 32768;
  }
  auto* next = static_cast<unsigned char*>(dos::extend_heap(32768));
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, first + in_region);  // a region of its own
  next[32767] = 1;
  // The second region holds 2 MiB: this grant still fits in it.
  auto* big = static_cast<unsigned char*>(dos::extend_heap((size_t{2} << 20) - 32768));
  ASSERT_EQ(big, next + 32768);
  // Writing the last byte shows that the grant is usable to its end, not just reserved.
  big[(size_t{2} << 20) - 32769] = 1;
  // A grant larger than any region is refused; the limit counts grants.
  EXPECT_EQ(dos::extend_heap(dos::kLargestHeapRegion + 8), nullptr);
  dos::reset_heap(size_t{3} << 20);
  // 1 MiB fills the first region and 2 MiB the second, so nothing is lost at the region's end and
  // the grants add up to the 3 MiB limit exactly.
  ASSERT_NE(dos::extend_heap(size_t{1} << 20), nullptr);
  ASSERT_NE(dos::extend_heap(size_t{2} << 20), nullptr);
  EXPECT_EQ(dos::extend_heap(8), nullptr);
  dos::reset_heap(size_t{1} << 30);
}

}  // namespace
}  // namespace dos_test
