// The basic pass: pixel sizes of level-0 items, read under volume permits and stored in chunks.
#include <algorithm>
#include <utility>

#include "analysis/analysis_steps.h"
#include "analysis/io_reads.h"
#include "analysis/step_common.h"

namespace lorvane::analysis {
namespace {

using catalog::QueueRow;

// True when a scan target is set or priority items are waiting. Both guards live until the return
// expression ends, so with no target set its lock is still held while the priority lock is taken.
bool basic_pass_gives_way(StepContext& context) {
  MetadataWorker& worker = context.worker;
  return worker.scan_target().lock()->has_value() || !worker.priority().lock()->empty();
}

}  // namespace

StepResult run_basic_pass(StepContext& context) {
  MetadataWorker& worker = context.worker;
  std::vector<QueueRow> rows;
  {
    auto queue = worker.queue().lock();
    // Skips the fill only when no ids are queued, the cached answer is still fresh and that answer
    // was no. A cached yes or a stale no goes on to take_rows.
    if (queue->basic_ids.empty() && cached_answer_fresh(*queue, context.timing.now()) &&
        !queue->last_pending_check->second) {
      return StepResult::kNothing;
    }
    AnalysisQueue& q = *queue;
    Result<std::vector<QueueRow>> taken = take_rows(context, q, q.basic_ids, 0, [&]() -> Result<bool> {
      Result<std::vector<std::string>> ids = catalog::fetch_pending_item_ids(context.db, 0, "date_desc");
      if (!ids) return std::move(ids).take_error();
      for (std::string& id : *ids) {
        // The insert copies the id and tells whether it is new, so an id fetched again by a later
        // fill is not queued twice; only then is the string moved into the queue.
        if (q.basic_seen.insert(id).second) q.basic_ids.push_back(std::move(id));
      }
      return !q.basic_ids.empty();
    });
    if (!taken) return StepResult::kEndCycle;
    if (taken->empty()) {
      // Nothing loadable is left at level 0, whatever the bare count says, until the cache grows stale.
      q.last_pending_check = std::make_pair(context.timing.now(), false);
      return StepResult::kNothing;
    }
    rows = std::move(taken).value();
  }

  emit_progress(context, context.progress.start_basic_run(context.db, rows.size(), worker.paused()));
  Clock::time_point last_emission = context.timing.now();
  std::vector<std::pair<std::string, MediaDimensions>> batch;
  batch.reserve(kBasicChunk);
  std::vector<MetadataSyncItem> sync;

  PassTimes& times = worker.pass_times();
  auto write_batch = [&] {
    TimeInto timed(times.basic_write_ns);
    // Items join sync only once stored. After a failure the batch keeps its rows, and the next
    // chunk's write tries them again along with its own.
    if (catalog::store_dimensions(context.db, batch)) {
      for (auto& [id, dimensions] : batch) sync.push_back(sync_item(std::move(id), 1, dimensions));
      batch.clear();
    }
    worker.queue().lock()->last_pending_check.reset();
  };

  bool stopped = false;
  for (std::size_t begin = 0; begin < rows.size(); begin += kBasicChunk) {
    if (worker.stop_requested()) {
      stopped = true;
      break;
    }
    while (worker.paused() && !stopped) {
      if (worker.stop_requested()) {
        stopped = true;
      } else {
        context.timing.sleep(kPausePoll);
      }
    }
    // Checked between chunks only, so a chunk once begun is read to its end before the pass gives
    // way.
    if (stopped || basic_pass_gives_way(context)) break;

    const std::size_t end = std::min(rows.size(), begin + kBasicChunk);
    std::vector<MediaDimensions> found;
    {
      TimeInto timed(times.basic_read_ns);
      found = read_dimensions_with_permits(context, rows, begin, end);
    }
    // Relies on found holding one entry per row of the chunk, in row order: were begin 200, row
    // 203 would take found[3].
    for (std::size_t i = begin; i < end; ++i) batch.emplace_back(rows[i].id, found[i - begin]);
    if (batch.size() >= kBasicChunk) write_batch();
    for (std::size_t i = begin; i < end; ++i)
      ++context.progress.basic_done_by_directory[rows[i].directory_id];
    context.progress.basic_done += end - begin;
    if (end == rows.size() || context.timing.now() - last_emission >= kOneSecond) {
      AnalysisProgressState& p = context.progress;
      emit_progress(context, p.event(AnalysisPhase::kBasic, std::min(p.basic_total, p.basic_done),
                                     p.basic_total, worker.paused()));
      emit_sync(context, sync);
      last_emission = context.timing.now();
      context.timing.sleep(Pacing::kAfterBasicProgress);
    }
  }
  // A batch still holding a whole chunk is one whose write failed and would fail again: its items stay
  // at level 0 and come back with a later fill.
  if (!batch.empty() && batch.size() < kBasicChunk) write_batch();
  worker.queue().lock()->last_pending_check.reset();
  emit_sync(context, sync);

  // Set by a stop request alone, not by giving way. The queue is emptied so that a later run fills
  // it from the catalog again.
  if (stopped) {
    worker.queue().lock()->reset();
    return StepResult::kRan;
  }
  context.timing.sleep(Pacing::kAfterBasicPass);
  // The recount runs when classification will not follow directly. The pending check comes last,
  // so it is made only if analysis is wanted and nothing more urgent waits.
  if (!worker.analysis_requested() || basic_pass_gives_way(context) || !unclassified_items_pending(context)) {
    context.progress.recount_ai_after_basic(context.db);
  }
  return StepResult::kRan;
}

}  // namespace lorvane::analysis
