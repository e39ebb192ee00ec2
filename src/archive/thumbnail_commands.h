// clear_archive_thumbnail_cache: the settings screen's way to drop every stored cover.
#pragma once

#include "commands/command_table.h"

namespace lorvane::archive {

void register_thumbnail_commands(commands::CommandTable& table);

}  // namespace lorvane::archive
