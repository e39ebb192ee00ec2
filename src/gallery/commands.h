// The gallery's query commands.
#pragma once

#include "commands/command_table.h"

namespace lorvane::gallery {

// Installs get_items, get_items_by_ids, toggle_favorite, get_extension_counts, get_grid_binary,
// get_grid_metrics, get_timeline_samples and get_catalog_window.
void register_gallery_commands(commands::CommandTable& table);

}  // namespace lorvane::gallery
