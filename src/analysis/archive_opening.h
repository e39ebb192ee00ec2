// Opening an archive as an entry list: its identity registered, its stored entry results restored into
// its session, its entries listed, and the entries still without a result handed to the metadata worker
// as its focus target; closing takes that target back. With the commands open_archive_by_id,
// close_archive_by_id and their path-based twins.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/metadata_worker.h"
#include "archive/entry_listing.h"
#include "archive/identity_store.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "common/result.h"

namespace lorvane::analysis {

// The entry list of the archive at `path` (analysed and pending entries alike). The pending ones become
// the worker's target, replacing whatever it had; with none pending the target is left as it was.
Result<archive::ArchiveListing> open_archive_listing(commands::AppState& state, const std::string& path);

// The listed entries still to be analysed (no parse result yet), in list order, as target items carrying
// the identity.
std::vector<TargetItem> pending_entry_requests(const archive::ArchiveListing& listing,
                                               const archive::ArchiveIdentity& identity);

// Drops the worker's archive target when no id is given or the id is the catalog id of the target's
// archive, and hands it back to be freed outside the worker's lock; a temporary folder's target is never
// dropped here.
std::optional<ScanTarget> release_priority_session_by_id(MetadataWorker& worker,
                                                         const std::optional<std::string>& archive_id);

// Installs open_archive_by_id, close_archive_by_id, open_archive_session and close_archive_session.
void register_archive_opening_commands(commands::CommandTable& table);

}  // namespace lorvane::analysis
