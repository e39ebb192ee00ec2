// The quick rescan: every watched folder compared with a snapshot of the catalog by path, size and
// modification time; new and changed files written, items whose files are gone deleted, on the metadata
// worker thread.
#pragma once

#include <string>
#include <string_view>

#include "analysis/jobs.h"
#include "common/result.h"
#include "platform/volumes.h"

namespace lorvane::folder_tracking {

// The folder can be walked for what it holds: a directory (links followed) that can be listed, and not an
// fstab mount point (nor below one) that is unmounted now, where the empty folder left behind would pass
// for a folder the user emptied.
bool folder_is_present(const std::string& path, const platform::MountTablePaths& mounts);

// The body of the QuickRescan job, worker thread only.
Result<analysis::QuickRescanStats> quick_rescan_worker(const analysis::AppHandle& app,
                                                       const analysis::FolderJobState& state,
                                                       bool defer_analysis);

// Submits a QuickRescan job and waits for its answer: blocks, so call it on the blocking pool.
Result<analysis::QuickRescanStats> run_quick_rescan(const analysis::AppHandle& app,
                                                    const analysis::FolderJobState& state,
                                                    bool defer_analysis);

// The stats as the command answers them, keys in field order.
std::string quick_rescan_stats_json(const analysis::QuickRescanStats& stats);

}  // namespace lorvane::folder_tracking
