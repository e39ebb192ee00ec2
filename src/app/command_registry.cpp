// build_command_table: every subsystem's commands and the shell requests installed into the one table.
#include "app/program.h"
#include "catalog/commands.h"
#include "commands/command_table.h"
#include "metadata/viewer/viewer_commands.h"
#include "shell/shell_commands.h"
#include "shell/shell_requests.h"

namespace lorvane::app {

commands::CommandTable build_command_table() {
  commands::CommandTable table;
  shell::register_shell_commands(table);
  shell::register_shell_requests(table);
  catalog::register_catalog_commands(table);
  metadata::register_metadata_commands(table);
  return table;
}

}  // namespace lorvane::app
