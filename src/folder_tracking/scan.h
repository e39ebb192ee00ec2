// The folder scan: a folder registered as watched, watched, and every media file below it written into the
// catalog in chunks on the metadata worker thread, with the page told of the progress.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/jobs.h"
#include "common/result.h"
#include "common/sync.h"

namespace lorvane::folder_tracking {

inline constexpr std::string_view kFolderDoesNotExist = "Folder does not exist";
inline constexpr std::string_view kScanDone = "完了";

// Entries in the first chunk (so the page gets its first tiles early) and in every later one.
inline constexpr std::size_t kFirstChunkSize = 1000;
inline constexpr std::size_t kChunkSize = 25000;

// Taken only by scan_folder_worker, for its whole run, before the folder operation lock.
PoisonableMutex& folder_scan_lock();

// "Failed to start folder watcher: {error}".
std::string format_watcher_start_error(std::string_view error);

// The payload of "scan-progress".
struct ScanProgress {
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::string current_file;
};
void emit_scan_progress(const analysis::AppHandle& app, const ScanProgress& progress);
// "scan-first-chunk" with the folder path exactly as the scan was given it.
void emit_scan_first_chunk(const analysis::AppHandle& app, std::string_view folder_path);

// The body of the ScanFolder job, worker thread only: the number of records written, or the error text.
// The watched_folders row it inserted is deleted again when the watcher refuses the folder; a row that was
// already stored stays.
Result<std::uint64_t> scan_folder_worker(const std::string& folder_path, const analysis::AppHandle& app,
                                         const analysis::FolderJobState& state);

// The shared handles of the state that the folder jobs carry; none missing.
Result<analysis::FolderJobState> folder_job_state(const commands::AppState& state);

// Submits a ScanFolder job and waits for its answer: blocks, so call it on the blocking pool.
Result<std::uint64_t> run_folder_scan(const analysis::AppHandle& app, const analysis::FolderJobState& state,
                                      std::string folder_path);

// Scans every stored folder that exists, one after another; a failing scan is passed over. The sum of the
// records written, or the error of reading the folder list. Blocks.
Result<std::uint64_t> rescan_all_folders(const analysis::AppHandle& app,
                                         const analysis::FolderJobState& state);

}  // namespace lorvane::folder_tracking
