// pool.h: the memory pool from which every dynamic block of the program comes.
//
// Blocks are handed out first fit from a circular free list kept in address
// order, starting after the rover, splitting larger blocks at their high end
// and merging released blocks with both neighbours at once. Each block has an
// 8-byte header (a 32-bit link to the next free block as a unit offset within
// the pool's heap, and a 32-bit size in 8-byte units); a request of n bytes
// takes (n + 7) / 8 + 1 units. Memory comes from the DOS layer's system heap
// (a few regions, reserved as the pool grows into them) in arenas of 32,768
// bytes, halved on refusal down to 16, and is never given back. Exhaustion is
// the only failure: the operations return null and the pool stays
// consistent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vorlick {

// A block with room for n bytes, contents undefined; null when no memory is
// left.
[[nodiscard]] void* pool_alloc(uint32_t n);
// A block with room for size * count bytes, all zero; null when none is left.
[[nodiscard]] void* pool_alloc_zeroed(uint32_t size, uint32_t count);
// zero set: pool_alloc_zeroed(size, count); clear: pool_alloc(size).
[[nodiscard]] void* pool_get(uint32_t size, uint32_t count, bool zero);
// Gives a block back. `block` must come from the pool and not be null.
void pool_release(void* block);
// Releases the block held in *place (if any) and sets *place to null; does
// nothing when `place` is null.
void pool_release_ref(void** place);
template <typename T>
void pool_release_ref(T** place) {
  if (place == nullptr) return;
  void* block = *place;
  pool_release_ref(&block);
  *place = nullptr;
}
// A new block holding a copy of `text` with its terminator; on failure the
// out-of-memory signal is given and null returned.
[[nodiscard]] char* pool_copy_text(const char* text);
// The out-of-memory signal: three waits of half a second, then 0 (for a
// caller that returns it as its own failure; others drop it).
int signal_out_of_memory();

// Owning pointer for a pool block (RAII); releases with pool_release.
struct PoolDeleter {
  void operator()(void* block) const {
    if (block != nullptr) pool_release(block);
  }
};
template <typename T>
using PoolPtr = std::unique_ptr<T, PoolDeleter>;

// --- Inspection, for tests ---------------------------------------------------

struct PoolStats {
  uint32_t free_blocks = 0;  // blocks in the free list (base excluded)
  uint64_t free_units = 0;   // their units
  uint32_t arenas = 0;       // arenas drawn from the system heap so far
  uint64_t arena_bytes = 0;  // bytes of those arenas
  uint32_t regions = 0;      // apart-lying regions of the heap they fill
};
[[nodiscard]] PoolStats pool_stats();
// The block pool_alloc(n) would hand out now as the walk along the free list
// from the rover finds it, without taking it; null when that walk would come
// back to the rover (the pool would grow first).
[[nodiscard]] const void* pool_walk_choice(uint32_t n);
// Units that the block handed out at `block` occupies, header included.
[[nodiscard]] uint32_t pool_block_units(const void* block);
// Drops every block and arena and starts again on a system heap of
// `heap_bytes`. Tests only: nothing may still hold a block.
void pool_reset(size_t heap_bytes);

}  // namespace vorlick
