// The folder lists of the sidebar: the watched folders, and a folder's subdirectories with the number of
// catalog items at and below each.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/app_handle.h"
#include "common/result.h"
#include "folder_tracking/folder_walk.h"

namespace lorvane::catalog {
class Database;
}

namespace lorvane::folder_tracking {

using FolderCount = std::pair<std::string, std::uint64_t>;

// The log of unusable subfolder names for a whole run, kept as AppState::unusable_subfolder_names: each
// path told once, and no more paths remembered than UnreadableLog's bound.
std::shared_ptr<UnreadableLog> new_subfolder_names_log(const commands::AppHandle& app);

// Without a parent: every catalogued directory with its own item count. With one: each subdirectory of
// the parent (links are not subdirectories) with the items at and below it, 0 when that count fails; an
// empty list when the parent is missing, no directory or cannot be listed. Sorted by path, byte by byte.
// A subdirectory whose name is not usable is left out and told to `unusable`, with
// shell::kUnusableNameReason.
Result<std::vector<FolderCount>> list_subfolders(catalog::Database& db,
                                                 const std::optional<std::string>& parent,
                                                 const UnreadableEntry& unusable = {});

}  // namespace lorvane::folder_tracking
