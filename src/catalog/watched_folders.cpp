// The statements of the watched_folders rows.
#include "catalog/watched_folders.h"

#include "catalog/database.h"
#include "common/path_keys.h"
#include "common/time.h"

namespace lorvane::catalog {
namespace {

// A stored row contains the row key ?1: the key begins with the row's path (trailing "/" removed) and one
// "/". The stored root "/" trims to "", so its prefix is "/" and it contains every absolute key.
#define LORVANE_ROW_CONTAINS_KEY \
  "substr(lower(?1), 1, length(rtrim(path, '/')) + 1) = lower(rtrim(path, '/') || '/')"

// added_at counts whole seconds, so rows registered within the same second come in no guaranteed
// order.
constexpr std::string_view kLoadSql = "SELECT path FROM watched_folders ORDER BY added_at ASC";

// For the row "/media/Pics" and the key "/media/pics/2024", the first 12 characters of the key,
// "/media/pics/", match. The key "/media/pics2" does not, because the slash is part of the
// comparison.
constexpr std::string_view kCoveredSql =
    "SELECT EXISTS(SELECT 1 FROM watched_folders WHERE lower(path) = lower(?1) OR " LORVANE_ROW_CONTAINS_KEY
    ")";

// ?1 is the subtree prefix, not the key. Comparing with substr instead of LIKE keeps "%" and "_"
// in folder names literal.
constexpr std::string_view kDeleteNestedSql =
    "DELETE FROM watched_folders WHERE substr(lower(path), 1, length(?1)) = lower(?1)";

constexpr std::string_view kInsertSql =
    "INSERT OR IGNORE INTO watched_folders (path, is_recursive, added_at) VALUES (?1, 1, ?2)";

// ?2 is the prefix of rows inside the key: folder_subtree_prefix, "/" for the root.
constexpr std::string_view kOverlapsSql =
    "SELECT EXISTS(SELECT 1 FROM watched_folders WHERE lower(path) = lower(?1) OR " LORVANE_ROW_CONTAINS_KEY
    " OR substr(lower(path), 1, length(?2)) = lower(?2))";

// The inequality matters for the root: the stored "/" passes the containment test for the key "/",
// and would otherwise count as nested in itself.
constexpr std::string_view kNestedSql =
    "SELECT EXISTS(SELECT 1 FROM watched_folders WHERE lower(path) <> lower(?1) AND " LORVANE_ROW_CONTAINS_KEY
    ")";

constexpr std::string_view kDeleteSql = "DELETE FROM watched_folders WHERE path = ?1";

#undef LORVANE_ROW_CONTAINS_KEY

}  // namespace

Result<std::vector<std::string>> load_watched_folders(Database& db) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  Result<Statement> stmt = conn->prepare(kLoadSql);
  if (!stmt) return std::move(stmt).take_error();
  std::vector<std::string> paths;
  for (;;) {
    Result<bool> row = stmt->step();
    // A failed step drops the paths gathered so far, so the caller never takes a partial list for
    // the whole one.
    if (!row) return std::move(row).take_error();
    if (!*row) return paths;
    Result<std::string> path = stmt->get<std::string>(0);
    if (path) paths.push_back(std::move(path).value());
  }
}

Status register_watched_folder_row(Database& db, std::string_view folder_path) {
  // The key serves the comparisons only; the inserted row keeps folder_path as given.
  const std::string key = directory_key(folder_path);
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  Result<bool> is_covered = conn->query_value<bool>(kCoveredSql, key);
  if (!is_covered) return std::move(is_covered).take_error();
  // An already covered folder is a success with nothing written, and the caller is not told the
  // difference.
  if (*is_covered) return {};

  const std::int64_t added_at = unix_seconds_now();
  // Must run before the insert: for the root the prefix is "/", which would also match the new row
  // "/" and delete it.
  Result<int> nested = conn->execute_cached(kDeleteNestedSql, folder_subtree_prefix(key));
  if (!nested) return std::move(nested).take_error();
  Result<int> inserted = conn->execute_cached(kInsertSql, folder_path, added_at);
  if (!inserted) return std::move(inserted).take_error();
  return {};
}

Result<bool> overlaps_watched_folder_row(Database& db, std::string_view folder_path) {
  const std::string key = directory_key(folder_path);
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  return conn->query_value<bool>(kOverlapsSql, key, folder_subtree_prefix(key));
}

Result<bool> delete_watched_folder_row(Database& db, std::string_view folder_path) {
  const std::string key = directory_key(folder_path);
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  // Asked first, so a failing query returns before anything is deleted.
  Result<bool> nested = conn->query_value<bool>(kNestedSql, key);
  if (!nested) return nested;
  Result<int> deleted = conn->execute(kDeleteSql, folder_path);
  if (!deleted) return std::move(deleted).take_error();
  // Tells nothing about whether a row was deleted: with "/media" stored, removing "/media/pics"
  // answers false either way.
  return !*nested;
}

}  // namespace lorvane::catalog
