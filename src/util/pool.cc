// pool.cc: the memory pool.
//
// A circular free list in ascending address order runs through a base
// element of size 0 that lives in the pool's own storage. Every block has an
// 8-byte header: the link (the next free block as a unit offset from the
// start of the system heap; the base has a reserved offset of its own) and
// the size in 8-byte units, header included. Arenas come from
// dos::extend_heap, which grants one contiguous region piece by piece, so an
// arena that follows the previous one merges with a free block at the top of
// the heap and large requests are met once enough arenas are drawn.
//
// Exhaustion is the only failure: the allocators return null and the free
// list stays as it was. pool_copy_text gives the out-of-memory signal first.
#include "util/pool.h"

#include <cstring>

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

struct Header {
  uint32_t link;  // next free block (unit offset, or kBaseLink)
  uint32_t size;  // units, header included
};
static_assert(sizeof(Header) == kUnit);

struct PoolState {
  Header base{kBaseLink, 0};
  bool started = false;
  uint32_t rover = kBaseLink;
  unsigned char* heap = nullptr;  // start of the system heap (first arena)
  uint64_t heap_units = 0;        // units drawn so far, all arenas together
  uint32_t arenas = 0;
};

PoolState& state() {
  static PoolState pool;
  return pool;
}

Header* header_at(uint32_t link) {
  PoolState& pool = state();
  if (link == kBaseLink) return &pool.base;
  return reinterpret_cast<Header*>(pool.heap + static_cast<uint64_t>(link) * kUnit);
}

uint32_t link_of(const Header* header) {
  PoolState& pool = state();
  if (header == &pool.base) return kBaseLink;
  return static_cast<uint32_t>((reinterpret_cast<const unsigned char*>(header) - pool.heap) /
                               kUnit);
}

// The place of a block in address order: the base comes before the heap.
int64_t order_of(uint32_t link) { return link == kBaseLink ? -1 : static_cast<int64_t>(link); }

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
  const int64_t at = order_of(link);

  uint32_t p_link = pool.rover;
  for (;;) {
    const Header* p = header_at(p_link);
    const int64_t here = order_of(p_link);
    const int64_t next = order_of(p->link);
    if (here < at && at < next) break;
    if (next <= here && (at > here || at < next)) break;
    p_link = p->link;
  }
  Header* p = header_at(p_link);

  if (p->link != kBaseLink && static_cast<uint64_t>(link) + b->size == p->link) {
    const Header* upper = header_at(p->link);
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
  }
  pool.rover = p_link;
}

// Draws one more arena from the system heap into the free list: 32,768
// bytes, or half as much while the heap refuses, down to 16. False when the
// heap gives nothing.
bool grow_pool() {
  PoolState& pool = state();
  for (uint32_t amount = kFirstArena; amount >= kSmallestArena; amount /= 2) {
    auto* region = static_cast<unsigned char*>(dos::extend_heap(amount));
    if (region == nullptr) continue;
    if (pool.heap == nullptr) pool.heap = region;
    const auto start = reinterpret_cast<uintptr_t>(pool.heap);
    const auto at = reinterpret_cast<uintptr_t>(region);
    // The heap is one region of 8-byte-aligned grants; anything else (or an
    // offset that a link cannot hold) is not memory this pool can manage.
    if (at < start || start % kUnit != 0) return false;
    const uint64_t offset = at - start;
    if (offset % kUnit != 0 || offset / kUnit + amount / kUnit >= kBaseLink) return false;
    auto* block = reinterpret_cast<Header*>(region);
    block->link = 0;
    block->size = amount / kUnit;
    pool.arenas++;
    pool.heap_units += amount / kUnit;
    insert_free(static_cast<uint32_t>(offset / kUnit));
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
      } else {
        p->size -= static_cast<uint32_t>(units);
        block = header_at(p_link + p->size);
        block->size = static_cast<uint32_t>(units);
      }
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
  dos::reset_heap(heap_bytes);
  PoolState& pool = state();
  pool = PoolState{};
}

}  // namespace vorlick
