// The item row reader and query_items_by_ids.
#include "catalog/item_queries.h"

#include <algorithm>

#include "catalog/database.h"
#include "catalog/lookups.h"
#include "common/path_keys.h"

namespace lorvane::catalog {
// Turns id lists into item rows by running one select per chunk of ids and converting each row as
// it is stepped. This loop owns the statements and knows nothing of the columns, which the row
// callback reads. query_items_by_ids takes the reader lock, holds it over all chunks and passes
// item_from_row as the conversion, so the list comes from one locked pass.
Status for_each_row_of_ids(Connection& conn, std::string_view select, const std::vector<std::string>& ids,
                           bool cached, const std::function<Status(const Statement&)>& on_row) {
  for (std::size_t start = 0; start < ids.size(); start += kIdsPerQuery) {
    // With kIdsPerQuery at 500, 1200 ids run as chunks of 500, 500 and 200. Full chunks share one
    // SQL text and so one cached statement; a shorter last chunk has its own.
    const std::size_t count = std::min(kIdsPerQuery, ids.size() - start);
    std::string sql(select);
    // Room for the whole clause: three ids add " IN (?,?,?)", 11 characters, within the 12
    // reserved.
    sql.reserve(sql.size() + 6 + 2 * count);
    sql += " IN (";
    for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
    sql += ')';
    Result<Statement> stmt = cached ? conn.prepare_cached(sql) : conn.prepare(sql);
    if (!stmt) return std::move(stmt).take_error();
    // SQLite numbers parameters from 1, while the ids of this chunk begin at `start`.
    for (std::size_t i = 0; i < count; ++i) {
      if (Status bound = stmt->bind(static_cast<int>(i + 1), ids[start + i]); !bound) return bound;
    }
    for (;;) {
      Result<bool> row = stmt->step();
      if (!row) return std::move(row).take_error();
      if (!*row) break;
      if (Status taken = on_row(*stmt); !taken) return taken;
    }
  }
  return {};
}

Result<MediaItem> item_from_row(const Statement& row) {
  MediaItem item;
  Error error;
  std::int64_t file_size = 0;
  std::int32_t level = 0;
  std::int32_t favorite = 0;
  std::optional<std::string> cover;
  std::int64_t directory_id = 0;
  // The column numbers are positions in LORVANE_SELECT_ITEM_ROW; a column added or moved there
  // must be changed here too.
  if (!read_column(row, 0, item.id, error) || !read_column(row, 1, item.directory, error) ||
      !read_column(row, 2, item.file_name, error) || !read_column(row, 3, item.extension, error)) {
    return error;
  }
  std::string media_type;
  if (!read_column(row, 4, media_type, error) || !read_column(row, 5, file_size, error) ||
      !read_column(row, 6, item.created_at, error) || !read_column(row, 7, item.modified_at, error) ||
      !read_column(row, 8, item.width, error) || !read_column(row, 9, item.height, error) ||
      !read_column(row, 10, item.duration_seconds, error) || !read_column(row, 11, level, error) ||
      !read_column(row, 12, favorite, error) || !read_column(row, 13, item.rating, error) ||
      !read_column(row, 14, cover, error) || !read_column(row, 15, item.item_count, error) ||
      !read_column(row, 16, directory_id, error)) {
    return error;
  }
  item.path = join_path(item.directory, item.file_name);
  item.directory_id = directory_id;
  item.media_type = media_type_from_name(media_type);
  item.file_size = static_cast<std::uint64_t>(file_size);
  // Keeps the low eight bits of the level, so a stored 258 would read as 2.
  item.has_metadata = static_cast<std::uint8_t>(level & 0xFF);
  // Only a stored 1 counts as favorite; 0 and other integers read as false.
  item.is_favorite = favorite == 1;
  if (cover) item.archive_cover_type = media_type_from_name(*cover);
  return item;
}

Result<std::vector<MediaItem>> query_items_by_ids(Database& db, const std::vector<std::string>& ids) {
  std::vector<MediaItem> items;
  if (ids.empty()) return items;
  auto locked = db.reader().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  items.reserve(ids.size());
  // A row that cannot be read is left out; the query goes on.
  Status read = for_each_row_of_ids(*conn, LORVANE_SELECT_ITEM_ROW " WHERE i.id", ids, true,
                                    [&items](const Statement& row) {
                                      if (Result<MediaItem> item = item_from_row(row)) {
                                        items.push_back(std::move(item).value());
                                      }
                                      // Success is returned for a skipped row as well, because an
                                      // error from the callback would end the whole query.
                                      return Status();
                                    });
  if (!read) return std::move(read).take_error();
  return items;
}

}  // namespace lorvane::catalog
