// Item list queries, the favourite switch and the extension and folder counts.
#include "gallery/item_queries.h"

#include <algorithm>

#include "catalog/database.h"
#include "catalog/item_queries.h"
#include "common/heap.h"
#include "common/text.h"

namespace lorvane::gallery {
namespace {

// The item row's columns (catalog/item_queries.h reads them) under the table's own name: the filter's
// conditions name items.id.
constexpr std::string_view kSelectItems =
    "SELECT items.id, d.path, items.file_name, items.extension, items.media_type, items.file_size, "
    "items.created_at, items.modified_at, items.width, items.height, items.duration_seconds, "
    "items.has_metadata, "
    "items.is_favorite, items.rating, items.archive_cover_type, items.item_count, items.directory_id FROM "
    "items "
    "JOIN directories d ON items.directory_id = d.id";

// Appends every readable item row of the statement; a failing step ends it with its error.
Status append_item_rows(catalog::Statement& stmt, std::vector<MediaItem>& items) {
  for (;;) {
    Result<bool> more = stmt.step();
    if (!more) return std::move(more).take_error();
    if (!*more) return {};
    Result<MediaItem> item = catalog::item_from_row(stmt);
    // A row that cannot be decoded is dropped and the loop goes on, while a failing step returns
    // at once. Items appended before such a failure stay in the vector, so the caller has to
    // discard them, as query_media_items does by returning only the error.
    if (item) items.push_back(std::move(item).value());
  }
}

}  // namespace

Result<std::vector<MediaItem>> query_media_items(catalog::Database& db, const SearchFilter& filter) {
  // The parts give both the condition text and the values bound to it, so append_conditions and
  // bind_conditions must be handed the same object for placeholders and values to line up.
  const ItemQueryParts parts = build_item_query_filter(filter);
  std::string sql(kSelectItems);
  append_conditions(sql, parts);
  sql += parts.order_by;
  // These two placeholders come after those of the conditions, which is why bind_page starts at
  // the index bind_conditions returned. As parameters they also keep the SQL text the same from
  // page to page, so prepare_cached sees one statement.
  sql += " LIMIT ? OFFSET ?";

  // Declared before the statement, the lock is released after it: the statement is never stepped
  // or let go without the lock.
  auto conn_locked = db.reader().lock_live();
  if (!conn_locked) return std::move(conn_locked).take_error();
  auto& conn = *conn_locked;
  Result<catalog::Statement> stmt = conn->prepare_cached(sql);
  if (!stmt) return std::move(stmt).take_error();
  Result<int> next = bind_conditions(*stmt, parts);
  if (!next) return std::move(next).take_error();
  if (Status bound = bind_page(*stmt, *next, filter); !bound) return std::move(bound).take_error();
  std::vector<MediaItem> items;
  if (Status read = append_item_rows(*stmt, items); !read) return std::move(read).take_error();
  return items;
}

Status set_item_favorite(catalog::Database& db, const std::string& id, bool favorite) {
  // The write goes through conn(), while the queries of this file read through reader().
  auto conn_locked = db.conn().lock_live();
  if (!conn_locked) return std::move(conn_locked).take_error();
  auto& conn = *conn_locked;
  Result<int> changed =
      conn->execute_cached("UPDATE items SET is_favorite = ?1 WHERE id = ?2", favorite ? 1 : 0, id);
  // Only the failure is looked at, not the number inside, so an update that matched no row passes
  // as success.
  if (!changed) return std::move(changed).take_error();
  return {};
}

Result<std::vector<ExtensionCount>> query_extension_counts(catalog::Database& db,
                                                           const std::optional<std::string>& folder) {
  // An empty folder counts as none. This one flag decides both the WHERE text and the binding
  // further down, which must agree.
  const bool in_folder = folder && !folder->empty();
  std::string sql = "SELECT extension, COUNT(*) as count FROM items";
  if (in_folder) {
    // The prefix is compared with substr rather than LIKE, so a % or _ in a folder name stands for
    // itself. With "/a/Pics/" as ?2, the path "/a/pics/2024" matches, because its first 8
    // characters in lower case equal "/a/pics/".
    sql +=
        " WHERE directory_id IN (SELECT id FROM directories WHERE path = ?1 OR substr(lower(path), 1, "
        "length(?2)) = lower(?2))";
  }
  sql += " GROUP BY extension ORDER BY count DESC";

  std::vector<ExtensionCount> counts;
  std::int64_t grouped = 0;
  {
    // The lock and the statement live only in this block, so the heap release below it runs
    // without holding up other users of the connection.
    auto conn_locked = db.reader().lock_live();
    if (!conn_locked) return std::move(conn_locked).take_error();
    auto& conn = *conn_locked;
    Result<catalog::Statement> stmt = conn->prepare_cached(sql);
    if (!stmt) return std::move(stmt).take_error();
    if (in_folder) {
      FolderMatch match = folder_match(*folder);
      if (Status bound = stmt->bind_all(match.exact, match.prefix); !bound)
        return std::move(bound).take_error();
    }
    for (;;) {
      Result<bool> more = stmt->step();
      if (!more) return std::move(more).take_error();
      if (!*more) break;
      Result<std::string_view> extension = stmt->get<std::string_view>(0);
      Result<std::int64_t> count = stmt->get<std::int64_t>(1);
      if (!extension || !count) continue;
      // Added before the empty extension is skipped, because the grouping handled those rows too:
      // 900 items with "jpg" and 100 with an empty extension give 1000 here, but one pair in the
      // result.
      grouped += *count;
      std::string lower = text::to_lower(*extension);
      if (lower.empty()) continue;
      counts.emplace_back(std::move(lower), *count);
    }
  }
  // No index has the extension: the grouping sorts every row it counts, a block of the heap per row, all
  // freed at its end, which glibc would keep.
  release_free_heap_after(static_cast<std::uint64_t>(grouped));
  return counts;
}

// Each call goes on from where the statement stands, so a caller repeats it until the optional
// comes back empty.
Result<std::optional<FolderCount>> folder_count_rows(catalog::Statement& rows) {
  for (;;) {
    Result<bool> more = rows.step();
    if (!more) return std::move(more).take_error();
    if (!*more) return std::optional<FolderCount>();
    Result<std::string> path = rows.get<std::string>(0);
    Result<std::int64_t> count = rows.get<std::int64_t>(1);
    if (!path || !count || *count < 0) continue;
    return std::optional<FolderCount>(FolderCount{std::move(path).value(), *count});
  }
}

}  // namespace lorvane::gallery
