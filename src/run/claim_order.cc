// claim_order.cc: the listing's files in the order a run tries them.
#include "run/claim_order.h"

#include <iterator>

namespace vorlick {
namespace {

// Meetings that make a leap: two among a few files given in a row. One
// file held or gone is as often a lock or a file taken by hand as another
// run, and runs that walk in step meet every other file: a run alone that
// meets one now and then goes on in the listing's order.
constexpr int kMeetingsBeforeLeap = 2;
constexpr size_t kMeetingWindow = 4;

// SplitMix64: a run's own sequence of choices from its seed.
uint64_t next_choice(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

ClaimOrder::ClaimOrder(size_t count, uint64_t seed) : state_(seed) {
  if (count > 0) untried_.emplace(0, count);
}

size_t ClaimOrder::take(size_t index) {
  auto it = std::prev(untried_.upper_bound(index));
  const size_t start = it->first;
  const size_t end = it->second;
  untried_.erase(it);
  if (start < index) untried_.emplace(start, index);
  if (index + 1 < end) untried_.emplace(index + 1, end);
  ++given_;
  after_ = index + 1;
  return index;
}

std::optional<size_t> ClaimOrder::next() {
  if (untried_.empty()) return std::nullopt;
  if (meetings_ >= kMeetingsBeforeLeap) {
    meetings_ = 0;
    leapt_ = true;
    // Somewhere in the largest stretch not tried, the farthest from the
    // files this run has met; where in it is this run's own choice, so
    // that runs that leap together land apart.
    auto largest = untried_.begin();
    for (auto it = untried_.begin(); it != untried_.end(); ++it) {
      if (it->second - it->first > largest->second - largest->first) largest = it;
    }
    const size_t length = largest->second - largest->first;
    return take(largest->first + static_cast<size_t>(next_choice(state_) % length));
  }
  // On from the last file given; past a stretch already tried, the next
  // one not tried, and at the end of the listing back to its first.
  auto it = untried_.upper_bound(after_);
  if (it != untried_.begin()) {
    auto holding = std::prev(it);
    if (after_ < holding->second) return take(after_);
  }
  if (it == untried_.end()) it = untried_.begin();
  return take(it->first);
}

void ClaimOrder::met_another_run() {
  if (meetings_ > 0 && given_ - first_meeting_ >= kMeetingWindow) meetings_ = 0;
  if (meetings_ == 0) first_meeting_ = given_;
  ++meetings_;
}

}  // namespace vorlick
