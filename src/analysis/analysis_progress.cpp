// Payloads of the analysis events, the per-folder breakdown and the cycle's counter rules.
#include "analysis/analysis_progress.h"

#include <algorithm>
#include <map>

#include "catalog/database.h"

namespace lorvane::analysis {
namespace {

// The snapshot is taken once per phase and cycle, so what the cycle has done since is taken off it per
// directory; the runs that follow count only what is still pending.
std::uint64_t still_pending(const catalog::DirectoryCounts& pending, const DoneCounts& done) {
  std::uint64_t sum = 0;
  // With pending {7: 10, 9: 4} and done {7: 3, 9: 6}, directory 7 leaves 7 and directory 9 leaves
  // 0, so the sum is 7. Directories that appear only in the done counts add nothing.
  for (const auto& [directory, count] : pending) {
    auto done_count = done.find(directory);
    // Capping at the directory's own count keeps the unsigned subtraction below from wrapping when
    // more was done than the snapshot held.
    const std::uint64_t taken = done_count == done.end() ? 0 : std::min(done_count->second, count);
    sum += count - taken;
  }
  return sum;
}

// A failed count reads as an empty map. Callers cannot tell it from an empty backlog, but
// refresh_for_run treats an empty map as not computed, so the next run asks the catalog again.
catalog::DirectoryCounts counts_or_empty(catalog::Database& db, std::uint8_t level) {
  return catalog::count_pending_by_directory(db, level).value_or(catalog::DirectoryCounts());
}

}  // namespace

// The metadata field stays unset here; run_target_step fills it in afterwards, while the basic and
// AI passes announce only level and size.
MetadataSyncItem sync_item(std::string id, std::uint8_t level, const MediaDimensions& dimensions) {
  MetadataSyncItem item;
  item.id = std::move(id);
  item.has_metadata = level;
  if (dimensions.is_found()) {
    item.width = dimensions.width;
    item.height = dimensions.height;
  }
  return item;
}

std::string scan_progress_json(const MetadataScanProgress& progress) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("phase", progress.phase);
  w.member("current", progress.current);
  w.member("total", progress.total);
  w.member("is_paused", progress.is_paused);
  w.key("folders");
  w.begin_array();
  for (const FolderProgress& folder : progress.folders) {
    w.begin_object();
    w.member("phase", folder.phase);
    w.member("folder_path", folder.folder_path);
    w.member("current", folder.current);
    w.member("total", folder.total);
    w.member("remaining", folder.remaining);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

void write_sync_item(json::Writer& w, const MetadataSyncItem& item, MetadataKey key) {
  w.begin_object();
  w.member("id", item.id);
  w.member("has_metadata", item.has_metadata);
  // The key mode decides only about absent metadata; metadata that is present is written in both
  // modes.
  if (item.metadata || key == MetadataKey::kAlways) {
    w.key("metadata");
    serialize_ai_metadata(item.metadata, w);
  }
  w.member("width", item.width);
  w.member("height", item.height);
  w.end_object();
}

std::string sync_items_json(const std::vector<MetadataSyncItem>& items, MetadataKey key) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const MetadataSyncItem& item : items) write_sync_item(w, item, key);
  w.end_array();
  return out;
}

bool emit_metadata_scan_progress(const AppHandle& app, const MetadataScanProgress& progress) {
  return app.emit(kScanProgressEvent, scan_progress_json(progress));
}

bool emit_metadata_sync(const AppHandle& app, const std::vector<MetadataSyncItem>& items) {
  return app.emit(kMetadataSyncEvent, sync_items_json(items, MetadataKey::kOmitWhenAbsent));
}

// Several directories can share one watched folder, so the sums are built per path rather than per
// directory id.
std::vector<FolderProgress> folder_progress_for_phase(std::uint8_t phase,
                                                      const catalog::DirectoryCounts& pending,
                                                      const DoneCounts& done,
                                                      const catalog::DirectoryFolders& folders) {
  // std::map orders its keys by bytes, a prefix before the longer text.
  std::map<std::string_view, FolderProgress> by_path;
  // The map's keys are views into strings owned elsewhere, so the text for unmatched directories
  // must outlive the map too. All such directories fall into the one entry with the empty path.
  static const std::string kNoFolder;
  for (const auto& [directory, count] : pending) {
    auto done_count = done.find(directory);
    // The cap applies per directory before summing, so a surplus in one cannot hide work left in
    // another: pending 5 and 5 with done 8 and 0 gives current 5 and remaining 5, not 8 and 2.
    const std::uint64_t capped = done_count == done.end() ? 0 : std::min(done_count->second, count);
    auto folder = folders.find(directory);
    const std::string& path = folder == folders.end() ? kNoFolder : folder->second;
    FolderProgress& entry = by_path[path];
    entry.total += count;
    entry.current += capped;
  }
  std::vector<FolderProgress> list;
  list.reserve(by_path.size());
  for (auto& [path, entry] : by_path) {
    entry.phase = phase;
    // The entry needs its own copy of the path, because the key is only a view into the folder
    // map.
    entry.folder_path = std::string(path);
    entry.remaining = entry.total > entry.current ? entry.total - entry.current : 0;
    list.push_back(std::move(entry));
  }
  return list;
}

std::vector<FolderProgress> merge_folder_progress(const catalog::DirectoryCounts& basic_pending,
                                                  const DoneCounts& basic_done,
                                                  const catalog::DirectoryFolders& basic_folders,
                                                  const catalog::DirectoryCounts& ai_pending,
                                                  const DoneCounts& ai_done,
                                                  const catalog::DirectoryFolders& ai_folders) {
  std::vector<FolderProgress> list = folder_progress_for_phase(2, basic_pending, basic_done, basic_folders);
  std::vector<FolderProgress> ai = folder_progress_for_phase(3, ai_pending, ai_done, ai_folders);
  list.insert(list.end(), std::make_move_iterator(ai.begin()), std::make_move_iterator(ai.end()));
  // Each path occurs at most once per phase, so path and phase together fix the order completely.
  std::stable_sort(list.begin(), list.end(), [](const FolderProgress& a, const FolderProgress& b) {
    return a.folder_path != b.folder_path ? a.folder_path < b.folder_path : a.phase < b.phase;
  });
  return list;
}

MetadataScanProgress build_scan_progress(catalog::Database& db, bool is_paused) {
  catalog::DirectoryCounts basic = counts_or_empty(db, 0);
  catalog::DirectoryCounts ai = counts_or_empty(db, 1);
  MetadataScanProgress progress;
  progress.folders = merge_folder_progress(basic, {}, catalog::folder_paths_by_directory(db, basic), ai, {},
                                           catalog::folder_paths_by_directory(db, ai));
  // A failed level-0 count also arrives as an empty map and therefore reports phase 3.
  progress.phase = basic.empty() ? 3 : 2;
  // The total covers the folders of both phases, although the phase field names only one; current
  // stays 0.
  for (const FolderProgress& folder : progress.folders) progress.total += folder.total;
  progress.is_paused = is_paused;
  return progress;
}

// Done counts must go together with the snapshots they are deducted from. Kept against a fresh
// count, they would take finished items off a second time.
void AnalysisProgressState::forget_counts() {
  basic_pending_by_directory.clear();
  ai_pending_by_directory.clear();
  basic_done_by_directory.clear();
  ai_done_by_directory.clear();
}

void AnalysisProgressState::refresh_for_run(catalog::Database& db) {
  if (basic_pending_by_directory.empty()) basic_pending_by_directory = counts_or_empty(db, 0);
  if (ai_pending_by_directory.empty()) ai_pending_by_directory = counts_or_empty(db, 1);
  // The folder lookups take the pending maps as input, so they must follow the fills above.
  basic_folders = catalog::folder_paths_by_directory(db, basic_pending_by_directory);
  ai_folders = catalog::folder_paths_by_directory(db, ai_pending_by_directory);
}

MetadataScanProgress AnalysisProgressState::start_basic_run(catalog::Database& db, std::size_t rows,
                                                            bool paused) {
  refresh_for_run(db);
  const std::uint64_t remaining = still_pending(basic_pending_by_directory, basic_done_by_directory);
  // An unfinished count continues and its total never shrinks: with total 100 and done 40, a
  // remaining 80 raises the total to 120, while a remaining 50 leaves it at 100. Once done has
  // reached the total, or no total was set, counting restarts from zero.
  if (basic_total != 0 && basic_done < basic_total) {
    basic_total = std::max(basic_total, remaining + basic_done);
  } else {
    basic_done = 0;
    basic_total = remaining;
  }
  // The row count is a floor for the announced total only; basic_total itself is not raised. If
  // the catalog count failed and 500 rows were loaded, this event says 0 of 500.
  return event(AnalysisPhase::kBasic, std::min(basic_total, basic_done),
               std::max<std::uint64_t>(basic_total, rows), paused);
}

MetadataScanProgress AnalysisProgressState::start_ai_run(catalog::Database& db, std::size_t rows,
                                                         bool paused) {
  refresh_for_run(db);
  const std::uint64_t remaining = still_pending(ai_pending_by_directory, ai_done_by_directory);
  // The same rule as in start_basic_run. AiRun adds its written records to ai_done when it
  // finishes or a write fails, so a later run of the cycle continues from there.
  if (ai_total != 0 && ai_done < ai_total) {
    ai_total = std::max(ai_total, remaining + ai_done);
  } else {
    // A new count: what an earlier count of this cycle did is no part of it.
    ai_done = 0;
    ai_total = remaining;
  }
  return event(AnalysisPhase::kAi, std::min(ai_total, ai_done), std::max<std::uint64_t>(ai_total, rows),
               paused);
}

// The basic pass moves items up to level 1, which makes the earlier AI snapshot too small. ai_done
// and ai_total are kept, so the next start_ai_run can raise the total: 20 done of 50 with 90 now
// pending becomes 110.
void AnalysisProgressState::recount_ai_after_basic(catalog::Database& db) {
  ai_pending_by_directory = counts_or_empty(db, 1);
  ai_done_by_directory.clear();
}

std::vector<FolderProgress> AnalysisProgressState::folders() const {
  return merge_folder_progress(basic_pending_by_directory, basic_done_by_directory, basic_folders,
                               ai_pending_by_directory, ai_done_by_directory, ai_folders);
}

MetadataScanProgress AnalysisProgressState::event(AnalysisPhase phase, std::uint64_t current,
                                                  std::uint64_t total, bool paused) const {
  // The values follow the field order of MetadataScanProgress and must change with it. current and
  // total are passed on uncapped, and the folder list is rebuilt from the maps for each event.
  return MetadataScanProgress{static_cast<std::uint8_t>(phase), current, total, paused, folders()};
}

}  // namespace lorvane::analysis
