// claim_order_test.cc: the order in which a run tries its listing's files,
// alone and among runs that share the post directory.
#include "run/claim_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace vorlick {
namespace {

// Every index the order gives, meeting another run at the tries whose
// number (from 0) is in `meetings`.
std::vector<size_t> walk(size_t count, const std::set<size_t>& meetings, uint64_t seed = 1,
                         bool* among_others = nullptr) {
  ClaimOrder order(count, seed);
  std::vector<size_t> given;
  for (auto at = order.next(); at.has_value(); at = order.next()) {
    if (meetings.count(given.size()) != 0) order.met_another_run();
    given.push_back(*at);
  }
  if (among_others != nullptr) *among_others = order.among_others();
  return given;
}

std::vector<size_t> in_order(size_t count) {
  std::vector<size_t> all;
  for (size_t i = 0; i < count; ++i) all.push_back(i);
  return all;
}

TEST(ClaimOrder, ARunThatMeetsNoOneOrNowAndThenKeepsTheListingsOrder) {
  bool among_others = true;
  EXPECT_EQ(walk(0, {}), std::vector<size_t>{});
  EXPECT_EQ(walk(7, {}, 1, &among_others), in_order(7));
  EXPECT_FALSE(among_others);
  EXPECT_EQ(walk(7, {0}), in_order(7));
  EXPECT_EQ(walk(12, {1, 6, 11}, 1, &among_others), in_order(12));  // never two close together
  EXPECT_FALSE(among_others);
}

TEST(ClaimOrder, TwoMeetingsCloseTogetherLeapIntoWhatIsLeftAndComeBack) {
  // Tries 0 and 1 met another run: the largest stretch left is 2..9; the
  // leap lands in it where the seed says, walks on to the end and comes
  // back to what it leapt over.
  std::set<size_t> landings;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    bool among_others = false;
    std::vector<size_t> given = walk(10, {0, 1}, seed, &among_others);
    EXPECT_TRUE(among_others);
    ASSERT_EQ(given.size(), 10u);
    const size_t p = given[2];
    ASSERT_GE(p, 2u);
    std::vector<size_t> expected = {0, 1};
    for (size_t i = p; i < 10; ++i) expected.push_back(i);
    for (size_t i = 2; i < p; ++i) expected.push_back(i);
    EXPECT_EQ(given, expected) << seed;
    landings.insert(p);
  }
  EXPECT_GT(landings.size(), 4u);  // runs that leap together land apart
}

TEST(ClaimOrder, EveryFileIsGivenOnceWhateverIsMet) {
  for (uint32_t seed : {1u, 7u, 42u, 1991u}) {
    std::set<size_t> meetings;
    uint32_t x = seed;
    for (size_t i = 0; i < 300; ++i) {
      x = x * 1103515245u + 12345u;
      if ((x >> 16) % 3 == 0) meetings.insert(i);
    }
    std::vector<size_t> given = walk(300, meetings, seed);
    std::set<size_t> distinct(given.begin(), given.end());
    EXPECT_EQ(given.size(), 300u) << seed;
    EXPECT_EQ(distinct.size(), 300u) << seed;
  }
}

// Runs that share a listing, each trying its next file in turn. A file
// sealed stays claimed for `kHold` turns (its batch's deletion), then is
// gone. Walking in step, a run would meet another's claim at nearly every
// file it tries; leaping apart, runs meet claims a few times each.
TEST(ClaimOrder, RunsInStepSpreadOutOverTheListing) {
  constexpr size_t kCount = 400;
  constexpr size_t kHold = 8;
  for (size_t runs : {2u, 4u, 16u}) {
    std::vector<ClaimOrder> orders;
    for (size_t r = 0; r < runs; ++r) orders.emplace_back(kCount, r + 1);
    std::vector<size_t> taken_at(kCount, SIZE_MAX);  // the turn it was claimed
    std::vector<size_t> taken_by(kCount, SIZE_MAX);
    std::vector<bool> done(runs, false);
    size_t held_meetings = 0;
    size_t finished = 0;
    for (size_t turn = 0; finished < runs; ++turn) {
      for (size_t r = 0; r < runs; ++r) {
        if (done[r]) continue;
        std::optional<size_t> at = orders[r].next();
        if (!at.has_value()) {
          done[r] = true;
          ++finished;
          continue;
        }
        if (taken_by[*at] == SIZE_MAX) {
          taken_by[*at] = r;
          taken_at[*at] = turn;
          continue;
        }
        orders[r].met_another_run();
        if (turn < taken_at[*at] + kHold) ++held_meetings;
      }
    }
    std::set<size_t> sealers(taken_by.begin(), taken_by.end());
    EXPECT_EQ(sealers.count(SIZE_MAX), 0u) << runs;  // every file sealed
    EXPECT_EQ(sealers.size(), runs) << runs;         // by every run
    // In step, each run but one would meet a claim at every file it tries
    // (400 for 2 runs, 6000 for 16).
    EXPECT_LT(held_meetings, kCount / 4) << runs;
  }
}

}  // namespace
}  // namespace vorlick
