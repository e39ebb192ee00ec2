// The statements of the analysis queue and of the backlog counts.
#include "catalog/analysis_queue_queries.h"

#include <unordered_set>

#include "catalog/database.h"
#include "catalog/item_queries.h"
#include "catalog/lookups.h"
#include "catalog/watched_folders.h"
#include "common/path_keys.h"
#include "common/text.h"

namespace lorvane::catalog {
namespace {

// Reads the items table, mostly joined to directories, and turns its rows into ids, counts and
// joined paths for the background analysis, with has_metadata as the level that decides what is
// waiting. The queries share one course: take the connection lock, prepare, bind, step until no
// row is left, and return the first error met in place of a partial result. The statements that
// may walk the whole table use db.reader(), the others db.conn(). Watched folders are matched to
// directories in memory, through lower-cased path keys, and not in SQL.
constexpr std::string_view kCountPendingSql =
    "SELECT directory_id, COUNT(*) FROM items WHERE has_metadata = ?1 AND media_type != 'archive' "
    "GROUP BY directory_id";

// The four columns must stay in the order queue_row reads them. The inner join means an item
// without a directory row is not found at all.
constexpr std::string_view kLoadPendingItemSql =
    "SELECT i.id, d.path, i.file_name, i.directory_id FROM items i JOIN directories d ON i.directory_id = "
    "d.id "
    "WHERE i.id = ?1 AND i.has_metadata < 2";

constexpr std::string_view kLoadItemForAnalysisSql =
    "SELECT i.id, d.path, i.file_name, i.directory_id FROM items i JOIN directories d ON i.directory_id = "
    "d.id "
    "WHERE i.id = ?1 AND i.media_type != 'archive'";

// Left without a closing semicolon because list_pending_items may append a LIMIT. Items with the
// same created_at have no fixed order among themselves.
constexpr std::string_view kListPendingSql =
    "SELECT i.id, d.path, i.file_name FROM items i JOIN directories d ON i.directory_id = d.id "
    "WHERE i.has_metadata < 2 AND i.media_type != 'archive' ORDER BY i.created_at DESC";

constexpr std::string_view kHasUnclassifiedSql =
    "SELECT EXISTS(SELECT 1 FROM items WHERE has_metadata = 0 AND media_type != 'archive')";

// Ends inside the open parenthesis; directory_paths adds the placeholders and closes it.
constexpr std::string_view kDirectoryPathsSql = "SELECT id, path FROM directories WHERE id IN (";

constexpr std::string_view kWatchedFoldersSql = "SELECT path FROM watched_folders ORDER BY added_at ASC";

// The join gives all rows of a group the same directory id, so the ungrouped d.path is the path of
// that one directory. A directory with nothing pending yields no row.
constexpr std::string_view kPendingPerDirectoryPathSql =
    "SELECT d.path, COUNT(*) FROM items i JOIN directories d ON d.id = i.directory_id "
    "WHERE i.has_metadata < 2 AND i.media_type != 'archive' GROUP BY i.directory_id";

// Columns id, directory path, file name and directory id of the current row.
Result<QueueRow> queue_row(const Statement& row) {
  Result<std::string> id = row.get<std::string>(0);
  if (!id) return std::move(id).take_error();
  // The views point into the current row and last only until the statement moves on, so they are
  // joined into an owned path before returning.
  Result<std::string_view> folder = row.get<std::string_view>(1);
  if (!folder) return std::move(folder).take_error();
  Result<std::string_view> name = row.get<std::string_view>(2);
  if (!name) return std::move(name).take_error();
  Result<std::int64_t> directory_id = row.get<std::int64_t>(3);
  if (!directory_id) return std::move(directory_id).take_error();
  return QueueRow{std::move(id).value(), join_path(*folder, *name), *directory_id};
}

// Steps once only, as the id picks the item. The three outcomes stay apart: an error, an empty
// optional when the statement's conditions leave no row, or the row itself.
Result<std::optional<QueueRow>> load_one_row(Database& db, std::string_view sql, const std::string& id) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  Result<Statement> stmt = (*locked)->prepare_cached(sql);
  if (!stmt) return std::move(stmt).take_error();
  if (Status bound = stmt->bind_all(id); !bound) return std::move(bound).take_error();
  Result<bool> row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return std::optional<QueueRow>();
  Result<QueueRow> read = queue_row(*stmt);
  if (!read) return std::move(read).take_error();
  return std::optional<QueueRow>(std::move(read).value());
}

// The directory paths of the ids, in chunks of at most kIdsPerQuery, the ids bound as integers.
Result<std::unordered_map<std::int64_t, std::string>> directory_paths(Connection& conn,
                                                                      const std::vector<std::int64_t>& ids) {
  std::unordered_map<std::int64_t, std::string> paths;
  paths.reserve(ids.size());
  // With a limit of 500, for instance, 1200 ids would run as chunks of 500, 500 and 200. An empty
  // list runs no statement, so an empty IN () is never built.
  for (std::size_t start = 0; start < ids.size(); start += kIdsPerQuery) {
    const std::size_t count = std::min(kIdsPerQuery, ids.size() - start);
    std::string sql(kDirectoryPathsSql);
    // Three ids give "IN (?,?,?)". Full chunks share one text and so one cached statement; a
    // shorter last chunk has its own.
    for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
    sql += ')';
    Result<Statement> stmt = conn.prepare_cached(sql);
    if (!stmt) return std::move(stmt).take_error();
    for (std::size_t i = 0; i < count; ++i) {
      // SQL parameters count from 1 while the ids count from 0.
      if (Status bound = stmt->bind(static_cast<int>(i + 1), ids[start + i]); !bound) {
        return std::move(bound).take_error();
      }
    }
    for (;;) {
      Result<bool> row = stmt->step();
      if (!row) return std::move(row).take_error();
      if (!*row) break;
      Result<std::int64_t> id = stmt->get<std::int64_t>(0);
      if (!id) return std::move(id).take_error();
      Result<std::string> path = stmt->get<std::string>(1);
      if (!path) return std::move(path).take_error();
      // An id without a directory row gets no entry, so callers cannot count on finding every id
      // they passed.
      paths.emplace(*id, std::move(path).value());
    }
  }
  return paths;
}

}  // namespace

// The key is only compared and never copied into the SQL, which matters because ORDER BY terms
// cannot be bound and the result is appended as text. The second term settles ties: under
// "size_desc", two files of equal size come newest first.
std::string_view pending_order_terms(std::string_view sort_key) {
  if (sort_key == "date_asc") return "created_at ASC, file_name ASC";
  if (sort_key == "name_asc") return "file_name ASC, created_at DESC";
  if (sort_key == "name_desc") return "file_name DESC, created_at DESC";
  if (sort_key == "size_desc") return "file_size DESC, created_at DESC";
  return "created_at DESC, file_name DESC";
}

Result<std::vector<std::string>> fetch_pending_item_ids(Database& db, std::uint8_t level,
                                                        std::string_view sort_key) {
  // Level and limit are bound, so only the order terms change the text and the cache sees at most
  // five variants.
  std::string sql = "SELECT id FROM items WHERE has_metadata = ?1 AND media_type != 'archive' ORDER BY ";
  sql += pending_order_terms(sort_key);
  // The limit cuts after sorting: of 5000 waiting items the first 4096 in the chosen order are
  // returned, and the other 904 can only come up once earlier ones have left the level.
  sql += " LIMIT ?2";
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  Result<Statement> stmt = (*locked)->prepare_cached(sql);
  if (!stmt) return std::move(stmt).take_error();
  if (Status bound =
          stmt->bind_all(static_cast<std::int64_t>(level), static_cast<std::int64_t>(kPendingFetchLimit));
      !bound) {
    return std::move(bound).take_error();
  }
  std::vector<std::string> ids;
  for (;;) {
    Result<bool> row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) return ids;
    Result<std::string> id = stmt->get<std::string>(0);
    if (!id) return std::move(id).take_error();
    ids.push_back(std::move(id).value());
  }
}

// Matches the level exactly, unlike the backlog queries, which take everything below 2. A
// directory with no such item is missing from the map and does not appear with 0.
Result<DirectoryCounts> count_pending_by_directory(Database& db, std::uint8_t level) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  Result<Statement> stmt = (*locked)->prepare_cached(kCountPendingSql);
  if (!stmt) return std::move(stmt).take_error();
  if (Status bound = stmt->bind_all(static_cast<std::int64_t>(level)); !bound)
    return std::move(bound).take_error();
  DirectoryCounts counts;
  for (;;) {
    Result<bool> row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) return counts;
    Result<std::int64_t> directory = stmt->get<std::int64_t>(0);
    if (!directory) return std::move(directory).take_error();
    Result<std::uint64_t> count = stmt->get<std::uint64_t>(1);
    if (!count) return std::move(count).take_error();
    counts[*directory] = *count;
  }
}

Result<std::vector<QueueRow>> load_queue_rows(Database& db, const std::vector<std::string>& ids,
                                              std::uint8_t level) {
  std::vector<QueueRow> rows;
  if (ids.empty()) return rows;
  // Stops at "i.id" so that for_each_row_of_ids can complete the condition. The level is written
  // as digits: std::to_string promotes the std::uint8_t to int, so 1 becomes "1".
  std::string select =
      "SELECT i.id, d.path, i.file_name, i.directory_id FROM items i JOIN directories d ON "
      "d.id=i.directory_id "
      "WHERE i.has_metadata=" +
      std::to_string(level) + " AND i.media_type != 'archive' AND i.id";
  // SQL promises no order for these rows, so they are gathered by id here and put into the
  // caller's order afterwards.
  std::unordered_map<std::string, QueueRow> found;
  found.reserve(ids.size());
  {
    // Held only for this block; the reordering below needs no connection.
    auto locked = db.conn().lock_live();
    if (!locked) return std::move(locked).take_error();
    Status read = for_each_row_of_ids(**locked, select, ids, true, [&found](const Statement& row) {
      Result<QueueRow> one = queue_row(row);
      if (!one) return Status(std::move(one).take_error());
      // Copied first, because the next line moves the whole row, its id included.
      std::string key = one->id;
      found.insert_or_assign(std::move(key), std::move(one).value());
      return Status();
    });
    if (!read) return std::move(read).take_error();
  }
  rows.reserve(found.size());
  for (const std::string& id : ids) {
    auto row = found.find(id);
    // For ids b, x, a, b, where x has left the level, the result is b, a.
    if (row == found.end()) continue;
    rows.push_back(std::move(row->second));
    found.erase(row);  // a repeated id finds nothing the second time
  }
  return rows;
}

Result<std::optional<QueueRow>> load_pending_item(Database& db, const std::string& id) {
  return load_one_row(db, kLoadPendingItemSql, id);
}

// An item already at level 2 or 3 is found here but not by load_pending_item; for an archive below
// level 2 it is the other way round.
Result<std::optional<QueueRow>> load_item_for_analysis(Database& db, const std::string& id) {
  return load_one_row(db, kLoadItemForAnalysisSql, id);
}

Result<std::vector<PendingItem>> list_pending_items(Database& db, std::optional<std::uint64_t> limit) {
  std::string sql(kListPendingSql);
  // A limit of 50 ends the text in "LIMIT 50", so each limit makes a different statement, and it
  // is prepared without the cache. No limit returns the whole backlog.
  if (limit) sql += " LIMIT " + std::to_string(*limit);
  // Read on the reader: with nothing pending the statement walks the whole table, which should neither
  // wait for a running write nor leave the whole file mapped into the writer.
  auto locked = db.reader().lock_live();
  if (!locked) return std::move(locked).take_error();
  Result<Statement> stmt = (*locked)->prepare(sql);
  if (!stmt) return std::move(stmt).take_error();
  std::vector<PendingItem> items;
  for (;;) {
    Result<bool> row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) return items;
    Result<std::string> id = stmt->get<std::string>(0);
    if (!id) return std::move(id).take_error();
    Result<std::string_view> folder = stmt->get<std::string_view>(1);
    if (!folder) return std::move(folder).take_error();
    Result<std::string_view> name = stmt->get<std::string_view>(2);
    if (!name) return std::move(name).take_error();
    items.push_back(PendingItem{std::move(id).value(), join_path(*folder, *name)});
  }
}

Result<bool> has_unclassified_items(Database& db) {
  // With nothing left at level 0 the statement walks the whole table: on the reader, like
  // list_pending_items.
  auto locked = db.reader().lock_live();
  if (!locked) return std::move(locked).take_error();
  Result<Statement> stmt = (*locked)->prepare_cached(kHasUnclassifiedSql);
  if (!stmt) return std::move(stmt).take_error();
  Result<bool> row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return false;
  // EXISTS yields one row holding 0 or 1, so the answer is the value and not the presence of a
  // row.
  return stmt->get<bool>(0);
}

// Trailing separators stay: "/Pics/" becomes "/pics/", while folder_match_key makes it "/pics".
std::string directory_match_key(std::string_view directory_path) {
  return text::to_lower(directory_path);
}

// "/Pics//" becomes "/pics", and the root "/" becomes an empty key.
std::string folder_match_key(std::string_view folder_path) {
  while (!folder_path.empty() && folder_path.back() == kPathSeparator) folder_path.remove_suffix(1);
  return text::to_lower(folder_path);
}

// Differs from folder_match_key only for a path made of separators alone: "/" and "//" both become
// "/" here.
std::string status_match_key(std::string_view path) {
  while (path.size() > 1 && path.back() == kPathSeparator) path.remove_suffix(1);
  return text::to_lower(path);
}

DirectoryFolders folder_paths_by_directory(Database& db, const DirectoryCounts& directories) {
  std::vector<std::int64_t> ids;
  ids.reserve(directories.size());
  // Only the directory ids matter here; the counts are ignored.
  for (const auto& [id, count] : directories) ids.push_back(id);
  std::unordered_map<std::int64_t, std::string> paths;
  {
    // The lock ends with this block, before the watched folders are loaded, so the two reads are
    // not one snapshot.
    auto locked = db.conn().lock_live();
    if (locked) {
      Result<std::unordered_map<std::int64_t, std::string>> read = directory_paths(**locked, ids);
      if (read) paths = std::move(read).value();
    }
  }
  struct Folder {
    std::string key;
    // Points into `stored`, which must outlive the folders and must not grow or be reordered while
    // they are in use.
    const std::string* path;
  };
  // A failed load counts as no watched folders, which gives each directory read above an empty
  // string.
  std::vector<std::string> stored = load_watched_folders(db).value_or(std::vector<std::string>());
  std::vector<Folder> folders;
  folders.reserve(stored.size());
  for (const std::string& path : stored) folders.push_back(Folder{folder_match_key(path), &path});

  DirectoryFolders result;
  result.reserve(paths.size());
  // Entries are made only for directories whose path was read; an id without one is absent from
  // the result.
  for (const auto& [id, path] : paths) {
    const std::string key = directory_match_key(path);
    const Folder* winner = nullptr;
    for (const Folder& folder : folders) {
      if (!key_equal_or_inside(key, folder.key)) continue;
      // For "/pics/trips/2020", the folder "/pics/trips" (11 bytes) beats "/pics" (5). The >= lets
      // the later of two equal keys win, as with "/Pics" and "/pics".
      if (winner == nullptr || folder.key.size() >= winner->key.size()) winner = &folder;
    }
    result.emplace(id, winner ? *winner->path : std::string());
  }
  return result;
}

Result<std::vector<FolderAnalysisStatus>> folder_scan_status(Database& db) {
  // The counts walk every item; on the reader for the same reasons as list_pending_items.
  auto locked = db.reader().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  std::vector<FolderAnalysisStatus> folders;
  // Runs parallel to `folders`: entry f of both belongs to the same folder, so they must be filled
  // together.
  std::vector<std::pair<std::string, std::string>> keys;  // status key, folder match key
  {
    Result<Statement> stmt = conn->prepare(kWatchedFoldersSql);
    if (!stmt) return std::move(stmt).take_error();
    for (;;) {
      Result<bool> row = stmt->step();
      if (!row) return std::move(row).take_error();
      if (!*row) break;
      Result<std::string> path = stmt->get<std::string>(0);
      if (!path) return std::move(path).take_error();
      // The keys are built before the next line moves the path away.
      keys.emplace_back(status_match_key(*path), folder_match_key(*path));
      folders.push_back(FolderAnalysisStatus{std::move(path).value(), 0});
    }
  }
  Result<Statement> stmt = conn->prepare(kPendingPerDirectoryPathSql);
  if (!stmt) return std::move(stmt).take_error();
  for (;;) {
    Result<bool> row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) break;
    Result<std::string_view> path = stmt->get<std::string_view>(0);
    if (!path) return std::move(path).take_error();
    Result<std::uint64_t> count = stmt->get<std::uint64_t>(1);
    if (!count) return std::move(count).take_error();
    const std::string key = status_match_key(*path);
    for (std::size_t f = 0; f < folders.size(); ++f) {
      // The first test covers the root, whose status key is "/" but whose folder key is empty. A
      // directory is added at most once per folder, yet to every folder that matches: 3 pending in
      // "/pics" and 4 in "/pics/trips" give 7 and 4.
      if (key == keys[f].first || key_equal_or_inside(key, keys[f].second)) folders[f].pending += *count;
    }
  }
  return folders;
}

}  // namespace lorvane::catalog
