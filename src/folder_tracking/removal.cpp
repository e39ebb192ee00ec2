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
#include "catalog/watched_folders.h"
#include "common/failure_log.h"
#include "common/json.h"
#include "common/path_keys.h"
#include "common/sync.h"
#include "folder_tracking/removal_records.h"
#include "folder_tracking/watcher.h"
#include "folders/folder_sets.h"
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

std::filesystem::path data_dir_of(const catalog::Database& db) {
  return db.db_path().parent_path();
}

void drop_record_quietly(const catalog::Database& db, std::string_view folder_path) {
  if (Status dropped = drop_pending_cleanup(data_dir_of(db), folder_path); !dropped) {
    report_failure("folder_cleanup", "Cannot drop the record of a folder clean-up: " + dropped.error());
  }
}

// Deletes the folder's items and tells the page; the mark goes either way, the record only once the items
// are gone.
void folder_cleanup(const std::shared_ptr<catalog::Database>& db,
                    const std::shared_ptr<folders::RemovingFolders>& removing, const std::string& folder_path,
                    const commands::AppHandle& app) {
  Result<std::int64_t> removed = catalog::remove_folder_subtree(*db, folder_path);
  if (removed) {
    // Ids of the deleted files must not resolve to their cached paths any more.
    gallery::item_path_cache_clear();
    (void)catalog::checkpoint_wal(*db);
    drop_record_quietly(*db, folder_path);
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

void resume_folder_cleanups(const commands::AppHandle& app, const std::shared_ptr<catalog::Database>& db) {
  commands::AppState* state = app.state();
  if (state == nullptr || !db || !state->removing_folders) return;
  Result<std::vector<std::string>> recorded = load_pending_cleanups(data_dir_of(*db));
  if (!recorded) {
    report_failure("folder_cleanup",
                   "Cannot finish the folder clean-ups of the last run: " + recorded.error());
    return;
  }
  if (recorded->empty()) return;
  Result<std::vector<std::string>> stored = catalog::load_watched_folders(*db);
  if (!stored) {
    report_failure("folder_cleanup", "Cannot finish the folder clean-ups of the last run: " + stored.error());
    return;
  }
  for (const std::string& folder : *recorded) {
    // A folder still stored was never removed (the run ended before its row went). One that overlaps a
    // folder watched since is not cleaned up either: that folder's items are among its own, and the rest
    // stays as after a removal that keeps its items.
    const bool watched = std::any_of(stored->begin(), stored->end(), [&](const std::string& other) {
      return path_equal_or_inside(folder, other) || path_equal_or_inside(other, folder);
    });
    if (watched) {
      drop_record_quietly(*db, folder);
      continue;
    }
    {
      auto keys = state->removing_folders->keys.lock_live();
      if (!keys) return;
      (*keys)->insert(normalize_removal_path(folder));
    }
    folder_cleanup_queue().submit(Task([db, removing = state->removing_folders, folder, app] {
      folder_cleanup(db, removing, folder, app);
    }));
  }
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
  // On disk before anything is deleted, the row included: a run that ends before the clean-up does leaves
  // the next start the word to finish it. Only a record made here, not one kept from an earlier removal
  // whose clean-up failed, is this removal's to take back.
  bool recorded_here = false;
  if (remove_items) {
    Result<bool> recorded = record_pending_cleanup(data_dir_of(*state->db), folder_path);
    if (!recorded) {
      unmark_quietly(removing, folder_path);
      return make_error("Failed to record the folder clean-up: " + recorded.error());
    }
    recorded_here = *recorded;
  }
  // The removal does not happen: its record goes again.
  auto give_up = [&] {
    unmark_quietly(removing, folder_path);
    if (recorded_here) drop_record_quietly(*state->db, folder_path);
  };
  if (Status unwatched = unregister_persistent_folder(*state->watcher, folder_path); !unwatched) {
    give_up();
    return make_error("Failed to stop folder watcher: " + unwatched.error());
  }
  Result<bool> not_nested = catalog::delete_watched_folder_row(*state->db, folder_path);
  if (!not_nested) {
    give_up();
    return make_error(catalog::db_error_to_string(std::move(not_nested).take_error()));
  }
  // A folder inside another watched folder keeps its items: that folder still covers them.
  const bool cleanup_pending = remove_items && *not_nested;
  if (recorded_here && !cleanup_pending) drop_record_quietly(*state->db, folder_path);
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
