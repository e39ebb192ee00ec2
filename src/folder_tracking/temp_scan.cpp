// scan_temp_folder with its background job, cancel_temp_scan and unwatch_temp_folder.
#include "folder_tracking/temp_scan.h"

#include <algorithm>
#include <utility>

#include "analysis/metadata_worker.h"
#include "common/json.h"
#include "common/pools.h"
#include "folder_tracking/folder_walk.h"
#include "folder_tracking/watcher.h"
#include "folders/folder_sets.h"
#include "folders/temp_folders.h"
#include "metadata/probe.h"
#include "platform/file_stat.h"

namespace lorvane::folder_tracking {
namespace {

// build_path_record of paths [begin, end) in parallel, the survivors in path order.
std::vector<MediaItem> build_path_records(const std::vector<std::string>& paths, std::size_t begin,
                                          std::size_t end) {
  // Paths that give no record are left out, so a chunk can be shorter than its range: 500 paths of
  // which 3 give none yield 497 records. Positions in the result are therefore no indexes into
  // `paths`.
  return build_records_in_order(begin, end, [&paths](std::size_t i) { return build_path_record(paths[i]); });
}

// What the background task owns once scan_temp_folder has returned: its own path list and a share
// of the worker. `cancelled` is the very flag object that ActiveTempScans holds for the path,
// which is how a cancel reaches the job.
struct TempScanJob {
  commands::AppHandle app;
  std::shared_ptr<analysis::MetadataWorker> worker;
  std::string folder_path;
  std::uint64_t generation = 0;
  std::vector<std::string> paths;  // every file of the walk; the job builds from kTempChunkSize on
  ActiveTempScans::Flag cancelled;
};

void emit_temp_scan_chunk(const commands::AppHandle& app, const TempScanJob& job,
                          const std::vector<MediaItem>& records, std::uint64_t current, bool is_complete) {
  std::string payload;
  json::Writer w(payload);
  w.begin_object();
  w.member("folder_path", job.folder_path);
  w.member("items", records);
  w.member("current", current);
  w.member("total", static_cast<std::uint64_t>(job.paths.size()));
  w.member("is_complete", is_complete);
  w.member("generation", job.generation);
  w.end_object();
  (void)app.emit("temp-scan-chunk", payload);
}

void run_temp_scan_job(TempScanJob& job) {
  const std::size_t n = job.paths.size();
  bool stopped = false;
  // `s` is the first path of the chunk and `i` counts the job's chunks from 0. With 1200 paths the
  // job builds [500, 1000) and then [1000, 1200).
  for (std::size_t s = kTempChunkSize, i = 0; s < n; s += kTempChunkSize, ++i) {
    if (job.cancelled->load()) {
      stopped = true;
      break;
    }
    const std::size_t e = std::min(n, s + kTempChunkSize);
    std::vector<MediaItem> records = build_path_records(job.paths, s, e);
    folders::temp_folder_registry().add_temp_folder_items(job.folder_path, job.generation, records);
    // `current` counts paths gone through, the first chunk included, and not records: for 1200
    // paths it is 1000 at i = 0, then min(1200, 1500) = 1200, where e == n also marks the scan
    // complete.
    emit_temp_scan_chunk(job.app, job, records, std::min<std::uint64_t>(n, kTempChunkSize * (i + 2)), e == n);
    // Looked at again after the chunk because the loop may end here: a cancel during the last
    // chunk would otherwise leave `stopped` false, and the scan target would be set again after
    // cancel_temp_scan cleared it.
    if (job.cancelled->load()) {
      stopped = true;
      break;
    }
  }
  active_temp_scans().finish(job.folder_path, job.cancelled);
  if (!stopped) job.worker->set_scan_target(job.folder_path, analysis::plain_target_items(job.paths));
}

}  // namespace

ActiveTempScans::Flag ActiveTempScans::start(const std::string& folder_path) {
  Flag flag = std::make_shared<std::atomic<bool>>(false);
  auto flags = flags_.lock();
  // A path without an entry gets an empty pointer here, hence the test before the older flag is
  // set.
  Flag& slot = (*flags)[folder_path];
  if (slot) slot->store(true);
  slot = flag;
  return flag;
}

void ActiveTempScans::finish(const std::string& folder_path, const Flag& flag) {
  auto flags = flags_.lock();
  auto found = flags->find(folder_path);
  // Compares which flag object it is, not whether it is set, so a stopped job cannot drop the
  // entry of the scan that replaced it.
  if (found != flags->end() && found->second == flag) flags->erase(found);
}

void ActiveTempScans::cancel(const std::string& folder_path) {
  auto flags = flags_.lock();
  auto found = flags->find(folder_path);
  if (found == flags->end()) return;
  // Set through the entry before the erase ends it; the job keeps its own share of the flag and
  // can still read it afterwards.
  found->second->store(true);
  flags->erase(found);
}

Result<bool> ActiveTempScans::running(const std::string& folder_path) {
  auto flags = flags_.lock_live();
  if (!flags) return std::move(flags).take_error();
  // Turns false as soon as cancel drops the entry, even while the job is still building its last
  // chunk.
  return (*flags)->contains(folder_path);
}

ActiveTempScans& active_temp_scans() {
  // Allocated once and never destroyed, so pool jobs can still reach it while the process's other
  // statics are torn down.
  static ActiveTempScans* scans = new ActiveTempScans();
  return *scans;
}

std::string temp_scan_result_json(const TempScanResult& result) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("folder_path", result.folder_path);
  w.member("items", result.items);
  w.member("total_files", result.total_files);
  w.member("is_complete", result.is_complete);
  w.member("generation", result.generation);
  w.end_object();
  return out;
}

std::optional<MediaItem> build_path_record(const std::string& path) {
  std::optional<ScanEntry> entry = scan_entry_of(path);
  if (!entry) return std::nullopt;
  std::optional<MediaItem> record = build_scan_record(*entry);
  if (!record) return std::nullopt;
  if (record->media_type != MediaType::Archive) {
    // Set before the size is read: a file whose dimensions are not found still gives a record at
    // this level, with width and height left as build_scan_record made them.
    record->has_metadata = kSizeKnown;
    const MediaDimensions size = read_media_dimensions(path);
    if (size.is_found()) {
      record->width = size.width;
      record->height = size.height;
    }
  }
  return record;
}

Result<TempScanResult> scan_temp_folder(const commands::AppHandle& app, const std::string& folder_path) {
  commands::AppState* state = app.state();
  if (state == nullptr || !state->watcher || !state->worker) {
    return make_error(std::string(kWatcherNotInitialized));
  }
  if (!platform::stat_path(folder_path)) return make_error(std::string(kDirectoryDoesNotExist));
  std::uint64_t generation = 0;
  {
    // The overlap test and the session start share one hold of the lock, so no other operation
    // that takes it can come between them. It is released before the walk, which may be long.
    Result<PoisonableMutex::Guard> operation = folders::folder_operation_lock().lock_live();
    if (!operation) return std::move(operation).take_error();
    if (folders::reaches_watched_folder(*state->watcher->sets(), folder_path)) {
      return make_error(std::string(kAlreadyWatchedFolder));
    }
    generation = folders::temp_folder_registry().begin_temp_folder_session(folder_path);
  }
  // The watch stands before the walk begins, so a file that arrives during the walk is already
  // under watch. If it fails, the session just begun is ended again.
  if (Status watched = register_temporary_folder(*state->watcher, folder_path); !watched) {
    folders::temp_folder_registry().end_temp_folder_session(folder_path);
    return make_error("Failed to start temporary folder watcher: " + watched.error());
  }
  std::vector<std::string> paths;
  {
    // A preview passes over the entries it cannot read without a word; only unusable names are told.
    UnreadableLog unusable(error_log_sink(app), "temp_scan");
    (void)walk_media_files(
        folder_path,
        [&paths](std::string path, std::optional<ScanEntry>) { paths.push_back(std::move(path)); },
        WalkHooks{.open = {}, .unreadable = {}, .unusable = unusable.hook()});
  }
  const std::size_t n = paths.size();
  ActiveTempScans::Flag cancelled = active_temp_scans().start(folder_path);
  // `is_complete` starts true and is lowered only when a job is posted for the rest.
  TempScanResult result{folder_path, {}, n, true, generation};
  if (n == 0) {
    active_temp_scans().finish(folder_path, cancelled);
    return result;
  }
  result.items = build_path_records(paths, 0, std::min(n, kTempChunkSize));
  folders::temp_folder_registry().add_temp_folder_items(folder_path, generation, result.items);
  // Exactly 500 files are answered here as complete; 501 leave a job with a single path.
  if (n > kTempChunkSize) {
    result.is_complete = false;
    blocking_pool().post(
        Task([job = TempScanJob{app, state->worker, folder_path, generation, std::move(paths),
                                std::move(cancelled)}]() mutable { run_temp_scan_job(job); }));
    return result;
  }
  active_temp_scans().finish(folder_path, cancelled);
  // The full path list, including files that gave no record. For larger folders the job does this
  // after its last chunk.
  state->worker->set_scan_target(folder_path, analysis::plain_target_items(paths));
  return result;
}

void cancel_temp_scan(analysis::MetadataWorker& worker, const std::string& folder_path) {
  // The flag is set before the target is cleared, so a job that looks at it later does not set the
  // target anew.
  active_temp_scans().cancel(folder_path);
  worker.clear_scan_target(folder_path);
}

Status unwatch_temp_folder(WatcherHandle& watcher, analysis::MetadataWorker& worker,
                           const std::string& folder_path) {
  Result<PoisonableMutex::Guard> operation = folders::folder_operation_lock().lock_live();
  // Failing here leaves the preview untouched: scan, watch and session all go on.
  if (!operation) return std::move(operation).take_error();
  cancel_temp_scan(worker, folder_path);
  // The status is kept rather than returned at once, so the session ends even when the watcher
  // refuses.
  Status unwatched = unregister_temporary_folder(watcher, folder_path);
  folders::temp_folder_registry().end_temp_folder_session(folder_path);
  return unwatched;
}

}  // namespace lorvane::folder_tracking
