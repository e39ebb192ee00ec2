// The priority step: the items the page asked for first, through the AI steps.
#include <optional>
#include <utility>

#include "analysis/ai_run.h"
#include "analysis/analysis_steps.h"

namespace lorvane::analysis {

using catalog::QueueRow;

StepResult run_priority_step(StepContext& context) {
  MetadataWorker& worker = context.worker;
  std::vector<QueueRow> rows;
  {
    auto priority = worker.priority().lock();
    if (priority->empty()) return StepResult::kNothing;
    while (rows.size() < kPriorityBatch && !priority->empty()) {
      PriorityRequest request = std::move(priority->front());
      priority->pop_front();
      Result<std::optional<QueueRow>> row = request.force
                                                ? catalog::load_item_for_analysis(context.db, request.id)
                                                : catalog::load_pending_item(context.db, request.id);
      if (row && *row) rows.push_back(std::move(**row));
    }
  }
  // Requests without rows were consumed all the same: the loop goes on, but no basic run in this turn.
  if (rows.empty()) return StepResult::kRan;
  return run_ai_steps(context, rows, RunKind::kPriority, worker.scan_sort());
}

}  // namespace lorvane::analysis
