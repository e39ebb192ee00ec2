// The generation metadata and the text of single archive entries, for the page's context menu and viewer
// and for the viewer's batched metadata lookup. A first request for an entry parses and stores it; later
// ones are served from the store.
#pragma once

#include <string>

#include "archive/zip_index.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "common/result.h"

namespace lorvane::archive {

// The entry's analysis, the archive found by its item id (temporary folders first, then the catalog).
Result<EntrySnapshot> read_archive_entry_metadata(const commands::AppState& state,
                                                  const std::string& archive_id,
                                                  const std::string& entry_name);

// The entry's analysis: "Archive file does not exist", "Unsupported archive format", else the analysis's
// result or failure text.
Result<EntrySnapshot> archive_entry_metadata_by_path(const commands::AppState& state,
                                                     const std::string& archive_path,
                                                     const std::string& entry_name);

// Installs get_archive_metadata_by_id, get_archive_item_metadata and read_archive_text_by_id.
void register_entry_metadata_commands(commands::CommandTable& table);

}  // namespace lorvane::archive
