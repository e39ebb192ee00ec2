// quick_rescan_worker: walks, snapshot comparison, deletions, chunked writes.
#include "folder_tracking/quick_rescan.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/metadata_worker.h"
#include "catalog/database.h"
#include "catalog/deletions.h"
#include "catalog/folder_listing.h"
#include "catalog/scan_writer.h"
#include "catalog/watched_folders.h"
#include "common/json.h"
#include "common/path_keys.h"
#include "folder_tracking/folder_walk.h"
#include "folder_tracking/scan.h"
#include "folder_tracking/watcher.h"
#include "folders/file_stamp.h"
#include "folders/folder_sets.h"

namespace lorvane::folder_tracking {
namespace {

using analysis::AppHandle;
using analysis::FolderJobState;
using analysis::QuickRescanStats;

// The key k of the first present folder for which `key` lies strictly inside k.
const std::string* present_folder_of(const std::vector<std::string>& present_keys, std::string_view key) {
  // The answer points into `present_keys`, so it holds only while that vector is unchanged.
  for (const std::string& folder : present_keys) {
    if (key_inside(key, folder)) return &folder;
  }
  return nullptr;
}

}  // namespace

bool folder_is_present(const std::string& path, const platform::MountTablePaths& mounts) {
  return is_listable_directory(path) && !platform::lies_on_unmounted_fstab_mount(path, mounts);
}

// Works in a fixed order: the stored folders are read, linked ones passed over, a snapshot of the
// catalog taken, the folders walked against it, vanished items deleted, and new or changed files
// written last in chunks. The folder-operation lock is held throughout. An error return does not
// undo the steps already done.
Result<QuickRescanStats> quick_rescan_worker(const AppHandle& app, const FolderJobState& state,
                                             bool defer_analysis) {
  // Unlike remove_missing_items, which goes on with a poisoned lock, this job gives up when the
  // lock cannot be had live.
  Result<PoisonableMutex::Guard> operation = folders::folder_operation_lock().lock_live();
  if (!operation) return std::move(operation).take_error();
  catalog::Database& db = *state.db;
  Result<std::vector<std::string>> folders = catalog::load_watched_folders(db);
  if (!folders) return make_error(catalog::db_error_to_string(std::move(folders).take_error()));
  QuickRescanStats stats;
  // With no watched folder nothing is compared, so the catalog's items stay as they are.
  if (folders->empty()) return stats;
  // Passed over as folders that went: neither watched nor walked, and their copies of the other folders'
  // files deleted.
  const std::vector<std::string> linked = linked_stored_folders(*folders, error_log_sink(app));
  if (Status passed_over = pass_over_linked_watches(*state.watcher, linked); !passed_over) {
    return make_error(format_watcher_start_error(passed_over.error()));
  }
  Result<std::uint64_t> copies = remove_items_of_folders(db, linked);
  if (!copies) return make_error(catalog::db_error_to_string(std::move(copies).take_error()));
  stats.deleted = *copies;
  // Loaded after the linked folders' items are deleted, so those are neither compared nor counted
  // as deleted a second time.
  Result<std::unordered_map<std::string, catalog::ItemStamp>> snapshot = catalog::load_item_stamps(db);
  if (!snapshot) return make_error(catalog::db_error_to_string(std::move(snapshot).take_error()));
  const platform::MountTablePaths& mounts = state.watcher->mount_tables();

  UnreadableLog unreadable(error_log_sink(app), "quick_rescan");
  const WalkHooks hooks{state.watcher->directory_opener(), unreadable.hook(), unreadable.hook()};
  std::vector<ScanEntry> changes;
  // Only ever asked by key, so the seen paths are kept as their keys.
  std::unordered_set<std::string> seen_keys;
  // Folders whose walk met no failure. Only their items may be judged vanished, as an unread part
  // would look deleted.
  std::vector<std::string> complete_folders;
  for (const std::string& folder : *folders) {
    if (!folder_is_present(folder, mounts) || std::ranges::find(linked, folder) != linked.end()) continue;
    // The watch is placed before the walk, so that a change made during the walk is not missed by
    // both.
    Status watched = register_persistent_folder(*state.watcher, folder);
    if (!watched) return make_error(format_watcher_start_error(watched.error()));
    bool complete = true;
    // Asked again because the folder may have gone since the check above; it then counts as
    // incomplete.
    if (is_listable_directory(folder)) {
      // The walk stands left of `&&` so that `complete` is read after the callback may have
      // cleared it. The other way round, a file without an entry would go unnoticed.
      complete = walk_media_files(
                     folder,
                     [&](std::string path, std::optional<ScanEntry> entry) {
                       ++stats.total_scanned;
                       // Noted before the entry is looked at, so a file that is there but could
                       // not be read, or is empty, is not taken for vanished.
                       seen_keys.insert(normalize_path_key(path));
                       if (!entry) {
                         complete = false;
                         return;
                       }
                       // An empty file is not written to the catalog, but an item already stored
                       // for it stays.
                       if (entry->file_size == 0) return;
                       // A file stored with size 500 and found with the same size and time is left
                       // alone; found with size 600, it counts as updated.
                       auto known = snapshot->find(entry->path);
                       if (known == snapshot->end()) {
                         ++stats.added;
                       } else if (known->second.modified_at != entry->modified_at ||
                                  known->second.file_size != static_cast<std::int64_t>(entry->file_size)) {
                         ++stats.updated;
                       } else {
                         return;
                       }
                       changes.push_back(std::move(*entry));
                     },
                     hooks) &&
                 complete;
    } else {
      complete = false;
    }
    if (complete) complete_folders.push_back(folder);
  }

  std::vector<std::string> present_keys;
  for (const std::string& folder : complete_folders) {
    // Presence is tested once more after all walks: a drive unmounted during them would make its
    // files look deleted.
    if (folder_is_present(folder, mounts)) present_keys.push_back(normalize_path_key(folder));
  }
  std::vector<std::string> vanished;
  if (!present_keys.empty()) {
    for (const auto& [path, stamp] : *snapshot) {
      const std::string key = normalize_path_key(path);
      // The disk is asked only about what is left here. If /p was walked fully and /q was not, and
      // only /p/a.jpg was seen, then of /p/a.jpg, /p/b.jpg and /q/c.jpg just /p/b.jpg goes on to
      // path_kind.
      if (seen_keys.contains(key) || present_folder_of(present_keys, key) == nullptr) continue;
      if (folders::catalogued_file_gone(folders::path_kind(path))) vanished.push_back(path);
    }
  }
  if (!vanished.empty()) {
    Result<std::uint64_t> deleted = catalog::delete_items_by_paths(db, vanished);
    if (!deleted) return make_error(catalog::db_error_to_string(std::move(deleted).take_error()));
    // Added to the items of linked folders already counted.
    stats.deleted += *deleted;
  }

  // Bulk mode has to be ended on both ways out, the failed chunk's return included.
  catalog::enter_bulk_mode(db);
  const std::size_t n = changes.size();
  for (std::size_t s = 0; s < n; s += kChunkSize) {
    // With 25 changes and a chunk size of 10, the ranges are 0 to 10, 10 to 20 and 20 to 25, the
    // end excluded.
    const std::size_t e = std::min(n, s + kChunkSize);
    std::vector<MediaItem> records = build_scan_records(changes, s, e);
    Status chunk = catalog::bulk_upsert_items(db, records);
    if (!chunk) {
      catalog::end_bulk_mode(db);
      return make_error(catalog::db_error_to_string(std::move(chunk).take_error()));
    }
    // Queued only after the chunk is stored, so the worker is not handed items whose write failed.
    state.worker->enqueue_scanned_items(records);
    emit_scan_progress(app, {e, n, records.empty() ? std::string() : records.back().file_name});
  }
  catalog::end_bulk_mode(db);
  // Deferring leaves out only this request; the items are queued already.
  if (!defer_analysis && stats.added + stats.updated > 0) state.worker->request_analysis();
  (void)catalog::checkpoint_wal(db);
  return stats;
}

Result<QuickRescanStats> run_quick_rescan(const AppHandle& app, const FolderJobState& state,
                                          bool defer_analysis) {
  auto [reply, answer] = analysis::reply_channel<QuickRescanStats>();
  state.worker->submit_job(
      analysis::QuickRescan{app, std::move(reply), state, quick_rescan_worker, defer_analysis});
  // Must not be reached on the worker thread, which would wait for a job only it can run.
  return analysis::wait_worker_reply(answer);
}

std::string quick_rescan_stats_json(const QuickRescanStats& stats) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("added", stats.added);
  w.member("updated", stats.updated);
  w.member("deleted", stats.deleted);
  w.member("total_scanned", stats.total_scanned);
  w.member("duration_discovery_ms", stats.duration_discovery_ms);
  w.member("duration_parse_ms", stats.duration_parse_ms);
  w.member("duration_db_ms", stats.duration_db_ms);
  w.member("total_duration_ms", stats.total_duration_ms);
  w.end_object();
  return out;
}

}  // namespace lorvane::folder_tracking
