// Reads of single items and of item paths by id.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/media_item.h"
#include "common/result.h"

namespace lorvane::catalog {

class Database;
class Statement;

// Ids per statement of item_paths_for_ids.
inline constexpr std::size_t kIdsPerQuery = 500;

// The seventeen columns of an item row, in the order media_item_from_row reads them, from items under the
// name or alias `t` (a string literal) joined with directories under the alias d.
#define LORVANE_ITEM_ROW_COLUMNS(t)                                                                      \
  t ".id, d.path, " t ".file_name, " t ".extension, " t ".media_type, " t ".file_size, " t ".created_at, " \
  t ".modified_at, " t ".width, " t ".height, " t ".duration_seconds, " t ".has_metadata, " t            \
  ".is_favorite, " t ".rating, " t ".archive_cover_type, " t ".item_count, " t ".directory_id"

// The item of the current row of LORVANE_ITEM_ROW_COLUMNS (metadata and archive-entry fields absent), or the
// first column that cannot be read: the folder joined with the file name is its path, has_metadata keeps
// its low 8 bits, is_favorite is true exactly for 1, rating must lie within 0 to 255.
Result<MediaItem> media_item_from_row(const Statement& row);

// The whole item of an id (metadata and archive-entry fields absent), nothing when no row has it, or the
// first conversion or SQL error. A poisoned connection lock answers kPoisonedLockMessage.
Result<std::optional<MediaItem>> get_item_by_id(Database& db, const std::string& id);

// The catalog path of an id (the directory row's path joined with the file name), or nothing; every
// failure, a poisoned lock included, reads as nothing.
std::optional<std::string> lookup_item_path(Database& db, const std::string& id);

// The catalog paths of the ids that have rows; duplicates give one entry. A poisoned connection lock answers
// kPoisonedLockMessage.
Result<std::unordered_map<std::string, std::string>> item_paths_for_ids(Database& db,
                                                                        const std::vector<std::string>& ids);

// Column 0 of every remaining row as text, in row order; the first row that is not text ends it with an
// error.
Result<std::vector<std::string>> string_column_rows(Statement& stmt);

}  // namespace lorvane::catalog
