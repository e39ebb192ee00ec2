// Read-only item queries of folder tracking: the catalog's (path, size, time) snapshot that a quick rescan
// compares the disk with, and the per-directory item counts of the folder lists.
//
// Each query holds the connection lock for its run; a poisoned connection answers kPoisonedLockMessage.
#pragma once

#include <cstdint>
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

// (directory path as stored, number of items in it) for every directory holding items, sorted by path
// byte by byte. With `folder`, only the directories whose path key equals the folder's or lies under it.
// Rows that cannot be read are skipped.
Result<std::vector<std::pair<std::string, std::uint64_t>>> count_items_per_directory(
    Database& db, std::optional<std::string_view> folder);

}  // namespace lorvane::catalog
