// The directory cache and the find-or-create of directory ids.
#include "catalog/directories.h"

#include "catalog/database.h"
#include "common/path_keys.h"

namespace lorvane::catalog {

// Resolves folder paths to `directories` row ids through a two-way in-memory cache in front of the
// table. Lookups and stores both reduce the path with directory_key first, so spellings that give
// the same key share one entry. ensure_directory_id tries the cache, then the table, and caches
// what the table answers; load_directory_cache fills a new cache by passing table rows through
// for_each_directory.
std::optional<std::int64_t> lookup_directory_id(const DirectoryCache& cache, std::string_view path) {
  auto it = cache.id_by_path.find(directory_key(path));
  if (it == cache.id_by_path.end()) return std::nullopt;
  return it->second;
}

void cache_directory(DirectoryCache& cache, std::string_view path, std::int64_t id) {
  std::string key = directory_key(path);
  // The key is copied here and moved on the next line; in the opposite order this map would
  // receive a moved-from string.
  cache.id_by_path.insert_or_assign(key, id);
  cache.path_by_id.insert_or_assign(id, std::move(key));
}

Result<std::int64_t> ensure_directory_id(Database& db, Connection& conn, std::string_view folder) {
  std::string key = directory_key(folder);
  {
    // The block releases the cache lock before the insert, because the same lock is taken again
    // below to store the new id.
    auto cache = db.dir_cache().lock_live();
    if (!cache) return std::move(cache).take_error();
    auto it = (*cache)->id_by_path.find(key);
    if (it != (*cache)->id_by_path.end()) return it->second;
  }
  // The no-op update on conflict makes RETURNING answer the id of an existing row too.
  Result<std::int64_t> id = conn.query_value<std::int64_t>(
      "INSERT INTO directories (path) VALUES (?1) ON CONFLICT(path) DO UPDATE SET path = excluded.path "
      "RETURNING id",
      key);
  if (!id) return id;
  auto cache = db.dir_cache().lock_live();
  if (!cache) return std::move(cache).take_error();
  // The key passes through directory_key a second time inside cache_directory, so a key has to map
  // to itself for the lookup above to find it later.
  cache_directory(**cache, key, *id);
  return id;
}

Result<DirectoryRow> directory_row(const Statement& row) {
  Result<std::int64_t> id = row.get<std::int64_t>(0);
  if (!id) return std::move(id).take_error();
  Result<std::string> path = row.get<std::string>(1);
  if (!path) return std::move(path).take_error();
  return DirectoryRow{*id, std::move(path).value()};
}

Status for_each_directory(Connection& conn, const std::function<void(DirectoryRow)>& take) {
  Result<Statement> stmt = conn.prepare(kSelectDirectoriesSql);
  if (!stmt) return std::move(stmt).take_error();
  for (;;) {
    Result<bool> row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) return {};
    Result<DirectoryRow> dir = directory_row(*stmt);
    if (!dir) return std::move(dir).take_error();
    take(std::move(dir).value());
  }
}

Result<DirectoryCache> load_directory_cache(Connection& conn) {
  DirectoryCache cache = new_directory_cache();
  Status read =
      for_each_directory(conn, [&cache](DirectoryRow dir) { cache_directory(cache, dir.path, dir.id); });
  if (!read) return std::move(read).take_error();
  return cache;
}

}  // namespace lorvane::catalog
