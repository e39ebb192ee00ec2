// natural_compare: the order in which file names and archive entry names are shown.
#pragma once

#include <string_view>

namespace lorvane::text {

// Compares the bytes of two texts: runs of ASCII digits by their value (no conversion, so runs of any
// length work; with equal values the run with more leading zeros is greater), every other byte after
// folding A-Z to a-z; when one text is used up, the one with fewer bytes left is smaller. Answers -1, 0
// or 1. Never allocates; safe from any thread.
int natural_compare(std::string_view a, std::string_view b);

}  // namespace lorvane::text
