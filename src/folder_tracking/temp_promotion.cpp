// promote_temp_job: the session guard, the catalog write and the move of the folder's key.
#include "folder_tracking/temp_promotion.h"

#include <utility>
#include <vector>

#include "analysis/metadata_worker.h"
#include "catalog/database.h"
#include "catalog/deletions.h"
#include "catalog/scan_writer.h"
#include "catalog/watched_folders.h"
#include "common/path_keys.h"
#include "folder_tracking/folder_walk.h"
#include "folder_tracking/temp_scan.h"
#include "folder_tracking/watcher.h"
#include "folders/folder_sets.h"
#include "folders/temp_folders.h"

namespace lorvane::folder_tracking {
namespace {

// The preview of exactly this folder, of this generation, with no scan still running.
Status ensure_temp_folder_session(const std::string& folder_path, std::uint64_t generation) {
  std::optional<folders::TempSession> session = folders::temp_folder_registry().find_temp_folder(folder_path);
  if (!session || session->first != normalize_path_key(folder_path) || session->second != generation) {
    return make_error(std::string(kTempSessionChanged));
  }
  Result<bool> running = active_temp_scans().running(folder_path);
  if (!running) return std::move(running).take_error();
  if (*running) return make_error(std::string(kTempScanStillRunning));
  return Status();
}

Status register_promoted_folder(WatcherHandle& watcher, catalog::Database& db, const std::string& folder_path,
                                const std::vector<MediaItem>& records) {
  auto locked = watcher.watcher().lock_live();
  if (!locked) return std::move(locked).take_error();
  if (!**locked) return make_error(std::string(kWatcherNotInitialized));
  const std::string key = folder_set_key(folder_path);
  Mutex<folders::FolderKeySets>& sets = watcher.sets()->keys();
  {
    auto keys = sets.lock_live();
    if (!keys) return std::move(keys).take_error();
    bool promotable = (*keys)->temporary.contains(key);
    for (const std::string& persistent : (*keys)->persistent) {
      if (path_overlaps(key, persistent)) promotable = false;
    }
    if (!promotable) return make_error(std::string(kNoPromotableTempFolder));
  }
  // Not under the sets' lock, which the watcher threads need for every event; the watcher lock held
  // meanwhile keeps every registration, and so every change of the sets, out.
  if (Status written = catalog::bulk_upsert_items(db, records, folder_path); !written) {
    return make_error(catalog::db_error_to_string(std::move(written).take_error()));
  }
  // One step, so that no event finds the folder in neither set. The watch stays as it is.
  auto keys = sets.lock();
  keys->temporary.erase(key);
  keys->persistent.insert(key);
  // The folder keeps the path it is watched with, by which a resync names it again.
  auto watched_as = keys->temporary_paths.find(key);
  std::string path = watched_as == keys->temporary_paths.end() ? folder_path : std::move(watched_as->second);
  if (watched_as != keys->temporary_paths.end()) keys->temporary_paths.erase(watched_as);
  keys->persistent_paths.insert_or_assign(key, std::move(path));
  return Status();
}

}  // namespace

std::optional<MediaItem> scan_record_from_path(const std::string& path) {
  std::optional<ScanEntry> entry = scan_entry_of(path);
  if (!entry) return std::nullopt;
  return build_scan_record(*entry);
}

Result<std::uint64_t> promote_temp_job(const commands::AppHandle& app, const std::string& folder_path,
                                       std::uint64_t generation) {
  commands::AppState* state = app.state();
  if (state == nullptr || !state->db || !state->watcher || !state->worker || !state->removing_folders) {
    return make_error("Database not initialized");
  }
  Result<PoisonableMutex::Guard> operation = folders::folder_operation_lock().lock_live();
  if (!operation) return std::move(operation).take_error();
  if (Status session = ensure_temp_folder_session(folder_path, generation); !session) {
    return std::move(session).take_error();
  }
  {
    auto removing = state->removing_folders->keys.lock_live();
    if (!removing) return std::move(removing).take_error();
    if (!is_existing_directory(folder_path) || folders::overlaps_removing_folder(**removing, folder_path)) {
      return make_error(std::string(kFolderMissingOrRemoving));
    }
  }
  Result<bool> overlaps_row = catalog::overlaps_watched_folder_row(*state->db, folder_path);
  if (!overlaps_row) return make_error(catalog::db_error_to_string(std::move(overlaps_row).take_error()));
  if (*overlaps_row) return make_error(std::string(kOverlapsWatchedRow));
  // Through a link the preview may be, or hold, a watched folder's directory under other names: promoted,
  // its files would be catalogued twice.
  Result<std::vector<std::string>> rows = catalog::load_watched_folders(*state->db);
  if (!rows) return make_error(catalog::db_error_to_string(std::move(rows).take_error()));
  if (folders::root_overlapping_real_path(*rows, folder_path))
    return make_error(std::string(kOverlapsWatchedRow));

  const std::vector<std::string> paths = folders::temp_folder_registry().list_temp_folder_items(folder_path);
  std::vector<MediaItem> records;
  records.reserve(paths.size());
  for (const std::string& path : paths) {
    if (std::optional<MediaItem> record = scan_record_from_path(path)) records.push_back(std::move(*record));
  }
  if (Status registered = register_promoted_folder(*state->watcher, *state->db, folder_path, records);
      !registered) {
    return std::move(registered).take_error();
  }
  state->worker->clear_scan_target(folder_path);
  folders::temp_folder_registry().end_temp_folder_session(folder_path);
  state->worker->enqueue_scanned_items(records);
  state->worker->request_analysis();
  inject_watch_events(*state->watcher, folder_path, paths);
  return static_cast<std::uint64_t>(records.size());
}

}  // namespace lorvane::folder_tracking
