// remove_missing_items and its owner test.
#include "folder_tracking/missing_items.h"

#include <utility>

#include "archive/record_upkeep.h"
#include "catalog/clearing.h"
#include "catalog/database.h"
#include "catalog/deletions.h"
#include "catalog/watched_folders.h"
#include "common/path_keys.h"
#include "folder_tracking/folder_walk.h"
#include "folder_tracking/quick_rescan.h"
#include "folders/folder_sets.h"

namespace lorvane::folder_tracking {

// Deletes the catalog items whose files are gone or that no watched folder covers.
// remove_missing_items loads the watched folders and all item locations, then calls
// next_missing_item with one shared cursor until it answers nothing, and deletes the collected
// paths in a single call. The map must stay unchanged meanwhile, since the cursor points into it.
// cleanup_missing_items runs this between the archive purge and the compaction of the catalog.
std::optional<std::string> next_missing_item(const std::vector<OwnerFolder>& folders,
                                             ItemLocations::const_iterator& next,
                                             ItemLocations::const_iterator end,
                                             const platform::MountTablePaths& mounts) {
  while (next != end) {
    // The cursor moves on before any return, so the next call resumes behind the answered path.
    const std::string& path = (next++)->first;
    const std::string key = normalize_path_key(path);
    const OwnerFolder* owner = nullptr;
    // The first match owns the item: with /m stored before /m/sub, the presence of /m decides for
    // /m/sub/x.jpg.
    for (const OwnerFolder& folder : folders) {
      if (key_equal_or_inside(key, folder.key)) {
        owner = &folder;
        break;
      }
    }
    // Covered by no watched folder: deleted without a look at the disk.
    if (owner == nullptr) return path;
    if (!reported_not_found(path)) continue;
    // A gone drive or share reports its files not found, and its folder too: nothing is deleted then.
    if (folder_is_present(owner->path, mounts)) return path;
  }
  return std::nullopt;
}

Result<std::uint64_t> remove_missing_items(catalog::Database& db, const platform::MountTablePaths& mounts) {
  // A poisoned lock guards no data of its own; the clean-up goes on.
  PoisonableMutex::Guard operation = folders::folder_operation_lock().lock();
  Result<std::vector<std::string>> stored = catalog::load_watched_folders(db);
  // An error must not pass for an empty list: without folders, every item would count as uncovered
  // and be deleted.
  if (!stored) return make_error(catalog::db_error_to_string(std::move(stored).take_error()));
  std::vector<OwnerFolder> folders;
  folders.reserve(stored->size());
  for (std::string& path : *stored) {
    // The key is made before the path is moved out.
    std::string key = normalize_path_key(path);
    folders.push_back({std::move(path), std::move(key)});
  }
  Result<ItemLocations> locations = catalog::load_item_stamps(db);
  if (!locations) return make_error(catalog::db_error_to_string(std::move(locations).take_error()));

  std::vector<std::string> missing;
  auto next = locations->cbegin();
  while (std::optional<std::string> path = next_missing_item(folders, next, locations->cend(), mounts)) {
    missing.push_back(std::move(*path));
  }
  if (missing.empty()) return std::uint64_t{0};
  Result<std::uint64_t> deleted = catalog::delete_items_by_paths(db, missing);
  if (!deleted) return make_error(catalog::db_error_to_string(std::move(deleted).take_error()));
  return *deleted;
}

Result<std::uint64_t> cleanup_missing_items(catalog::Database& db, const platform::MountTablePaths& mounts) {
  Result<std::uint64_t> purged = archive::purge_missing_archives(db);
  // A failed purge ends the command before any item is deleted.
  if (!purged) return std::move(purged).take_error();
  Result<std::uint64_t> removed = remove_missing_items(db, mounts);
  // The compaction runs even when nothing was removed. The vacuum's own writes pass through the
  // log, hence a checkpoint on either side of it.
  if (!removed) return removed;
  (void)catalog::checkpoint_wal(db);
  (void)catalog::vacuum_database(db);
  (void)catalog::checkpoint_wal(db);
  return removed;
}

}  // namespace lorvane::folder_tracking
