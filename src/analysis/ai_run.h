// One run of the AI steps over loaded rows: read, parse and store, with its progress and sync events.
#pragma once

#include <string>
#include <vector>

#include "analysis/analysis_steps.h"
#include "catalog/analysis_queue_queries.h"

namespace lorvane::analysis {

// A normal run (the AI pass) reads ahead, writes behind the worker and gives way to other work between
// sub-batches; a priority run writes each sub-batch in place and announces it at once.
enum class RunKind { kNormal, kPriority };

// Runs the AI steps over `rows`; `sort` is the scan order the rows were taken in, a normal run ending
// when the worker's order changes.
StepResult run_ai_steps(StepContext& context, const std::vector<catalog::QueueRow>& rows, RunKind kind,
                        std::string sort);

}  // namespace lorvane::analysis
