// recipient_bench.cc: what recipient expansion and delivery cost as the
// lists and the body grow.
//
// Expands '+' lists of 1,000, 10,000 and 100,000 members and recipient
// fields of 1,000 and 10,000 addresses, and delivers a 64 MiB body, on a
// mail tree in a temporary host folder (the built-in station over it).
// Google Benchmark prints the time per size and the fitted growth.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dos/station.h"
#include "util/stream.h"
#include "address/address_record.h"
#include "address/host_values.h"
#include "message/header_field_list.h"
#include "message/message_reader.h"
#include "recipients/recipient_expansion.h"
#include "seal/delivery.h"

namespace {

namespace fs = std::filesystem;
using namespace vorlick;

// Truncating lets a later, shorter list replace a longer one in full, and binary mode keeps the CR
// LF line ends as given.
void write_host_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A routing directory of host NOBHOST (alias NOB): the user SMITH and the
// '+' list STAFF in C:\STAFF.LST.
std::string routing_directory() {
  // Three zero-filled records of 128 bytes: the host at 0, the user at 128, the list at 256. The
  // copies below bring no terminator, so the zero fill is what ends each name.
  std::string table(3 * 128, '\0');
  table[1] = 26;
  memcpy(&table[2], "NOBHOST", 7);
  memcpy(&table[100], "NOBNAAAABC", 10);
  memcpy(&table[118], "NOB", 3);
  table[128] = 2;
  memcpy(&table[129], "SMITH", 5);
  table[256] = 3;
  memcpy(&table[257], "STAFF", 5);
  // The 13 characters fill bytes 291 to 303, inside the third record. The path must stay the one
  // the list benchmarks write, STAFF.LST at the root of drive C:.
  memcpy(&table[256 + 35], "+C:\\STAFF.LST", 13);
  return table;
}

// Owns the temporary folder and points the process-wide station, environment and host values at
// it, so one instance has to serve all benchmarks.
class Tree {
 public:
  Tree() {
    // A writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/vorlick-bench-XXXXXX";
    root_ = mkdtemp(folder);
    // The folders come first: an ofstream creates no missing folder, so the directory table could
    // not be written without them.
    for (const char* dir : {"NOB/MAIL/PUBLIC", "NOB/MAIL/USERS/SMITH", "NOB/MAIL/OUT"}) {
      fs::create_directories(root_ / dir);
    }
    write_host_file(root_ / "NOB/MAIL/PUBLIC/NETDIR.TAB", routing_directory());
    dos::install_station(dos::builtin_station(root_.string()));
    setenv("MAIL", "C:\\NOB\\MAIL", 1);
    setenv("MAILBOX", "C:\\NOB\\MAIL", 1);
    HostValues values;
    // These three values repeat the name, alias and code in the host record of routing_directory;
    // change them together.
    strcpy(values.local_host_name, "NOBHOST");
    strcpy(values.local_host_alias, "NOB");
    strcpy(values.installation_code, "NOBNAAAABC");
    set_host_values(values);
  }
  ~Tree() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Built on the first call and removed at normal exit, so a benchmark has to call this before it
// parses or opens anything.
Tree& tree() {
  static Tree instance;
  return instance;
}

// n distinct addresses in a shuffled order, and every tenth one again.
std::vector<std::string> members(size_t n) {
  std::vector<std::string> addresses;
  char address[32];
  for (size_t i = 0; i < n; ++i) {
    // Starting at 1000000 keeps each number at seven digits for the sizes used here, so text
    // length grows strictly with n.
    snprintf(address, sizeof address, "M%zu @ HQ", 1000000 + i);
    addresses.emplace_back(address);
  }
  // The repeats come from indexes 0, 7, 14 and so on: n = 1000 adds 100 of them, the last from
  // index 693, and returns 1100 addresses.
  for (size_t i = 0; i < n / 10; ++i) addresses.push_back(addresses[i * 7 % n]);
  // The fixed seed gives the same order on each run, which keeps timings comparable.
  std::shuffle(addresses.begin(), addresses.end(), std::mt19937(1986));
  return addresses;
}

void BM_ExpandPlusList(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::string file;
  for (const std::string& address : members(n)) file += address + ",\r\n";
  write_host_file(tree().root() / "STAFF.LST", file);
  for (auto _ : state) {
    // STAFF leads through the routing directory to the file just written. The caller owns the
    // list, and releases it with the clock stopped so that only expansion is timed.
    AddressRecord* list = parse_address_list("STAFF", true, false);
    benchmark::DoNotOptimize(list);
    state.PauseTiming();
    free_address_list(list);
    state.ResumeTiming();
  }
  // The fit uses n, although the file holds n + n/10 lines; the constant factor doesn't alter the
  // growth found.
  state.SetComplexityN(static_cast<int64_t>(n));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_ExpandPlusList)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Giving an expanded list back, as the scan does with a message's header.
void BM_ReleaseExpandedList(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::string file;
  for (const std::string& address : members(n)) file += address + ",\r\n";
  write_host_file(tree().root() / "STAFF.LST", file);
  for (auto _ : state) {
    // Each release needs a fresh list, so its expansion is kept off the clock.
    state.PauseTiming();
    AddressRecord* list = parse_address_list("STAFF", true, false);
    state.ResumeTiming();
    free_address_list(list);
  }
  state.SetComplexityN(static_cast<int64_t>(n));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
// A fixed count: the untimed expansion costs far more than the release.
BENCHMARK(BM_ReleaseExpandedList)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Complexity();

void BM_ExpandField(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  // Called only for its set-up: this benchmark writes no file, and when run alone nothing else
  // would install the station.
  tree();
  std::string field;
  for (const std::string& address : members(n)) field += address + ", ";
  for (auto _ : state) {
    AddressRecord* list = parse_address_list(field.c_str(), true, false);
    benchmark::DoNotOptimize(list);
    state.PauseTiming();
    free_address_list(list);
    state.ResumeTiming();
  }
  state.SetComplexityN(static_cast<int64_t>(n));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_ExpandField)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_DeliverLargeBody(benchmark::State& state) {
  // The argument counts MiB: 64 << 20 is 67,108,864 bytes.
  const size_t size = static_cast<size_t>(state.range(0)) << 20;
  const fs::path message = tree().root() / "MSG";
  {
    // The inner block closes the file, and so flushes it, before the station opens it for reading.
    std::ofstream out(message, std::ios::binary | std::ios::trunc);
    out << "\x03\nFrom: JONES @ MAIN\nTo: SMITH\n\n";
    std::string block(1 << 20, 'b');
    for (size_t done = 0; done < size; done += block.size()) out << block;
  }
  Stream* stream = stream_open("C:\\MSG", dos::kAccessRead);
  HeaderField* head = nullptr;
  if (stream == nullptr || read_message_header(stream, head) != kHeaderRead) {
    state.SkipWithError("the message could not be read");
    return;
  }
  HeaderField* to = find_field(head, "To");
  // Expanded once, outside the loop, so the timing covers delivery and not address lookup.
  expand_field_addresses(to, true, false);
  const fs::path copies = tree().root() / "NOB/MAIL/USERS/SMITH";
  for (auto _ : state) {
    RecipientStatus status;
    int copied = deliver_recipients(to, &head, stream, 1, 10000, false, &status);
    if (copied != 1) state.SkipWithError("the copy was not written");
    state.PauseTiming();
    // Emptying the mailbox makes each round start alike and stops 64 MiB copies from piling up.
    for (const auto& entry : fs::directory_iterator(copies)) fs::remove(entry.path());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  // This also releases the To field and its addresses, since to points into the same list.
  free_field_list(head);
  (void)stream_close(stream);  // (void): only read
  fs::remove(message);
}
BENCHMARK(BM_DeliverLargeBody)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
