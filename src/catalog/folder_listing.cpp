// The snapshot and directory-count queries of folder tracking.
#include "catalog/folder_listing.h"

#include <algorithm>

#include "catalog/database.h"
#include "common/path_keys.h"

namespace lorvane::catalog {
namespace {

constexpr std::string_view kStampsSql =
    "SELECT d.path, i.file_name, i.modified_at, i.file_size FROM items i JOIN directories d ON "
    "i.directory_id = d.id";

// COUNT(*), not of a column: the directory index alone answers it, where a column outside the index would
// make the count look up every item's row.
constexpr std::string_view kCountsSql =
    "SELECT d.path, COUNT(*) FROM directories d JOIN items i ON d.id = i.directory_id GROUP BY d.id";

}  // namespace

Result<std::unordered_map<std::string, ItemStamp>> load_item_stamps(Database& db) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  Result<Statement> stmt = conn->prepare(kStampsSql);
  if (!stmt) return std::move(stmt).take_error();
  std::unordered_map<std::string, ItemStamp> stamps;
  for (;;) {
    Result<bool> row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) return stamps;
    Result<std::string> directory = stmt->get<std::string>(0);
    Result<std::string> name = stmt->get<std::string>(1);
    Result<std::int64_t> modified_at = stmt->get<std::int64_t>(2);
    Result<std::int64_t> size = stmt->get<std::int64_t>(3);
    if (!directory || !name || !modified_at || !size) continue;
    stamps.insert_or_assign(join_path(*directory, *name), ItemStamp{*modified_at, *size});
  }
}

Result<std::vector<std::pair<std::string, std::uint64_t>>> count_items_per_directory(
    Database& db, std::optional<std::string_view> folder) {
  std::vector<std::pair<std::string, std::uint64_t>> rows;
  {
    // The folder lists are the page's reads, and their counts walk the directory index of every item: on
    // the reader, which neither waits for a write nor keeps what it walked mapped into the program.
    auto locked = db.reader().lock_live();
    if (!locked) return std::move(locked).take_error();
    auto& conn = *locked;
    Result<Statement> stmt = conn->prepare(kCountsSql);
    if (!stmt) return std::move(stmt).take_error();
    for (;;) {
      Result<bool> row = stmt->step();
      if (!row) return std::move(row).take_error();
      if (!*row) break;
      Result<std::string> path = stmt->get<std::string>(0);
      Result<std::int64_t> count = stmt->get<std::int64_t>(1);
      if (!path || !count) continue;
      rows.emplace_back(std::move(path).value(), static_cast<std::uint64_t>(*count));
    }
  }
  if (folder) {
    const std::string prefix = normalize_path_key(*folder);
    std::erase_if(
        rows, [&](const auto& row) { return !key_equal_or_inside(normalize_path_key(row.first), prefix); });
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return rows;
}

}  // namespace lorvane::catalog
