// Handing the heap's free memory back to the system after work that left much of it behind.
#include "common/heap.h"

#include <malloc.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace lorvane {
namespace {

std::atomic<std::uint64_t> releases{0};
// Set from a request until its release starts: memory freed while one runs asks for the next.
std::atomic<bool> release_waiting{false};

std::mutex& runner_lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

HeapReleaseRunner& runner() {
  static HeapReleaseRunner* held = new HeapReleaseRunner;
  return *held;
}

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

void release_free_heap_later(std::uint64_t freed_bytes) {
  if (freed_bytes < kHeapReleaseMinBytes) return;
  if (release_waiting.exchange(true, std::memory_order_acq_rel)) return;
  // A release dropped unrun (a pool shut down) stops waiting all the same, or none would be asked again.
  struct Waiting {
    Waiting() = default;
    Waiting(Waiting&& other) noexcept : held(std::exchange(other.held, false)) {}
    Waiting& operator=(Waiting&&) = delete;
    ~Waiting() { end(); }
    void end() {
      if (std::exchange(held, false)) release_waiting.store(false, std::memory_order_release);
    }
    bool held = true;
  };
  Task release([waiting = Waiting()]() mutable {
    waiting.end();
    release_free_heap();
  });
  HeapReleaseRunner run;
  {
    std::lock_guard lock(runner_lock());
    run = runner();
  }
  if (run) {
    run(std::move(release));
  } else {
    blocking_pool().post(std::move(release));
  }
}

void set_heap_release_runner(HeapReleaseRunner replacement) {
  std::lock_guard lock(runner_lock());
  runner() = std::move(replacement);
}

std::uint64_t free_heap_releases() {
  return releases.load(std::memory_order_relaxed);
}

}  // namespace lorvane
