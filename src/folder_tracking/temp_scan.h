// The temporary folder preview: a folder watched and walked without being catalogued, its first 500
// records answered at once and the rest announced in chunks of 500 ("temp-scan-chunk") from the blocking
// pool, then its whole file list made the worker's scan target; cancelling such a scan and closing a
// preview.
//
// Thread-safety: every operation may run on any thread. The folder-operation lock is held by
// scan_temp_folder only around its overlap test and the session start, by unwatch_temp_folder for its
// whole run. ActiveTempScans has its own mutex, held for single map operations and nothing under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/app_handle.h"
#include "common/result.h"
#include "common/sync.h"
#include "records/media_item.h"

namespace lorvane::analysis {
class MetadataWorker;
}

namespace lorvane::folder_tracking {

class WatcherHandle;

inline constexpr std::string_view kDirectoryDoesNotExist = "Directory does not exist";
inline constexpr std::string_view kAlreadyWatchedFolder = "通常フォルダとして登録中または登録済みのパスです";
inline constexpr std::size_t kTempChunkSize = 500;

// The cancel flags of the running preview scans by folder path exactly as the page sent it. A poisoned
// mutex is used as it is: the map holds flags only.
class ActiveTempScans {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;

  // A new flag stored for the path; a flag it replaces is set, so that older scan stops.
  Flag start(const std::string& folder_path);
  // Drops the path's entry while it still holds `flag` (a newer scan may have replaced it).
  void finish(const std::string& folder_path, const Flag& flag);
  // Drops whatever entry the path has and sets its flag.
  void cancel(const std::string& folder_path);
  // A scan of the path runs; the poisoned-lock error for the promotion, which refuses on it.
  Result<bool> running(const std::string& folder_path);

 private:
  Mutex<std::unordered_map<std::string, Flag>> flags_;
};

// The process's one map of running preview scans.
ActiveTempScans& active_temp_scans();

// The answer of scan_temp_folder.
struct TempScanResult {
  std::string folder_path;
  std::vector<MediaItem> items;   // the first chunk's records
  std::uint64_t total_files = 0;  // files the walk found, records or not
  bool is_complete = false;
  std::uint64_t generation = 0;
};
std::string temp_scan_result_json(const TempScanResult& result);

// The preview record of one file as it is now: the catalog's record of it with its pixel size, level 1
// (2 for archives) and no directory id. None for a file of no media type, empty, or unreadable.
std::optional<MediaItem> build_path_record(const std::string& path);

// scan_temp_folder: the answer, or the error text.
Result<TempScanResult> scan_temp_folder(const commands::AppHandle& app, const std::string& folder_path);

// cancel_temp_scan: the running scan of the path stops after the chunk it is building, and the worker's
// scan target of the path goes. The preview stays open.
void cancel_temp_scan(analysis::MetadataWorker& worker, const std::string& folder_path);

// unwatch_temp_folder: scan cancelled, target dropped, watch ended, session ended; the watcher's error
// text when it could not be unwatched (everything else is done all the same).
Status unwatch_temp_folder(WatcherHandle& watcher, analysis::MetadataWorker& worker,
                           const std::string& folder_path);

}  // namespace lorvane::folder_tracking
