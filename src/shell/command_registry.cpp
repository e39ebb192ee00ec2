// build_command_table: every subsystem's commands installed into the one table.
#include "catalog/commands.h"
#include "metadata/commands.h"
#include "shell/command_table.h"
#include "shell/shell_commands.h"

namespace lorvane::shell {

CommandTable build_command_table() {
  CommandTable table;
  register_shell_commands(table);
  catalog::register_catalog_commands(table);
  metadata::register_metadata_commands(table);
  return table;
}

}  // namespace lorvane::shell
