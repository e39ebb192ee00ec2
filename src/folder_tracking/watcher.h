// WatcherHandle: the process's one file-system watcher with the sender into its event channel, its start,
// and the registration of persistent and temporary folders with it.
//
// Thread-safety: every operation may be called from any thread. `watcher` is held across the watcher's own
// calls of a registration, so registrations and unregistrations are serialised; the folder-sets mutex is
// taken briefly under it and nothing else. `event_sender` is never held together with `watcher`. The start
// lock is held across the whole of init_folder_watcher, so two starts never build two watchers.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "commands/app_handle.h"
#include "common/result.h"
#include "common/sync.h"
#include "folder_tracking/folder_walk.h"
#include "folder_tracking/watcher_threads.h"
#include "folders/folder_sets.h"
#include "platform/fs_watch.h"
#include "platform/volumes.h"

namespace lorvane::catalog {
class Database;
}
namespace lorvane::analysis {
class MetadataWorker;
}

namespace lorvane::folder_tracking {

inline constexpr std::string_view kWatcherNotInitialized = "Watcher not initialized";
inline constexpr std::string_view kOverlapsTemporary = "Folder overlaps an active temporary folder";
inline constexpr std::string_view kOverlapsPersistent =
    "Temporary folder overlaps an active persistent folder";

// How the system's watcher is made; tests hand in their own.
using WatcherFactory = std::function<Result<std::unique_ptr<platform::FsWatcher>>(platform::WatchSink sink)>;

class WatcherHandle {
 public:
  WatcherHandle(std::shared_ptr<folders::WatchedFolderSets> sets,
                std::shared_ptr<analysis::MetadataWorker> worker,
                WatcherFactory factory = platform::create_fs_watcher, platform::MountTablePaths mounts = {});
  WatcherHandle(const WatcherHandle&) = delete;
  WatcherHandle& operator=(const WatcherHandle&) = delete;
  // Stops the watcher threads and waits for them.
  ~WatcherHandle();

  const std::shared_ptr<folders::WatchedFolderSets>& sets() const { return sets_; }
  const std::shared_ptr<analysis::MetadataWorker>& worker() const { return worker_; }
  const platform::MountTablePaths& mount_tables() const { return mounts_; }
  // How the quick rescan opens the folders it walks: opendir unless set (before the first rescan).
  const DirectoryOpener& directory_opener() const { return directory_opener_; }
  void set_directory_opener(DirectoryOpener open) { directory_opener_ = std::move(open); }

  // The watcher lock of the lock order: empty until a start succeeds.
  Mutex<std::unique_ptr<platform::FsWatcher>>& watcher() { return watcher_; }

  // A folder whose watch ended with its folder: the sets it left, for when the watcher finds it again.
  struct EndedWatch {
    std::string path;  // as the watcher named it
    bool persistent = false;
    bool temporary = false;
  };
  // By folder key; touched only while the watcher lock is held.
  std::unordered_map<std::string, EndedWatch>& ended_watches() { return ended_watches_; }
  Mutex<std::optional<Sender<platform::WatchEvent>>>& event_sender() { return event_sender_; }

  // The receiving end of the event channel of a handle without a worker, whose start runs no threads:
  // handed once to whoever consumes the events. Until then the events wait in the channel.
  std::optional<Receiver<platform::WatchEvent>> take_event_receiver();

  // The clock the watcher threads measure their delays on; set before the start.
  void set_clock(WatcherClock clock) { clock_ = std::move(clock); }

 private:
  friend void init_folder_watcher(WatcherHandle& handle, std::shared_ptr<catalog::Database> store,
                                  commands::AppHandle app);
  friend void stop_watcher_threads(WatcherHandle& handle);

  std::shared_ptr<folders::WatchedFolderSets> sets_;
  std::shared_ptr<analysis::MetadataWorker> worker_;
  WatcherFactory factory_;
  platform::MountTablePaths mounts_;
  DirectoryOpener directory_opener_;
  std::mutex start_;
  Mutex<std::unique_ptr<platform::FsWatcher>> watcher_;
  std::unordered_map<std::string, EndedWatch> ended_watches_;
  Mutex<std::optional<Sender<platform::WatchEvent>>> event_sender_;
  Mutex<std::optional<Receiver<platform::WatchEvent>>> event_receiver_;
  WatcherClock clock_ = steady_watcher_clock();
  std::atomic<bool> stop_threads_{false};
  std::thread event_thread_;
  std::thread recovery_thread_;
};

// Builds the watcher over a new event channel and watches every stored folder that is there (each with its
// own recursive watch; missing ones and refused ones are skipped), then starts the event and recovery
// threads that turn its events into the worker's jobs (a handle without a worker starts none). Does
// nothing once a watcher is held; a watcher that cannot be created leaves the handle empty, and a later
// call tries again. `app` receives the batches' events and, after lost changes, gives the quick rescan
// its state; a handle of no application leaves both out.
void init_folder_watcher(WatcherHandle& handle, std::shared_ptr<catalog::Database> store,
                         commands::AppHandle app = {});

// Asks both watcher threads to end and waits for them (each ends within one receive deadline, dropping
// what it still holds: the next quick rescan finds it again). The watcher itself stays. Not from a
// watcher thread.
void stop_watcher_threads(WatcherHandle& handle);

// Watches the folder recursively and adds it to the persistent set; success at once when a persistent
// folder already covers it. The watches of persistent folders inside it end once the new watch stands, so
// a refusal leaves watches and sets as they were.
Status register_persistent_folder(WatcherHandle& handle, std::string_view folder_path);
// The same for the temporary set, refused when the folder overlaps a persistent one.
Status register_temporary_folder(WatcherHandle& handle, std::string_view folder_path);

// Stops watching the folder and drops it with every folder below it from the persistent set.
Status unregister_persistent_folder(WatcherHandle& handle, std::string_view folder_path);
// Stops watching the temporary folder whose path key equals the path's; success without change when none.
Status unregister_temporary_folder(WatcherHandle& handle, std::string_view folder_path);

// The watcher reports that the folder's watch ended with its folder: unless it is watched again by now, it
// leaves the sets, so that the next scan or quick rescan that finds the folder watches it anew.
void forget_ended_watch(WatcherHandle& handle, std::string_view folder_path);
// The watcher reports that such a folder is there again and watched: it is registered again in the sets it
// left, by the rules of a registration; refused there, or covered by another folder, its watch ends. A
// persistent folder that now leads through a link into another persistent folder is not: it stays a folder
// that went, passed over by the watcher until its path leads elsewhere, and that is the answer.
std::optional<folders::LinkedRoot> resume_ended_watch(WatcherHandle& handle, std::string_view folder_path);

// The error-log record of a watched folder that leads into another one through a link, naming both.
std::string linked_root_record(const folders::LinkedRoot& linked);

// The folders of `folder_paths` that lead into another of them through a link (roots_linked_into_others),
// each logged to `log_error` (none: not logged). Whoever walks or watches the stored folders passes them
// over as folders that went: the other folder's files are catalogued once, under its own names.
std::vector<std::string> linked_stored_folders(const std::vector<std::string>& folder_paths,
                                               const std::function<void(std::string_view)>& log_error);

// Deletes the catalogued items of each folder and of every directory below it
// (catalog::remove_folder_subtree), passing over folders that hold none. Answers how many went, or the
// store's error.
Result<std::uint64_t> remove_items_of_folders(catalog::Database& db, const std::vector<std::string>& folders);

// The watcher's side of linked_stored_folders, whichever of the folders was added first: each folder of
// `linked` leaves the persistent set and its watch is passed over (made first where there is none), so that
// it is looked for until its path leads elsewhere. Before a folder they lead into is watched: a directory
// watched under two names keeps the first. The items catalogued under their names are then the caller's to
// delete (remove_items_of_folders), the other folder's files being catalogued under that folder's names.
Status pass_over_linked_watches(WatcherHandle& handle, const std::vector<std::string>& linked);

// Whether the folder, stored or not, leads through a link into one of the stored folders.
bool leads_into_stored_folder(const std::vector<std::string>& stored, std::string_view folder_path);

// A Remove(Any) for each listed file that is no longer there, then one Modify(Any) for the folder; nothing
// before the watcher is started.
void inject_watch_events(WatcherHandle& handle, std::string_view folder_path,
                         const std::vector<std::string>& file_paths);

}  // namespace lorvane::folder_tracking
