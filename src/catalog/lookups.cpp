// Item lookups by id: whole items, single paths and paths of many ids.
#include "catalog/lookups.h"

#include "catalog/database.h"
#include "common/path_keys.h"

namespace lorvane::catalog {

namespace {

constexpr std::string_view kSelectItem =
    "SELECT i.id, d.path, i.file_name, i.extension, i.media_type, i.file_size, i.created_at, i.modified_at, "
    "i.width, i.height, i.duration_seconds, i.has_metadata, i.is_favorite, i.rating, i.archive_cover_type, "
    "i.item_count, i.directory_id FROM items i JOIN directories d ON i.directory_id = d.id WHERE i.id = ?1";

constexpr std::string_view kSelectPath =
    "SELECT d.path, i.file_name FROM items i JOIN directories d ON i.directory_id = d.id WHERE i.id = ?1 "
    "LIMIT 1";

// Reads column `col` into `out`; false after storing the conversion error in `error`.
template <typename T>
bool read(const Statement& row, int col, T& out, Error& error) {
  Result<T> value = row.get<T>(col);
  if (!value) {
    error = std::move(value).take_error();
    return false;
  }
  out = std::move(value).value();
  return true;
}

Result<MediaItem> item_from_row(const Statement& row) {
  MediaItem item;
  Error error;
  std::int64_t file_size = 0;
  std::int32_t level = 0;
  std::int32_t favorite = 0;
  std::optional<std::string> cover;
  std::int64_t directory_id = 0;
  if (!read(row, 0, item.id, error) || !read(row, 1, item.directory, error) ||
      !read(row, 2, item.file_name, error) || !read(row, 3, item.extension, error)) {
    return error;
  }
  std::string media_type;
  if (!read(row, 4, media_type, error) || !read(row, 5, file_size, error) ||
      !read(row, 6, item.created_at, error) || !read(row, 7, item.modified_at, error) ||
      !read(row, 8, item.width, error) || !read(row, 9, item.height, error) ||
      !read(row, 10, item.duration_seconds, error) || !read(row, 11, level, error) ||
      !read(row, 12, favorite, error) || !read(row, 13, item.rating, error) || !read(row, 14, cover, error) ||
      !read(row, 15, item.item_count, error) || !read(row, 16, directory_id, error)) {
    return error;
  }
  item.path = join_path(item.directory, item.file_name);
  item.directory_id = directory_id;
  item.media_type = media_type_from_name(media_type);
  item.file_size = static_cast<std::uint64_t>(file_size);
  item.has_metadata = static_cast<std::uint8_t>(level & 0xFF);
  item.is_favorite = favorite == 1;
  if (cover) item.archive_cover_type = media_type_from_name(*cover);
  return item;
}

std::string in_list_query(std::size_t count) {
  std::string sql =
      "SELECT i.id, d.path, i.file_name FROM items i JOIN directories d ON i.directory_id = d.id WHERE i.id "
      "IN (";
  for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
  sql += ")";
  return sql;
}

}  // namespace

Result<std::optional<MediaItem>> get_item_by_id(Database& db, const std::string& id) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  Result<Statement> stmt = conn->prepare(kSelectItem);
  if (!stmt) return std::move(stmt).take_error();
  if (Status bound = stmt->bind_all(id); !bound) return std::move(bound).take_error();
  Result<bool> row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return std::optional<MediaItem>();
  Result<MediaItem> item = item_from_row(*stmt);
  if (!item) return std::move(item).take_error();
  return std::optional<MediaItem>(std::move(item).value());
}

std::optional<std::string> lookup_item_path(Database& db, const std::string& id) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::nullopt;
  auto& conn = *locked;
  Result<Statement> stmt = conn->prepare_cached(kSelectPath);
  if (!stmt || !stmt->bind_all(id)) return std::nullopt;
  Result<bool> row = stmt->step();
  if (!row || !*row) return std::nullopt;
  Result<std::string_view> folder = stmt->get<std::string_view>(0);
  Result<std::string_view> name = stmt->get<std::string_view>(1);
  if (!folder || !name) return std::nullopt;
  return join_path(*folder, *name);
}

Result<std::unordered_map<std::string, std::string>> item_paths_for_ids(Database& db,
                                                                        const std::vector<std::string>& ids) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  std::unordered_map<std::string, std::string> paths;
  for (std::size_t start = 0; start < ids.size(); start += kIdsPerQuery) {
    std::size_t count = std::min(kIdsPerQuery, ids.size() - start);
    Result<Statement> stmt = conn->prepare(in_list_query(count));
    if (!stmt) return std::move(stmt).take_error();
    for (std::size_t i = 0; i < count; ++i) {
      if (Status bound = stmt->bind(static_cast<int>(i + 1), ids[start + i]); !bound) {
        return std::move(bound).take_error();
      }
    }
    for (;;) {
      Result<bool> row = stmt->step();
      if (!row) return std::move(row).take_error();
      if (!*row) break;
      Result<std::string> id = stmt->get<std::string>(0);
      if (!id) return std::move(id).take_error();
      Result<std::string_view> folder = stmt->get<std::string_view>(1);
      if (!folder) return std::move(folder).take_error();
      Result<std::string_view> name = stmt->get<std::string_view>(2);
      if (!name) return std::move(name).take_error();
      paths.insert_or_assign(std::move(id).value(), join_path(*folder, *name));
    }
  }
  return paths;
}

Result<std::vector<std::string>> string_column_rows(Statement& stmt) {
  std::vector<std::string> texts;
  for (;;) {
    Result<bool> row = stmt.step();
    if (!row) return std::move(row).take_error();
    if (!*row) return texts;
    Result<std::string> text = stmt.get<std::string>(0);
    if (!text) return std::move(text).take_error();
    texts.push_back(std::move(text).value());
  }
}

}  // namespace lorvane::catalog
