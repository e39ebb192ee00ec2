// The catalog name order and the in-memory name sort.
#include "gallery/natural_sort.h"

#include <cstring>

#include "common/natural_order.h"
#include "gallery/sort_rows.h"

namespace lorvane::gallery {
namespace {

constexpr int sign(int v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

}  // namespace

int catalog_name_compare(const NameSortRow& p, const NameSortRow& q, NameDirection direction) {
  int c = text::natural_compare(p.file_name, q.file_name);
  if (direction == NameDirection::kDescending) c = -c;
  if (c != 0) return c;
  if (p.created_at != q.created_at) return p.created_at > q.created_at ? -1 : 1;
  return sign(std::memcmp(p.id, q.id, 16));
}

void natural_sort_run(std::span<NameSortRow> rows, NameDirection direction) {
  // Most comparisons are settled by the keys alone, without touching the names.
  for (NameSortRow& row : rows) row.key = text::natural_key(row.file_name);
  const bool ascending = direction == NameDirection::kAscending;
  // The words compared one by one: std::array's operators call memcmp.
  auto before = [direction, ascending](const NameSortRow& p, const NameSortRow& q) {
    if (p.key[0] != q.key[0]) return ascending == (p.key[0] < q.key[0]);
    if (p.key[1] != q.key[1]) return ascending == (p.key[1] < q.key[1]);
    return catalog_name_compare(p, q, direction) < 0;
  };
  sort_rows(rows.begin(), rows.end(), before);
}

}  // namespace lorvane::gallery
