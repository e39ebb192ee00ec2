// Natural name order: digit runs by value, ASCII letters without regard to case; and the catalog name order
// built on it, with which the grid sorts its records by name.
//
// Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace lorvane::gallery {

// Compares the bytes of two texts: runs of ASCII digits by their value (no conversion, so runs of any
// length work; with equal values the run with more leading zeros is greater), every other byte after
// folding A-Z to a-z. Answers -1, 0 or 1. Never allocates.
int natural_compare(std::string_view a, std::string_view b);

// One row of the catalog name order. `id` points at the 16 id bytes of its grid record. `key` is
// natural_sort_run's own: what it holds before the sort does not matter.
struct NameSortRow {
  std::string_view file_name;
  std::int64_t created_at = 0;
  const std::uint8_t* id = nullptr;
  std::array<std::uint64_t, 2> key{};
};

// The first 16 bytes, big-endian in two words, of a byte form of the name whose plain byte order is the
// natural order: folded bytes, and for each digit run "0", the number of significant digits, those
// digits and the number of leading zeros (a count of 255 or more ends the form). Two names whose keys
// differ are ordered by their keys; equal keys say nothing.
std::array<std::uint64_t, 2> natural_key(std::string_view name);

enum class NameDirection : std::uint8_t { kAscending, kDescending };

// The catalog name order: natural_compare of the names (reversed for kDescending), then the newer
// created_at first, then the smaller id bytes first, the last two in both directions. Answers -1, 0 or 1.
int catalog_name_compare(const NameSortRow& p, const NameSortRow& q, NameDirection direction);

// Sorts the rows in place by the catalog name order; not stable (rows with distinct ids never tie).
void natural_sort_run(std::span<NameSortRow> rows, NameDirection direction);

}  // namespace lorvane::gallery
