// The file-system watcher on Linux, built from inotify: one watch per directory, one reader thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/result.h"
#include "platform/fs_watch.h"

namespace lorvane::platform {

// inotify_add_watch(fd, path, mask): a watch descriptor, or -1 with errno set. Replaceable so that the
// failures the system gives only at its limits (ENOSPC) can be provoked.
using AddWatchCall = std::function<int(int fd, const char* path, std::uint32_t mask)>;

// The watcher with `add_watch` in place of the system call (none: the system call itself).
Result<std::unique_ptr<FsWatcher>> create_inotify_watcher(WatchSink sink, AddWatchCall add_watch);

}  // namespace lorvane::platform
