// heap.cc: the system heap behind the memory pool.
//
// The heap is a few regions of address space, each reserved when the one
// before it is full (PROT_NONE and MAP_NORESERVE) and committed page by page
// with mprotect as grants reach it, so that consecutive grants within a
// region are adjacent as DOS's memory arena growth was. The first region is
// small and each next one twice the last, so a run reserves about what it
// uses rather than the whole limit at once: under an address-space limit
// (ulimit -v) the heap takes what the host still gives, halving a
// reservation that is refused. A grant that would pass the limit, or that
// the host refuses to reserve or commit, is answered with null; nothing
// else fails.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"

namespace dos {
namespace {

constexpr size_t kDefaultHeapLimit = size_t{1} << 30;
// Enough for a run's usual needs, so that most runs reserve one region.
constexpr size_t kFirstRegion = size_t{1} << 20;

struct Region {
  unsigned char* base = nullptr;
  size_t reserved = 0;   // bytes of address space
  size_t used = 0;       // bytes granted from it
  size_t committed = 0;  // bytes made accessible (whole pages)
};

struct Heap {
  Region regions[kHeapRegions];
  int count = 0;
  size_t limit = kDefaultHeapLimit;
  size_t granted = 0;   // bytes granted, all regions together
  size_t reserved = 0;  // bytes reserved, all regions together
};

Heap& heap() {
  static Heap instance;
  return instance;
}

size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

size_t round_up(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

// Reserves a region for a grant of `bytes`: the next size in the doubling,
// within the limit and the largest region, halved while the host refuses it
// but never below what the grant needs. Null when none can be had.
Region* reserve(Heap& h, size_t bytes) {
  if (h.count == kHeapRegions) return nullptr;
  const size_t needed = round_up(bytes, page_size());
  size_t size = h.count == 0 ? kFirstRegion : h.regions[h.count - 1].reserved * 2;
  const size_t room = round_up(h.limit - h.granted, page_size());
  if (size > room) size = room;
  if (size > kLargestHeapRegion) size = kLargestHeapRegion;
  if (size < needed) size = needed;
  for (;;) {
    void* at = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at != MAP_FAILED) {
      Region& region = h.regions[h.count++];
      region = Region{static_cast<unsigned char*>(at), size, 0, 0};
      h.reserved += size;
      return &region;
    }
    if (size / 2 < needed) return nullptr;
    size = round_up(size / 2, page_size());
  }
}

void release(Heap& h) {
  for (int i = 0; i < h.count; ++i) munmap(h.regions[i].base, h.regions[i].reserved);
  h.count = 0;
  h.granted = 0;
  h.reserved = 0;
}

}  // namespace

void set_heap_limit(size_t bytes) {
  Heap& h = heap();
  if (h.granted == 0) release(h);
  // Blocks that are out stay where they are: the limit cannot go below what
  // is granted.
  h.limit = bytes < h.granted ? h.granted : bytes;
}

void* extend_heap(size_t bytes) {
  Heap& h = heap();
  const size_t granted = round_up(bytes, 8);
  if (bytes > h.limit || granted > h.limit - h.granted || granted > kLargestHeapRegion) {
    return nullptr;
  }
  Region* region = h.count > 0 ? &h.regions[h.count - 1] : nullptr;
  if (region == nullptr || granted > region->reserved - region->used) {
    region = reserve(h, granted);
    if (region == nullptr) return nullptr;
  }
  const size_t end = region->used + granted;
  if (end > region->committed) {
    size_t new_committed = round_up(end, page_size());
    if (new_committed > region->reserved) new_committed = region->reserved;
    if (mprotect(region->base + region->committed, new_committed - region->committed,
                 PROT_READ | PROT_WRITE) != 0) {
      return nullptr;
    }
    region->committed = new_committed;
  }
  void* block = region->base + region->used;
  region->used = end;
  h.granted += granted;
  return block;
}

void reset_heap(size_t bytes) {
  Heap& h = heap();
  release(h);
  h.limit = bytes;
}

}  // namespace dos
