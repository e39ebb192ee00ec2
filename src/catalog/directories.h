// Directory ids: the in-memory DirectoryCache of `directories` rows and the lookup that finds or creates
// the id of a folder.
//
// Thread-safety: DirectoryCache is plain data; Database keeps it behind its own mutex, used only while the
// connection lock is held (connection first, then cache).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.h"

namespace lorvane::catalog {

class Connection;
class Database;
class Statement;

// Both directions between directory keys (directory_key of the folder path, letter case kept) and ids.
struct DirectoryCache {
  std::unordered_map<std::string, std::int64_t> id_by_path;
  std::unordered_map<std::int64_t, std::string> path_by_id;
};

inline DirectoryCache new_directory_cache() {
  return {};
}

// The id cached for the folder's directory key, or nothing.
std::optional<std::int64_t> lookup_directory_id(const DirectoryCache& cache, std::string_view path);

// Stores key -> id and id -> key, each replacing an entry already there.
void cache_directory(DirectoryCache& cache, std::string_view path, std::int64_t id);

// The id of the folder's `directories` row, created when missing; from the cache when known. `conn` is
// db's connection, already locked by the caller. A failure, a poisoned cache lock included, leaves the cache
// unchanged.
Result<std::int64_t> ensure_directory_id(Database& db, Connection& conn, std::string_view folder);

// One row of "SELECT id, path FROM directories": column 0 as the id, column 1 as text.
struct DirectoryRow {
  std::int64_t id;
  std::string path;
};
inline constexpr std::string_view kSelectDirectoriesSql = "SELECT id, path FROM directories";
Result<DirectoryRow> directory_row(const Statement& row);

// Hands every `directories` row to `take`; the first failing statement or row is returned.
Status for_each_directory(Connection& conn, const std::function<void(DirectoryRow)>& take);

// A new cache filled from every `directories` row; the first failing statement or row is returned.
Result<DirectoryCache> load_directory_cache(Connection& conn);

}  // namespace lorvane::catalog
