// The basic and AI passes, the focus-target and priority batches, and the parallel jobs they run.
#include "analysis/analysis_steps.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "archive/entry_analysis.h"
#include "catalog/analysis_writer.h"
#include "common/failure_log.h"
#include "common/pools.h"
#include "metadata/from_probe.h"
#include "metadata/parse_cache.h"
#include "metadata/probe.h"
#include "shell/logs.h"

namespace lorvane::analysis {
namespace {

using Clock = std::chrono::steady_clock;
using catalog::ParsedItem;
using catalog::QueueRow;
using std::chrono::milliseconds;

constexpr auto kOneSecond = std::chrono::seconds(1);
constexpr milliseconds kPausePoll{150};

// The worker's pacing: short sleeps between its steps, so that the page's commands and the watcher's
// writes get the catalog and the disks between batches of a long pass.
struct Pacing {
  static constexpr milliseconds kAfterAiSubBatch{10};
  static constexpr milliseconds kAfterBasicProgress{2};
  static constexpr milliseconds kAfterBasicPass{30};
  static constexpr milliseconds kBeforeFirstTargetBatch{50};
  static constexpr milliseconds kAfterTargetBatch{25};
};

// Adds the steady-clock time of its scope to a counter of PassTimes.
class TimeInto {
 public:
  explicit TimeInto(std::atomic<std::uint64_t>& counter) : counter_(counter), start_(Clock::now()) {}
  ~TimeInto() {
    counter_ += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count());
  }
  TimeInto(const TimeInto&) = delete;
  TimeInto& operator=(const TimeInto&) = delete;

 private:
  std::atomic<std::uint64_t>& counter_;
  Clock::time_point start_;
};

// A cached pending answer younger than a second, or stamped in the future, is used as it is.
bool cached_answer_fresh(const AnalysisQueue& queue, Clock::time_point now) {
  if (!queue.last_pending_check) return false;
  const Clock::time_point at = queue.last_pending_check->first;
  return at > now || now - at < kOneSecond;
}

// Runs work(i) for i in [0, n) on at most `tasks` of the pool's threads and waits for all; each index runs
// exactly once.
void run_on_io_pool(IoScheduler& scheduler, std::size_t n, std::size_t tasks,
                    const std::function<void(std::size_t)>& work) {
  if (n == 0) return;
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable done;
    std::size_t running = 0;
  } shared;
  tasks = std::clamp<std::size_t>(tasks, 1, n);
  shared.running = tasks;
  for (std::size_t t = 0; t < tasks; ++t) {
    scheduler.pool.post([&shared, &work, n] {
      // Counted down however the task ends, so the waiting worker thread is never left behind.
      struct Leave {
        Shared& shared;
        ~Leave() {
          std::lock_guard<std::mutex> lock(shared.mutex);
          if (--shared.running == 0) shared.done.notify_one();
        }
      } leave{shared};
      for (std::size_t i = shared.next++; i < n; i = shared.next++) work(i);
    });
  }
  std::unique_lock<std::mutex> lock(shared.mutex);
  shared.done.wait(lock, [&shared] { return shared.running == 0; });
}

// How many reads of rows [begin, end) may run at once: the sum of the lane limits of their volumes, at
// most one per thread. Threads beyond it would only wait for a permit, and every release would wake them
// all to find it taken again while the volume waits for the next read.
std::size_t readers_for(const IoScheduler& scheduler, const std::vector<QueueRow>& rows, std::size_t begin,
                        std::size_t end, bool light) {
  std::vector<std::string> volumes;
  std::size_t readers = 0;
  for (std::size_t i = begin; i < end; ++i) {
    std::string key = platform::volume_key(rows[i].path);
    if (std::find(volumes.begin(), volumes.end(), key) != volumes.end()) continue;
    readers += lane_limit(scheduler.profile, platform::device_kind(key), light);
    volumes.push_back(std::move(key));
  }
  return std::min<std::size_t>(readers, std::max(1u, std::thread::hardware_concurrency()));
}

bool nothing_read(const MediaProbe& probe) {
  return probe.empty();
}
bool nothing_read(const MediaDimensions& dimensions) {
  return !dimensions.is_found();
}

// The readers answer a file they cannot open as one that holds nothing; only then is it asked why, so a
// readable file costs no second look.
template <typename Found>
void note_if_unreadable(shell::UnreadableLog* unreadable, const std::string& path, const Found& found) {
  if (unreadable == nullptr || !nothing_read(found)) return;
  if (std::optional<std::string> reason = shell::unreadable_file_reason(path))
    unreadable->note(path, *reason);
}

// One read per row of [begin, end) on the I/O pool, each under a permit of the row's volume; `light` for
// the basic pass's short reads. Results in the order of the rows; files that could not be read go to
// `unreadable`.
template <typename Read>
auto read_with_permits(IoScheduler& scheduler, shell::UnreadableLog* unreadable,
                       const std::vector<QueueRow>& rows, std::size_t begin, std::size_t end, bool light,
                       Read read) {
  std::vector<decltype(read(std::string()))> results(end - begin);
  run_on_io_pool(
      scheduler, results.size(), readers_for(scheduler, rows, begin, end, light), [&](std::size_t i) {
        const std::string& path = rows[begin + i].path;
        IoPermit permit =
            acquire_io_permit(scheduler.lanes, platform::volume_key(path), scheduler.profile, light);
        results[i] = read(path);
        note_if_unreadable(unreadable, path, results[i]);
      });
  return results;
}

std::vector<MediaDimensions> read_dimensions_with_permits(StepContext& context,
                                                          const std::vector<QueueRow>& rows,
                                                          std::size_t begin, std::size_t end) {
  return read_with_permits(*context.scheduler, context.unreadable, rows, begin, end, true,
                           [](const std::string& path) { return read_media_dimensions(path); });
}

std::vector<MediaProbe> probe_files_with_permits(StepContext& context, const std::vector<QueueRow>& rows,
                                                 std::size_t begin, std::size_t end) {
  return read_with_permits(
      *context.scheduler, context.unreadable, rows, begin, end, false,
      [](const std::string& path) { return probe_media_file(path, has_usable_comfyui_metadata); });
}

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

void emit_sync(StepContext& context, std::vector<MetadataSyncItem>& sync) {
  if (sync.empty()) return;
  (void)emit_metadata_sync(context.app, sync);
  sync.clear();
}

void emit_progress(StepContext& context, const MetadataScanProgress& progress) {
  (void)emit_metadata_scan_progress(context.app, progress);
}

// Takes up to kIdsPerRun ids from the front of `ids` (their seen marks removed) and loads their rows; the
// queue is refilled by `refill` at most once, so ids whose rows can never be loaded (an item whose
// directory row is gone) are dropped instead of being fetched and taken forever. An empty answer is
// nothing to do; a store failure is its error.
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

// ---- The AI steps

struct ParsedBatch {
  std::vector<ParsedItem> pending;
  std::uint64_t written = 0;
  std::uint64_t estimated = 0;
  std::optional<Clock::time_point> first_pending;

  ParsedBatch() { pending.reserve(kFlushRecords); }
};

Status store_timed(catalog::Database& db, const std::vector<ParsedItem>& items,
                   std::atomic<std::uint64_t>& write_time) {
  TimeInto timed(write_time);
  return catalog::store_parse_results(db, items);
}

// Stored records, counted and announced in their order.
void count_written(ParsedBatch& batch, std::vector<ParsedItem>& items, std::vector<MetadataSyncItem>& sync) {
  batch.written += items.size();
  for (ParsedItem& item : items) {
    sync.push_back(sync_item(std::move(item.id), item.metadata ? 3 : 2, item.dimensions));
  }
}

void empty_batch(ParsedBatch& batch) {
  batch.pending.clear();
  batch.estimated = 0;
  batch.first_pending.reset();
}

Status flush_metadata_batch(ParsedBatch& batch, catalog::Database& db, std::vector<MetadataSyncItem>& sync,
                            std::atomic<std::uint64_t>& write_time) {
  if (batch.pending.empty()) return {};
  if (Status stored = store_timed(db, batch.pending, write_time); !stored) return stored;
  count_written(batch, batch.pending, sync);
  empty_batch(batch);
  return {};
}

// Flushes of a normal run that are written on a thread of their own, one after the other, while the
// worker goes on with the next sub-batches. A write counts as done only once it is taken back here, in the
// order the writes began: its records are then counted into the batch and announced. Everything that must
// see every write (the end of the run, a pause or a stop) waits for all of them, so the effects come in the
// order of writes made in place. A write that follows a failed one is not made: a run writing in place
// would have ended at the failure. The records are owned here until their write is taken back.
class WriteBehind {
 public:
  // A flush that falls due while this many writes are in flight waits for the oldest one.
  static constexpr std::size_t kMostInFlight = 2;
  // For take_back: wait for every write in flight.
  static constexpr std::size_t kEveryWrite = std::numeric_limits<std::size_t>::max();

  struct Failure {
    std::string error;
    std::size_t counted_from = 0;  // the first row counted as done after the failed write began
  };

  WriteBehind() = default;
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  ~WriteBehind() {
    for (InFlight& write : writes_) static_cast<void>(write.done.wait());
  }

  bool running() const { return !writes_.empty(); }
  bool full() const { return writes_.size() >= kMostInFlight; }

  void start(catalog::Database& db, ParsedBatch& batch, std::atomic<std::uint64_t>& write_time,
             std::size_t counted_from) {
    auto items = std::make_unique<std::vector<ParsedItem>>(std::move(batch.pending));
    batch.pending = std::vector<ParsedItem>();
    batch.pending.reserve(kFlushRecords);
    empty_batch(batch);
    TaskHandle<Status> done =
        writers().spawn([&db, records = items.get(), &write_time, failed = &failed_]() -> Status {
          if (failed->load()) return make_error("an earlier write of the run failed");
          Status stored = store_timed(db, *records, write_time);
          if (!stored) failed->store(true);
          return stored;
        });
    writes_.push_back(InFlight{std::move(items), std::move(done), counted_from});
  }

  // Takes back the writes in the order they began: the first `wait` of them however long they still run
  // (all of them for kEveryWrite), then those that are done, up to the first still running. A
  // failed write is the outcome, and the writes after it are dropped.
  std::optional<Failure> take_back(ParsedBatch& batch, std::vector<MetadataSyncItem>& sync,
                                   std::size_t wait) {
    while (!writes_.empty() && (wait > 0 || writes_.front().done.ready())) {
      if (wait > 0) --wait;
      InFlight write = std::move(writes_.front());
      writes_.pop_front();
      Result<Status> outcome = write.done.wait();
      Status stored = outcome.ok() ? std::move(outcome).value() : Status(std::move(outcome).take_error());
      if (!stored) {
        Failure failure{stored.error(), write.counted_from};
        for (InFlight& later : writes_) static_cast<void>(later.done.wait());
        writes_.clear();
        return failure;
      }
      count_written(batch, *write.items, sync);
    }
    return std::nullopt;
  }

 private:
  struct InFlight {
    std::unique_ptr<std::vector<ParsedItem>> items;
    TaskHandle<Status> done;
    std::size_t counted_from = 0;
  };

  // One thread: writes behind the worker go one at a time, in the order they began.
  static ThreadPool& writers() {
    static ThreadPool& pool = make_process_pool({"ai-write", 0, 1, std::chrono::milliseconds(10'000)});
    return pool;
  }

  std::deque<InFlight> writes_;
  std::atomic<bool> failed_{false};  // set by a failed write, before the writes after it run
};

enum class RunKind { kNormal, kPriority };

// The next sub-batch of a normal run, read and parsed on the pools while the worker thread sleeps
// between sub-batches. Only the reading moves earlier: the sub-batch is still taken, or dropped, after
// the checks that come before it, and one that had to wait out a pause is read again.
class ReadAhead {
 public:
  ~ReadAhead() {
    try {
      settle();
    } catch (...) {
      // A failure of work nobody takes any more is nobody's to hear.
    }
  }

  template <typename Work>
  void start(std::size_t begin, Work work) {
    settle();
    begin_ = begin;
    group_.run([this, work = std::move(work)] { parsed_ = work(); });
    running_ = true;
  }

  // The sub-batch starting at `begin`, when it was read ahead and is still fresh.
  std::optional<std::vector<ParsedItem>> take(std::size_t begin) {
    if (!running_) return std::nullopt;
    settle();
    if (stale_ || begin != begin_) {
      stale_ = false;
      parsed_.clear();
      return std::nullopt;
    }
    return std::move(parsed_);
  }

  void mark_stale() { stale_ = running_ || stale_; }

 private:
  void settle() {
    if (!running_) return;
    running_ = false;
    group_.wait();
  }

  tbb::task_group group_;
  std::vector<ParsedItem> parsed_;
  std::size_t begin_ = 0;
  bool running_ = false;
  bool stale_ = false;
};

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

// ---- The basic pass helpers

bool basic_pass_gives_way(StepContext& context) {
  MetadataWorker& worker = context.worker;
  return worker.scan_target().lock()->has_value() || !worker.priority().lock()->empty();
}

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

std::optional<AiMetadata> metadata_of_probe(MediaProbe probe) {
  if (probe.chunks.empty() && !probe.exif && !probe.xmp) return std::nullopt;
  return ai_metadata_from_probe(std::move(probe));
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

StepResult run_basic_pass(StepContext& context) {
  MetadataWorker& worker = context.worker;
  std::vector<QueueRow> rows;
  {
    auto queue = worker.queue().lock();
    if (queue->basic_ids.empty() && cached_answer_fresh(*queue, context.timing.now()) &&
        !queue->last_pending_check->second) {
      return StepResult::kNothing;
    }
    AnalysisQueue& q = *queue;
    Result<std::vector<QueueRow>> taken = take_rows(context, q, q.basic_ids, 0, [&]() -> Result<bool> {
      Result<std::vector<std::string>> ids = catalog::fetch_pending_item_ids(context.db, 0, "date_desc");
      if (!ids) return std::move(ids).take_error();
      for (std::string& id : *ids) {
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
    if (stopped || basic_pass_gives_way(context)) break;

    const std::size_t end = std::min(rows.size(), begin + kBasicChunk);
    std::vector<MediaDimensions> found;
    {
      TimeInto timed(times.basic_read_ns);
      found = read_dimensions_with_permits(context, rows, begin, end);
    }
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

  if (stopped) {
    worker.queue().lock()->reset();
    return StepResult::kRan;
  }
  context.timing.sleep(Pacing::kAfterBasicPass);
  if (!worker.analysis_requested() || basic_pass_gives_way(context) || !unclassified_items_pending(context)) {
    context.progress.recount_ai_after_basic(context.db);
  }
  return StepResult::kRan;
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
  return AiRun(context, rows, RunKind::kNormal, sort).run();
}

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
  return AiRun(context, rows, RunKind::kPriority, worker.scan_sort()).run();
}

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
