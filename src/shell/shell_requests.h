// The page's requests to the shell itself ("plugin:window|…", "plugin:dialog|…",
// "plugin:path|download_dir", "plugin:shell|info"), answered through the desktop services.
#pragma once

#include "commands/command_table.h"

namespace lorvane::shell {

// Without a desktop (`serve`, `call`) the window requests do not exist, the dialogs and folders answer
// "not available without the desktop window" and the shell describes itself as the HTTP transport.
void register_shell_requests(commands::CommandTable& table);

}  // namespace lorvane::shell
