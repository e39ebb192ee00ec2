// The metadata extraction's commands: the viewer's get_viewer_metadata and get_item_metadata.
#pragma once

#include "commands/command_table.h"

namespace lorvane::metadata {

void register_metadata_commands(commands::CommandTable& table);

}  // namespace lorvane::metadata
