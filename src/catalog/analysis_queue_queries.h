// The read-only queries that feed the background analysis: the ids waiting for the basic pass (level 0) or
// the generation-metadata pass (level 1) in the worker's order, the rows of the files it is about to read,
// whether work is left, and the backlog per directory and per watched folder.
//
// Every query holds the connection lock from before its first statement until its last row (a poisoned
// lock answers kPoisonedLockMessage). Archive items are never work, except for load_pending_item, which
// does not look at the media type. Item paths are the directory row's path joined with the file name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.h"

namespace lorvane::catalog {

class Database;

// The most ids one fetch_pending_item_ids answers, whatever the backlog.
inline constexpr std::size_t kPendingFetchLimit = 4096;

// One item the worker is about to read.
struct QueueRow {
  std::string id;
  std::string path;
  std::int64_t directory_id = 0;
  friend bool operator==(const QueueRow&, const QueueRow&) = default;
};

// One item below level 2.
struct PendingItem {
  std::string id;
  std::string path;
};

// The backlog (non-archive items below level 2) of one watched folder, its path exactly as stored.
struct FolderAnalysisStatus {
  std::string folder_path;
  std::uint64_t pending = 0;
};

// Item count per directory id.
using DirectoryCounts = std::unordered_map<std::int64_t, std::uint64_t>;
// The stored path of the watched folder holding each directory, "" for a directory in none.
using DirectoryFolders = std::unordered_map<std::int64_t, std::string>;

// The ORDER BY terms of a sort key: "date_asc", "name_asc", "name_desc", "size_desc"; any other text
// (compared exactly) orders like "date_desc", newest first.
std::string_view pending_order_terms(std::string_view sort_key);

// Up to kPendingFetchLimit ids of non-archive items at `level`, in the order of the sort key.
Result<std::vector<std::string>> fetch_pending_item_ids(Database& db, std::uint8_t level,
                                                        std::string_view sort_key);

// Non-archive items at `level` per directory.
Result<DirectoryCounts> count_pending_by_directory(Database& db, std::uint8_t level);

// The rows of those ids that are still non-archive items at `level`, in the order of the ids (an id given
// twice comes once, at its first place; ids without a row are left out). Chunks of at most 500 ids.
Result<std::vector<QueueRow>> load_queue_rows(Database& db, const std::vector<std::string>& ids,
                                              std::uint8_t level);

// The item when it is below level 2, whatever its media type.
Result<std::optional<QueueRow>> load_pending_item(Database& db, const std::string& id);

// The item at any level, unless it is an archive.
Result<std::optional<QueueRow>> load_item_for_analysis(Database& db, const std::string& id);

// Non-archive items below level 2, newest first; at most `limit` when given.
Result<std::vector<PendingItem>> list_pending_items(Database& db, std::optional<std::uint64_t> limit);

// Whether any non-archive item is at level 0.
Result<bool> has_unclassified_items(Database& db);

// The watched folder of each directory of the map's keys: the folder whose key equals the directory's or
// contains it, the longest one winning (of equal keys the later registration). Never fails: a failing
// statement leaves the directories or the folders unknown, which maps them to "".
DirectoryFolders folder_paths_by_directory(Database& db, const DirectoryCounts& directories);

// Every watched folder in registration order with its backlog; a directory counts for every folder that
// holds it, nested folders included.
Result<std::vector<FolderAnalysisStatus>> folder_scan_status(Database& db);

// The key forms of the folder matching (full Unicode lower-casing): a directory's path lower-cased; a
// folder's path with every trailing "/" removed, lower-cased; a status key: trailing "/" removed while
// longer than one byte (the root keeps its "/"), lower-cased.
std::string directory_match_key(std::string_view directory_path);
std::string folder_match_key(std::string_view folder_path);
std::string status_match_key(std::string_view path);

}  // namespace lorvane::catalog
