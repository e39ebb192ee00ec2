// Sending on the watcher's recovery channel from the worker's watcher jobs.
#pragma once

#include "common/result.h"
#include "folders/watcher_messages.h"

namespace lorvane::analysis {

// Sends the message holding the channel's mutex. A poisoned mutex answers the poisoned-lock error, a
// channel whose receiver has gone (or no channel at all) the closed-channel error.
Status send_to_recovery(const folders::RecoverySender& recovery, folders::WatcherMessage message);

}  // namespace lorvane::analysis
