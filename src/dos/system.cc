// system.cc: version, country, clock, waits, environment and process end.
//
// The clock is the host's (local time) or the station's simulated one: it
// starts at the station's start time and moves only by the ticks that
// wait_ticks counts, so that waits cost no real time. The environment is the
// station's [environment] table, or else the host's. Also the process's
// readiness for a hostile start (closed standard descriptors, a file-size
// limit) and its limits. Nothing here fails but prepare_process.
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dos/internal.h"

namespace dos {
namespace {

constexpr int64_t kTenthsPerTickDenominator = 182;  // a tick is 10/182 s

// Seconds since 1970 of a civil date read as UTC (the station's wall time).
int64_t wall_seconds(const DateTime& t) {
  int64_t y = t.year, m = t.month, d = t.day;
  y -= m <= 2 ? 1 : 0;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

void from_tm(const struct tm& tm, DateTime* out) {
  out->year = static_cast<uint16_t>(tm.tm_year + 1900);
  out->month = static_cast<uint8_t>(tm.tm_mon + 1);
  out->day = static_cast<uint8_t>(tm.tm_mday);
  out->weekday = static_cast<uint8_t>(tm.tm_wday);
  out->hour = static_cast<uint8_t>(tm.tm_hour);
  out->minute = static_cast<uint8_t>(tm.tm_min);
  out->second = static_cast<uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
}

// Whole seconds of simulated time that the ticks waited so far make.
int64_t simulated_elapsed() {
  return static_cast<int64_t>(internal::state().ticks * 10 / kTenthsPerTickDenominator);
}

}  // namespace

void get_version(uint8_t* major, uint8_t* minor) {
  const Station& s = internal::state().station;
  if (major != nullptr) *major = s.dos_major;
  if (minor != nullptr) *minor = s.dos_minor;
}

bool get_country_info(CountryInfo* info) {
  const Station& s = internal::state().station;
  if (!s.country.has_value()) return false;
  if (info != nullptr) *info = *s.country;
  return true;
}

void get_date_time(DateTime* now) {
  if (now == nullptr) return;
  internal::State& s = internal::state();
  if (s.station.clock_start.has_value()) {
    time_t seconds = static_cast<time_t>(s.simulated_start + simulated_elapsed());
    struct tm tm {};
    gmtime_r(&seconds, &tm);
    from_tm(tm, now);
    now->hundredths = static_cast<uint8_t>(s.ticks * 1000 / kTenthsPerTickDenominator % 100);
    return;
  }
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t seconds = ts.tv_sec;
  struct tm tm {};
  localtime_r(&seconds, &tm);
  from_tm(tm, now);
  now->hundredths = static_cast<uint8_t>(ts.tv_nsec / 10000000);
}

int64_t get_time_value(int64_t zone_offset) {
  internal::State& s = internal::state();
  if (s.station.clock_start.has_value()) {
    return s.simulated_start + simulated_elapsed() + zone_offset;
  }
  return static_cast<int64_t>(time(nullptr));
}

bool clock_is_simulated() { return internal::state().station.clock_start.has_value(); }

void wait_ticks(uint32_t ticks) {
  internal::State& s = internal::state();
  s.ticks += ticks;
  if (s.station.clock_start.has_value() || ticks == 0) return;
  // A tick is 1/18.2 s: ticks * 10^10 / 182 nanoseconds.
  uint64_t nanoseconds = uint64_t{ticks} * 10000000000ULL / 182;
  struct timespec until {};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += static_cast<time_t>(nanoseconds / 1000000000ULL);
  until.tv_nsec += static_cast<long>(nanoseconds % 1000000000ULL);
  if (until.tv_nsec >= 1000000000L) {
    until.tv_nsec -= 1000000000L;
    until.tv_sec += 1;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

uint64_t ticks_waited() { return internal::state().ticks; }

void host_pause(uint32_t milliseconds) {
  struct timespec span {};
  span.tv_sec = static_cast<time_t>(milliseconds / 1000);
  span.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&span, &span) != 0 && errno == EINTR) {
  }
}

namespace internal {

void reserve_descriptor_table() {
  // The handles, the folders and descriptors the batches under way hold,
  // and the program's own: within a table of this size.
  constexpr rlim_t kTableSize = 2048;
  static std::once_flag once;
  std::call_once(once, [] {
    struct rlimit rl {};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur < 2) return;
    rlim_t size = rl.rlim_cur < kTableSize ? rl.rlim_cur : kTableSize;
    // A descriptor at the table's top makes the kernel grow it; closed at
    // once, it leaves the table that size. (Only a saving: none when
    // standard error is closed.)
    int probe = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(size - 1));
    if (probe >= 0) close(probe);
  });
}

}  // namespace internal

bool prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower ones are open by now, so the new descriptor is `fd`.
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd != fd) {
      if (null_fd >= 0) close(null_fd);
      return false;
    }
  }
  signal(SIGXFSZ, SIG_IGN);
  return true;
}

bool take_file_size_refusal(uint64_t* limit) {
  bool& refused = internal::file_size_refused();
  if (!refused) return false;
  refused = false;
  if (limit != nullptr) {
    struct rlimit rl {};
    *limit = getrlimit(RLIMIT_FSIZE, &rl) == 0 ? static_cast<uint64_t>(rl.rlim_cur) : 0;
  }
  return true;
}

uint64_t address_space_limit() {
  struct rlimit rl {};
  if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<uint64_t>(rl.rlim_cur);
}

size_t host_open_file_room() {
  struct rlimit rl {};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  if (rl.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(rl.rlim_cur);
}

uint64_t host_monotonic_ns() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

[[noreturn]] void terminate_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Names put in place go to disk; files the run never published must not
  // outlive it under any name.
  (void)commit_published_folders();
  internal::reset_files(internal::raw_state());
  std::exit(code);
}

const char* get_environment(const char* name) {
  if (name == nullptr) return nullptr;
  const Station& station = internal::state().station;
  if (station.environment.has_value()) {
    auto found = station.environment->find(name);
    return found == station.environment->end() ? nullptr : found->second.c_str();
  }
  const char* value = std::getenv(name);
  // The host's login sets MAIL to its own mail spool ("/var/mail/USER"); no
  // DOS path looks like that, so the workstation does not see it.
  if (value != nullptr && std::strcmp(name, "MAIL") == 0 && value[0] == '/') return nullptr;
  return value;
}

}  // namespace dos

namespace dos::internal {

void reset_clock(State& s) {
  s.ticks = 0;
  s.simulated_start = s.station.clock_start.has_value() ? wall_seconds(*s.station.clock_start) : 0;
}

}  // namespace dos::internal
