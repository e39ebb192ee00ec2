// Whole catalog items by id: the item row with its seventeen columns, its reader, and the by-id query that
// the gallery's detail loader and the worker's batch announcements use.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/media_item.h"

namespace lorvane::catalog {

class Connection;
class Database;
class Statement;

// The seventeen item-row columns in reading order, items as i and directories as d; callers append their
// condition.
#define LORVANE_SELECT_ITEM_ROW                                                                             \
  "SELECT i.id, d.path, i.file_name, i.extension, i.media_type, i.file_size, i.created_at, i.modified_at, " \
  "i.width, i.height, i.duration_seconds, i.has_metadata, i.is_favorite, i.rating, i.archive_cover_type, "  \
  "i.item_count, i.directory_id FROM items i JOIN directories d ON i.directory_id = d.id"

// Runs `select` followed by " IN (?,...)" for each chunk of at most kIdsPerQuery ids in order (their
// statements from the cache when `cached`), the ids bound as text, and hands every row to `on_row`. The
// first failure, of a statement or of `on_row`, ends it. The caller holds the connection lock.
Status for_each_row_of_ids(Connection& conn, std::string_view select, const std::vector<std::string>& ids,
                           bool cached, const std::function<Status(const Statement&)>& on_row);

// The current row of a LORVANE_SELECT_ITEM_ROW statement as a MediaItem (`path` is the directory joined
// with the file name; metadata and the archive-entry fields absent), or the first column that holds a
// value outside its accepted range (a time that is no integer, a rating above 255, a has_metadata beyond 32
// bits, text that is not UTF-8, ...).
Result<MediaItem> item_from_row(const Statement& row);

// The items of the ids that exist, in chunks of at most 500 ids under one connection lock: chunks in the
// order of the ids, rows inside a chunk in the database's order. A row that cannot be read is left out; an
// id given twice in different chunks comes back twice. A failing chunk ends it with its error (and a
// poisoned connection with kPoisonedLockMessage); an empty list asks nothing.
Result<std::vector<MediaItem>> query_items_by_ids(Database& db, const std::vector<std::string>& ids);

}  // namespace lorvane::catalog
