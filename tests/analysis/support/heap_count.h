// The C++ heap of this test program, counted: every operator new and delete of the program passes through
// the counts (the usable size of each block), so that a test can see the most bytes held at once while
// it runs a call. Counts every thread of the process.
#pragma once

#include <cstdint>

namespace lorvane::test {

// Bytes of the blocks operator new has handed out and operator delete not yet taken back.
std::int64_t heap_bytes_held();

// The most bytes held at once since the last reset_heap_peak.
std::int64_t heap_peak();
void reset_heap_peak();

}  // namespace lorvane::test
