// Reads of single items and of item paths by id.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "records/media_item.h"

namespace lorvane::catalog {

class Database;
class Statement;

// Ids per statement of item_paths_for_ids.
inline constexpr std::size_t kIdsPerQuery = 500;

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
