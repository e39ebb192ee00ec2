// The analysis steps the worker thread runs between its job batches: a batch of the focus target, a
// batch of priority requests, a run of the basic pass (pixel sizes, level 0 to 1) and a run of the AI pass
// (generation metadata, level 1 to 2 or 3), with the shared "AI steps" that read, parse and store rows.
//
// Worker thread only. Passes and priority batches read on the scheduler's I/O pool under per-volume permits
// and parse on oneTBB's pool; a focus target's batch reads and parses on oneTBB's pool, without permits.
// Worker locks are never held across a parallel job and taken one at a time, but `priority` inside
// `scan_target` (never the other way round); the queue stays locked while a fill asks the catalog. StepTiming
// lets tests count, not wait.
//
// The steps live in basic_pass.cpp, ai_run.cpp (the AI pass, and the run of the AI steps that the priority
// step shares), priority_step.cpp and target_step.cpp; what they share in step_common.h, the reads under
// permits in io_reads.h, the stores behind the worker in write_behind.h and the read-ahead in read_ahead.h.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis_progress.h"
#include "analysis/io_scheduler.h"
#include "analysis/metadata_worker.h"
#include "catalog/analysis_queue_queries.h"
#include "catalog/analysis_writer.h"
#include "metadata/probe.h"
#include "shell/unreadable_log.h"

namespace lorvane::analysis {

struct StepTiming {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;

  // The steady clock and a real sleep; the time slept is added to `slept` when given.
  static StepTiming real(std::atomic<std::uint64_t>* slept = nullptr);
};

// Everything a step works with; one per worker thread, its progress state reset at each cycle's start.
struct StepContext {
  MetadataWorker& worker;
  catalog::Database& db;
  AppHandle app;
  std::shared_ptr<IoScheduler> scheduler;
  StepTiming timing;
  AnalysisProgressState progress;
  // The cycle's log of files its reads could not open; none outside a cycle.
  shell::UnreadableLog* unreadable = nullptr;
};

enum class StepResult {
  kRan,       // the step did work; the loop looks at jobs and begins its next iteration
  kNothing,   // nothing to do; the loop tries its next choice
  kEndCycle,  // a store failure or a write failure: the cycle ends
};

inline constexpr std::size_t kIdsPerRun = 1024;
inline constexpr std::size_t kBasicChunk = 128;
inline constexpr std::size_t kAiSubBatch = 16;
inline constexpr std::size_t kFlushRecords = 512;
inline constexpr std::uint64_t kFlushBytes = 8u * 1024 * 1024;
inline constexpr std::size_t kTargetBatch = 50;
inline constexpr std::size_t kPriorityBatch = 50;
inline constexpr std::string_view kWriteFailedEvent = "metadata_bucket_write_failed";

// Whether items may wait for the basic pass: basic_ids holds some, or the catalog says so, asked at most
// once a second (a stamp in the future counts as fresh); a failed query counts as none.
bool unclassified_items_pending(StepContext& context);

// One run of the basic pass over at most kIdsPerRun level-0 items.
StepResult run_basic_pass(StepContext& context);

// One run of the AI pass over at most kIdsPerRun level-1 items in the worker's scan order; runs only
// when nothing is unclassified.
StepResult run_ai_pass(StepContext& context);

// One batch of the focus target, when one is set (a target without items is dropped and closed).
StepResult run_target_step(StepContext& context);

// One batch of up to kPriorityBatch priority rows through the AI steps.
StepResult run_priority_step(StepContext& context);

// The generation metadata of a probe; a probe without text, EXIF or XMP has none and is not converted.
std::optional<AiMetadata> metadata_of_probe(MediaProbe probe);

// The memory a pending parse result is counted with against kFlushBytes.
std::uint64_t estimated_bytes(const catalog::ParsedItem& item);

// The error-log record of a failed parse-result write.
std::string write_failure_record(std::string_view error);

}  // namespace lorvane::analysis
