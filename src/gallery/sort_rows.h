// The in-memory sort of whole result sets (a catalog of a million rows sorted by name or size): shared out
// over oneTBB's workers where the build has it, else std::sort.
#pragma once

#include <algorithm>

#if defined(LORVANE_HAVE_TBB)
#include <oneapi/tbb/parallel_sort.h>
#endif

namespace lorvane::gallery {

template <typename Iterator, typename Before>
void sort_rows(Iterator begin, Iterator end, Before before) {
#if defined(LORVANE_HAVE_TBB)
  oneapi::tbb::parallel_sort(begin, end, before);
#else
  std::sort(begin, end, before);
#endif
}

}  // namespace lorvane::gallery
