// The directory change job: turns one event for a directory into per-file work for the watcher's threads.
// A directory that exists is walked and every catalogable file the catalog (or the temporary folder) does
// not know as it is now goes back into the watcher's event channel as a synthetic creation; a directory
// that vanished becomes one Removed message per catalog or temporary item that lay in it. It writes
// nothing itself.
#pragma once

#include <string_view>

#include "analysis/jobs.h"
#include "common/result.h"

namespace lorvane::analysis {

// The attribute text of the synthetic events; the event thread labels them "directory_discovery".
using platform::kDirectoryDiscoveryInfo;

// Runs one DirectoryChanged, worker thread only. Events and messages sent before a failure stay sent.
Status run_directory_changed(DirectoryChanged& job);

}  // namespace lorvane::analysis
