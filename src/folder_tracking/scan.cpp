// scan_folder_worker and the commands' side of a scan: the job, the wait, the rescan of every folder.
#include "folder_tracking/scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "analysis/job_execution.h"
#include "analysis/metadata_worker.h"
#include "catalog/database.h"
#include "catalog/deletions.h"
#include "catalog/scan_writer.h"
#include "catalog/watched_folders.h"
#include "common/json.h"
#include "folder_tracking/folder_walk.h"
#include "folder_tracking/watcher.h"
#include "folders/folder_sets.h"

namespace lorvane::folder_tracking {
namespace {

using analysis::AppHandle;
using analysis::FolderJobState;

// Compares the paths byte for byte, not by path key, so another spelling of a stored folder counts
// as absent.
bool contains(const std::vector<std::string>& rows, std::string_view path) {
  return std::find(rows.begin(), rows.end(), path) != rows.end();
}

// Takes back what registering the folder's row did, when the watcher then refused the folder: the row is
// deleted only when this scan inserted it, and the rows it absorbed come back (as new registrations).
void undo_row_registration(catalog::Database& db, std::string_view folder_path,
                           const std::vector<std::string>& rows_before) {
  // A row that stood before this scan was not inserted by it, so nothing is taken back.
  if (contains(rows_before, folder_path)) return;
  (void)catalog::delete_watched_folder_row(db, folder_path);
  Result<std::vector<std::string>> rows_now = catalog::load_watched_folders(db);
  if (!rows_now) return;
  // With /a/b and /a/c stored before and /a absorbing both, the list read after the deletion holds
  // neither, so both are registered again. A row still in that list is left alone.
  for (const std::string& row : rows_before) {
    if (!contains(*rows_now, row)) (void)catalog::register_watched_folder_row(db, row);
  }
}

}  // namespace

// Allocated once and never freed, so the lock stays valid for threads that still run while the
// process's statics are destroyed.
PoisonableMutex& folder_scan_lock() {
  static PoisonableMutex* lock = new PoisonableMutex;
  return *lock;
}

std::string format_watcher_start_error(std::string_view error) {
  return "Failed to start folder watcher: " + std::string(error);
}

void emit_scan_progress(const AppHandle& app, const ScanProgress& progress) {
  std::string payload;
  // The writer fills `payload` by reference, so the object has to be closed before the payload is
  // emitted.
  json::Writer out(payload);
  out.begin_object();
  out.member("current", progress.current);
  out.member("total", progress.total);
  out.member("current_file", progress.current_file);
  out.end_object();
  (void)app.emit("scan-progress", payload);
}

// The payload is a bare JSON string, not an object.
void emit_scan_first_chunk(const AppHandle& app, std::string_view folder_path) {
  std::string payload;
  json::Writer(payload).string(folder_path);
  (void)app.emit("scan-first-chunk", payload);
}

Result<std::uint64_t> scan_folder_worker(const std::string& folder_path, const AppHandle& app,
                                         const FolderJobState& state) {
  // Both guards live until the function returns, the scan lock taken first. A lock that cannot be
  // had ends the scan before anything has changed.
  Result<PoisonableMutex::Guard> scan = folder_scan_lock().lock_live();
  if (!scan) return std::move(scan).take_error();
  Result<PoisonableMutex::Guard> operation = folders::folder_operation_lock().lock_live();
  if (!operation) return std::move(operation).take_error();
  if (!is_existing_directory(folder_path)) return make_error(std::string(kFolderDoesNotExist));
  {
    // The guard covers only this test and is released at the end of the block, before the catalog
    // is touched. The operation lock stays held.
    auto removing = state.removing_folders->keys.lock_live();
    if (!removing) return std::move(removing).take_error();
    if (folders::overlaps_removing_folder(**removing, folder_path)) {
      return make_error(std::string(analysis::kFolderBeingRemoved));
    }
  }
  if (folders::reaches_temporary_folder(*state.folder_sets, folder_path)) {
    return make_error(std::string(analysis::kFolderIsTemporary));
  }
  catalog::Database& db = *state.db;
  // Known before the registration, so that a refused watch takes back only what this scan changed.
  Result<std::vector<std::string>> rows_before = catalog::load_watched_folders(db);
  if (!rows_before) return make_error(catalog::db_error_to_string(std::move(rows_before).take_error()));
  // Like the refusals above, this comes before the row is registered, so returning here leaves
  // nothing to undo.
  if (Status refused = analysis::refuse_case_variant(*rows_before, folder_path); !refused) {
    return std::move(refused).take_error();
  }
  Status registered = catalog::register_watched_folder_row(db, folder_path);
  if (!registered) return make_error(catalog::db_error_to_string(std::move(registered).take_error()));
  // Before the watch below: a directory another folder reaches through a link is watched by one name.
  Result<std::vector<std::string>> rows_now = catalog::load_watched_folders(db);
  if (!rows_now) return make_error(catalog::db_error_to_string(std::move(rows_now).take_error()));
  std::vector<std::string> linked = linked_stored_folders(*rows_now, error_log_sink(app));
  if (Status passed_over = pass_over_linked_watches(*state.watcher, linked); !passed_over) {
    undo_row_registration(db, folder_path, *rows_before);
    return make_error(format_watcher_start_error(passed_over.error()));
  }
  // Decides two things below: whether the folder's own items are removed along with those of the
  // linked folders, and whether the scan ends with zero records before any watch or walk.
  const bool walked = !leads_into_stored_folder(*rows_now, folder_path);
  // Kept (stored, or covered by a stored folder) but not walked: its files are catalogued under the names
  // of the folder it leads into.
  if (!walked && !contains(linked, folder_path)) linked.push_back(folder_path);
  Result<std::uint64_t> removed = remove_items_of_folders(db, linked);
  if (!removed) return make_error(catalog::db_error_to_string(std::move(removed).take_error()));
  if (!walked) {
    emit_scan_progress(app, {0, 0, ""});
    return std::uint64_t{0};
  }
  // The watch is in place before the walk begins, so a file that appears while the walk runs does
  // not fall between the two.
  Status watched = register_persistent_folder(*state.watcher, folder_path);
  if (!watched) {
    undo_row_registration(db, folder_path, *rows_before);
    return make_error(format_watcher_start_error(watched.error()));
  }

  UnreadableLog unreadable(error_log_sink(app), "scan");
  const std::vector<ScanEntry> entries =
      collect_scan_entries(folder_path, WalkHooks{{}, unreadable.hook(), unreadable.hook()});
  const std::size_t n = entries.size();
  if (n == 0) {
    emit_scan_progress(app, {0, 0, ""});
    return std::uint64_t{0};
  }
  // Entered only once there is something to write. Every return from here on must call
  // end_bulk_mode first, as the failed chunk and the normal end both do.
  catalog::enter_bulk_mode(db);
  std::uint64_t written = 0;
  // For 30000 entries the chunks are 0 to 1000, 1000 to 26000 and 26000 to 30000; there `s + size`
  // is 51000, which ends the loop. With 400 entries the first chunk is cut to 400 and is also the
  // last.
  for (std::size_t s = 0, k = 0;; ++k) {
    const std::size_t size = k == 0 ? std::min(n, kFirstChunkSize) : kChunkSize;
    const std::size_t e = std::min(n, s + size);
    std::vector<MediaItem> records = build_scan_records(entries, s, e);
    Status chunk = catalog::bulk_upsert_items(db, records);
    // A failed chunk ends the scan with its error instead of a count. Nothing here takes back the
    // earlier chunks, the folder's row or its watch.
    if (!chunk) {
      catalog::end_bulk_mode(db);
      return make_error(catalog::db_error_to_string(std::move(chunk).take_error()));
    }
    // Queued only after the write succeeded, so the worker is not handed items of a chunk that
    // failed.
    state.worker->enqueue_scanned_items(records);
    // Sent after the first write, so a page that reads the catalog on this event finds rows there.
    if (k == 0) emit_scan_first_chunk(app, folder_path);
    // Progress counts entries while `written` counts records, and a chunk may yield no records at
    // all, in which case the file name is empty.
    emit_scan_progress(app, {e, n, records.empty() ? std::string() : records.back().file_name});
    written += records.size();
    if (s + size >= n) break;
    s = e;
  }
  catalog::end_bulk_mode(db);
  (void)catalog::checkpoint_wal(db);
  // The last chunk already reported n of n with a file name; this event repeats the numbers with
  // the closing text.
  emit_scan_progress(app, {n, n, std::string(kScanDone)});
  state.worker->request_analysis();
  return written;
}

Result<FolderJobState> folder_job_state(const commands::AppState& state) {
  // The scan dereferences these handles without testing them, so they are all checked here, with
  // one message whichever is missing.
  if (!state.db || !state.watcher || !state.folders || !state.worker || !state.removing_folders) {
    return make_error("Metadata worker not initialized");
  }
  return FolderJobState{state.db, state.watcher, state.folders, state.worker, state.removing_folders};
}

// Must not be called on the worker thread: the job would wait for the very thread that is waiting
// for its answer.
Result<std::uint64_t> run_folder_scan(const AppHandle& app, const FolderJobState& state,
                                      std::string folder_path) {
  auto [reply, answer] = analysis::reply_channel<std::uint64_t>();
  state.worker->submit_job(
      analysis::ScanFolder{app, std::move(reply), std::move(folder_path), state, scan_folder_worker});
  return analysis::wait_worker_reply(answer);
}

Result<std::uint64_t> rescan_all_folders(const AppHandle& app, const FolderJobState& state) {
  Result<std::vector<std::string>> folders = catalog::load_watched_folders(*state.db);
  if (!folders) return make_error(catalog::db_error_to_string(std::move(folders).take_error()));
  std::uint64_t total = 0;
  const std::vector<std::string> linked = linked_stored_folders(*folders, error_log_sink(app));
  for (const std::string& folder : *folders) {
    // lstat looks at the name itself and does not follow a link, so a link whose target is gone
    // passes this test and is left to the scan to judge.
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) continue;  // no longer there at all
    if (contains(linked, folder)) continue;               // another folder's files, reached through a link
    // No lock is held here between folders; each scan takes its own. Answers of 120, an error and
    // 30 give a total of 150.
    Result<std::uint64_t> written = run_folder_scan(app, state, folder);
    if (written) total += *written;
  }
  (void)catalog::checkpoint_wal(*state.db);
  return total;
}

}  // namespace lorvane::folder_tracking
