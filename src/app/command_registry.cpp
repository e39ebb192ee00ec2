// build_command_table: every subsystem's commands and the shell requests installed into the one table.
#include "actions/file_actions.h"
#include "analysis/commands.h"
#include "app/program.h"
#include "archive/archive_commands.h"
#include "archive/entry_metadata.h"
#include "archive/extract_commands.h"
#include "archive/history_commands.h"
#include "archive/thumbnail_commands.h"
#include "catalog/commands.h"
#include "commands/command_table.h"
#include "folder_tracking/commands.h"
#include "gallery/commands.h"
#include "gallery/item_resolution.h"
#include "gallery/text_reading.h"
#include "metadata/viewer/viewer_commands.h"
#include "shell/shell_commands.h"
#include "shell/shell_requests.h"

namespace lorvane::app {

// Builds the command table by passing one local table by reference through the register functions
// and returning it by value. Program's constructor calls this in its initializer list, before its
// body fills in the data folder, the catalog or the worker, so registration gets only the table
// and no state to work with. The dispatcher is then built over the stored result.
commands::CommandTable build_command_table() {
  commands::CommandTable table;
  shell::register_shell_commands(table);
  shell::register_shell_requests(table);
  catalog::register_catalog_commands(table);
  metadata::register_metadata_commands(table);
  gallery::register_gallery_commands(table);
  gallery::register_item_path_commands(table);
  gallery::register_text_commands(table);
  actions::register_file_action_commands(table);
  analysis::register_analysis_commands(table);
  // The archive commands have no single register function: the preview, thumbnail, extract,
  // history and entry metadata groups each need their own call.
  archive::register_archive_preview_commands(table);
  folder_tracking::register_folder_commands(table);
  archive::register_thumbnail_commands(table);
  archive::register_extract_commands(table);
  archive::register_history_commands(table);
  archive::register_entry_metadata_commands(table);
  return table;
}

}  // namespace lorvane::app
