// The catalog store's commands: the page's migration check and migration run.
#pragma once

#include "shell/command_table.h"

namespace lorvane::catalog {

// Installs check_db_migration and run_db_migration.
void register_catalog_commands(shell::CommandTable& table);

}  // namespace lorvane::catalog
