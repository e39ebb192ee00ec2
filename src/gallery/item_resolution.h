// From item ids to the paths of their files: the temporary preview folders first, the catalog second.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "common/result.h"

namespace lorvane::gallery {

// "Item is no longer registered: {id}", the id as given.
std::string not_registered_message(std::string_view id);

// The id's path, or not_registered_message. A failing catalog counts as one without the id. Neither reads
// nor fills the media scheme's path cache.
Result<std::string> resolve_item_path(const commands::AppState& state, const std::string& id);

// The distinct paths of the ids, in the order of each file's first id: two ids whose paths differ only in
// letter case or slash direction give one path, the first id's. The catalog is asked once, for the ids the
// temporary folders do not hold; its failure is the error, else the first id nobody holds.
Result<std::vector<std::string>> resolve_item_paths(const commands::AppState& state,
                                                    const std::vector<std::string>& ids);

// Installs get_item_path.
void register_item_path_commands(commands::CommandTable& table);

}  // namespace lorvane::gallery
