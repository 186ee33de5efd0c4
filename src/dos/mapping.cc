// mapping.cc: read-only views of open files, mapped into memory.
//
// A view lets a reader bisect a large file without reading it all: only the
// pages it touches are brought in, straight from the host's page cache. A
// view is shared with the file, so whatever another program writes into the
// file shows in it at once, as it would in a read.
//
// A mapped page that the file no longer has (another program cut the file
// short) or that the host cannot read raises SIGBUS at the access. The
// layer's handler takes that fault when it lies in a view: it puts a page of
// zeros in place of the lost one, marks the view broken and lets the access
// go on. Nothing is ever killed for it; the reader learns from view_intact
// that what it read may be wrong, and reads the file instead. A fault outside
// every view goes to whatever handled SIGBUS before the first view was made.
//
// Views are few (a handful of slots); the handler reads the slots through
// atomics only, so it is safe on any thread at any moment.
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "dos/dos.h"
#include "dos/faults.h"
#include "dos/internal.h"

namespace dos {
namespace {

struct ViewSlot {
  std::atomic<uintptr_t> begin{0};  // 0 while the slot is free
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> broken{false};
};

constexpr int kViewSlots = 4;
ViewSlot g_slots[kViewSlots];
std::atomic<bool> g_handler_installed{false};
struct sigaction g_previous {};

// Set before the handler is first installed, so that the handler reads a
// plain value and never runs an initialisation of its own.
uintptr_t g_page_size = 0;

void on_bus_error(int signal_number, siginfo_t* info, void* context) {
  (void)context;
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  // Only a fault of an access (positive si_code) has an address to mend.
  if (info->si_code > 0) {
    for (ViewSlot& slot : g_slots) {
      const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
      if (begin == 0 || at < begin || at >= slot.end.load(std::memory_order_acquire)) continue;
      const uintptr_t page = at & ~(g_page_size - 1);
      // The system call itself, not a library wrapper that a sanitizer
      // may have wrapped: this runs inside a signal handler.
      long mended = syscall(SYS_mmap, page, g_page_size, PROT_READ,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (mended == -1) break;
      slot.broken.store(true, std::memory_order_release);
      return;  // the access is made again and reads zeros
    }
  }
  // Not ours: as if the handler had never been installed. A fault recurs
  // when the access is made again; a signal sent by someone is sent again.
  sigaction(signal_number, &g_previous, nullptr);
  g_handler_installed.store(false);
  if (info->si_code <= 0) raise(signal_number);
}

bool install_handler() {
  if (g_handler_installed.load()) return true;
  if (g_page_size == 0) {
    long size = sysconf(_SC_PAGESIZE);
    if (size <= 0) return false;
    g_page_size = static_cast<uintptr_t>(size);
  }
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, &g_previous) != 0) return false;
  g_handler_installed.store(true);
  return true;
}

}  // namespace

int map_file(Handle handle, uint64_t size, FileView* view) {
  if (view == nullptr) return kInvalidParameter;
  *view = FileView{};
  internal::State& s = internal::state();
  if (handle < internal::kFirstHandle) return kInvalidHandle;
  size_t index = static_cast<size_t>(handle - internal::kFirstHandle);
  if (index >= s.handles.size() || !s.handles[index].open) return kInvalidHandle;
  if (!s.handles[index].can_read) return kAccessDenied;
  if (int planned = internal::consult_fault(FaultKind::kRead); planned != kOk) return planned;
  if (size == 0 || size > SIZE_MAX) return kInvalidParameter;
  int free_slot = -1;
  for (int i = 0; i < kViewSlots && free_slot < 0; ++i) {
    if (g_slots[i].begin.load() == 0) free_slot = i;
  }
  if (free_slot < 0 || !install_handler()) return kInsufficientMemory;
  void* bytes =
      mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, s.handles[index].fd, 0);
  if (bytes == MAP_FAILED) {
    return errno == ENOMEM ? kInsufficientMemory : internal::error_from_errno(errno, kAccessDenied);
  }
  ViewSlot& slot = g_slots[free_slot];
  slot.broken.store(false);
  slot.end.store(reinterpret_cast<uintptr_t>(bytes) + static_cast<uintptr_t>(size));
  slot.begin.store(reinterpret_cast<uintptr_t>(bytes), std::memory_order_release);
  view->bytes = static_cast<const uint8_t*>(bytes);
  view->size = size;
  view->slot = free_slot;
  return kOk;
}

bool view_intact(const FileView& view) {
  if (view.slot < 0 || view.slot >= kViewSlots) return false;
  return !g_slots[view.slot].broken.load(std::memory_order_acquire);
}

void unmap_file(FileView* view) {
  if (view == nullptr || view->slot < 0 || view->slot >= kViewSlots) return;
  ViewSlot& slot = g_slots[view->slot];
  // The slot is given up first: a fault at these addresses from now on is
  // not a view's.
  slot.begin.store(0, std::memory_order_release);
  slot.end.store(0);
  munmap(const_cast<uint8_t*>(view->bytes), static_cast<size_t>(view->size));
  *view = FileView{};
}

}  // namespace dos
