// The file-system watcher on Linux, built from inotify: one watch per directory, one reader thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/result.h"
#include "platform/fs_watch.h"

namespace lorvane::platform {

// inotify_add_watch(fd, path, mask): a watch descriptor, or -1 with errno set. Replaceable so that the
// failures the system gives only at its limits (ENOSPC) can be provoked.
using AddWatchCall = std::function<int(int fd, const char* path, std::uint32_t mask)>;

// read(fd, buffer, size) on the inotify descriptor: the byte count, or -1 with errno set. Replaceable so
// that a failing read, which the system gives only when something is badly wrong, can be provoked.
using ReadEventsCall = std::function<long(int fd, char* buffer, std::size_t size)>;

// After an unexpected failure the reader starts again, but no sooner than this after its last start, so
// that a lasting failure cannot spin.
inline constexpr std::chrono::milliseconds kReaderRestartInterval{10'000};

// The watcher with `add_watch` and `read_events` in place of the system calls (none: the system call
// itself) and the restart interval of its reader.
Result<std::unique_ptr<FsWatcher>> create_inotify_watcher(
    WatchSink sink, AddWatchCall add_watch, ReadEventsCall read_events = {},
    std::chrono::milliseconds restart_interval = kReaderRestartInterval);

}  // namespace lorvane::platform
