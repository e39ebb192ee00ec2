// The folder lists of the sidebar: the watched folders, and a folder's subdirectories with the number of
// catalog items at and below each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "folder_tracking/folder_walk.h"

namespace lorvane::catalog {
class Database;
}

namespace lorvane::folder_tracking {

using FolderCount = std::pair<std::string, std::uint64_t>;

// Without a parent: every catalogued directory with its own item count. With one: each subdirectory of
// the parent (links are not subdirectories) with the items at and below it, 0 when that count fails; an
// empty list when the parent is missing, no directory or cannot be listed. Sorted by path, byte by byte.
// A subdirectory whose name is not usable is left out and told to `unusable`, with
// shell::kUnusableNameReason.
Result<std::vector<FolderCount>> list_subfolders(catalog::Database& db,
                                                 const std::optional<std::string>& parent,
                                                 const UnreadableEntry& unusable = {});

}  // namespace lorvane::folder_tracking
