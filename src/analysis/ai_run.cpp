// The AI steps: a run over loaded rows with its read-ahead, write-behind and events, and the AI pass.
#include "analysis/ai_run.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <limits>

#include "analysis/io_reads.h"
#include "analysis/read_ahead.h"
#include "analysis/step_common.h"
#include "analysis/write_behind.h"
#include "common/json.h"
#include "metadata/from_probe.h"
#include "shell/logs.h"

namespace lorvane::analysis {
namespace {

using catalog::ParsedItem;
using catalog::QueueRow;

std::vector<ParsedItem> parse_probes_parallel(const std::vector<QueueRow>& rows, std::size_t begin,
                                              std::vector<MediaProbe>& probes) {
  std::vector<ParsedItem> parsed(probes.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, probes.size()),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        parsed[i].id = rows[begin + i].id;
                        parsed[i].dimensions = probes[i].dimensions;
                        parsed[i].metadata = metadata_of_probe(std::move(probes[i]));
                        catalog::prepare_metadata_texts(parsed[i]);
                      }
                    });
  return parsed;
}

class AiRun {
 public:
  AiRun(StepContext& context, const std::vector<QueueRow>& rows, RunKind kind, std::string sort)
      : c_(context), rows_(rows), kind_(kind), sort_(std::move(sort)) {}

  StepResult run() {
    emit_progress(c_, c_.progress.start_ai_run(c_.db, rows_.size(), c_.worker.paused()));
    last_emission_ = c_.timing.now();
    for (std::size_t begin = 0; begin < rows_.size(); begin += kAiSubBatch) {
      const std::size_t end = std::min(rows_.size(), begin + kAiSubBatch);
      switch (before_sub_batch()) {
        case Gate::kGo:
          break;
        case Gate::kStop:
          return StepResult::kRan;  // pending records dropped unwritten
        case Gate::kEnd:
          return finish();
        case Gate::kFailed:
          return StepResult::kEndCycle;
      }
      if (!sub_batch(begin, end, end == rows_.size())) return StepResult::kEndCycle;
    }
    return finish();
  }

 private:
  enum class Gate { kGo, kStop, kEnd, kFailed };

  Gate before_sub_batch() {
    MetadataWorker& worker = c_.worker;
    if (worker.stop_requested()) return join_write() ? Gate::kStop : Gate::kFailed;
    if (worker.has_queued_jobs()) return Gate::kEnd;
    if (worker.paused()) {
      if (!flush()) return Gate::kFailed;
      emit_progress(c_, c_.progress.event(AnalysisPhase::kAi, c_.progress.ai_done + batch_.written,
                                          c_.progress.ai_total, true));
      emit_sync(c_, sync_);
      read_ahead_.mark_stale();
      while (worker.paused()) {
        if (worker.stop_requested()) {
          auto queue = worker.queue().lock();
          queue->ai_ids.clear();
          queue->last_pending_check.reset();
          return Gate::kStop;
        }
        c_.timing.sleep(kPausePoll);
      }
    }
    if (worker.scan_target().lock()->has_value()) return Gate::kEnd;
    if (kind_ == RunKind::kNormal) {
      if (unclassified_items_pending(c_)) return Gate::kEnd;
      if (!worker.priority().lock()->empty()) return Gate::kEnd;
    }
    if (kind_ == RunKind::kNormal && worker.scan_sort() != sort_) return Gate::kEnd;
    return Gate::kGo;
  }

  std::vector<ParsedItem> read_and_parse(std::size_t begin, std::size_t end) const {
    PassTimes& times = c_.worker.pass_times();
    std::vector<MediaProbe> probes;
    {
      TimeInto timed(times.ai_read_ns);
      probes = probe_files_with_permits(c_, rows_, begin, end);
    }
    TimeInto timed(times.ai_parse_ns);
    return parse_probes_parallel(rows_, begin, probes);
  }

  bool sub_batch(std::size_t begin, std::size_t end, bool last) {
    std::vector<ParsedItem> parsed = [&] {
      TimeInto timed(c_.worker.pass_times().ai_read_waited_ns);
      std::optional<std::vector<ParsedItem>> ahead = read_ahead_.take(begin);
      return ahead ? std::move(*ahead) : read_and_parse(begin, end);
    }();
    if (kind_ == RunKind::kNormal && !last) {
      // Reading goes on while this sub-batch is written, announced and slept over.
      const std::size_t next_end = std::min(rows_.size(), end + kAiSubBatch);
      read_ahead_.start(end, [this, end, next_end] { return read_and_parse(end, next_end); });
    }
    for (ParsedItem& item : parsed) {
      if (!batch_.first_pending) batch_.first_pending = c_.timing.now();
      const std::uint64_t estimate = estimated_bytes(item);
      batch_.estimated = batch_.estimated > std::numeric_limits<std::uint64_t>::max() - estimate
                             ? std::numeric_limits<std::uint64_t>::max()
                             : batch_.estimated + estimate;
      batch_.pending.push_back(std::move(item));
    }
    const bool due = batch_.pending.size() >= kFlushRecords || batch_.estimated >= kFlushBytes ||
                     c_.timing.now() - *batch_.first_pending >= kOneSecond;
    if (due) {
      // Normal runs write behind the worker, priority runs in place.
      if (!(kind_ == RunKind::kNormal ? flush_behind(begin) : flush())) return false;
    }
    for (std::size_t i = begin; i < end; ++i) ++c_.progress.ai_done_by_directory[rows_[i].directory_id];
    counted_end_ = end;

    if (kind_ == RunKind::kPriority) {
      if (!flush()) return false;
      emit_sync(c_, sync_);
      return true;
    }
    if (last) {
      // The run's last write goes on while the worker sleeps after it; its announcement follows the sleep.
      if (!batch_.pending.empty() && !flush_behind(end)) return false;
      c_.timing.sleep(Pacing::kAfterAiSubBatch);
      return emit_run_progress(Written::kAll);
    }
    if (c_.timing.now() - last_emission_ >= kOneSecond && !emit_run_progress(Written::kSoFar)) return false;
    c_.timing.sleep(Pacing::kAfterAiSubBatch);
    return true;
  }

  enum class Written { kSoFar, kAll };

  // Announces the records written so far, or, at the end of the run, once every write is done. A write
  // still in flight in the middle of a run is announced with the next emission.
  bool emit_run_progress(Written written) {
    if (!take_back_writes(written == Written::kAll ? WriteBehind::kEveryWrite : 0)) return false;
    emit_progress(c_, c_.progress.event(AnalysisPhase::kAi,
                                        std::min(c_.progress.ai_total, c_.progress.ai_done + batch_.written),
                                        c_.progress.ai_total, c_.worker.paused()));
    emit_sync(c_, sync_);
    last_emission_ = c_.timing.now();
    return true;
  }

  // Waits for every write in flight; a failed one goes to the write-failure handling.
  bool join_write() { return take_back_writes(WriteBehind::kEveryWrite); }

  // Takes back the writes that are done, waiting for the first `wait` of them (see WriteBehind::take_back).
  bool take_back_writes(std::size_t wait) {
    if (!write_.running()) return true;
    std::optional<WriteBehind::Failure> failed = [&] {
      TimeInto timed(c_.worker.pass_times().ai_write_waited_ns);
      return write_.take_back(batch_, sync_, wait);
    }();
    if (!failed) return true;
    // Rows counted since the failed write began would not have been reached by a write made in place.
    for (std::size_t i = failed->counted_from; i < counted_end_; ++i) {
      auto counted = c_.progress.ai_done_by_directory.find(rows_[i].directory_id);
      if (counted != c_.progress.ai_done_by_directory.end() && --counted->second == 0) {
        c_.progress.ai_done_by_directory.erase(counted);
      }
    }
    write_failed(failed->error);
    return false;
  }

  // Starts writing the pending records behind the writes in flight, once there is room for one more;
  // `begin` is the sub-batch being counted.
  bool flush_behind(std::size_t begin) {
    if (!take_back_writes(write_.full() ? 1 : 0)) return false;
    if (!batch_.pending.empty()) write_.start(c_.db, batch_, c_.worker.pass_times().ai_write_ns, begin);
    return true;
  }

  bool flush() {
    if (!join_write()) return false;
    PassTimes& times = c_.worker.pass_times();
    Status flushed = [&] {
      TimeInto timed(times.ai_write_waited_ns);
      return flush_metadata_batch(batch_, c_.db, sync_, times.ai_write_ns);
    }();
    if (!flushed) write_failed(flushed.error());
    return flushed.ok();
  }

  StepResult finish() {
    if (!flush()) return StepResult::kEndCycle;
    c_.progress.ai_done += batch_.written;
    emit_sync(c_, sync_);
    return StepResult::kRan;
  }

  // The write of parse results failed: analysis pauses until the user resumes, and the failure goes to
  // the error log; the unwritten items stay at level 1.
  void write_failed(const std::string& error) {
    c_.progress.ai_done += batch_.written;
    batch_.written = 0;
    emit_sync(c_, sync_);
    {
      auto queue = c_.worker.queue().lock();
      queue->ai_ids.clear();
      queue->last_pending_check.reset();
    }
    c_.worker.paused() = true;
    if (const commands::AppState* state = c_.app.state()) {
      shell::add_run_id(state->data_dir, write_failure_record(error));
    }
    emit_progress(c_, c_.progress.event(AnalysisPhase::kAi, c_.progress.ai_done, c_.progress.ai_total, true));
    batch_.pending.clear();
  }

  StepContext& c_;
  const std::vector<QueueRow>& rows_;
  RunKind kind_;
  std::string sort_;
  ParsedBatch batch_;
  std::vector<MetadataSyncItem> sync_;
  Clock::time_point last_emission_;
  std::size_t counted_end_ = 0;  // rows before it are counted as done for their directories
  WriteBehind write_;            // after the batch and the sync list, so that it is joined before they go
  ReadAhead read_ahead_;         // last, so that it is settled before the members its work reads go
};

}  // namespace

StepResult run_ai_steps(StepContext& context, const std::vector<QueueRow>& rows, RunKind kind,
                        std::string sort) {
  return AiRun(context, rows, kind, std::move(sort)).run();
}

std::optional<AiMetadata> metadata_of_probe(MediaProbe probe) {
  if (probe.chunks.empty() && !probe.exif && !probe.xmp) return std::nullopt;
  return ai_metadata_from_probe(std::move(probe));
}

std::uint64_t estimated_bytes(const ParsedItem& item) {
  std::uint64_t bytes = 288 + item.id.capacity();
  if (!item.metadata) return bytes;
  const AiMetadata& m = *item.metadata;
  bytes += m.tool_type.capacity();
  for (const std::optional<std::string>* text : {&m.positive_prompt, &m.negative_prompt, &m.model_name,
                                                 &m.sampler, &m.raw_workflow_json, &m.raw_parameters_text}) {
    if (*text) bytes += (*text)->capacity();
  }
  bytes += 32 * m.loras.capacity();
  for (const LoraInfo& lora : m.loras) bytes += lora.name.capacity();
  bytes += 24 * m.tags.capacity();
  for (const std::string& tag : m.tags) bytes += tag.capacity();
  return bytes;
}

std::string write_failure_record(std::string_view error) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("event_type", kWriteFailedEvent);
  w.member("error", error);
  w.end_object();
  return out;
}

StepResult run_ai_pass(StepContext& context) {
  MetadataWorker& worker = context.worker;
  if (unclassified_items_pending(context)) return StepResult::kNothing;
  const std::string sort = worker.scan_sort();
  std::vector<QueueRow> rows;
  {
    auto queue = worker.queue().lock();
    AnalysisQueue& q = *queue;
    if (q.ai_sort != sort) {
      q.ai_ids.clear();
      q.ai_sort = sort;
    }
    Result<std::vector<QueueRow>> taken = take_rows(context, q, q.ai_ids, 1, [&]() -> Result<bool> {
      Result<std::vector<std::string>> ids = catalog::fetch_pending_item_ids(context.db, 1, sort);
      if (!ids) return std::move(ids).take_error();
      q.ai_ids.insert(q.ai_ids.end(), std::make_move_iterator(ids->begin()),
                      std::make_move_iterator(ids->end()));
      return !q.ai_ids.empty();
    });
    if (!taken) return StepResult::kEndCycle;
    if (taken->empty()) return StepResult::kNothing;
    rows = std::move(taken).value();
  }
  return run_ai_steps(context, rows, RunKind::kNormal, sort);
}

}  // namespace lorvane::analysis
