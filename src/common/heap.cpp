// Handing the heap's free memory back to the system after work that left much of it behind.
#include "common/heap.h"

#include <malloc.h>

#include <atomic>

namespace lorvane {
namespace {

std::atomic<std::uint64_t> releases{0};

}  // namespace

void release_free_heap() {
#ifdef __GLIBC__
  (void)::malloc_trim(0);
#endif
  releases.fetch_add(1, std::memory_order_relaxed);
}

void release_free_heap_after(std::uint64_t items) {
  if (items >= kHeapReleaseMinItems) release_free_heap();
}

std::uint64_t free_heap_releases() {
  return releases.load(std::memory_order_relaxed);
}

}  // namespace lorvane
