// The catalog batch job: where the watcher's changes reach the catalog. Writes the changed records of
// persistent folders in one transaction, registers changed ZIP archives, deletes the items of vanished
// files, drops stale parse results and tells the page with "media-items-batch-sync".
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/jobs.h"
#include "common/result.h"
#include "records/media_item.h"

namespace lorvane::analysis {

inline constexpr std::string_view kBatchSyncEvent = "media-items-batch-sync";

// Whether a changed record is still reported to the page: its file lies in a persistent folder, or in a
// temporary one whose preview session is still the one the change was seen under (a record without a
// session lying in any temporary folder counts).
bool watched_record_filter(folders::WatchedFolderSets& sets,
                           const std::unordered_map<std::string, TempSession>& temp_sessions,
                           const MediaItem& record);

// The event's payload: {"created":[…],"deleted":[…],"deleted_ids":[…]} in that key order.
std::string batch_sync_json(const std::vector<MediaItem>& created, const std::vector<std::string>& deleted,
                            const std::vector<std::string>& deleted_ids);

// Runs one batch under the folder operation lock, worker thread only. A batch whose catalog work fails is
// put back once through `resubmit`, marked as resubmitted; when that second try fails as well, or there is
// no way to put it back, the batch asks the recovery thread for a resync, so that the changes it held are
// found again on disk. Either way the page hears nothing of the failed try.
Status run_catalog_batch(CatalogBatch batch, const JobResubmit& resubmit);

}  // namespace lorvane::analysis
