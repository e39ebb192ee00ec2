// The focus-target step: a batch of the target's items (plain files and archive entries) parsed into the
// parse cache.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <deque>
#include <optional>
#include <utility>

#include "analysis/analysis_steps.h"
#include "analysis/io_reads.h"
#include "analysis/step_common.h"
#include "archive/entry_analysis.h"
#include "common/failure_log.h"
#include "metadata/from_probe.h"
#include "metadata/parse_cache.h"

namespace lorvane::analysis {
namespace {

// The focus target's item parsed for the parse cache; none for an archive entry that could not be analysed.
struct TargetResult {
  std::string id;
  std::optional<AiMetadata> metadata;
  MediaDimensions dimensions;
};

std::optional<TargetResult> analyse_target_item(catalog::Database& db, shell::UnreadableLog* unreadable,
                                                TargetItem& item) {
  if (PlainFile* file = std::get_if<PlainFile>(&item)) {
    MediaProbe probe = probe_media_file(file->path, has_usable_comfyui_metadata);
    note_if_unreadable(unreadable, file->path, probe);
    MediaDimensions dimensions = probe.dimensions;
    return TargetResult{file->id, metadata_of_probe(std::move(probe)), dimensions};
  }
  ArchiveEntry& entry = std::get<ArchiveEntry>(item);
  auto analysed =
      archive::analyze_archive_entry(db, entry.archive->path, entry.entry_name, entry.archive->identity);
  if (!analysed) {
    report_failure("archive_metadata", "ZIP metadata failed (will retry on reopen): " + entry.entry_name +
                                           ": " + analysed.error());
    return std::nullopt;
  }
  return TargetResult{entry.id, std::move(analysed->metadata), analysed->dimensions};
}

}  // namespace

StepResult run_target_step(StepContext& context) {
  MetadataWorker& worker = context.worker;
  std::vector<TargetItem> batch;
  std::string folder_path;
  std::uint64_t dispatched = 0;
  std::uint64_t total = 0;
  {
    auto target = worker.scan_target().lock();
    if (!target->has_value()) return StepResult::kNothing;
    ScanTarget& t = **target;
    if (t.items.empty()) {
      target->reset();
      emit_progress(context, MetadataScanProgress{3, 0, 0, false, {}});
      return StepResult::kRan;
    }
    batch.reserve(kTargetBatch);
    // Items the page asks for first are taken out of the target's list from wherever they stand. The one
    // place holding both locks: `scan_target`, then `priority`, as everywhere.
    if (auto priority = worker.priority().lock(); !priority->empty()) {
      std::deque<PriorityRequest> kept;
      std::size_t looked = 0;
      for (; looked < priority->size() && batch.size() < kTargetBatch; ++looked) {
        PriorityRequest& request = (*priority)[looked];
        if (std::optional<TargetItem> item = t.items.take(request.id)) {
          batch.push_back(std::move(*item));
        } else if (!metadata::parse_cache_get(request.id)) {
          kept.push_back(std::move(request));
        }
      }
      for (; looked < priority->size(); ++looked) kept.push_back(std::move((*priority)[looked]));
      *priority = std::move(kept);
    }
    while (batch.size() < kTargetBatch) {
      std::optional<TargetItem> item = t.items.take_front();
      if (!item) break;
      batch.push_back(std::move(*item));
    }
    t.dispatched += batch.size();
    folder_path = t.folder_path;
    dispatched = t.dispatched;
    total = t.total;
  }

  if (dispatched == batch.size()) context.timing.sleep(Pacing::kBeforeFirstTargetBatch);
  // Read before the event, so that a clearing from the moment the batch was announced refuses it too.
  const std::uint64_t generation = metadata::parse_cache_generation();
  emit_progress(context, MetadataScanProgress{3, dispatched, total, worker.paused(), {}});
  std::vector<std::optional<TargetResult>> results(batch.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, batch.size()),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i)
                        results[i] = analyse_target_item(context.db, context.unreadable, batch[i]);
                    });
  std::vector<MetadataSyncItem> sync;
  std::uint64_t with_metadata = 0;
  for (std::optional<TargetResult>& result : results) {
    if (!result) continue;
    MetadataSyncItem item = sync_item(result->id, result->metadata ? 3 : 2, result->dimensions);
    item.metadata = result->metadata;
    if (!metadata::parse_cache_put(std::move(result->id), std::move(result->metadata), result->dimensions,
                                   generation)) {
      continue;  // the cache was cleared meanwhile: the result is stale
    }
    if (item.metadata) ++with_metadata;
    sync.push_back(std::move(item));
  }
  if (with_metadata != 0) {
    auto target = worker.scan_target().lock();
    if (target->has_value() && (*target)->folder_path == folder_path)
      (*target)->with_metadata += with_metadata;
  }
  emit_sync(context, sync);
  context.timing.sleep(Pacing::kAfterTargetBatch);
  return StepResult::kRan;
}

}  // namespace lorvane::analysis
