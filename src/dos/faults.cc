// faults.cc: the table of planned faults that the DOS services consult.
#include "dos/faults.h"

#include <array>
#include <cstddef>
#include <vector>

#include "dos/dos.h"
#include "dos/internal.h"

namespace dos {
namespace {

// Counts calls per kind in one table shared by the whole process and matches each count against
// the planned faults. Tests add plans; services reach them through consult_fault, which counts the
// call and may spend a plan, while fault_planned_next only looks ahead. Counts and plans last
// until reset_faults.
constexpr size_t kKinds = static_cast<size_t>(FaultKind::kFreeSpace) + 1;

struct PlannedFault {
  FaultKind kind = FaultKind::kCreate;
  uint64_t nth = 0;
  int error = kOk;
  bool lasting = false;  // every call from the nth on, not the nth alone
};

// With nth 3, a single fault strikes call 3 alone, a lasting one calls 3, 4, 5 and on.
bool strikes(const PlannedFault& fault, FaultKind kind, uint64_t call) {
  return fault.kind == kind && (fault.lasting ? call >= fault.nth : call == fault.nth);
}

struct FaultTable {
  // Indexed by the kind's value, so kFreeSpace must stay the last enumerator: kKinds is derived
  // from it.
  std::array<uint64_t, kKinds> calls{};
  std::vector<PlannedFault> planned;
};

FaultTable& table() {
  static FaultTable instance;
  return instance;
}

size_t index_of(FaultKind kind) { return static_cast<size_t>(kind); }

// The kind's name, as the host fault of a planned fault gives its call.
const char* kind_name(FaultKind kind) {
  // In the order of FaultKind, whose value is the index.
  constexpr const char* kNames[] = {"create", "open",   "read", "write",  "commit",
                                    "rename", "delete", "lock", "search", "free space"};
  return index_of(kind) < sizeof kNames / sizeof kNames[0] ? kNames[index_of(kind)] : "call";
}

}  // namespace

void fail_call(FaultKind kind, uint64_t nth, int error) {
  // Counts start at 1, so an nth of 0 names no call.
  if (index_of(kind) >= kKinds || nth == 0) return;
  table().planned.push_back(PlannedFault{kind, nth, error, false});
}

void fail_calls_from(FaultKind kind, uint64_t nth, int error) {
  if (index_of(kind) >= kKinds || nth == 0) return;
  table().planned.push_back(PlannedFault{kind, nth, error, true});
}

uint64_t calls_made(FaultKind kind) {
  return index_of(kind) < kKinds ? table().calls[index_of(kind)] : 0;
}

void reset_faults() {
  table() = FaultTable{};
  internal::forget_ring_answers();
}

namespace internal {

int consult_fault(FaultKind kind) {
  FaultTable& t = table();
  uint64_t call = ++t.calls[index_of(kind)];
  if (t.planned.empty()) return kOk;
  // When several plans match the same call, the one planned first decides.
  for (size_t i = 0; i < t.planned.size(); ++i) {
    if (!strikes(t.planned[i], kind, call)) continue;
    // Copied before the erase, which moves later plans into this slot.
    int error = t.planned[i].error;
    if (!t.planned[i].lasting) t.planned.erase(t.planned.begin() + static_cast<std::ptrdiff_t>(i));
    note_planned_fault(kind_name(kind), error);
    return error;
  }
  return kOk;
}

bool fault_planned_next(FaultKind kind) {
  const FaultTable& t = table();
  // The number consult_fault would give the next call; the count itself stays unchanged.
  uint64_t call = t.calls[index_of(kind)] + 1;
  for (const PlannedFault& fault : t.planned) {
    if (strikes(fault, kind, call)) return true;
  }
  return false;
}

}  // namespace internal
}  // namespace dos
