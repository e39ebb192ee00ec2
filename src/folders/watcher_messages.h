// What travels on the watcher's recovery channel: the file-change jobs and the directory-change jobs report
// finished records, vanished paths and delayed retries to the recovery thread, its one receiver.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/sync.h"
#include "folders/file_stamp.h"
#include "records/media_item.h"

namespace lorvane::folders {

// A temporary folder's key and the session generation it had.
using TempSession = std::pair<std::string, std::uint64_t>;

// What a re-submitted file change remembers of its earlier looks at the file.
struct RetryState {
  std::optional<FileStamp> stamp;  // none when the last look could not read the file
  std::string label;               // the label of the first report, kept through every retry
  std::optional<TempSession> temp_session;
  std::uint8_t stability_checks = 0;
};

// A file change to try again later: the file was still changing, or building its record failed.
struct RetryMessage {
  RetryState state;
  std::string path;
  bool in_persistent = false;
  bool in_temporary = false;
  std::uint8_t attempt = 0;  // failed processing attempts so far
};

// A finished record of a created or changed file.
struct ChangedMessage {
  MediaItem item;
  std::optional<TempSession> temp_session;  // none outside temporary folders
  bool in_persistent = false;
};

// A file or directory that vanished.
struct RemovedMessage {
  std::string path;
  bool in_persistent = false;
};

// A catalog batch that could not be written even when tried again: the recovery thread resyncs every
// watched folder, so the changes it held are found again.
struct ResyncRequest {
  std::string reason;  // the write's error text, for the log
};

using WatcherMessage = std::variant<RetryMessage, ChangedMessage, RemovedMessage, ResyncRequest>;

// The sending end every producer shares; sends are serialised by its mutex, as the lock order expects.
using RecoverySender = std::shared_ptr<Mutex<Sender<WatcherMessage>>>;

}  // namespace lorvane::folders
