// The directory change job: turns one event for a directory into per-file work for the watcher's threads.
// A directory that exists is walked and every catalogable file the catalog (or the temporary folder) does
// not know as it is now goes back into the watcher's event channel as a synthetic creation; a directory
// that vanished becomes one Removed message per catalog or temporary item that lay in it. It writes
// nothing itself. The synthetic events carry platform::kDirectoryDiscoveryInfo.
#pragma once

#include "analysis/jobs.h"
#include "common/result.h"

namespace lorvane::analysis {

// Runs one DirectoryChanged, worker thread only. Events and messages sent before a failure stay sent.
Status run_directory_changed(DirectoryChanged& job);

}  // namespace lorvane::analysis
