// process_state.cc: the one owner of the process-wide state in the tests.
//
// Each record is reset through its own part's function, in the order that
// keeps every release valid: what holds pool blocks or DOS handles is
// released while the pool and the station it came from are still there;
// then the plain records are cleared; then the station, the shell and the
// pool start afresh.
#include "toolkit/process_state.h"

#include <stdlib.h>
#include <time.h>

#include "dos/dos.h"
#include "dos/faults.h"
#include "dos/station.h"
#include "util/exit.h"
#include "util/messages.h"
#include "util/pool.h"
#include "address/host_values.h"
#include "time/date_format.h"
#include "netvol/netware_shell.h"
#include "install/installation.h"
#include "install/routing_directory.h"
#include "recipients/recipient_expansion.h"
#include "seal/delivery.h"
#include "seal/identifier.h"
#include "seal/journal.h"
#include "seal/output_file.h"
#include "run/run_settings.h"

namespace vorlick::testing {
namespace {

// The heap the pool grows on in every test unless the test sets another.
constexpr size_t kTestHeap = size_t{1} << 30;

constexpr const char* kVariables[] = {"RZ", "MAIL", "MAILBOX", "TZ"};

// The host values before any test changed them: the built-in installation
// code and empty names.
const HostValues kStartHostValues = host_values();

}  // namespace

uint64_t pool_units_in_use() {
  const PoolStats stats = pool_stats();
  return stats.arena_bytes / 8 - stats.free_units;
}

void reset_process_state() {
  // What the parts hold: host locks and the shell's lock settings, the mail
  // drive and the mail root (a pool block), the routing directory, the
  // recipient iteration's list file and records.
  release_installation();
  reset_routing_directory();
  (void)next_recipient(nullptr, nullptr, false, true);  // (void): a reset answers 0
  set_unreadable_list_hook(nullptr, nullptr);
  reset_copy_carrying();
  reset_held_lines();
  release_spare_journals();
  reset_sweeps();

  // The records of the run.
  set_exit_work(nullptr);
  set_run_settings(RunSettings{});
  set_output_paths("", "");
  set_installation_code("");
  reset_identifier_clock();
  set_host_values(kStartHostValues);

  // The floor: a station that points into no test's folder, the shell
  // started from it, a fresh pool, and the zone as "TZ" now says.
  dos::reset_faults();
  dos::reset_host_fault();
  dos::install_station(dos::builtin_station("/"));
  restart_shell();
  pool_reset(kTestHeap);
  tzset();
  setup_time_zone();
}

void ProcessTest::SetUp() {
  for (size_t i = 0; i < std::size(kVariables); i++) {
    const char* value = getenv(kVariables[i]);
    saved_[i] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  reset_process_state();
  install(station());
}

void ProcessTest::TearDown() {
  // A block still handed out once the parts have let go of theirs was lost
  // by the test or by the code under it.
  release_installation();
  reset_routing_directory();
  (void)next_recipient(nullptr, nullptr, false, true);  // (void): a reset answers 0
  EXPECT_EQ(pool_units_in_use(), 0u) << "pool memory is still in use at the end of the test";

  for (size_t i = 0; i < std::size(kVariables); i++) {
    if (saved_[i]) {
      setenv(kVariables[i], saved_[i]->c_str(), 1);
    } else {
      unsetenv(kVariables[i]);
    }
  }
  reset_process_state();
}

}  // namespace vorlick::testing
