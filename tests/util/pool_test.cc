// pool_test.cc: the memory pool's unit arithmetic, splitting, merging and
// growth from the system heap, on a heap of a size each test chooses.
#include "util/pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "toolkit/process_state.h"

// The pool's own test of whether the address sanitizer is on (pool.cc).
#if defined(__SANITIZE_ADDRESS__)
#define POOL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_TEST_ASAN 1
#endif
#endif
#if defined(POOL_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace vorlick {
namespace {

constexpr size_t kDefaultHeap = size_t{1} << 30;

// Each test starts on a fresh pool over a heap of kDefaultHeap.
using PoolTest = testing::ProcessTest;

uintptr_t address(const void* block) { return reinterpret_cast<uintptr_t>(block); }

TEST_F(PoolTest, RequestsTakeWholeUnitsPlusTheHeader) {
  struct Case {
    uint32_t bytes;
    uint32_t units;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{8, 2}, Case{9, 3}, Case{16, 3}, Case{17, 4},
                        Case{100, 14}, Case{512, 65}}) {
    void* block = pool_alloc(c.bytes);
    ASSERT_NE(block, nullptr) << c.bytes;
    EXPECT_EQ(pool_block_units(block), c.units) << c.bytes;
    EXPECT_EQ(address(block) % 8, 0u) << c.bytes;
    pool_release(block);
  }
}

TEST_F(PoolTest, EmptyBlocksAreDistinct) {
  void* a = pool_alloc(0);
  void* b = pool_alloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  pool_release(a);
  pool_release(b);
}

TEST_F(PoolTest, SplitsTakeTheHighEndAndReleaseMergesBack) {
  const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {0, 2, 1}};
  for (const auto& order : orders) {
    pool_reset(kDefaultHeap);
    void* blocks[3] = {pool_alloc(20), pool_alloc(20), pool_alloc(20)};
    ASSERT_NE(blocks[2], nullptr);
    EXPECT_GT(address(blocks[0]), address(blocks[1]));
    EXPECT_GT(address(blocks[1]), address(blocks[2]));
    // Adjacent: each block ends where the one above it begins.
    EXPECT_EQ(address(blocks[1]) + 4 * 8, address(blocks[0]));
    EXPECT_EQ(pool_stats().free_blocks, 1u);
    for (int i : order) pool_release(blocks[i]);
    const PoolStats stats = pool_stats();
    EXPECT_EQ(stats.arenas, 1u);
    EXPECT_EQ(stats.free_blocks, 1u);
    EXPECT_EQ(stats.free_units, 32768u / 8);
  }
}

TEST_F(PoolTest, ReleasingBetweenFreeBlocksKeepsThemApartUntilTheyTouch) {
  void* a = pool_alloc(40);
  void* b = pool_alloc(40);
  void* c = pool_alloc(40);
  pool_release(a);  // top block: merges with nothing (c and b are still out)
  EXPECT_EQ(pool_stats().free_blocks, 2u);
  pool_release(c);  // lowest: merges with the rest of the arena below it
  EXPECT_EQ(pool_stats().free_blocks, 2u);
  pool_release(b);  // the middle one joins both
  EXPECT_EQ(pool_stats().free_blocks, 1u);
}

TEST_F(PoolTest, ExactFitUnlinksTheFreeBlock) {
  void* block = pool_alloc(32768 - 8);  // the whole first arena
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(pool_block_units(block), 4096u);
  PoolStats stats = pool_stats();
  EXPECT_EQ(stats.arenas, 1u);
  EXPECT_EQ(stats.free_blocks, 0u);
  pool_release(block);
  stats = pool_stats();
  EXPECT_EQ(stats.free_blocks, 1u);
  EXPECT_EQ(stats.free_units, 4096u);
}

TEST_F(PoolTest, ALargeRequestIsMetFromMergedArenas) {
  pool_reset(256 * 1024);
  void* block = pool_alloc(40000);  // more than one arena holds
  ASSERT_NE(block, nullptr);
  PoolStats stats = pool_stats();
  EXPECT_EQ(stats.arenas, 2u);
  EXPECT_EQ(stats.arena_bytes, 65536u);
  std::memset(block, 0xAB, 40000);
  pool_release(block);
  stats = pool_stats();
  EXPECT_EQ(stats.free_blocks, 1u);
  EXPECT_EQ(stats.free_units, 65536u / 8);
}

TEST_F(PoolTest, ExhaustionDrawsEveryArenaFirstAndLeavesThePoolWhole) {
  pool_reset(256 * 1024);
  void* small = pool_alloc(100);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(pool_alloc(300000), nullptr);
  PoolStats stats = pool_stats();
  EXPECT_EQ(stats.arenas, 8u);
  EXPECT_EQ(stats.arena_bytes, 256u * 1024);
  // The early block sits at the top of the first arena, between the rest of
  // that arena and the seven arenas drawn after it.
  EXPECT_EQ(stats.free_blocks, 2u);
  EXPECT_EQ(stats.free_units, 256u * 1024 / 8 - pool_block_units(small));
  pool_release(small);
  stats = pool_stats();
  EXPECT_EQ(stats.free_blocks, 1u);
  // Now the whole heap is one block, and a request for all of it is met
  // without drawing anything more.
  void* all = pool_alloc(256 * 1024 - 8);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(pool_alloc(0), nullptr);
  EXPECT_EQ(pool_stats().arenas, 8u);
  pool_release(all);
}

TEST_F(PoolTest, ARefusedArenaIsHalvedUntilTheHeapGivesIt) {
  pool_reset(32768 + 4096 + 16);
  void* a = pool_alloc(32768 - 8);
  void* b = pool_alloc(4096 - 8);
  void* c = pool_alloc(8);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(pool_stats().arenas, 3u);
  EXPECT_EQ(pool_stats().arena_bytes, 32768u + 4096 + 16);
  EXPECT_EQ(pool_alloc(0), nullptr);
  pool_release(b);
  pool_release(a);
  pool_release(c);
  EXPECT_EQ(pool_stats().free_blocks, 1u);
}

TEST_F(PoolTest, GrowthPastOneRegionKeepsEveryBlockAndMergesEachRegionBack) {
  // Blocks for 8 MiB: more than the heap's first regions hold together, so
  // the pool spans regions that lie apart. No two blocks overlap, and once
  // all are back each region is one free block.
  constexpr int kCount = 1024;
  constexpr uint32_t kSize = 8 * 1024 - 8;
  std::vector<void*> blocks;
  std::set<std::pair<uintptr_t, uintptr_t>> spans;
  for (int i = 0; i < kCount; i++) {
    void* block = pool_alloc(kSize);
    ASSERT_NE(block, nullptr) << i;
    std::memset(block, i & 0xFF, kSize);
    blocks.push_back(block);
    spans.insert({address(block) - 8, address(block) + kSize});
  }
  EXPECT_GT(pool_stats().regions, 1u);
  uintptr_t last_end = 0;
  for (const auto& [from, to] : spans) {
    EXPECT_GE(from, last_end);
    last_end = to;
  }
  // A request larger than the first region is met from a later one.
  void* large = pool_alloc(3u << 20);
  ASSERT_NE(large, nullptr);
  std::memset(large, 0xEE, 3u << 20);
  for (int i = 0; i < kCount; i++) {
    const auto* bytes = static_cast<const unsigned char*>(blocks[(i * 7) % kCount]);
    ASSERT_EQ(bytes[kSize - 1], static_cast<unsigned char>(((i * 7) % kCount) & 0xFF));
    pool_release(blocks[(i * 7) % kCount]);
  }
  pool_release(large);
  const PoolStats stats = pool_stats();
  EXPECT_EQ(stats.free_blocks, stats.regions);
  EXPECT_EQ(stats.free_units, stats.arena_bytes / 8);
}

TEST_F(PoolTest, ChurnKeepsBlocksApartAndTheListConsistent) {
  // Many live blocks of mixed sizes, released in a scrambled order: no two
  // overlap and everything merges back at the end.
  constexpr int kCount = 500;
  void* blocks[kCount];
  std::set<std::pair<uintptr_t, uintptr_t>> spans;
  for (int i = 0; i < kCount; i++) {
    const uint32_t size = static_cast<uint32_t>((i * 37) % 300);
    blocks[i] = pool_alloc(size);
    ASSERT_NE(blocks[i], nullptr);
    std::memset(blocks[i], i & 0xFF, size);
    const uintptr_t from = address(blocks[i]) - 8;
    spans.insert({from, from + pool_block_units(blocks[i]) * 8});
  }
  uintptr_t last_end = 0;
  for (const auto& [from, to] : spans) {
    EXPECT_GE(from, last_end);
    last_end = to;
  }
  for (int i = 0; i < kCount; i++) pool_release(blocks[(i * 7) % kCount]);
  EXPECT_EQ(pool_stats().free_blocks, 1u);
  EXPECT_EQ(pool_stats().free_units, pool_stats().arena_bytes / 8);
}

TEST_F(PoolTest, InterleavedChurnNeverHandsOutLiveMemory) {
  // Requests and releases interleaved at random: every live block keeps its
  // contents, the free units always add up, and all merges back at the end.
  std::vector<std::pair<unsigned char*, uint32_t>> live;
  uint64_t live_units = 0;
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
  for (int step = 0; step < 20000; step++) {
    if (live.empty() || next() % 3 != 0) {
      const uint32_t size = next() % 700;
      auto* block = static_cast<unsigned char*>(pool_alloc(size));
      ASSERT_NE(block, nullptr);
      std::memset(block, static_cast<int>(live.size() & 0xFF), size);
      live.push_back({block, size});
      live_units += pool_block_units(block);
    } else {
      const size_t at = next() % live.size();
      auto [block, size] = live[at];
      for (uint32_t i = 0; i < size; i++) {
        ASSERT_EQ(block[i], static_cast<unsigned char>(block[0])) << "step " << step;
      }
      live_units -= pool_block_units(block);
      pool_release(block);
      live[at] = live.back();
      live.pop_back();
      // Refill the moved block's pattern under its new index.
      if (at < live.size()) {
        std::memset(live[at].first, static_cast<int>(at & 0xFF), live[at].second);
      }
    }
    if (step % 1000 == 0) {
      const PoolStats stats = pool_stats();
      ASSERT_EQ(stats.free_units + live_units, stats.arena_bytes / 8) << "step " << step;
    }
  }
  for (auto& [block, size] : live) pool_release(block);
  // Each region of the heap is one free block again.
  EXPECT_EQ(pool_stats().free_blocks, pool_stats().regions);
}

TEST_F(PoolTest, EveryRequestTakesTheBlockTheWalkFromTheRoverFinds) {
  // The pool finds its block through an index; the walk along the list from
  // the rover is the rule. Many small live blocks with holes among them, and
  // requests of every size (some that only the top of an arena or a new one
  // can meet, so the search wraps and the pool grows): each block handed
  // out is the one the walk would take, whenever the walk takes one.
  std::vector<void*> live;
  uint32_t seed = 2024;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
  int compared = 0;
  int grown = 0;
  for (int step = 0; step < 60000; step++) {
    const uint32_t pick = next() % 16;
    if (!live.empty() && pick < 6) {
      const size_t at = next() % live.size();
      pool_release(live[at]);
      live[at] = live.back();
      live.pop_back();
      continue;
    }
    const uint32_t size = pick == 15 ? 512 + next() % 4000 : pick == 14 ? 0 : next() % 120;
    const void* expected = pool_walk_choice(size);
    const PoolStats before = pool_stats();
    void* block = pool_alloc(size);
    ASSERT_NE(block, nullptr) << "step " << step;
    if (expected != nullptr) {
      ASSERT_EQ(block, expected) << "step " << step << ", " << size << " bytes";
      ++compared;
    } else {
      EXPECT_GT(pool_stats().arenas, before.arenas) << "step " << step;
      ++grown;
    }
    live.push_back(block);
  }
  EXPECT_GT(compared, 30000);
  EXPECT_GT(grown, 10);
  for (void* block : live) pool_release(block);
  EXPECT_EQ(pool_stats().free_blocks, pool_stats().regions);
}

TEST_F(PoolTest, ZeroedBlocksAndCopies) {
  auto* dirty = static_cast<unsigned char*>(pool_alloc(16));
  std::memset(dirty, 0xFF, 16);
  pool_release(dirty);
  auto* block = static_cast<unsigned char*>(pool_get(5, 3, true));
  ASSERT_EQ(block, dirty);  // the same place again, so the zeroing shows
  for (int i = 0; i < 15; i++) EXPECT_EQ(block[i], 0) << i;
  EXPECT_EQ(block[15], 0xFF);
  pool_release(block);

  EXPECT_EQ(pool_alloc_zeroed(0x10000, 0x10000), nullptr);

  char* copy = pool_copy_text("Send-to");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "Send-to");
  EXPECT_EQ(pool_block_units(copy), 2u);
  PoolPtr<char> owner(copy);
}

TEST_F(PoolTest, ReleaseRefClearsThePlace) {
  void* place = pool_alloc(10);
  pool_release_ref(&place);
  EXPECT_EQ(place, nullptr);
  pool_release_ref(&place);  // nothing held: stays empty
  EXPECT_EQ(place, nullptr);
  pool_release_ref(static_cast<void**>(nullptr));
  char* text = pool_copy_text("x");
  pool_release_ref(&text);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(pool_stats().free_blocks, 1u);
}

#if defined(POOL_TEST_ASAN)
// Under the address sanitizer, whichever compiler built it, a released
// block's bytes are poisoned (a use after release is reported where it
// happens), its header stays open for the pool, and the block is open again
// once handed out.
TEST_F(PoolTest, AReleasedBlockIsPoisonedUnderTheAddressSanitizer) {
  auto* block = static_cast<unsigned char*>(pool_alloc(24));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(__asan_region_is_poisoned(block, 24), nullptr);
  pool_release(block);
  for (int i : {0, 12, 23}) EXPECT_EQ(__asan_address_is_poisoned(block + i), 1) << i;
  EXPECT_EQ(__asan_address_is_poisoned(block - 8), 0);  // the header
  auto* again = static_cast<unsigned char*>(pool_alloc(24));
  ASSERT_EQ(again, block);  // the high end of the free block again
  EXPECT_EQ(__asan_region_is_poisoned(again, 24), nullptr);
  pool_release(again);
}
#endif

}  // namespace
}  // namespace vorlick
