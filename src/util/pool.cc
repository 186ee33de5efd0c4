// pool.cc: the memory pool.
//
// A circular free list in ascending link order runs through a base element
// of size 0 that lives in the pool's own storage. Every block has an 8-byte
// header: the link (the next free block as a unit number; the base has a
// reserved number of its own) and the size in 8-byte units, header included.
// Arenas come from dos::extend_heap, which grants a few regions, each piece
// by piece; an arena that follows the previous one merges with a free block
// at the top of its region, so large requests are met once enough arenas are
// drawn. A unit number is the region's slot in its high bits and the unit's
// offset in that region below them; no region reaches the end of its slot,
// so blocks of two regions never look adjacent and never merge.
//
// Exhaustion is the only failure: the allocators return null and the free
// list stays as it was. pool_copy_text gives the out-of-memory signal first.
#include "util/pool.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

// g++ says it is building for the address sanitizer by __SANITIZE_ADDRESS__,
// clang (before 16) only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define VORLICK_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORLICK_POOL_ASAN 1
#endif
#endif

#if defined(VORLICK_POOL_ASAN)
#include <sanitizer/asan_interface.h>
// Under the address sanitizer a block given back is poisoned, so that a
// use of it after its release is reported where it happens; every header
// the pool reads stays open.
#define VORLICK_POOL_POISON(at, bytes) ASAN_POISON_MEMORY_REGION(at, bytes)
#define VORLICK_POOL_UNPOISON(at, bytes) ASAN_UNPOISON_MEMORY_REGION(at, bytes)
#else
#define VORLICK_POOL_POISON(at, bytes) ((void)(at), (void)(bytes))
#define VORLICK_POOL_UNPOISON(at, bytes) ((void)(at), (void)(bytes))
#endif

#include "dos/dos.h"
#include "util/messages.h"

namespace vorlick {
namespace {

constexpr uint32_t kUnit = 8;
constexpr uint32_t kFirstArena = 32768;
constexpr uint32_t kSmallestArena = 16;  // two units: a header and one unit
// The link value that stands for the base element. Sorts below every block.
constexpr uint32_t kBaseLink = 0xFFFFFFFF;
constexpr uint16_t kOutOfMemoryPause = 10;  // half a second
// A link: the region's slot above kSlotShift, the unit offset below it.
constexpr int kSlotShift = 27;
constexpr uint32_t kOffsetMask = (uint32_t{1} << kSlotShift) - 1;
static_assert(dos::kLargestHeapRegion / kUnit < (uint64_t{1} << kSlotShift));
static_assert(dos::kHeapRegions <= int{kBaseLink >> kSlotShift});

struct Header {
  uint32_t link;  // next free block (unit offset, or kBaseLink)
  uint32_t size;  // units, header included
};
static_assert(sizeof(Header) == kUnit);

// Where the free blocks start and how large they are: one bit per unit of
// the heap, and over the words of those bits a tree of the largest free
// block starting in each word. A release asks it for the nearest free block
// below its block, and a request for the first block at or after a unit
// that is large enough, instead of walking the address-ordered list: with
// many small free blocks among many live ones (a list of 100,000 recipients
// leaves them) either walk grows with the list. The list stays the
// authority; the index answers the same questions the walks would, and
// follows every change of the list (grown or shrunk after each change of a
// free block's size).
class FreeIndex {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFF;

  // Room for `units` units of a region whose first unit is at `base`.
  void cover(uint64_t units, const unsigned char* base) {
    base_ = base;
    const size_t words = static_cast<size_t>((units + 63) / 64);
    if (bits_.size() >= words) return;
    bits_.resize(words);
    size_t leaves = leaves_ == 0 ? 1 : leaves_;
    while (leaves < words) leaves *= 2;
    if (leaves != leaves_) {
      // A wider tree: its leaves are the words' maxima, kept till now in
      // the old tree's leaves.
      std::vector<uint32_t> tree(2 * leaves, 0);
      for (size_t w = 0; w < leaves_; ++w) tree[leaves + w] = tree_[leaves_ + w];
      for (size_t node = leaves; node-- > 1;)
        tree[node] = std::max(tree[2 * node], tree[2 * node + 1]);
      tree_ = std::move(tree);
      leaves_ = leaves;
    }
  }
  void mark(uint32_t unit) {
    bits_[unit >> 6] |= uint64_t{1} << (unit & 63);
    grown(unit);
  }
  // `size`: the block's size while it was free.
  void unmark(uint32_t unit, uint32_t size) {
    bits_[unit >> 6] &= ~(uint64_t{1} << (unit & 63));
    shrunk(unit, size);
  }
  // After the free block starting at `unit` grew.
  void grown(uint32_t unit) {
    const uint32_t size = size_at(unit);
    for (size_t node = leaves_ + (unit >> 6); node >= 1 && tree_[node] < size; node /= 2) {
      tree_[node] = size;
    }
  }
  // After the free block starting at `unit` shrank from `was` units (or
  // stopped being free): the word's largest is looked for again only when
  // the block was it.
  void shrunk(uint32_t unit, uint32_t was) {
    const size_t word = unit >> 6;
    size_t node = leaves_ + word;
    if (tree_[node] > was) return;
    uint32_t largest = 0;
    for (uint64_t left = bits_[word]; left != 0; left &= left - 1) {
      largest = std::max(largest, size_at(word * 64 + std::countr_zero(left)));
    }
    tree_[node] = largest;
    for (node /= 2; node >= 1; node /= 2) {
      const uint32_t wider = std::max(tree_[2 * node], tree_[2 * node + 1]);
      if (tree_[node] == wider) break;
      tree_[node] = wider;
    }
  }
  // The start of the highest free block below `unit` (any unit past the
  // covered ones stands for all of them), or kNone.
  uint32_t below(uint64_t unit) const {
    if (bits_.empty()) return kNone;
    size_t word = bits_.size() - 1;
    uint64_t here = bits_[word];
    if (unit < bits_.size() * 64) {
      word = static_cast<size_t>(unit >> 6);
      here = bits_[word] & ((uint64_t{1} << (unit & 63)) - 1);
    }
    if (here == 0) {
      word = last_word_before(word);
      if (word == kNoWord) return kNone;
      here = bits_[word];
    }
    return static_cast<uint32_t>(word * 64 + 63 - std::countl_zero(here));
  }
  // The start of the first free block of `units` or more that starts at or
  // after `from` and before `to`, or kNone.
  uint32_t first_fit(uint64_t from, uint64_t to, uint32_t units) const {
    to = std::min<uint64_t>(to, bits_.size() * 64);
    if (from >= to) return kNone;
    size_t word = static_cast<size_t>(from >> 6);
    uint64_t here = bits_[word] & (~uint64_t{0} << (from & 63));
    for (;;) {
      for (; here != 0; here &= here - 1) {
        const uint64_t unit = word * 64 + std::countr_zero(here);
        if (unit >= to) return kNone;
        if (size_at(unit) >= units) return static_cast<uint32_t>(unit);
      }
      word = first_word_from(word + 1, units);
      if (word == kNoWord || word * 64 >= to) return kNone;
      here = bits_[word];
    }
  }

 private:
  static constexpr size_t kNoWord = SIZE_MAX;

  uint32_t size_at(uint64_t unit) const {
    return reinterpret_cast<const Header*>(base_ + unit * kUnit)->size;
  }
  // The first word at or after `word` where a free block of `units` or
  // more starts, or kNoWord.
  size_t first_word_from(size_t word, uint32_t units) const {
    if (word >= leaves_) return kNoWord;
    size_t node = leaves_ + word;
    if (tree_[node] < units) {
      // Up while the subtree to the right holds nothing large enough.
      for (;;) {
        while ((node & 1) != 0) {
          if (node == 1) return kNoWord;
          node /= 2;
        }
        ++node;
        if (tree_[node] >= units) break;
      }
      while (node < leaves_) {
        node *= 2;
        if (tree_[node] < units) ++node;
      }
    }
    return node - leaves_;
  }
  // The last word before `word` where any free block starts, or kNoWord.
  size_t last_word_before(size_t word) const {
    if (word == 0 || leaves_ == 0) return kNoWord;
    size_t node = leaves_ + word;
    // Up while the subtree to the left holds no free block.
    for (;;) {
      while ((node & 1) == 0) {
        node /= 2;
        if (node == 1) return kNoWord;
      }
      --node;
      if (tree_[node] > 0) break;
    }
    while (node < leaves_) {
      node = 2 * node + 1;
      if (tree_[node] == 0) --node;
    }
    return node - leaves_;
  }

  const unsigned char* base_ = nullptr;
  std::vector<uint64_t> bits_;
  std::vector<uint32_t> tree_;  // tree_[1] the root; tree_[leaves_ + w] word w's largest
  size_t leaves_ = 0;
};

// One region of the system heap, as far as the pool has drawn it.
struct Region {
  unsigned char* base = nullptr;  // its first arena
  uint64_t units = 0;             // units drawn from it
  FreeIndex free_index;
};

struct PoolState {
  Header base{kBaseLink, 0};
  bool started = false;
  uint32_t rover = kBaseLink;
  Region regions[dos::kHeapRegions];
  uint32_t region_count = 0;
  uint64_t heap_units = 0;  // units drawn so far, all arenas together
  uint32_t arenas = 0;
};

PoolState& state() {
  static PoolState pool;
  return pool;
}

Header* header_at(uint32_t link) {
  PoolState& pool = state();
  if (link == kBaseLink) return &pool.base;
  return reinterpret_cast<Header*>(pool.regions[link >> kSlotShift].base +
                                   static_cast<uint64_t>(link & kOffsetMask) * kUnit);
}

uint32_t link_of(const Header* header) {
  PoolState& pool = state();
  if (header == &pool.base) return kBaseLink;
  const auto at = reinterpret_cast<uintptr_t>(header);
  // The latest region first: most blocks come from it.
  for (uint32_t slot = pool.region_count; slot-- > 0;) {
    const auto start = reinterpret_cast<uintptr_t>(pool.regions[slot].base);
    if (at >= start && at - start < pool.regions[slot].units * kUnit) {
      return (slot << kSlotShift) | static_cast<uint32_t>((at - start) / kUnit);
    }
  }
  return kBaseLink;  // not reached for a block of the pool
}

// The highest free block below `link` (in its own region or any earlier
// one), or the base when there is none.
uint32_t free_below(uint32_t link) {
  PoolState& pool = state();
  uint32_t slot = link >> kSlotShift;
  uint32_t found = pool.regions[slot].free_index.below(link & kOffsetMask);
  while (found == FreeIndex::kNone && slot > 0) {
    --slot;
    found = pool.regions[slot].free_index.below(UINT64_MAX);
  }
  return found == FreeIndex::kNone ? kBaseLink : (slot << kSlotShift) | found;
}

void mark_free(uint32_t link) {
  state().regions[link >> kSlotShift].free_index.mark(link & kOffsetMask);
}

// `size`: what the block at `link` held while it was free.
void unmark_free(uint32_t link, uint32_t size) {
  state().regions[link >> kSlotShift].free_index.unmark(link & kOffsetMask, size);
}

// After the free block at `link` (not the base) grew.
void grown_free(uint32_t link) {
  state().regions[link >> kSlotShift].free_index.grown(link & kOffsetMask);
}

// After the free block at `link` (not the base) shrank from `was` units.
void shrunk_free(uint32_t link, uint32_t was) {
  state().regions[link >> kSlotShift].free_index.shrunk(link & kOffsetMask, was);
}

// The first free block of `units` or more whose link lies in [from, to),
// in link order over every region; kBaseLink when there is none.
uint32_t first_fit(uint32_t from, uint32_t to, uint32_t units) {
  PoolState& pool = state();
  for (uint32_t slot = from >> kSlotShift; slot < pool.region_count; ++slot) {
    if ((slot << kSlotShift) >= to) break;
    const uint64_t low = slot == (from >> kSlotShift) ? (from & kOffsetMask) : 0;
    const uint64_t high = slot == (to >> kSlotShift) ? (to & kOffsetMask) : UINT64_MAX;
    const uint32_t found = pool.regions[slot].free_index.first_fit(low, high, units);
    if (found != FreeIndex::kNone) return (slot << kSlotShift) | found;
  }
  return kBaseLink;
}

// The block the search from the rover meets first that holds `units`: the
// free blocks after the rover in link order, then from the lowest one up to
// the rover itself; kBaseLink when none does. (The list runs in link order
// through the base, which holds nothing.)
uint32_t search_from_rover(uint32_t units) {
  const uint32_t rover = state().rover;
  if (rover == kBaseLink) return first_fit(0, kBaseLink, units);
  const uint32_t after = first_fit(rover + 1, kBaseLink, units);
  if (after != kBaseLink) return after;
  return first_fit(0, rover + 1, units);
}

void start_pool() {
  PoolState& pool = state();
  pool.base.link = kBaseLink;
  pool.base.size = 0;
  pool.rover = kBaseLink;
  pool.started = true;
}

// Puts the block at `link` into the free list, merging it with both
// neighbours, and leaves the rover on the free block before it.
void insert_free(uint32_t link) {
  PoolState& pool = state();
  Header* b = header_at(link);

  // The free block after which b belongs: the highest one below it, or the
  // base when there is none (the list wraps from its highest block to the
  // base). This is where the walk from the rover would stop.
  uint32_t p_link = free_below(link);
  Header* p = header_at(p_link);

  if (p->link != kBaseLink && static_cast<uint64_t>(link) + b->size == p->link) {
    const Header* upper = header_at(p->link);
    unmark_free(p->link, upper->size);
    b->size += upper->size;
    b->link = upper->link;
  } else {
    b->link = p->link;
  }
  if (p_link != kBaseLink && static_cast<uint64_t>(p_link) + p->size == link) {
    p->size += b->size;
    p->link = b->link;
    grown_free(p_link);
  } else {
    p->link = link;
    mark_free(link);
  }
  pool.rover = p_link;
}

// The region that the arena at `at` belongs to: the last one when the arena
// follows it, else a new one. Null when the pool holds no more regions.
Region* region_for(const unsigned char* at) {
  PoolState& pool = state();
  if (pool.region_count > 0) {
    Region& last = pool.regions[pool.region_count - 1];
    if (at == last.base + last.units * kUnit) return &last;
  }
  if (pool.region_count == static_cast<uint32_t>(dos::kHeapRegions)) return nullptr;
  Region& region = pool.regions[pool.region_count++];
  region.base = const_cast<unsigned char*>(at);
  region.units = 0;
  return &region;
}

// Draws one more arena from the system heap into the free list: 32,768
// bytes, or half as much while the heap refuses, down to 16. False when the
// heap gives nothing.
bool grow_pool() {
  PoolState& pool = state();
  for (uint32_t amount = kFirstArena; amount >= kSmallestArena; amount /= 2) {
    auto* arena = static_cast<unsigned char*>(dos::extend_heap(amount));
    if (arena == nullptr) continue;
    // The heap grants 8-byte-aligned pieces; anything else (or an offset
    // that a link cannot hold) is not memory this pool can manage.
    if (reinterpret_cast<uintptr_t>(arena) % kUnit != 0) return false;
    Region* region = region_for(arena);
    if (region == nullptr) return false;
    const uint64_t offset = region->units;
    if (offset + amount / kUnit > kOffsetMask) return false;
    auto* block = reinterpret_cast<Header*>(arena);
    block->link = 0;
    block->size = amount / kUnit;
    pool.arenas++;
    pool.heap_units += amount / kUnit;
    region->units += amount / kUnit;
    region->free_index.cover(region->units, region->base);
    const auto slot = static_cast<uint32_t>(region - pool.regions);
    insert_free((slot << kSlotShift) | static_cast<uint32_t>(offset));
    return true;
  }
  return false;
}

}  // namespace

void* pool_alloc(uint32_t n) {
  PoolState& pool = state();
  const uint64_t units = (static_cast<uint64_t>(n) + kUnit - 1) / kUnit + 1;
  if (!pool.started) start_pool();

  // First fit from the rover, as the walk along the list would find it;
  // when the walk would come back to the rover, the pool grows and the
  // search starts again from where growing left the rover.
  uint32_t p_link = search_from_rover(static_cast<uint32_t>(units));
  while (p_link == kBaseLink) {
    if (!grow_pool()) return nullptr;
    p_link = search_from_rover(static_cast<uint32_t>(units));
  }
  // The block before it in the list: most often the rover itself.
  const uint32_t prev = header_at(pool.rover)->link == p_link ? pool.rover : free_below(p_link);
  Header* p = header_at(p_link);
  Header* block = p;
  if (p->size == units) {
    header_at(prev)->link = p->link;
    unmark_free(p_link, p->size);
  } else {
    const uint32_t was = p->size;
    p->size -= static_cast<uint32_t>(units);
    shrunk_free(p_link, was);
    block = header_at(p_link + p->size);
  }
  VORLICK_POOL_UNPOISON(block, units * kUnit);
  block->size = static_cast<uint32_t>(units);
  block->link = 0;
  pool.rover = prev;
  return reinterpret_cast<unsigned char*>(block) + sizeof(Header);
}

void* pool_alloc_zeroed(uint32_t size, uint32_t count) {
  const uint64_t n = static_cast<uint64_t>(size) * count;
  if (n > UINT32_MAX) return nullptr;
  void* block = pool_alloc(static_cast<uint32_t>(n));
  if (block != nullptr) std::memset(block, 0, n);
  return block;
}

void* pool_get(uint32_t size, uint32_t count, bool zero) {
  return zero ? pool_alloc_zeroed(size, count) : pool_alloc(size);
}

void pool_release(void* block) {
  auto* header = reinterpret_cast<Header*>(static_cast<unsigned char*>(block) - sizeof(Header));
  VORLICK_POOL_POISON(block, (header->size - 1) * kUnit);
  insert_free(link_of(header));
}

void pool_release_ref(void** place) {
  if (place == nullptr) return;
  if (*place != nullptr) pool_release(*place);
  *place = nullptr;
}

char* pool_copy_text(const char* text) {
  const size_t length = std::strlen(text);
  auto* copy = length < UINT32_MAX
                   ? static_cast<char*>(pool_alloc(static_cast<uint32_t>(length + 1)))
                   : nullptr;
  if (copy == nullptr) {
    signal_out_of_memory();
    return nullptr;
  }
  std::memcpy(copy, text, length + 1);
  return copy;
}

int signal_out_of_memory() {
  for (int i = 0; i < 3; i++) delay(kOutOfMemoryPause);
  return 0;
}

PoolStats pool_stats() {
  PoolState& pool = state();
  PoolStats stats;
  stats.arenas = pool.arenas;
  stats.arena_bytes = pool.heap_units * kUnit;
  stats.regions = pool.region_count;
  if (!pool.started) return stats;
  for (uint32_t link = pool.base.link; link != kBaseLink; link = header_at(link)->link) {
    stats.free_blocks++;
    stats.free_units += header_at(link)->size;
  }
  return stats;
}

const void* pool_walk_choice(uint32_t n) {
  PoolState& pool = state();
  if (!pool.started) return nullptr;
  const uint64_t units = (static_cast<uint64_t>(n) + kUnit - 1) / kUnit + 1;
  for (uint32_t p_link = header_at(pool.rover)->link;; p_link = header_at(p_link)->link) {
    const Header* p = header_at(p_link);
    if (p->size >= units) {
      const auto* at = reinterpret_cast<const unsigned char*>(p);
      return at + static_cast<uint64_t>(p->size - units) * kUnit + sizeof(Header);
    }
    if (p_link == pool.rover) return nullptr;
  }
}

uint32_t pool_block_units(const void* block) {
  return reinterpret_cast<const Header*>(static_cast<const unsigned char*>(block) - sizeof(Header))
      ->size;
}

void pool_reset(size_t heap_bytes) {
  PoolState& pool = state();
  for (uint32_t slot = 0; slot < pool.region_count; ++slot) {
    VORLICK_POOL_UNPOISON(pool.regions[slot].base, pool.regions[slot].units * kUnit);
  }
  dos::reset_heap(heap_bytes);
  pool = PoolState{};
}

}  // namespace vorlick
