// The missing-item clean-up: catalog items whose files are gone, or that no watched folder covers any more,
// deleted in one transaction, then the catalog file compacted.
//
// Thread-safety: remove_missing_items holds the folder-operation lock for its whole run (taken even when
// poisoned), so no scan, rescan, registration, removal or preview operation runs meanwhile; the catalog
// connection is taken per query, never across the reads of the disk. It blocks for one status read per
// catalogued file: run it on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/folder_listing.h"
#include "common/result.h"
#include "platform/volumes.h"

namespace lorvane::catalog {
class Database;
}

namespace lorvane::folder_tracking {

// A stored watched folder with its path key.
struct OwnerFolder {
  std::string path;
  std::string key;  // normalize_path_key(path)
};

// Every catalog item by its full path (its directory's stored path joined with its file name).
using ItemLocations = std::unordered_map<std::string, catalog::ItemStamp>;

// Walks the locations from `next`, leaving it past the one it answers: the next full path judged missing,
// or none at the end. Missing: no folder of `folders` (oldest first) owns it; or its owner does, the file
// reports not found, and the owner folder is present (folder_is_present: listable, and not an fstab mount
// point that is unmounted now, whose empty folder would make every item under it look deleted).
std::optional<std::string> next_missing_item(const std::vector<OwnerFolder>& folders,
                                             ItemLocations::const_iterator& next,
                                             ItemLocations::const_iterator end,
                                             const platform::MountTablePaths& mounts);

// The number of items deleted, or the store's error.
Result<std::uint64_t> remove_missing_items(catalog::Database& db, const platform::MountTablePaths& mounts);

// The whole command: archive records of vanished ZIP files purged, missing items removed, then the log
// checkpointed, the file vacuumed and the log checkpointed again (those three may fail unnoticed).
Result<std::uint64_t> cleanup_missing_items(catalog::Database& db, const platform::MountTablePaths& mounts);

}  // namespace lorvane::folder_tracking
