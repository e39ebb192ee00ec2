// The commands that hand their catalog work to the metadata worker or hold it off around it.
#pragma once

#include "commands/command_table.h"

namespace lorvane::analysis {

// Installs register_watched_folder and clear_database.
void register_analysis_commands(commands::CommandTable& table);

}  // namespace lorvane::analysis
