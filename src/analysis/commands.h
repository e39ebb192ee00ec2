// The commands that hand their catalog work to the metadata worker or hold it off around it.
#pragma once

#include "commands/command_table.h"

namespace lorvane::analysis {

// Installs register_watched_folder and clear_database, the analysis control, fetch and maintenance
// commands (register_analysis_control_commands), and the archive open and close commands, which hand an
// archive's pending entries to the worker.
void register_analysis_commands(commands::CommandTable& table);

// get_metadata_scan_status, resume_pending_analysis, get_folder_analysis_status,
// toggle_metadata_scan_pause, set_metadata_scan_sort, prioritize_metadata_items, fetch_items_metadata,
// force_reparse_all_metadata and rescan_unparsed_metadata.
void register_analysis_control_commands(commands::CommandTable& table);

}  // namespace lorvane::analysis
