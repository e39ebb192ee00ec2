// Handing the heap's free memory back to the system after work that left much of it behind.
#pragma once

#include <cstdint>
#include <functional>

#include "common/pools.h"

namespace lorvane {

// Returns the free pages of every malloc arena to the system. glibc keeps what many small blocks freed
// together leave in an arena (a sorter's records, say) resident for as long as the process runs, unless
// they happen to lie at its top; the program calls this after work that allocated that much. It locks each
// arena in turn, so it belongs after work that dwarfs it, never on a hot path. Safe from any thread.
// What it cannot return is the free top of a thread's arena: glibc gives that back only when it outgrows
// the trim threshold, which rises (up to 64 MiB) as large blocks are freed. Work on the command threads
// therefore sizes its large buffers once rather than letting them grow through ever larger copies, whose
// outgrown predecessors would stay at the top of each thread's arena.
void release_free_heap();

// Work over fewer items than this (rows grouped), each leaving a block or more of the heap freed, is not
// worth a release: the release's cost grows with the heap's free blocks (a tenth of a second and more on a
// heap of millions), not with the work that came before it.
inline constexpr std::uint64_t kHeapReleaseMinItems = 65536;

// release_free_heap after work over `items` items, when they are at least kHeapReleaseMinItems.
void release_free_heap_after(std::uint64_t items);

// Work that freed less than this at once leaves too little behind to be worth a release.
inline constexpr std::uint64_t kHeapReleaseMinBytes = 32ull << 20;

// After work that freed `freed_bytes` of the heap at once, from kHeapReleaseMinBytes on: release_free_heap
// runs later, on the blocking pool, so that the caller (a command about to answer) never waits for it.
// Requests made while a release waits to run are served by that one. Any thread.
void release_free_heap_later(std::uint64_t freed_bytes);

// Where the later releases run: the blocking pool, unless a test hands them elsewhere to see them
// requested without running them; an empty runner brings the pool back.
using HeapReleaseRunner = std::function<void(Task)>;
void set_heap_release_runner(HeapReleaseRunner runner);

// How often release_free_heap ran in this process.
std::uint64_t free_heap_releases();

}  // namespace lorvane
