// The two events of the background analysis: "metadata-scan-progress" (phase, counts and the backlog per
// watched folder) and "media-items-metadata-sync" (the new level, size and, for focus-target items, the
// metadata of single items), the per-folder breakdown, and the counters one analysis cycle keeps.
//
// Thread-safety: AnalysisProgressState belongs to the worker thread alone; the functions keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/analysis_queue_queries.h"
#include "commands/app_handle.h"
#include "records/ai_metadata.h"
#include "records/dimensions.h"

namespace lorvane::analysis {

using commands::AppHandle;

// 0 idle or ended; 2 the basic pass (pixel sizes); 3 the AI pass, priority and focus-target batches.
enum class AnalysisPhase : std::uint8_t { kIdle = 0, kBasic = 2, kAi = 3 };

struct FolderProgress {
  std::uint8_t phase = 0;
  std::string folder_path;  // "" for directories outside every watched folder
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::uint64_t remaining = 0;
  friend bool operator==(const FolderProgress&, const FolderProgress&) = default;
};

struct MetadataScanProgress {
  std::uint8_t phase = 0;
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  bool is_paused = false;
  std::vector<FolderProgress> folders;
};

struct MetadataSyncItem {
  std::string id;
  std::uint8_t has_metadata = 0;
  std::optional<AiMetadata> metadata;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};

// width and height of found dimensions, none otherwise.
MetadataSyncItem sync_item(std::string id, std::uint8_t level, const MediaDimensions& dimensions);

std::string scan_progress_json(const MetadataScanProgress& progress);
// The event leaves "metadata" out when there is none; the fetch command's answer writes it as null.
enum class MetadataKey { kOmitWhenAbsent, kAlways };
void write_sync_item(json::Writer& out, const MetadataSyncItem& item, MetadataKey key);
std::string sync_items_json(const std::vector<MetadataSyncItem>& items, MetadataKey key);

inline constexpr std::string_view kScanProgressEvent = "metadata-scan-progress";
inline constexpr std::string_view kMetadataSyncEvent = "media-items-metadata-sync";

// Emission failures are the caller's to ignore; every caller does.
bool emit_metadata_scan_progress(const AppHandle& app, const MetadataScanProgress& progress);
bool emit_metadata_sync(const AppHandle& app, const std::vector<MetadataSyncItem>& items);

// Items done per directory id.
using DoneCounts = std::unordered_map<std::int64_t, std::uint64_t>;

// One entry per folder path: the pending counts summed, the done counts capped at each directory's pending
// count and summed; sorted by path bytes.
std::vector<FolderProgress> folder_progress_for_phase(std::uint8_t phase,
                                                      const catalog::DirectoryCounts& pending,
                                                      const DoneCounts& done,
                                                      const catalog::DirectoryFolders& folders);

// Phase 2 then phase 3, sorted stably by path, so a folder busy in both phases shows phase 2 first.
std::vector<FolderProgress> merge_folder_progress(const catalog::DirectoryCounts& basic_pending,
                                                  const DoneCounts& basic_done,
                                                  const catalog::DirectoryFolders& basic_folders,
                                                  const catalog::DirectoryCounts& ai_pending,
                                                  const DoneCounts& ai_done,
                                                  const catalog::DirectoryFolders& ai_folders);

// The progress as the catalog shows it, without work done: phase 2 while anything is unclassified, else 3.
MetadataScanProgress build_scan_progress(catalog::Database& db, bool is_paused);

// The counters and snapshots of one analysis cycle; an empty pending map counts as not yet computed.
struct AnalysisProgressState {
  std::uint64_t basic_done = 0;
  std::uint64_t basic_total = 0;
  std::uint64_t ai_done = 0;
  std::uint64_t ai_total = 0;
  catalog::DirectoryCounts basic_pending_by_directory;
  catalog::DirectoryCounts ai_pending_by_directory;
  DoneCounts basic_done_by_directory;
  DoneCounts ai_done_by_directory;
  catalog::DirectoryFolders basic_folders;
  catalog::DirectoryFolders ai_folders;

  // queue_changed: the next run counts again from the catalog; the counters stay.
  void forget_counts();
  // Fills the pending maps not yet computed and fetches both folder maps again.
  void refresh_for_run(catalog::Database& db);
  // Start of a basic run of `rows` rows: the continuing or fresh phase-2 count, as its event.
  MetadataScanProgress start_basic_run(catalog::Database& db, std::size_t rows, bool paused);
  // Start of an AI run (normal or priority): the phase-3 count, as its event.
  MetadataScanProgress start_ai_run(catalog::Database& db, std::size_t rows, bool paused);
  // After the basic pass gives way to other work: the level-1 snapshot again, its done counts cleared.
  void recount_ai_after_basic(catalog::Database& db);

  std::vector<FolderProgress> folders() const;
  MetadataScanProgress event(AnalysisPhase phase, std::uint64_t current, std::uint64_t total,
                             bool paused) const;
};

}  // namespace lorvane::analysis
