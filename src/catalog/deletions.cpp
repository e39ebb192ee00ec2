// Deleting items with their metadata, raw blobs and full-text rows, and folder subtrees with their
// directory rows.
#include "catalog/deletions.h"

#include <span>
#include <utility>

#include "catalog/database.h"
#include "catalog/fts.h"
#include "catalog/lookups.h"
#include "common/path_keys.h"

namespace lorvane::catalog {

namespace {

constexpr std::string_view kDeleteItemSql = "DELETE FROM items WHERE id = ?1";
constexpr std::string_view kDeleteMetadataSql = "DELETE FROM metadata WHERE item_id = ?1";
constexpr std::string_view kDeleteMetadataRawSql = "DELETE FROM metadata_raw WHERE item_id = ?1";
// NOCASE folds ASCII letters only.
constexpr std::string_view kItemsByDirectoryAndNameSql =
    "SELECT i.id FROM items i JOIN directories d ON d.id = i.directory_id "
    "WHERE d.path = ?1 COLLATE NOCASE AND i.file_name = ?2 COLLATE NOCASE";

enum class FtsSelect { kFresh, kCached };

// The rows beside a deleted item. Failures are ignored: the item is gone either way, and what remains is
// invisible to every query that joins items.
void delete_item_companions(Connection& conn, std::string_view id, FtsSelect fts) {
  (void)(fts == FtsSelect::kCached ? delete_item_fts_rows_cached(conn, id) : delete_item_fts_rows(conn, id));
  (void)conn.execute_cached(kDeleteMetadataRawSql, id);
  (void)conn.execute_cached(kDeleteMetadataSql, id);
}

// The directory key and file name by which an item is looked for when its id does not match; nothing when
// the path has no parent or no final component.
struct DirectoryAndName {
  std::string directory;
  std::string_view name;
};
std::optional<DirectoryAndName> directory_and_name(std::string_view path) {
  std::string_view parent = parent_path(path);
  std::string_view name = file_name(path);
  if (parent.empty() || name.empty()) return std::nullopt;
  return DirectoryAndName{directory_key(parent), name};
}

// The batch deletions' statements, taken once per call.
class BatchDeleter {
 public:
  static Result<BatchDeleter> take(Connection& conn) {
    Result<Statement> item = conn.prepare_cached(kDeleteItemSql);
    if (!item) return std::move(item).take_error();
    return BatchDeleter(conn, std::move(item).value());
  }

  // Deletes one item and, when it existed, its companions; answers the rows deleted.
  Result<int> delete_item(std::string_view id) {
    Result<int> deleted = item_.execute(id);
    if (deleted && *deleted > 0) delete_item_companions(conn_, id, FtsSelect::kCached);
    return deleted;
  }

 private:
  BatchDeleter(Connection& conn, Statement item) : conn_(conn), item_(std::move(item)) {}
  Connection& conn_;
  Statement item_;
};

Result<std::vector<std::string>> ids_by_directory_and_name(Statement& select, const DirectoryAndName& where) {
  select.reset();
  if (Status bound = select.bind_all(where.directory, where.name); !bound)
    return std::move(bound).take_error();
  Result<std::vector<std::string>> ids = string_column_rows(select);
  select.reset();
  return ids;
}

// The directories of a subtree: the folder key itself exactly, and everything below the prefix compared
// after ASCII lower-casing. ?1 is the key, ?2 the prefix.
#define LORVANE_SUBTREE_DIRS \
  "SELECT id FROM directories WHERE path = ?1 OR substr(lower(path), 1, length(?2)) = lower(?2)"
#define LORVANE_SUBTREE_ITEMS "SELECT id FROM items WHERE directory_id IN (" LORVANE_SUBTREE_DIRS ")"

constexpr std::string_view kSubtreeCountSql =
    "SELECT COUNT(*) FROM items WHERE directory_id IN (" LORVANE_SUBTREE_DIRS ")";
constexpr std::string_view kSubtreeDirectoryIdsSql = LORVANE_SUBTREE_DIRS;
constexpr std::string_view kSubtreeDeleteSql[] = {
    "DELETE FROM items_fts WHERE rowid IN (SELECT rowid FROM items_fts_map WHERE item_id IN "
    "(" LORVANE_SUBTREE_ITEMS "))",
    "DELETE FROM items_fts_map WHERE item_id IN (" LORVANE_SUBTREE_ITEMS ")",
    "DELETE FROM metadata_raw WHERE item_id IN (" LORVANE_SUBTREE_ITEMS ")",
    "DELETE FROM metadata WHERE item_id IN (" LORVANE_SUBTREE_ITEMS ")",
    "DELETE FROM items WHERE directory_id IN (" LORVANE_SUBTREE_DIRS ")",
    "DELETE FROM directories WHERE path = ?1 OR substr(lower(path), 1, length(?2)) = lower(?2)",
};

// Whether LORVANE_SUBTREE_DIRS finds a row, through the indexes: the key by the path's own, the rows below
// it by the NOCASE one over the range that the ASCII-folded prefix spans (?3 is the prefix with its closing
// "/" raised to "0"). The condition itself still decides each row the range yields.
constexpr std::string_view kSubtreeHasDirectorySql =
    "SELECT EXISTS (SELECT 1 FROM directories WHERE path = ?1) OR EXISTS (SELECT 1 FROM directories "
    "WHERE path >= ?2 COLLATE NOCASE AND path < ?3 COLLATE NOCASE "
    "AND substr(lower(path), 1, length(?2)) = lower(?2))";

#undef LORVANE_SUBTREE_ITEMS
#undef LORVANE_SUBTREE_DIRS

// Forgets the deleted directories. The ids come from the same condition that deleted the rows, so no
// cache entry outlives its row (a stale one would hand later writes the id of a row that is gone).
void forget_directories(DirectoryCache& cache, const std::vector<std::int64_t>& ids) {
  for (std::int64_t id : ids) {
    auto by_id = cache.path_by_id.find(id);
    if (by_id == cache.path_by_id.end()) continue;
    auto by_path = cache.id_by_path.find(by_id->second);
    if (by_path != cache.id_by_path.end() && by_path->second == id) cache.id_by_path.erase(by_path);
    cache.path_by_id.erase(by_id);
  }
}

// Entries at or below the folder's directory key, byte for byte, go as well.
void retain_outside_subtree(DirectoryCache& cache, std::string_view key) {
  auto inside = [&](std::string_view path) { return key_equal_or_inside(path, key); };
  std::erase_if(cache.id_by_path, [&](const auto& entry) { return inside(entry.first); });
  std::erase_if(cache.path_by_id, [&](const auto& entry) { return inside(entry.second); });
}

}  // namespace

Status delete_item_by_path(Database& db, std::string_view path) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  std::string id = item_id_for_path(path);
  Result<int> deleted = conn->execute(kDeleteItemSql, id);
  if (!deleted) return std::move(deleted).take_error();
  if (*deleted > 0) {
    delete_item_companions(*conn, id, FtsSelect::kFresh);
    return {};
  }

  // Catalogued under another id (an older id form): found by directory and name, the first match only.
  std::optional<DirectoryAndName> where = directory_and_name(path);
  if (!where) return {};
  Result<std::optional<std::string>> found =
      conn->query_optional_value<std::string>(kItemsByDirectoryAndNameSql, where->directory, where->name);
  if (!found || !found->has_value()) return {};
  const std::string& other = **found;
  delete_item_companions(*conn, other, FtsSelect::kFresh);
  (void)conn->execute_cached(kDeleteItemSql, other);
  return {};
}

Result<std::uint64_t> delete_items_by_ids(Database& db, const std::vector<std::string>& ids) {
  if (ids.empty()) return std::uint64_t{0};
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  Result<Transaction> tx = Transaction::begin(*conn);
  if (!tx) return std::move(tx).take_error();
  Result<BatchDeleter> deleter = BatchDeleter::take(*conn);
  if (!deleter) return std::move(deleter).take_error();

  std::uint64_t count = 0;
  for (const std::string& id : ids) {
    Result<int> deleted = deleter->delete_item(id);
    if (!deleted) return std::move(deleted).take_error();
    count += static_cast<std::uint64_t>(*deleted);
  }
  if (Status committed = tx->commit(); !committed) return std::move(committed).take_error();
  return count;
}

Result<std::uint64_t> delete_items_by_paths(Database& db, const std::vector<std::string>& paths) {
  if (paths.empty()) return std::uint64_t{0};
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  Result<Transaction> tx = Transaction::begin(*conn);
  if (!tx) return std::move(tx).take_error();
  Result<BatchDeleter> deleter = BatchDeleter::take(*conn);
  if (!deleter) return std::move(deleter).take_error();
  Result<Statement> select = conn->prepare_cached(kItemsByDirectoryAndNameSql);
  if (!select) return std::move(select).take_error();

  std::uint64_t count = 0;
  for (const std::string& path : paths) {
    Result<int> deleted = deleter->delete_item(item_id_for_path(path));
    if (!deleted) return std::move(deleted).take_error();
    if (*deleted > 0) {
      count += static_cast<std::uint64_t>(*deleted);
      continue;
    }
    std::optional<DirectoryAndName> where = directory_and_name(path);
    if (!where) continue;
    // Every match goes: files whose names differ only in ASCII case were all meant.
    Result<std::vector<std::string>> others = ids_by_directory_and_name(*select, *where);
    if (!others) return std::move(others).take_error();
    for (const std::string& other : *others) {
      Result<int> removed = deleter->delete_item(other);
      if (!removed) return std::move(removed).take_error();
      count += static_cast<std::uint64_t>(*removed);
    }
  }
  if (Status committed = tx->commit(); !committed) return std::move(committed).take_error();
  return count;
}

Result<std::int64_t> remove_folder_subtree(Database& db, std::string_view folder) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  std::string key = directory_key(folder);
  std::string prefix = folder_subtree_prefix(folder);

  Result<Transaction> tx = Transaction::begin(*conn);
  if (!tx) return std::move(tx).take_error();
  Result<std::int64_t> count = conn->query_value<std::int64_t>(kSubtreeCountSql, key, prefix);
  if (!count) return count;

  std::vector<std::int64_t> directory_ids;
  {
    Result<Statement> select = conn->prepare(kSubtreeDirectoryIdsSql);
    if (!select) return std::move(select).take_error();
    if (Status bound = select->bind_all(key, prefix); !bound) return std::move(bound).take_error();
    for (;;) {
      Result<bool> row = select->step();
      if (!row) return std::move(row).take_error();
      if (!*row) break;
      Result<std::int64_t> id = select->get<std::int64_t>(0);
      if (!id) return std::move(id).take_error();
      directory_ids.push_back(*id);
    }
  }

  for (std::string_view sql : kSubtreeDeleteSql) {
    if (Result<int> done = conn->execute(sql, key, prefix); !done) return std::move(done).take_error();
  }
  if (Status committed = tx->commit(); !committed) return std::move(committed).take_error();

  auto cache = db.dir_cache().lock_live();
  if (!cache) return std::move(cache).take_error();
  forget_directories(**cache, directory_ids);
  retain_outside_subtree(**cache, key);
  return count;
}

Result<std::vector<bool>> folders_with_directories(Database& db, std::span<const std::string> folders) {
  std::vector<bool> present;
  present.reserve(folders.size());
  if (folders.empty()) return present;
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  Result<Statement> select = (*locked)->prepare(kSubtreeHasDirectorySql);
  if (!select) return std::move(select).take_error();
  std::string key;
  std::string prefix;
  std::string prefix_end;
  for (const std::string& folder : folders) {
    key = directory_key(folder);
    prefix = folder_subtree_prefix(folder);
    prefix_end = prefix;
    prefix_end.back() = '/' + 1;
    select->reset();
    if (Status bound = select->bind_all(key, prefix, prefix_end); !bound)
      return std::move(bound).take_error();
    Result<bool> row = select->step();
    if (!row) return std::move(row).take_error();
    Result<std::int64_t> found = *row ? select->get<std::int64_t>(0) : Result<std::int64_t>(0);
    if (!found) return std::move(found).take_error();
    present.push_back(*found != 0);
  }
  return present;
}

std::string db_error_to_string(Error error) {
  return std::move(error.message);
}

}  // namespace lorvane::catalog
