// natural_compare: the order in which file names and archive entry names are shown, and natural_key, its
// sort key.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace lorvane::text {

// Compares the bytes of two texts: runs of ASCII digits by their value (no conversion, so runs of any
// length work; with equal values the run with more leading zeros is greater), every other byte after
// folding A-Z to a-z; when one text is used up, the one with fewer bytes left is smaller. Answers -1, 0
// or 1. Never allocates; safe from any thread.
int natural_compare(std::string_view a, std::string_view b);

// The first 16 bytes, big-endian in two words, of a byte form of the name whose plain byte order is the
// natural order: folded bytes, and for each digit run "0", the number of significant digits, those
// digits and the number of leading zeros (a count of 255 or more ends the form). Two names whose keys
// differ are ordered by their keys; equal keys say nothing.
std::array<std::uint64_t, 2> natural_key(std::string_view name);

}  // namespace lorvane::text
