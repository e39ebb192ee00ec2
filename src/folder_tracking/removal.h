// Folder removal: a watched folder unwatched and its row deleted at once, and its catalog items deleted
// afterwards on the one clean-up queue, which runs the clean-ups of all removals one after another.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "common/pools.h"
#include "common/result.h"

namespace lorvane::catalog {
class Database;
}

namespace lorvane::folder_tracking {

inline constexpr std::string_view kRemovalInProgress = "フォルダ削除処理中です。完了後に再試行してください";

// The process's one queue of folder clean-ups. Its clean-ups do not take the folder-operation lock: the
// folder's mark in RemovingFolders keeps overlapping scans, registrations and removals out meanwhile.
SerialTaskQueue& folder_cleanup_queue();

// Finishes, on the clean-up queue, the clean-ups that removals of an earlier run recorded and did not end,
// each folder marked in RemovingFolders from the call until its clean-up ends, and reporting as a removal's
// clean-up reports. A recorded folder that a stored watched folder equals, lies in or contains is not
// cleaned up: it was never removed, or its items are watched again. Nothing else is deleted. The folders
// go in batches on the queue, each batch written to the record once; a folder without catalog rows costs
// no transaction. A record that cannot be read now is left as it is for the next start, with one
// "folder_cleanup" failure saying why. Needs the application's state; without it nothing happens.
void resume_folder_cleanups(const commands::AppHandle& app, const std::shared_ptr<catalog::Database>& db);

// remove_watched_folder: the answer is success (the command's null) or the error text. `remove_items` is the
// command's removeItems with absent counted as true. With it, the folder is recorded (removal_records)
// before anything is deleted, and the record goes once its items are; a failed clean-up keeps it. A removal
// that ends without a clean-up takes every recorded folder that equals, lies in or contains its folder out
// of the record before it answers, so that no later start deletes the items it kept. Either removal is
// refused before anything changes when the record cannot be read.
// Any command task may call it: it holds the folder-operation lock for its whole run and takes
// RemovingFolders, the watcher lock and the catalog connection one at a time under it.
Status remove_watched_folder(const commands::AppHandle& app, const std::string& folder_path,
                             bool remove_items);

}  // namespace lorvane::folder_tracking
