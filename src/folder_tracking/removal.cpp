// remove_watched_folder, the folder clean-up and the one queue of clean-ups.
#include "folder_tracking/removal.h"

#include <algorithm>
#include <span>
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

namespace {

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

// The first failure of this run to use the record of clean-ups reaches the error log; the later ones,
// which say the same, reach only their callers.
void tell_unusable_record_once(folders::RemovingFolders& removing, std::string message) {
  if (!removing.unusable_record_told.exchange(true)) report_failure("folder_cleanup", std::move(message));
}

// A removal refused because the record cannot be used.
Error refused_for_record(folders::RemovingFolders& removing, std::string_view why) {
  std::string message = "Failed to record the folder clean-up: " + std::string(why);
  tell_unusable_record_once(removing, message);
  return make_error(std::move(message));
}

std::filesystem::path data_dir_of(const catalog::Database& db) {
  return db.db_path().parent_path();
}

void drop_records_quietly(const catalog::Database& db, const std::vector<std::string>& folders) {
  if (Status dropped = drop_pending_cleanups(data_dir_of(db), folders); !dropped) {
    report_failure("folder_cleanup", "Cannot drop the record of a folder clean-up: " + dropped.error());
  }
}

void drop_overlapping_records_quietly(const catalog::Database& db, std::string_view folder_path) {
  if (Result<std::size_t> dropped = drop_overlapping_cleanups(data_dir_of(db), folder_path); !dropped) {
    report_failure("folder_cleanup", "Cannot drop the record of a folder clean-up: " + dropped.error());
  }
}

// Deletes the folders' items and tells the page of each, ending early after the folder that made
// `most_deletions` subtree deletions; answers how many folders it took. The marks go either way, the
// records only of the folders whose items are gone. A folder without a directory row has nothing to delete
// and costs no transaction; the WAL is checkpointed and the record written once for all of them.
std::size_t folder_cleanups(const std::shared_ptr<catalog::Database>& db,
                            const std::shared_ptr<folders::RemovingFolders>& removing,
                            std::span<const std::string> folders, const commands::AppHandle& app,
                            std::size_t most_deletions) {
  // Without the answer every folder is taken as present: remove_folder_subtree then tells what failed.
  Result<std::vector<bool>> present = catalog::folders_with_directories(*db, folders);
  std::vector<Result<std::int64_t>> removed;
  removed.reserve(folders.size());
  std::vector<std::string> done;
  done.reserve(folders.size());
  std::size_t deletions = 0;
  bool deleted = false;
  for (std::size_t i = 0; i < folders.size() && deletions < most_deletions; ++i) {
    if (present && !(*present)[i]) {
      removed.emplace_back(std::int64_t{0});
    } else {
      ++deletions;
      removed.push_back(catalog::remove_folder_subtree(*db, folders[i]));
      deleted = deleted || removed.back().ok();
    }
    if (removed.back()) done.push_back(folders[i]);
  }
  if (deleted) {
    // Ids of the deleted files must not resolve to their cached paths any more.
    gallery::item_path_cache_clear();
    (void)catalog::checkpoint_wal(*db);
  }
  drop_records_quietly(*db, done);
  std::string out;
  for (std::size_t i = 0; i < removed.size(); ++i) {
    unmark_quietly(*removing, folders[i]);
    out.clear();
    json::Writer w(out);
    w.begin_object();
    w.member("folder_path", folders[i]);
    if (removed[i]) {
      w.member("removed_items", static_cast<std::uint64_t>(*removed[i]));
      w.end_object();
      (void)app.emit("folder-cleanup-complete", out);
    } else {
      w.member("error", catalog::db_error_to_string(std::move(removed[i]).take_error()));
      w.end_object();
      (void)app.emit("folder-cleanup-failed", out);
    }
  }
  return removed.size();
}

void folder_cleanup(const std::shared_ptr<catalog::Database>& db,
                    const std::shared_ptr<folders::RemovingFolders>& removing, const std::string& folder_path,
                    const commands::AppHandle& app) {
  (void)folder_cleanups(db, removing, std::span(&folder_path, 1), app, 1);
}

// The recorded clean-ups of the last run are finished a batch per task of the queue, so that a removal
// asked meanwhile waits behind one batch, not behind the whole record: at most this many folders, and no
// more subtree deletions than the second bound, whose transactions are what takes time.
constexpr std::size_t kResumeBatch = 10'000;
constexpr std::size_t kResumeBatchDeletions = 64;

struct ResumedCleanups {
  std::shared_ptr<catalog::Database> db;
  std::shared_ptr<folders::RemovingFolders> removing;
  commands::AppHandle app;
  std::vector<std::string> folders;
  std::size_t next = 0;  // the first folder of the next batch
};

// Runs one batch, then puts the next at the end of the queue.
void resume_batch(const std::shared_ptr<ResumedCleanups>& resumed) {
  const std::span<const std::string> rest = std::span(resumed->folders).subspan(resumed->next);
  resumed->next +=
      folder_cleanups(resumed->db, resumed->removing, rest.first(std::min(rest.size(), kResumeBatch)),
                      resumed->app, kResumeBatchDeletions);
  if (resumed->next < resumed->folders.size())
    folder_cleanup_queue().submit(Task([resumed] { resume_batch(resumed); }));
}

}  // namespace

SerialTaskQueue& folder_cleanup_queue() {
  // Never destroyed: a clean-up may still run when the process ends.
  static SerialTaskQueue* queue = new SerialTaskQueue("folder_cleanup", "folder clean-up failed");
  return *queue;
}

void resume_folder_cleanups(const commands::AppHandle& app, const std::shared_ptr<catalog::Database>& db) {
  commands::AppState* state = app.state();
  if (state == nullptr || !db || !state->removing_folders) return;
  Result<std::vector<std::string>> recorded = load_pending_cleanups(data_dir_of(*db));
  if (!recorded) {
    tell_unusable_record_once(*state->removing_folders,
                              "Cannot finish the folder clean-ups of the last run: " + recorded.error());
    return;
  }
  if (recorded->empty()) return;
  Result<std::vector<std::string>> stored = catalog::load_watched_folders(*db);
  if (!stored) {
    report_failure("folder_cleanup", "Cannot finish the folder clean-ups of the last run: " + stored.error());
    return;
  }
  // A folder still stored was never removed (the run ended before its row went). One that overlaps a
  // folder watched since is not cleaned up either: that folder's items are among its own, and the rest
  // stays as after a removal that keeps its items.
  std::vector<std::string> stored_keys;
  stored_keys.reserve(stored->size());
  for (const std::string& folder : *stored) stored_keys.push_back(normalize_path_key(folder));
  auto resumed = std::make_shared<ResumedCleanups>(
      ResumedCleanups{.db = db, .removing = state->removing_folders, .app = app, .folders = {}});
  std::vector<std::string> watched;
  for (std::string& folder : *recorded) {
    const std::string key = normalize_path_key(folder);
    const bool overlaps = std::any_of(stored_keys.begin(), stored_keys.end(),
                                      [&](const std::string& other) { return path_overlaps(key, other); });
    (overlaps ? watched : resumed->folders).push_back(std::move(folder));
  }
  drop_records_quietly(*db, watched);
  if (resumed->folders.empty()) return;
  {
    auto keys = state->removing_folders->keys.lock_live();
    if (!keys) return;
    for (const std::string& folder : resumed->folders) (*keys)->insert(normalize_removal_path(folder));
  }
  folder_cleanup_queue().submit(Task([resumed] { resume_batch(resumed); }));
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
      return refused_for_record(removing, recorded.error());
    }
    recorded_here = *recorded;
  } else if (Result<std::size_t> dropped = drop_overlapping_cleanups(data_dir_of(*state->db), folder_path);
             !dropped) {
    // The items are kept, so the clean-ups recorded for them go from the record before anything else does:
    // one left there would delete them at the next start. While the folder is still watched, such a record
    // counts for nothing, so taking it out changes nothing should the removal fail below.
    unmark_quietly(removing, folder_path);
    return refused_for_record(removing, dropped.error());
  }
  // The removal does not happen: its record goes again.
  auto give_up = [&] {
    unmark_quietly(removing, folder_path);
    if (recorded_here) drop_records_quietly(*state->db, {folder_path});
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
  // Its recorded clean-up is taken back too. Should that fail, the folder holding it still covers the
  // record, and the next start passes over a record that overlaps a watched folder.
  if (remove_items && !cleanup_pending) drop_overlapping_records_quietly(*state->db, folder_path);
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
