// The watcher's recovery thread: the one receiver of the recovery channel. It collects finished records
// and vanished paths per path into CatalogBatch jobs (at most 250 paths, 600 ms after the last message or
// 1.5 s after the first), keeps the bounded queue of delayed retries and resubmits each as a FileChanged
// job when it comes due, and, when a retry had to be refused or a batch could not be written, resyncs
// every watched folder with a DirectoryChanged job for each.
//
// Thread-safety: a WatcherRecoveryState belongs to the one thread that runs it. It takes, one at a time
// and only inside single calls, the folder-sets mutex, the temporary registry's, the worker's job locks,
// the item path cache's and the archive caches'.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "analysis/jobs.h"
#include "commands/app_handle.h"
#include "common/sync.h"
#include "folder_tracking/watcher_threads.h"
#include "folders/stability_retry_room.h"
#include "folders/watcher_messages.h"
#include "platform/fs_watch.h"

namespace lorvane::catalog {
class Database;
}

namespace lorvane::folders {
class WatchedFolderSets;
}  // namespace lorvane::folders

namespace lorvane::folder_tracking {

inline constexpr std::size_t kBatchFlushPaths = 250;
inline constexpr std::chrono::milliseconds kBatchQuietTime{600};
inline constexpr std::chrono::milliseconds kBatchMaxAge{1500};
inline constexpr std::chrono::milliseconds kStabilityRetryDelay{250};
inline constexpr std::uint8_t kMaxRetryAttempt = 3;
inline constexpr std::size_t kBackoffRetryCapacity = 256;
inline constexpr std::size_t kStabilityRetryCapacity = 4096;
// A fuller retry queue holds the resync off: its files are still being worked through.
inline constexpr std::size_t kMaxRetriesForResync = 2047;

inline constexpr std::string_view kRetryRefusedLine =
    "[Watcher] Delayed retry queue is full or request exceeded retry limit\n";

// The delay of a back-off retry (processing failed `attempt` times, 1 to 3): 1 s, 2 s, 4 s.
std::chrono::milliseconds backoff_retry_delay(std::uint8_t attempt);

// The temporary folder registry as the thread uses it.
struct TempFolderCalls {
  std::function<std::optional<folders::TempSession>(std::string_view path)> find_temp_folder;
  std::function<void(const std::string& id, const std::string& path)> add_temp_item_path;
  std::function<void(const std::string& id)> forget_temp_item;
};

// Where the recovery thread's work goes and what it asks.
struct WatcherRecoveryLinks {
  commands::AppHandle app;                    // copied into every CatalogBatch
  Sender<platform::WatchEvent> event_sender;  // copied into every DirectoryChanged job
  std::shared_ptr<folders::WatchedFolderSets> sets;
  folders::RecoverySender recovery;  // copied into the jobs
  std::shared_ptr<catalog::Database> store;
  std::function<void(analysis::WorkerJob)> submit;  // MetadataWorker::submit_job
  std::function<bool()> worker_queue_empty;         // no job waits in the worker's queue
  TempFolderCalls temp;                             // none: no temporary folder is open
  std::function<void(std::string_view id)> evict_asset_path;
  std::function<void(const std::string& path)> invalidate_archive_cache;
  // Whether the path is a file now (links followed); the file system when none.
  std::function<bool(const std::string& path)> is_file;
  std::function<void(std::string_view line)> diagnostics;  // standard error when none
  // Queues one quick rescan, after the thread stopped on a failure; none: nothing is queued.
  std::function<void()> queue_quick_rescan;
  // The places of the stability retries, given back here as the held ones leave; none: not kept.
  std::shared_ptr<folders::StabilityRetryRoom> retry_room;
  // Takes an error-log record (JSON text); none: failures go to `diagnostics` only.
  std::function<void(std::string_view record)> log_error;
};

class WatcherRecoveryState {
 public:
  explicit WatcherRecoveryState(WatcherRecoveryLinks links);

  // One message of the channel, received at `now`.
  void handle(folders::WatcherMessage message, WatcherInstant now);
  // What every iteration does after its receive: the retry scan, the resync when it is asked for and may
  // run, and the flush check.
  void tick(WatcherInstant now);

  std::size_t retry_count() const { return retries_.size(); }
  std::size_t batch_paths() const { return changed_.size() + removed_.size(); }
  bool resync_requested() const { return resync_requested_; }
  // The thread stopped on `failure` and starts again: the failure is reported and a quick rescan queued,
  // since what it held may be lost.
  void thread_failed(std::string_view failure);

 private:
  struct DelayedRetry {
    WatcherInstant due;
    folders::RetryMessage retry;
  };
  using RetryMap = std::unordered_map<std::string, DelayedRetry>;  // by watch_path_key

  static bool is_stability_retry(const folders::RetryMessage& retry) {
    return retry.state.stability_checks > 0;
  }

  void on_changed(folders::ChangedMessage changed, WatcherInstant now);
  void on_removed(folders::RemovedMessage removed, WatcherInstant now);
  void on_retry(folders::RetryMessage retry, WatcherInstant now);
  void note_batch_message(WatcherInstant now);

  void insert_retry(std::string key, DelayedRetry entry);
  RetryMap::iterator erase_retry(RetryMap::iterator at);
  void remove_pending_watch_path(std::string_view path);
  // The entry's temporary session has ended, or its folder is no longer watched.
  bool retry_abandoned(const folders::RetryMessage& retry);

  void scan_retries(WatcherInstant now);
  void resync_if_ready();
  void flush_if_due(WatcherInstant now);
  void flush();

  WatcherRecoveryLinks links_;
  std::unordered_map<std::string, folders::ChangedMessage> changed_;       // by normalize_path_key
  std::unordered_map<std::string, std::pair<std::string, bool>> removed_;  // path, in_persistent
  RetryMap retries_;
  std::set<std::pair<WatcherInstant, std::string>> retries_by_due_;  // (due, key) of every entry
  std::size_t backoff_retries_ = 0;                                  // entries with stability_checks 0
  std::size_t stability_retries_ = 0;                                // the others
  std::optional<WatcherInstant> last_full_scan_;
  std::optional<WatcherInstant> first_message_at_;
  std::optional<WatcherInstant> last_message_at_;
  // Set by a refused retry or a batch that could not be written, cleared by the resync that answers it.
  bool resync_requested_ = false;
};

// The thread's body: runs the state over the channel until every sender is gone or `stop` is set.
void run_watcher_recovery_thread(Receiver<folders::WatcherMessage> messages, WatcherRecoveryState state,
                                 WatcherClock clock, const std::atomic<bool>& stop);

}  // namespace lorvane::folder_tracking
