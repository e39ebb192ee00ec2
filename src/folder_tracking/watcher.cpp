// The watcher's start and the folder registrations.
#include "folder_tracking/watcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "analysis/metadata_worker.h"
#include "archive/sessions.h"
#include "catalog/deletions.h"
#include "catalog/watched_folders.h"
#include "common/failure_log.h"
#include "common/json.h"
#include "common/path_keys.h"
#include "folder_tracking/quick_rescan.h"
#include "folder_tracking/removal.h"
#include "folder_tracking/scan.h"
#include "folder_tracking/watcher_events.h"
#include "folder_tracking/watcher_recovery.h"
#include "folders/folder_sets.h"
#include "folders/temp_folders.h"
#include "gallery/item_paths.h"

namespace lorvane::folder_tracking {
namespace {

using platform::RecursiveMode;
using platform::WatchEvent;
using platform::WatchKind;

// The two folder kinds differ only in which set they are refused by and which they join.
struct FolderKind {
  bool (*overlaps_other)(folders::WatchedFolderSets&, std::string_view);
  std::string_view refusal;
  std::vector<std::string> (*snapshot)(folders::WatchedFolderSets&);
  void (*add)(folders::WatchedFolderSets&, std::string_view);
};

constexpr FolderKind kPersistent{folders::overlaps_temporary_folder, kOverlapsTemporary,
                                 folders::snapshot_persistent_folders, folders::add_persistent_folder_key};
constexpr FolderKind kTemporary{folders::overlaps_persistent_folder, kOverlapsPersistent,
                                folders::snapshot_temporary_folders, folders::add_temporary_folder_key};

enum class Registration { kAdded, kCovered };

// A registration with the watcher lock held.
Result<Registration> register_with_watcher(platform::FsWatcher& watcher, folders::WatchedFolderSets& sets,
                                           std::string_view folder_path, const FolderKind& kind) {
  if (kind.overlaps_other(sets, folder_path)) return make_error(std::string(kind.refusal));
  std::vector<std::string> nested;
  for (std::string& folder : kind.snapshot(sets)) {
    // Already covered by a recursive watch.
    if (path_equal_or_inside(folder_path, folder)) return Registration::kCovered;
    if (path_equal_or_inside(folder, folder_path)) nested.push_back(std::move(folder));
  }
  // The new watch comes first and the nested ones end only once it stands: a refusal then leaves every
  // nested folder watched, as the sets still say it is. (The sets know the nested folders by their keys
  // alone, letter case folded, which could not name them again on a case-sensitive disk.) The watcher
  // keeps reporting what two watches cover while both exist.
  Status watched = watcher.watch(std::string(folder_path), RecursiveMode::kRecursive);
  if (!watched) return std::move(watched).take_error();
  for (const std::string& folder : nested) (void)watcher.unwatch(folder);
  kind.add(sets, folder_path);
  return Registration::kAdded;
}

Status register_folder_of_kind(WatcherHandle& handle, std::string_view folder_path, const FolderKind& kind) {
  auto locked = handle.watcher().lock_live();
  if (!locked) return std::move(locked).take_error();
  std::unique_ptr<platform::FsWatcher>& watcher = **locked;
  if (!watcher) return make_error(std::string(kWatcherNotInitialized));
  Result<Registration> registered = register_with_watcher(*watcher, *handle.sets(), folder_path, kind);
  if (!registered) return std::move(registered).take_error();
  // Registered anew, it no longer waits to rejoin the sets when the watcher finds it.
  if (*registered == Registration::kAdded) handle.ended_watches().erase(folder_set_key(folder_path));
  return Status();
}

using EndedWatchTest = std::function<bool(const std::string& key, const WatcherHandle::EndedWatch&)>;

// Drops what the handle remembers of the ended watches that `matches`, and ends the watches the watcher
// keeps for them while it looks for their folders (but the one of the folder key `unwatched`, ended already).
void drop_ended_watches(WatcherHandle& handle, platform::FsWatcher& watcher, const EndedWatchTest& matches,
                        std::string_view unwatched = {}) {
  auto& ended = handle.ended_watches();
  for (auto at = ended.begin(); at != ended.end();) {
    if (!matches(at->first, at->second)) {
      ++at;
      continue;
    }
    if (at->first != unwatched) (void)watcher.unwatch(at->second.path);
    at = ended.erase(at);
  }
}

bool has_metadata(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// The test of inject_watch_events: only an answer that the file or its path is not found counts as gone.
bool reported_missing(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

// How many times a folder found again is looked at before it is left to a scan (resume_ended_watch).
constexpr int kLinkedRootLooks = 4;

// The folder, were it among the persistent folders, would lead into one of them.
std::optional<folders::LinkedRoot> linked_into_persistent_folder(folders::WatchedFolderSets& sets,
                                                                 std::string_view folder_path) {
  std::vector<std::string> roots = folders::snapshot_persistent_folder_paths(sets);
  roots.emplace_back(folder_path);
  for (folders::LinkedRoot& linked : folders::roots_linked_into_others(roots)) {
    if (linked.path == folder_path) return std::move(linked);
  }
  return std::nullopt;
}

// With the watcher lock held (or before the watcher is the handle's): the folder, watched now where it is
// not, is passed over as a folder that went, looked for until its path leads elsewhere and then taken up
// again (resume_ended_watch). One looked for already is left so.
void pass_over_watch(WatcherHandle& handle, platform::FsWatcher& watcher, const std::string& folder) {
  const std::string key = folder_set_key(folder);
  if (handle.ended_watches().contains(key)) return;
  folders::remove_exact_folder_key(*handle.sets(), folder);
  if (!watcher.watching(folder) && !watcher.watch(folder, RecursiveMode::kRecursive)) return;
  Result<bool> elsewhere = watcher.pass_over(folder);
  if (!elsewhere) return;
  // Changed in the meantime: left to the next scan or quick rescan.
  if (*elsewhere) {
    (void)watcher.unwatch(folder);
    return;
  }
  handle.ended_watches().insert_or_assign(key, WatcherHandle::EndedWatch{folder, true, false});
}

// After lost changes: a quick rescan finds the deletions no walk for directories does.
std::function<void()> quick_rescan_submitter(const commands::AppHandle& app) {
  if (app.state() == nullptr) return {};
  return [app] {
    Result<analysis::FolderJobState> state = folder_job_state(*app.state());
    if (!state) return;
    analysis::MetadataWorker& worker = *state->worker;
    worker.submit_job(analysis::QuickRescan{app, {}, std::move(state).value(), quick_rescan_worker, false});
  };
}

void start_watcher_threads(WatcherHandle& handle, const std::shared_ptr<catalog::Database>& store,
                           const commands::AppHandle& app, Sender<WatchEvent> events_in,
                           Receiver<WatchEvent> events, const WatcherClock& clock, std::atomic<bool>& stop,
                           std::thread& event_thread, std::thread& recovery_thread) {
  auto [recovery_in, recovery_out] = channel<folders::WatcherMessage>();
  folders::RecoverySender recovery =
      std::make_shared<Mutex<Sender<folders::WatcherMessage>>>(std::move(recovery_in));
  // The handle holds the worker and outlives its threads (its end waits for them), so they need no share
  // of their own: the worker's count of holders keeps saying who else uses it.
  analysis::MetadataWorker* worker = handle.worker().get();
  auto submit = [worker](analysis::WorkerJob job) { worker->submit_job(std::move(job)); };
  std::function<void(std::string_view)> log_error = error_log_sink(app);
  auto retry_room = std::make_shared<folders::StabilityRetryRoom>(kStabilityRetryCapacity);

  WatcherRecoveryState recovery_state(WatcherRecoveryLinks{
      .app = app,
      .event_sender = events_in,
      .sets = handle.sets(),
      .recovery = recovery,
      .store = store,
      .submit = submit,
      .worker_queue_empty = [worker] { return !worker->has_queued_jobs(); },
      .temp =
          TempFolderCalls{
              .find_temp_folder =
                  [](std::string_view path) {
                    return folders::temp_folder_registry().find_temp_folder(path);
                  },
              .add_temp_item_path =
                  [](const std::string& id, const std::string& path) {
                    folders::temp_folder_registry().add_temp_item_path(id, path);
                  },
              .forget_temp_item =
                  [](const std::string& id) { folders::temp_folder_registry().forget_temp_item(id); },
          },
      .evict_asset_path = [](std::string_view id) { gallery::evict_asset_path(id); },
      .invalidate_archive_cache = [](const std::string& path) { archive::invalidate_archive_cache(path); },
      .is_file = {},
      .diagnostics = {},
      .queue_quick_rescan = quick_rescan_submitter(app),
      .retry_room = retry_room,
      .log_error = log_error,
  });
  WatcherEventState event_state(WatcherEventLinks{
      .event_sender = std::move(events_in),
      .sets = handle.sets(),
      .recovery = std::move(recovery),
      .store = store,
      .submit = submit,
      .queue_quick_rescan = quick_rescan_submitter(app),
      .watch_ended = [&handle](std::string_view folder) { forget_ended_watch(handle, folder); },
      .watch_resumed = [&handle](std::string_view folder) { return resume_ended_watch(handle, folder); },
      .diagnostics = {},
      .log_error = std::move(log_error),
      .retry_room = std::move(retry_room),
  });
  stop.store(false);
  // A thread that cannot be started ends the process: a watcher without them would lose every change.
  recovery_thread = std::thread(run_watcher_recovery_thread, std::move(recovery_out),
                                std::move(recovery_state), clock, std::cref(stop));
  event_thread = std::thread(run_watcher_event_thread, std::move(events), std::move(event_state), clock,
                             std::cref(stop));
}

}  // namespace

WatcherHandle::WatcherHandle(std::shared_ptr<folders::WatchedFolderSets> sets,
                             std::shared_ptr<analysis::MetadataWorker> worker, WatcherFactory factory,
                             platform::MountTablePaths mounts)
    : sets_(std::move(sets)),
      worker_(std::move(worker)),
      factory_(std::move(factory)),
      mounts_(std::move(mounts)) {}

std::optional<Receiver<WatchEvent>> WatcherHandle::take_event_receiver() {
  auto locked = event_receiver_.lock();
  std::optional<Receiver<WatchEvent>> taken = std::move(*locked);
  locked->reset();
  return taken;
}

void init_folder_watcher(WatcherHandle& handle, std::shared_ptr<catalog::Database> store,
                         commands::AppHandle app) {
  // Held to the end: a second start waits for the first and then finds its watcher.
  std::lock_guard start(handle.start_);
  {
    auto locked = handle.watcher_.lock_live();
    if (!locked || **locked) return;
  }
  auto [sender, receiver] = channel<WatchEvent>();
  // Errors of the watcher never reach the sink; a send with nobody receiving is dropped.
  Result<std::unique_ptr<platform::FsWatcher>> created =
      handle.factory_([sink = sender](WatchEvent event) mutable { (void)sink.send(std::move(event)); });
  if (!created) return;
  std::unique_ptr<platform::FsWatcher> watcher = std::move(created).value();

  Result<std::vector<std::string>> stored = catalog::load_watched_folders(*store);
  std::vector<std::string> linked;
  if (stored) {
    linked = linked_stored_folders(*stored, error_log_sink(app));
    for (const std::string& folder : *stored) {
      if (!has_metadata(folder) || std::ranges::find(linked, folder) != linked.end()) continue;
      if (watcher->watch(folder, RecursiveMode::kRecursive))
        folders::add_persistent_folder_key(*handle.sets_, folder);
    }
    // Watched after the folders they lead into, whose directories keep those folders' names.
    for (const std::string& folder : linked) pass_over_watch(handle, *watcher, folder);
  }
  // Copies catalogued before this run under the names of a folder that now leads into another.
  if (!linked.empty()) {
    if (Result<PoisonableMutex::Guard> operation = folders::folder_operation_lock().lock_live(); operation) {
      (void)remove_items_of_folders(*store, linked);
    }
  }
  // Once per run, as its watcher starts: the removals whose clean-up the last run did not finish. Before
  // the watcher is there to take a removal, so that every record read is the last run's.
  resume_folder_cleanups(app, store);
  {
    auto locked = handle.watcher_.lock_live();
    if (!locked) return;
    **locked = std::move(watcher);
  }
  *handle.event_sender_.lock() = sender;
  if (!handle.worker_) {
    *handle.event_receiver_.lock() = std::move(receiver);
    return;
  }
  start_watcher_threads(handle, store, app, std::move(sender), std::move(receiver), handle.clock_,
                        handle.stop_threads_, handle.event_thread_, handle.recovery_thread_);
}

void stop_watcher_threads(WatcherHandle& handle) {
  std::lock_guard start(handle.start_);
  handle.stop_threads_.store(true, std::memory_order_release);
  if (handle.event_thread_.joinable()) handle.event_thread_.join();
  if (handle.recovery_thread_.joinable()) handle.recovery_thread_.join();
}

WatcherHandle::~WatcherHandle() {
  stop_watcher_threads(*this);
}

Status register_persistent_folder(WatcherHandle& handle, std::string_view folder_path) {
  return register_folder_of_kind(handle, folder_path, kPersistent);
}

Status register_temporary_folder(WatcherHandle& handle, std::string_view folder_path) {
  return register_folder_of_kind(handle, folder_path, kTemporary);
}

Status unregister_persistent_folder(WatcherHandle& handle, std::string_view folder_path) {
  auto locked = handle.watcher().lock_live();
  if (!locked) return std::move(locked).take_error();
  if (!**locked) return make_error(std::string(kWatcherNotInitialized));
  (void)(**locked)->unwatch(std::string(folder_path));
  folders::remove_persistent_folder_key(*handle.sets(), folder_path);
  // Folders below it whose watch ended are not to come back either, as the sets' keys below it do not.
  const std::string key = folder_set_key(folder_path);
  drop_ended_watches(
      handle, ***locked,
      [&](const std::string& ended_key, const WatcherHandle::EndedWatch& ended) {
        return ended.persistent && key_equal_or_inside(ended_key, key);
      },
      key);
  return Status();
}

Status unregister_temporary_folder(WatcherHandle& handle, std::string_view folder_path) {
  auto locked = handle.watcher().lock_live();
  if (!locked) return std::move(locked).take_error();
  if (!**locked) return make_error(std::string(kWatcherNotInitialized));
  const std::string key = normalize_path_key(folder_path);
  for (const std::string& folder : folders::snapshot_temporary_folders(*handle.sets())) {
    if (normalize_path_key(folder) != key) continue;
    (void)(**locked)->unwatch(std::string(folder_path));
    folders::remove_temporary_folder_key(*handle.sets(), folder_path);
    break;
  }
  // A preview closed while its folder is away is not to come back when the folder does.
  drop_ended_watches(handle, ***locked, [&](const std::string&, const WatcherHandle::EndedWatch& ended) {
    return ended.temporary && normalize_path_key(ended.path) == key;
  });
  return Status();
}

void forget_ended_watch(WatcherHandle& handle, std::string_view folder_path) {
  auto locked = handle.watcher().lock_live();
  if (!locked || !**locked) return;
  // Registered again, or found again by the watcher, before this news was taken.
  if ((**locked)->watching(std::string(folder_path))) return;
  folders::Membership left = folders::remove_exact_folder_key(*handle.sets(), folder_path);
  if (!left.in_persistent && !left.in_temporary) return;
  handle.ended_watches().insert_or_assign(
      folder_set_key(folder_path),
      WatcherHandle::EndedWatch{std::string(folder_path), left.in_persistent, left.in_temporary});
}

std::optional<folders::LinkedRoot> resume_ended_watch(WatcherHandle& handle, std::string_view folder_path) {
  auto locked = handle.watcher().lock_live();
  if (!locked || !**locked) return std::nullopt;
  platform::FsWatcher& watcher = ***locked;
  auto ended = handle.ended_watches().extract(folder_set_key(folder_path));
  // Unregistered meanwhile, or registered anew: the sets are as they should be.
  if (ended.empty()) return std::nullopt;
  if (ended.mapped().persistent) {
    std::optional<folders::LinkedRoot> linked;
    // Each look finds the path leading elsewhere than the last one did; a link that never settles is left
    // to the next scan or quick rescan.
    for (int look = 0; look < kLinkedRootLooks; ++look) {
      linked = linked_into_persistent_folder(*handle.sets(), folder_path);
      if (!linked) break;
      Result<bool> other_folder = watcher.pass_over(std::string(folder_path));
      if (!other_folder || !*other_folder) break;
    }
    if (linked) {
      if (watcher.watching(std::string(folder_path))) (void)watcher.unwatch(std::string(folder_path));
      handle.ended_watches().insert(std::move(ended));
      return linked;
    }
  }
  bool kept = false;
  for (auto [left, kind] : {std::pair{ended.mapped().persistent, &kPersistent},
                            std::pair{ended.mapped().temporary, &kTemporary}}) {
    if (!left) continue;
    Result<Registration> registered = register_with_watcher(watcher, *handle.sets(), folder_path, *kind);
    kept = kept || (registered && *registered == Registration::kAdded);
  }
  if (!kept) (void)watcher.unwatch(std::string(folder_path));
  return std::nullopt;
}

std::string linked_root_record(const folders::LinkedRoot& linked) {
  std::string details;
  json::Writer w(details);
  w.begin_object();
  w.member("folder", linked.path);
  w.member("leads_into", linked.into);
  w.end_object();
  const std::string reason = "a link leads it into the watched folder " + linked.into +
                             ", whose files are catalogued under that folder only";
  return failure_record({.category = "watcher",
                         .message = "Watched folder passed over: it leads into another watched folder",
                         .details = details,
                         .path = linked.path,
                         .reason = reason},
                        std::chrono::system_clock::now());
}

Result<std::uint64_t> remove_items_of_folders(catalog::Database& db,
                                              const std::vector<std::string>& folders) {
  if (folders.empty()) return std::uint64_t{0};
  Result<std::vector<bool>> holding = catalog::folders_with_directories(db, folders);
  if (!holding) return std::move(holding).take_error();
  std::uint64_t removed = 0;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (!(*holding)[i]) continue;
    Result<std::int64_t> subtree = catalog::remove_folder_subtree(db, folders[i]);
    if (!subtree) return std::move(subtree).take_error();
    removed += static_cast<std::uint64_t>(*subtree);
  }
  return removed;
}

Status pass_over_linked_watches(WatcherHandle& handle, const std::vector<std::string>& linked) {
  if (linked.empty()) return Status();
  auto locked = handle.watcher().lock_live();
  if (!locked) return std::move(locked).take_error();
  if (!**locked) return make_error(std::string(kWatcherNotInitialized));
  for (const std::string& folder : linked) pass_over_watch(handle, ***locked, folder);
  return Status();
}

bool leads_into_stored_folder(const std::vector<std::string>& stored, std::string_view folder_path) {
  std::vector<std::string> roots = stored;
  roots.emplace_back(folder_path);
  const std::vector<folders::LinkedRoot> linked = folders::roots_linked_into_others(roots);
  return std::ranges::any_of(linked,
                             [&](const folders::LinkedRoot& root) { return root.path == folder_path; });
}

std::vector<std::string> linked_stored_folders(const std::vector<std::string>& folder_paths,
                                               const std::function<void(std::string_view)>& log_error) {
  std::vector<std::string> passed_over;
  for (folders::LinkedRoot& linked : folders::roots_linked_into_others(folder_paths)) {
    if (log_error) log_error(linked_root_record(linked));
    passed_over.push_back(std::move(linked.path));
  }
  return passed_over;
}

void inject_watch_events(WatcherHandle& handle, std::string_view folder_path,
                         const std::vector<std::string>& file_paths) {
  // A poisoned sender lock is used as it is: the sender holds no state a failed holder could break.
  auto locked = handle.event_sender().lock();
  if (!*locked) return;
  Sender<WatchEvent>& sender = **locked;
  for (const std::string& path : file_paths) {
    if (reported_missing(path)) (void)sender.send(WatchEvent{WatchKind::remove(), {path}, std::nullopt});
  }
  (void)sender.send(WatchEvent{WatchKind::modify(), {std::string(folder_path)}, std::nullopt});
}

}  // namespace lorvane::folder_tracking
