// remove_watched_folder, the folder clean-up and the serial queue they run on.
#include "folder_tracking/removal.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "catalog/database.h"
#include "catalog/deletions.h"
#include "catalog/folder_listing.h"
#include "catalog/watched_folders.h"
#include "common/failure_log.h"
#include "common/json.h"
#include "common/path_keys.h"
#include "common/sync.h"
#include "folder_tracking/watcher.h"
#include "folders/folder_sets.h"
#include "folders/temp_folders.h"
#include "gallery/item_paths.h"

namespace lorvane::folder_tracking {

struct SerialTaskQueue::State {
  std::mutex mutex;
  std::deque<Task> tasks;
  bool draining = false;  // a thread is running the queue
};

namespace {

void drain(const std::shared_ptr<SerialTaskQueue::State>& state) {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(state->mutex);
      if (state->tasks.empty()) {
        state->draining = false;
        return;
      }
      task = std::move(state->tasks.front());
      state->tasks.pop_front();
    }
    try {
      task();
    } catch (...) {
      const std::string failure = describe_task_failure(std::current_exception());
      report_failure("folder_cleanup", "folder clean-up failed: " + failure);
    }
  }
}

// Drops the folder's mark; a poisoned set keeps it (the folder then stays refused until restart).
void unmark_quietly(folders::RemovingFolders& removing, std::string_view folder_path) {
  auto keys = removing.keys.lock_live();
  if (keys) (*keys)->erase(normalize_removal_path(folder_path));
}

void emit_folder_unwatched(const commands::AppHandle& app, std::string_view folder_path,
                           bool cleanup_pending) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("folder_path", folder_path);
  w.member("cleanup_pending", cleanup_pending);
  w.end_object();
  (void)app.emit("folder-unwatched", out);
}

// Deletes the folder's items and tells the page; the mark goes either way.
void folder_cleanup(const std::shared_ptr<catalog::Database>& db,
                    const std::shared_ptr<folders::RemovingFolders>& removing, const std::string& folder_path,
                    const commands::AppHandle& app) {
  Result<std::int64_t> removed = catalog::remove_folder_subtree(*db, folder_path);
  if (removed) {
    // Ids of the deleted files must not resolve to their cached paths any more.
    gallery::item_path_cache_clear();
    (void)catalog::checkpoint_wal(*db);
  }
  unmark_quietly(*removing, folder_path);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("folder_path", folder_path);
  if (removed) {
    w.member("removed_items", static_cast<std::uint64_t>(*removed));
    w.end_object();
    (void)app.emit("folder-cleanup-complete", out);
  } else {
    w.member("error", catalog::db_error_to_string(std::move(removed).take_error()));
    w.end_object();
    (void)app.emit("folder-cleanup-failed", out);
  }
}

}  // namespace

SerialTaskQueue::SerialTaskQueue() : state_(std::make_shared<State>()) {}

void SerialTaskQueue::submit(Task task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    if (state_->draining) return;
    state_->draining = true;
  }
  // The thread holds the state, so it outlives the queue object if it must. When no thread can be started,
  // the caller runs the queue itself rather than leave it waiting for a thread that never comes.
  try {
    std::thread([state = state_] { drain(state); }).detach();
  } catch (const std::system_error&) {
    drain(state_);
  }
}

SerialTaskQueue& folder_cleanup_queue() {
  // Never destroyed: a clean-up may still run when the process ends.
  static SerialTaskQueue* queue = new SerialTaskQueue();
  return *queue;
}

Result<std::uint64_t> remove_orphaned_items(catalog::Database& db) {
  // One transaction per this many items: the connection is never held for a whole large folder at once.
  constexpr std::size_t kOrphanChunk = 2000;
  // A poisoned lock guards no data of its own; the clean-up goes on.
  PoisonableMutex::Guard operation = folders::folder_operation_lock().lock();
  Result<std::vector<std::string>> stored = catalog::load_watched_folders(db);
  if (!stored) return std::move(stored).take_error();
  std::vector<std::string> folder_keys;
  folder_keys.reserve(stored->size());
  for (const std::string& folder : *stored) folder_keys.push_back(normalize_path_key(folder));
  auto watched = [&folder_keys](std::string_view path) {
    const std::string key = normalize_path_key(path);
    return std::any_of(folder_keys.begin(), folder_keys.end(),
                       [&](const std::string& folder) { return key_equal_or_inside(key, folder); });
  };
  // Every item of a watched directory is watched, so only the items of the others are read: this runs at
  // every start, where a whole catalog's rows (and the pages they fill) would be read to find none.
  Result<std::vector<std::string>> items = catalog::load_item_paths_in_directories(
      db, [&](std::string_view directory) { return !watched(directory); });
  if (!items) return std::move(items).take_error();

  folders::TempFolderRegistry& previews = folders::temp_folder_registry();
  std::vector<std::string> orphans;
  for (std::string& path : *items) {
    if (!watched(path) && !previews.find_temp_folder(path)) orphans.push_back(std::move(path));
  }
  std::uint64_t removed = 0;
  for (std::size_t begin = 0; begin < orphans.size(); begin += kOrphanChunk) {
    const auto first = orphans.begin() + static_cast<std::ptrdiff_t>(begin);
    std::vector<std::string> chunk(
        first, first + static_cast<std::ptrdiff_t>(std::min(kOrphanChunk, orphans.size() - begin)));
    Result<std::uint64_t> deleted = catalog::delete_items_by_paths(db, chunk);
    if (!deleted) return std::move(deleted).take_error();
    removed += *deleted;
  }
  if (removed > 0) {
    gallery::item_path_cache_clear();
    (void)catalog::checkpoint_wal(db);
  }
  return removed;
}

Status remove_watched_folder(const commands::AppHandle& app, const std::string& folder_path,
                             bool remove_items) {
  commands::AppState* state = app.state();
  if (state == nullptr || !state->db || !state->watcher || !state->removing_folders) {
    return make_error("Database not initialized");
  }
  Result<PoisonableMutex::Guard> operation = folders::folder_operation_lock().lock_live();
  if (!operation) return std::move(operation).take_error();
  folders::RemovingFolders& removing = *state->removing_folders;
  {
    auto keys = removing.keys.lock_live();
    if (!keys) return std::move(keys).take_error();
    if (folders::overlaps_removing_folder(**keys, folder_path))
      return make_error(std::string(kRemovalInProgress));
  }
  {
    auto keys = removing.keys.lock_live();
    if (!keys) return std::move(keys).take_error();
    (*keys)->insert(normalize_removal_path(folder_path));
  }
  if (Status unwatched = unregister_persistent_folder(*state->watcher, folder_path); !unwatched) {
    unmark_quietly(removing, folder_path);
    return make_error("Failed to stop folder watcher: " + unwatched.error());
  }
  Result<bool> not_nested = catalog::delete_watched_folder_row(*state->db, folder_path);
  if (!not_nested) {
    unmark_quietly(removing, folder_path);
    return make_error(catalog::db_error_to_string(std::move(not_nested).take_error()));
  }
  // A folder inside another watched folder keeps its items: that folder still covers them.
  const bool cleanup_pending = remove_items && *not_nested;
  if (!cleanup_pending) {
    auto keys = removing.keys.lock_live();
    if (!keys) return std::move(keys).take_error();
    (*keys)->erase(normalize_removal_path(folder_path));
  }
  emit_folder_unwatched(app, folder_path, cleanup_pending);
  if (cleanup_pending) {
    folder_cleanup_queue().submit(Task([db = state->db, removing = state->removing_folders, folder_path,
                                        app] { folder_cleanup(db, removing, folder_path, app); }));
  }
  return Status();
}

}  // namespace lorvane::folder_tracking
