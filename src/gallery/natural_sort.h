// The catalog name order, with which the grid sorts its records by name: the natural order of the names
// (text::natural_compare, common/natural_order.h), then the newer, then the smaller id.
//
// Pure functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace lorvane::gallery {

// One row of the catalog name order. `id` points at the 16 id bytes of its grid record. `key` is
// natural_sort_run's own (text::natural_key of the name): what it holds before the sort does not matter.
struct NameSortRow {
  std::string_view file_name;
  std::int64_t created_at = 0;
  const std::uint8_t* id = nullptr;
  std::array<std::uint64_t, 2> key{};
};

enum class NameDirection : std::uint8_t { kAscending, kDescending };

// The catalog name order: text::natural_compare of the names (reversed for kDescending), then the newer
// created_at first, then the smaller id bytes first, the last two in both directions. Answers -1, 0 or 1.
int catalog_name_compare(const NameSortRow& p, const NameSortRow& q, NameDirection direction);

// Sorts the rows in place by the catalog name order; not stable (rows with distinct ids never tie).
void natural_sort_run(std::span<NameSortRow> rows, NameDirection direction);

}  // namespace lorvane::gallery
