// Item lookups by id: whole items, single paths and paths of many ids.
#include "catalog/lookups.h"

#include "catalog/database.h"
#include "catalog/item_queries.h"
#include "common/path_keys.h"

namespace lorvane::catalog {

namespace {

// Answers id lookups from the reader connection, each under its live lock. Single lookups bind one
// id and take one step, while the many-id form hands its select to for_each_row_of_ids and
// collects a map. They differ in how failure shows: get_item_by_id and item_paths_for_ids return
// the error, lookup_item_path folds it into an empty answer. string_column_rows stands apart and
// drains a statement its caller has prepared.
constexpr std::string_view kSelectItem = LORVANE_SELECT_ITEM_ROW " WHERE i.id = ?1";

constexpr std::string_view kSelectPath =
    "SELECT d.path, i.file_name FROM items i JOIN directories d ON i.directory_id = d.id WHERE i.id = ?1 "
    "LIMIT 1";

// Ends at the bare column because for_each_row_of_ids appends " IN (?,...)" to it.
constexpr std::string_view kSelectPathsOfIds =
    "SELECT i.id, d.path, i.file_name FROM items i JOIN directories d ON i.directory_id = d.id WHERE i.id";

}  // namespace

Result<std::optional<MediaItem>> get_item_by_id(Database& db, const std::string& id) {
  auto locked = db.reader().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  // Declared after the lock, so the statement is destroyed first, while the connection is still
  // held. The other lookups keep the same order.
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
  auto locked = db.reader().lock_live();
  if (!locked) return std::nullopt;
  auto& conn = *locked;
  Result<Statement> stmt = conn->prepare_cached(kSelectPath);
  if (!stmt || !stmt->bind_all(id)) return std::nullopt;
  Result<bool> row = stmt->step();
  if (!row || !*row) return std::nullopt;
  // The views do not own their text, so the path is joined into a string of its own while the
  // statement still stands on this row.
  Result<std::string_view> folder = stmt->get<std::string_view>(0);
  Result<std::string_view> name = stmt->get<std::string_view>(1);
  if (!folder || !name) return std::nullopt;
  return join_path(*folder, *name);
}

Result<std::unordered_map<std::string, std::string>> item_paths_for_ids(Database& db,
                                                                        const std::vector<std::string>& ids) {
  auto locked = db.reader().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  std::unordered_map<std::string, std::string> paths;
  Status read = for_each_row_of_ids(*conn, kSelectPathsOfIds, ids, false, [&paths](const Statement& row) {
    Result<std::string> id = row.get<std::string>(0);
    if (!id) return Status(std::move(id).take_error());
    Result<std::string_view> folder = row.get<std::string_view>(1);
    if (!folder) return Status(std::move(folder).take_error());
    Result<std::string_view> name = row.get<std::string_view>(2);
    if (!name) return Status(std::move(name).take_error());
    // An id repeated in a later chunk is read again and replaces its own entry, so the map keeps
    // one path per id.
    paths.insert_or_assign(std::move(id).value(), join_path(*folder, *name));
    return Status();
  });
  if (!read) return std::move(read).take_error();
  return paths;
}

// Steps before its first read, so the statement must arrive bound and not yet stepped, or the
// current row is skipped. On an error the texts gathered so far are dropped.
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
