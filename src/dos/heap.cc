// heap.cc: the system heap behind the memory pool.
//
// One contiguous region is reserved at the first grant (address space only,
// PROT_NONE and MAP_NORESERVE) and committed page by page with mprotect as
// grants reach it, so that consecutive grants are adjacent as DOS's memory
// arena growth was. A grant that would pass the limit, or that the host
// refuses to commit, is answered with null; nothing else fails.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"

namespace dos {
namespace {

constexpr size_t kDefaultHeapLimit = size_t{1} << 30;

struct Heap {
  unsigned char* base = nullptr;  // null until the first grant reserves it
  size_t reserved = 0;            // bytes of address space reserved
  size_t limit = kDefaultHeapLimit;
  size_t used = 0;       // bytes granted so far
  size_t committed = 0;  // bytes made accessible so far (whole pages)
  bool refused = false;  // the reservation itself failed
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

bool reserve(Heap& h) {
  if (h.base != nullptr) return true;
  if (h.refused) return false;
  size_t bytes = round_up(h.limit == 0 ? page_size() : h.limit, page_size());
  void* region =
      mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) {
    h.refused = true;
    return false;
  }
  h.base = static_cast<unsigned char*>(region);
  h.reserved = bytes;
  h.used = 0;
  h.committed = 0;
  return true;
}

void release(Heap& h) {
  if (h.base != nullptr) munmap(h.base, h.reserved);
  h.base = nullptr;
  h.reserved = 0;
  h.used = 0;
  h.committed = 0;
  h.refused = false;
}

}  // namespace

void set_heap_limit(size_t bytes) {
  Heap& h = heap();
  if (h.base != nullptr && h.used == 0) release(h);
  if (h.base == nullptr) {
    h.limit = bytes;
    h.refused = false;
    return;
  }
  // Blocks are already out: the region cannot move, so the limit can only
  // shrink towards what is granted or grow up to what is reserved.
  size_t wanted = bytes < h.used ? h.used : bytes;
  h.limit = wanted > h.reserved ? h.reserved : wanted;
}

void* extend_heap(size_t bytes) {
  Heap& h = heap();
  if (!reserve(h)) return nullptr;
  if (bytes > h.limit) return nullptr;
  size_t granted = round_up(bytes, 8);
  if (granted > h.limit - h.used) return nullptr;
  size_t end = h.used + granted;
  if (end > h.committed) {
    size_t new_committed = round_up(end, page_size());
    if (new_committed > h.reserved) new_committed = h.reserved;
    if (mprotect(h.base + h.committed, new_committed - h.committed, PROT_READ | PROT_WRITE) != 0) {
      return nullptr;
    }
    h.committed = new_committed;
  }
  void* block = h.base + h.used;
  h.used = end;
  return block;
}

void reset_heap(size_t bytes) {
  Heap& h = heap();
  release(h);
  h.limit = bytes;
}

}  // namespace dos
