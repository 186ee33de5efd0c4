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

#include <bit>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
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
constexpr uint32_t kNoUnit = 0xFFFFFFFF;
static_assert(dos::kLargestHeapRegion / kUnit < (uint64_t{1} << kSlotShift));
static_assert(dos::kHeapRegions <= int{kBaseLink >> kSlotShift});

struct Header {
  uint32_t link;  // next free block (unit offset, or kBaseLink)
  uint32_t size;  // units, header included
};
static_assert(sizeof(Header) == kUnit);

// Where the free blocks start: one bit per unit of the heap, and a summary
// bit per word of it. A release asks it for the nearest free block below
// its block instead of walking the address-ordered list from the rover, so
// giving back many blocks in scattered order costs no more than in order.
// The list stays the authority; the index answers the same question the
// walk would, and follows every change of the list.
class FreeIndex {
 public:
  void cover(uint64_t units) {
    const size_t words = static_cast<size_t>((units + 63) / 64);
    if (bits_.size() < words) {
      bits_.resize(words);
      summary_.resize((words + 63) / 64);
    }
  }
  void mark(uint32_t unit) {
    bits_[unit >> 6] |= uint64_t{1} << (unit & 63);
    summary_[unit >> 12] |= uint64_t{1} << ((unit >> 6) & 63);
  }
  void unmark(uint32_t unit) {
    uint64_t& word = bits_[unit >> 6];
    word &= ~(uint64_t{1} << (unit & 63));
    if (word == 0) summary_[unit >> 12] &= ~(uint64_t{1} << ((unit >> 6) & 63));
  }
  // The start of the highest free block below `unit` (any unit past the
  // covered ones stands for all of them), or `none`.
  uint32_t below(uint64_t unit, uint32_t none) const {
    if (bits_.empty()) return none;
    size_t word = bits_.size() - 1;
    uint64_t here = bits_[word];
    if (unit < bits_.size() * 64) {
      word = static_cast<size_t>(unit >> 6);
      here = bits_[word] & ((uint64_t{1} << (unit & 63)) - 1);
    }
    if (here != 0) return static_cast<uint32_t>(word * 64 + 63 - std::countl_zero(here));
    size_t group = word >> 6;
    uint64_t words = summary_[group] & ((uint64_t{1} << (word & 63)) - 1);
    for (;;) {
      if (words != 0) {
        word = group * 64 + 63 - std::countl_zero(words);
        return static_cast<uint32_t>(word * 64 + 63 - std::countl_zero(bits_[word]));
      }
      if (group == 0) return none;
      words = summary_[--group];
    }
  }

 private:
  std::vector<uint64_t> bits_;
  std::vector<uint64_t> summary_;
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
  uint32_t found = pool.regions[slot].free_index.below(link & kOffsetMask, kNoUnit);
  while (found == kNoUnit && slot > 0) {
    --slot;
    found = pool.regions[slot].free_index.below(UINT64_MAX, kNoUnit);
  }
  return found == kNoUnit ? kBaseLink : (slot << kSlotShift) | found;
}

void mark_free(uint32_t link) {
  state().regions[link >> kSlotShift].free_index.mark(link & kOffsetMask);
}

void unmark_free(uint32_t link) {
  state().regions[link >> kSlotShift].free_index.unmark(link & kOffsetMask);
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
    unmark_free(p->link);
    b->size += upper->size;
    b->link = upper->link;
  } else {
    b->link = p->link;
  }
  if (p_link != kBaseLink && static_cast<uint64_t>(p_link) + p->size == link) {
    p->size += b->size;
    p->link = b->link;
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
    region->free_index.cover(region->units);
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

  uint32_t prev = pool.rover;
  uint32_t p_link = header_at(prev)->link;
  for (;;) {
    Header* p = header_at(p_link);
    if (p->size >= units) {
      Header* block = p;
      if (p->size == units) {
        header_at(prev)->link = p->link;
        unmark_free(p_link);
      } else {
        p->size -= static_cast<uint32_t>(units);
        block = header_at(p_link + p->size);
      }
      VORLICK_POOL_UNPOISON(block, units * kUnit);
      block->size = static_cast<uint32_t>(units);
      block->link = 0;
      pool.rover = prev;
      return reinterpret_cast<unsigned char*>(block) + sizeof(Header);
    }
    if (p_link == pool.rover) {
      if (!grow_pool()) return nullptr;
      p_link = pool.rover;
    }
    prev = p_link;
    p_link = header_at(p_link)->link;
  }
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
