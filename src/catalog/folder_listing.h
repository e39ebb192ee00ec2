// Read-only item queries of folder tracking: the catalog's (path, size, time) snapshot that a quick rescan
// compares the disk with, the items of chosen directories, and the per-directory item counts of the folder
// lists.
//
// Each query holds the connection lock for its run; a poisoned connection answers kPoisonedLockMessage.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.h"

namespace lorvane::catalog {

class Database;

struct ItemStamp {
  std::int64_t modified_at = 0;
  std::int64_t file_size = 0;
};

// Every catalogued item (archives too) by its directory path joined with its file name (join_path), to
// its stored modification time and size.
Result<std::unordered_map<std::string, ItemStamp>> load_item_stamps(Database& db);

// The items of the directories whose stored path `wanted` accepts, as their paths joined with their file
// names (join_path). The directories are read first and only the accepted ones' items after them, so a
// question that few directories answer yes to reads few items, whatever the size of the catalog.
Result<std::vector<std::string>> load_item_paths_in_directories(
    Database& db, const std::function<bool(std::string_view directory_path)>& wanted);

// (directory path as stored, number of items in it) for every directory holding items, sorted by path
// byte by byte. With `folder`, only the directories whose path key equals the folder's or lies under it.
// Rows that cannot be read are skipped.
Result<std::vector<std::pair<std::string, std::uint64_t>>> count_items_per_directory(
    Database& db, std::optional<std::string_view> folder);

}  // namespace lorvane::catalog
