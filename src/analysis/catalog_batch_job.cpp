// The catalog batch job.
#include "analysis/catalog_batch_job.h"

#include <unordered_set>

#include "analysis/recovery_messages.h"
#include "archive/identity_store.h"
#include "catalog/deletions.h"
#include "catalog/item_queries.h"
#include "catalog/watcher_writer.h"
#include "common/failure_log.h"
#include "common/json.h"
#include "common/path_keys.h"
#include "folders/file_stamp.h"
#include "folders/folder_sets.h"
#include "folders/temp_folders.h"
#include "metadata/parse_cache.h"
#include "platform/file_stat.h"

namespace lorvane::analysis {
namespace {

// False for a path that lies only in a temporary folder, which keeps such records out of the
// catalog.
bool in_persistent_folder(folders::WatchedFolderSets& sets, const std::string& path) {
  return folders::watched_membership(sets, path).in_persistent;
}

// Expects the records to be in the catalog already. A path that is no longer a plain file is
// passed over, and a failed registration is only logged, so one bad archive does not fail the
// batch.
void register_changed_archives(catalog::Database& db, const std::vector<MediaItem>& written) {
  for (const MediaItem& record : written) {
    if (record.media_type != MediaType::Archive) continue;
    if (folders::path_kind(record.path) != folders::PathKind::kFile) continue;
    Result<archive::ArchiveIdentity> identity = archive::register_archive(db, record.path);
    if (!identity) {
      report_failure("archive_identity",
                     "ZIP identity registration deferred: " + record.path + ": " + identity.error());
    }
  }
}

// The file is still as the record describes it.
bool record_matches_disk(const MediaItem& record) {
  std::optional<platform::FileStat> stat = platform::stat_path(record.path);
  // A negative modification time on disk is not compared, so size alone decides then: a 500-byte
  // record matches a 500-byte file whose time reads as -1. A failed stat counts as no match.
  return stat && stat->size == record.file_size &&
         (stat->modified_at == record.modified_at || stat->modified_at < 0);
}

// A second try runs after batches queued behind the first one, which may hold newer news of the same
// files: a record no longer matching its file, or a removal of a path that exists again, is left to them
// (and to the watcher's events still on their way), so the old news cannot overwrite the new.
void drop_superseded(CatalogBatch& batch) {
  std::erase_if(batch.upserts, [](const MediaItem& record) { return !record_matches_disk(record); });
  std::erase_if(batch.created, [](const MediaItem& record) { return !record_matches_disk(record); });
  // Anything but kMissing counts as existing, so a directory or link now standing at the path also
  // holds back the removal.
  auto exists = [](const std::string& path) {
    return folders::path_kind(path) != folders::PathKind::kMissing;
  };
  std::erase_if(batch.store_removals, exists);
  std::unordered_set<std::string> returned_ids;
  // deleted_ids carries no paths, so the ids of returned files are worked out from deleted, and
  // this must happen before those paths are erased from it.
  for (const std::string& path : batch.deleted) {
    if (exists(path)) returned_ids.insert(item_id_for_path(path));
  }
  std::erase_if(batch.deleted, exists);
  std::erase_if(batch.deleted_ids,
                [&returned_ids](const std::string& id) { return returned_ids.contains(id); });
}

// A transient store failure (a busy or full disk) must not drop the changes silently: nothing else would
// write them unless the files change again.
Status recover_from_failure(CatalogBatch&& batch, Error failure, const JobResubmit& resubmit) {
  // The flag is set before the batch is handed over, so a second failure takes the resync branch
  // instead of looping. The failure is returned in both cases, even when a retry has been queued.
  if (!batch.resubmitted && resubmit) {
    report_failure("catalog_batch", "Catalog batch failed, trying once more: " + failure.message);
    batch.resubmitted = true;
    resubmit(std::move(batch));
    return failure;
  }
  report_failure("catalog_batch",
                 "Catalog batch failed again, resyncing the watched folders: " + failure.message);
  (void)send_to_recovery(batch.recovery, folders::ResyncRequest{failure.message});
  return failure;
}

}  // namespace

bool watched_record_filter(folders::WatchedFolderSets& sets,
                           const std::unordered_map<std::string, TempSession>& temp_sessions,
                           const MediaItem& record) {
  // Persistent membership is tested first, so a folder that is both watched and previewed passes
  // whatever its session. Otherwise a record seen under one preview session is refused once its
  // path belongs to another.
  const folders::Membership membership = folders::watched_membership(sets, record.path);
  if (membership.in_persistent) return true;
  if (!membership.in_temporary) return false;
  auto session = temp_sessions.find(record.id);
  if (session == temp_sessions.end()) return true;
  return folders::temp_folder_registry().find_temp_folder(record.path) == session->second;
}

std::string batch_sync_json(const std::vector<MediaItem>& created, const std::vector<std::string>& deleted,
                            const std::vector<std::string>& deleted_ids) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("created", created);
  w.member("deleted", deleted);
  w.member("deleted_ids", deleted_ids);
  w.end_object();
  return out;
}

Status run_catalog_batch(CatalogBatch batch, const JobResubmit& resubmit) {
  // The guard is held until the job returns, so the folder sets checked below stay in step with
  // the writes for other holders of this lock. If it cannot be taken, the job ends before any
  // work, with neither retry nor resync.
  Result<PoisonableMutex::Guard> operation = folders::folder_operation_lock().lock_live();
  if (!operation) return std::move(operation).take_error();
  if (batch.resubmitted) drop_superseded(batch);
  folders::WatchedFolderSets& sets = *batch.folder_sets;
  catalog::Database& db = *batch.store;

  // Membership is judged now, not when the change was seen, so records of a folder dropped
  // meanwhile are not written. Records are copied, not moved, because a failure further down hands
  // the whole batch back for another try.
  std::vector<MediaItem> to_write;
  for (const MediaItem& record : batch.upserts) {
    if (in_persistent_folder(sets, record.path)) to_write.push_back(record);
  }
  std::vector<MediaItem> sync_created;
  for (const MediaItem& record : batch.created) {
    if (watched_record_filter(sets, batch.temp_sessions, record)) sync_created.push_back(record);
  }

  if (!to_write.empty()) {
    if (Status written = catalog::upsert_items_with_metadata(db, to_write); !written) {
      return recover_from_failure(std::move(batch), std::move(written).take_error(), resubmit);
    }
    register_changed_archives(db, to_write);
  }
  // The upserts are already stored here. A failure resubmits the entire batch, so they are written
  // a second time, which an upsert allows.
  if (!batch.store_removals.empty()) {
    Result<std::uint64_t> deleted = catalog::delete_items_by_paths(db, batch.store_removals);
    if (!deleted) return recover_from_failure(std::move(batch), std::move(deleted).take_error(), resubmit);
  }
  // Reached only after the writes and removals succeeded; a failed try leaves the cached parse
  // results in place.
  for (const MediaItem& record : sync_created) metadata::parse_cache_remove(record.id);

  std::vector<std::string> written_ids;
  written_ids.reserve(to_write.size());
  for (const MediaItem& record : to_write) written_ids.push_back(record.id);
  // Read back after the write to get the favourite and rating the catalog holds for these ids.
  Result<std::vector<MediaItem>> rows = catalog::query_items_by_ids(db, written_ids);
  if (!rows) return recover_from_failure(std::move(batch), std::move(rows).take_error(), resubmit);
  // The built records always carry no favourite; the user's marks live only in the catalog.
  std::unordered_map<std::string_view, const MediaItem*> row_by_id;
  row_by_id.reserve(rows->size());
  // Keys and pointers refer into rows, which must stay unchanged for as long as the map is used.
  for (const MediaItem& row : *rows) row_by_id.emplace(row.id, &row);
  for (MediaItem& record : sync_created) {
    // A record from a temporary folder was not in to_write, so it finds no row and keeps its own
    // values.
    if (auto row = row_by_id.find(record.id); row != row_by_id.end()) {
      record.is_favorite = row->second->is_favorite;
      record.rating = row->second->rating;
    }
  }

  const std::string payload = batch_sync_json(sync_created, batch.deleted, batch.deleted_ids);
  // The catalog work is done by now, so a failed emit is returned as an error without resubmitting
  // the batch.
  if (!batch.app.emit(kBatchSyncEvent, payload)) {
    return make_error("media-items-batch-sync could not be emitted: no page to tell");
  }
  return {};
}

}  // namespace lorvane::analysis
