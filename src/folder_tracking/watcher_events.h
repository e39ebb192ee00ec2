// The watcher's event thread: the raw stream of the event channel becomes catalog work. A path that still
// exists waits until it has been quiet for 300 ms and then becomes one FileChanged or DirectoryChanged
// job; a path that is gone is reported at once, as Removed to the recovery thread and as a
// DirectoryChanged job for what the catalog holds below it. A path with a name that is not usable
// (first_unusable_part) becomes neither: it goes to the error log, once per path for the watcher's run.
// The thread never touches the catalog.
//
// Thread-safety: a WatcherEventState belongs to the one thread that runs it. It takes, one at a time and
// only inside single calls, the folder-sets mutex, the recovery sender's mutex and the worker's job locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "analysis/jobs.h"
#include "common/sync.h"
#include "folder_tracking/watcher_threads.h"
#include "folders/folder_sets.h"
#include "folders/stability_retry_room.h"
#include "folders/watcher_messages.h"
#include "platform/fs_watch.h"
#include "shell/unreadable_log.h"

namespace lorvane::catalog {
class Database;
}

namespace lorvane::folder_tracking {

// How long a path must go without events before its job is submitted.
inline constexpr std::chrono::milliseconds kEventQuietTime{300};

// The quick rescan after lost changes waits for the burst's paths to go quiet, but no longer than this.
inline constexpr std::chrono::seconds kOverflowRescanLongestWait{10};

// The one diagnostic line of a burst of lost changes.
inline constexpr std::string_view kQueueOverflowLine =
    "[Watcher] Change events were lost (queue overflow): watched folders walked again, quick rescan queued\n";

// What a path is now, links followed.
enum class PathStatus : std::uint8_t { kFile, kDirectory, kMissing, kOther };
PathStatus classify_path(const std::string& path);

// The label a FileChanged job carries for the event: "directory_discovery" for the program's own
// discovery events, else "os:" and the kind's text form ("os:Modify(Name(To))").
std::string event_label(const platform::WatchEvent& event);

// Where the event thread's work goes.
struct WatcherEventLinks {
  Sender<platform::WatchEvent> event_sender;  // copied into every DirectoryChanged job
  std::shared_ptr<folders::WatchedFolderSets> sets;
  folders::RecoverySender recovery;
  std::shared_ptr<catalog::Database> store;
  std::function<void(analysis::WorkerJob)> submit;  // MetadataWorker::submit_job
  // Queues one quick rescan, after a burst of lost changes; none: only the roots' own jobs follow it.
  std::function<void()> queue_quick_rescan;
  // The watcher's word that a folder's watch ended with its folder, and that it is there and watched
  // again: the sets follow (WatcherHandle's forget_ended_watch and resume_ended_watch, whose answer of a
  // folder passed over because it leads into another goes to the error log); none: not followed.
  std::function<void(std::string_view folder)> watch_ended;
  std::function<std::optional<folders::LinkedRoot>(std::string_view folder)> watch_resumed;
  std::function<void(std::string_view line)> diagnostics;  // standard error when none
  // Takes an error-log record (JSON text); none: failures go to `diagnostics` only, unusable names nowhere.
  std::function<void(std::string_view record)> log_error;
  // Given to every FileChanged job (the places of the recovery thread's stability retries); none: none.
  std::shared_ptr<folders::StabilityRetryRoom> retry_room;
};

class WatcherEventState {
 public:
  explicit WatcherEventState(WatcherEventLinks links);

  // One event of the channel, seen at `now`.
  void handle(const platform::WatchEvent& event, WatcherInstant now);
  // Submits the job of every path quiet for kEventQuietTime, then the quick rescan of an overflow burst
  // that has been quiet as long once no path of it waits any more (or kOverflowRescanLongestWait passed).
  void sweep(WatcherInstant now);

  std::size_t pending_count() const { return pending_.size(); }
  // The waiting paths the sweeps have looked at so far: the work of the debounce.
  std::uint64_t sweep_steps() const { return sweep_steps_; }
  // The recovery sender's lock was found poisoned: the thread must end.
  bool failed() const { return failed_; }
  // A thread of the watcher (the reader named by `thread`) stopped on `failure` and starts again: the
  // failure is reported, and a quick rescan is queued as after lost changes.
  void thread_failed(std::string_view thread, std::string_view failure, WatcherInstant now);

 private:
  // The waiting paths by their latest event, oldest first; each names its key in pending_, whose nodes
  // (and so their keys) stay where they are until erased.
  using QuietOrder = std::multimap<WatcherInstant, const std::string*>;

  struct PendingChange {
    std::string path;  // as the latest event gave it
    std::string label;
    WatcherInstant last_event;
    bool in_persistent = false;
    bool in_temporary = false;
    QuietOrder::iterator in_order;
  };

  void handle_path(const std::string& path, const std::string& label, WatcherInstant now);
  void note_pending(std::string key, PendingChange change);
  void forget_pending(const std::string& key);
  void submit_quiet_changes(WatcherInstant now);
  void submit_file(PendingChange change);
  void submit_directory(std::string path);

  WatcherEventLinks links_;
  std::unique_ptr<shell::UnreadableLog> unusable_;          // the watcher's run, to the thread's end
  std::unordered_map<std::string, PendingChange> pending_;  // by normalize_path_key
  // A burst keeps tens of thousands of paths waiting and the thread sweeps after every event: a sweep
  // takes the quiet ones from the front, never walking those still waiting.
  QuietOrder quiet_order_;
  std::uint64_t sweep_steps_ = 0;
  std::optional<WatcherInstant> overflow_at_;  // the latest overflow not yet answered
  bool failed_ = false;
};

// The thread's body: runs the state over the channel until every sender is gone or `stop` is set.
void run_watcher_event_thread(Receiver<platform::WatchEvent> events, WatcherEventState state,
                              WatcherClock clock, const std::atomic<bool>& stop);

}  // namespace lorvane::folder_tracking
