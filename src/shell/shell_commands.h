// The application shell's commands: settings, logs, and the two window commands.
#pragma once

#include "commands/command_table.h"

namespace lorvane::shell {

void register_shell_commands(commands::CommandTable& table);

}  // namespace lorvane::shell
