// The catalog store's commands: the page's migration check and migration run.
#pragma once

#include "commands/command_table.h"

namespace lorvane::catalog {

// Installs check_db_migration and run_db_migration.
void register_catalog_commands(commands::CommandTable& table);

}  // namespace lorvane::catalog
