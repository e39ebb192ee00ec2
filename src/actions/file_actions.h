// The file actions on items and on raw paths: open with the default program, reveal in the file manager,
// copy to the clipboard, move to the trash; and dragging items out of the window. Moving to the trash also
// forgets the files everywhere they are known: the archive caches and records, the catalog, the temporary
// preview folders and the media scheme's path cache.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "common/result.h"

namespace lorvane::actions {

// What a move to the trash does outside the catalog: drop a ZIP archive's cached sessions and data before
// its file goes, and move one file or folder (failing with the mover's text).
struct TrashMover {
  std::function<void(const std::string& zip_path)> invalidate_archive;
  std::function<Status(const std::string& path)> move;
};

// A ZIP path's archive caches are dropped first. A path that exists is moved ("Failed to move to trash:
// {e}" leaves everything else as it was); one that does not is only cleaned up: its catalog item, its
// archive record, its temporary-folder entry and its cached path. Blocking.
Status move_path_to_trash(const commands::AppState& state, const std::string& path, const TrashMover& mover);

// The given paths (trimmed, empty ones dropped, order and duplicates kept) and the catalog's paths of the
// given ids not among theirs are moved one by one: the desktop has no batch move. The first failure ends
// the batch with "Failed to move files to trash: {e}", the files moved before it already cleaned up.
// Otherwise the ids and the paths leave the catalog, the archive records, the temporary folders and the
// path cache. The number of catalog items removed, by id and by path. Blocking.
Result<std::uint64_t> move_paths_to_trash(const commands::AppState& state,
                                          const std::vector<std::string>& ids,
                                          const std::vector<std::string>& paths, const TrashMover& mover);

// The archive caches (archive::invalidate_archive_cache) and the desktop's trash (platform::move_to_trash).
TrashMover desktop_trash();

// Installs the ten file-action commands and start_item_drag.
void register_file_action_commands(commands::CommandTable& table);

}  // namespace lorvane::actions
