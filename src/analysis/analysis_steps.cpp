// What every analysis step shares: the real timing, the pending check, taking rows from the queue and the
// events.
#include "analysis/analysis_steps.h"

#include <algorithm>
#include <thread>

#include "analysis/step_common.h"
#include "catalog/analysis_queue_queries.h"

namespace lorvane::analysis {

using catalog::QueueRow;
using std::chrono::milliseconds;

bool cached_answer_fresh(const AnalysisQueue& queue, Clock::time_point now) {
  if (!queue.last_pending_check) return false;
  const Clock::time_point at = queue.last_pending_check->first;
  return at > now || now - at < kOneSecond;
}

void emit_sync(StepContext& context, std::vector<MetadataSyncItem>& sync) {
  if (sync.empty()) return;
  (void)emit_metadata_sync(context.app, sync);
  sync.clear();
}

void emit_progress(StepContext& context, const MetadataScanProgress& progress) {
  (void)emit_metadata_scan_progress(context.app, progress);
}

Result<std::vector<QueueRow>> take_rows(StepContext& context, AnalysisQueue& queue,
                                        std::deque<std::string>& ids, std::uint8_t level,
                                        const std::function<Result<bool>()>& refill) {
  bool refilled = false;
  for (;;) {
    if (ids.empty()) {
      if (refilled) return std::vector<QueueRow>();
      refilled = true;
      Result<bool> filled = refill();
      if (!filled) return std::move(filled).take_error();
      if (!*filled) return std::vector<QueueRow>();
    }
    std::vector<std::string> taken;
    const std::size_t count = std::min(kIdsPerRun, ids.size());
    taken.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (level == 0) queue.basic_seen.erase(ids.front());
      taken.push_back(std::move(ids.front()));
      ids.pop_front();
    }
    Result<std::vector<QueueRow>> rows = catalog::load_queue_rows(context.db, taken, level);
    if (level == 0) queue.last_pending_check.reset();
    if (!rows) return rows;
    if (!rows->empty()) return rows;
  }
}

StepTiming StepTiming::real(std::atomic<std::uint64_t>* slept) {
  return StepTiming{[] { return Clock::now(); },
                    [slept](milliseconds ms) {
                      if (slept == nullptr) {
                        std::this_thread::sleep_for(ms);
                        return;
                      }
                      TimeInto timed(*slept);
                      std::this_thread::sleep_for(ms);
                    }};
}

bool unclassified_items_pending(StepContext& context) {
  auto queue = context.worker.queue().lock();
  if (!queue->basic_ids.empty()) return true;
  const Clock::time_point now = context.timing.now();
  if (cached_answer_fresh(*queue, now)) return queue->last_pending_check->second;
  Result<bool> answer = catalog::has_unclassified_items(context.db);
  if (!answer) return false;
  queue->last_pending_check = std::make_pair(now, *answer);
  return *answer;
}

}  // namespace lorvane::analysis
