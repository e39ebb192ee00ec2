// The archive commands of the page that only read an archive's cover choice.
#pragma once

#include "commands/command_table.h"

namespace lorvane::archive {

// Installs get_archive_preview_by_id.
void register_archive_preview_commands(commands::CommandTable& table);

}  // namespace lorvane::archive
