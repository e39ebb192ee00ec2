// The folder-tracking commands: the watcher's start, scans, the quick rescan and the folder lists.
#pragma once

#include "commands/command_table.h"

namespace lorvane::folder_tracking {

// Installs start_background_workers, scan_folder, rescan_all_folders, quick_rescan, remove_watched_folder,
// cleanup_missing_items, the preview commands (scan_temp_folder, cancel_temp_scan, unwatch_temp_folder,
// promote_temp_folder), get_watched_folders and get_subfolders.
void register_folder_commands(commands::CommandTable& table);

}  // namespace lorvane::folder_tracking
