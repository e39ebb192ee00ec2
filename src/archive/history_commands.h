// The reading history commands of the page: reading, saving and deleting history rows, the entry list's
// view state and the comic spread offsets.
#pragma once

#include "commands/command_table.h"

namespace lorvane::archive {

// Installs get_reading_history, get_all_reading_history, save_reading_history, save_archive_view_state,
// save_comic_page_offsets, delete_reading_history and clear_all_reading_history.
void register_history_commands(commands::CommandTable& table);

}  // namespace lorvane::archive
