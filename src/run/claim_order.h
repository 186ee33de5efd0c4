// claim_order.h: the order in which a run tries the files of its listing.
//
// A run alone takes them as the file system listed them. Runs that share a
// post directory list it alike, so left to that order they walk it in step,
// and each one's every next file is one that another has just claimed: an
// open, a refused lock, a question and a close for nothing, a round trip each
// on a network file system. So a run that keeps meeting another's work leaps
// to a place of its own choosing (by its seed) in the largest stretch of its
// listing it has not tried yet, where no other run is likely to be, and
// walks on from there. Runs that leap at the same moment choose apart. What
// a run leapt over it comes back to, so that it still tries every file once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

namespace vorlick {

class ClaimOrder {
 public:
  // `seed` differs from run to run (a clock's nanoseconds, say).
  ClaimOrder(size_t count, uint64_t seed);

  // The next file to try (its place in the listing), never one given
  // before; nothing once every file has been given.
  std::optional<size_t> next();

  // The file last given was another run's: claimed by it, or gone.
  void met_another_run();

  // Whether it has leapt: other runs work the same listing.
  bool among_others() const { return leapt_; }

 private:
  size_t take(size_t index);

  // The files not given yet: start -> end (past the last) of each stretch.
  std::map<size_t, size_t> untried_;
  size_t after_ = 0;  // the place right after the file last given
  uint64_t state_;    // of the leaps' choices
  size_t given_ = 0;
  bool leapt_ = false;
  int meetings_ = 0;          // since the last leap, close together
  size_t first_meeting_ = 0;  // given_ at the first of them
};

}  // namespace vorlick
