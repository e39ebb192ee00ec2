// The extraction commands: by the archive's item id (the page's) and by its path.
#pragma once

#include "commands/command_table.h"

namespace lorvane::archive {

// Installs extract_archive_entry_by_id, extract_archive_entries_by_id, extract_archive_file_by_id and
// their path-based twins extract_archive_entry_to_folder, extract_archive_entries_to_folder and
// extract_archive_entry_to_file. Each reads and writes on the blocking pool.
void register_extract_commands(commands::CommandTable& table);

}  // namespace lorvane::archive
