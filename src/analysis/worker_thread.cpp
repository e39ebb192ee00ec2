// The thread "lorvane-metadata-worker": start and stop of the handle, and the thread's frame, which sleeps
// until woken, then alternates batches of queued jobs with single analysis steps until neither is left.
// Every catalog job and every analysis write runs here, so the catalog writes of scans, registrations,
// watcher batches and the analysis passes never run beside each other.
#include <system_error>

#include "analysis/analysis_steps.h"
#include "analysis/io_scheduler.h"
#include "analysis/job_execution.h"
#include "analysis/metadata_worker.h"
#include "catalog/database.h"
#include "common/failure_log.h"
#include "common/pools.h"
#include "platform/process.h"
#include "shell/settings_file.h"
#include "shell/unreadable_log.h"

namespace lorvane::analysis {
namespace {

constexpr std::string_view kThreadName = "lorvane-metadata-worker";

// Jobs run before the thread looks at other work again.
constexpr int kJobBatch = 64;

// The stored analysis_io_profile, if the settings can be read and hold one.
std::optional<IoProfile> stored_io_profile(const AppHandle& app) {
  if (app.state() == nullptr) return std::nullopt;
  Result<shell::AppSettings> settings = shell::load_app_settings(app.state()->data_dir);
  if (!settings || !settings->analysis_io_profile) return std::nullopt;
  return io_profile_from_text(*settings->analysis_io_profile);
}

}  // namespace

class WorkerThread {
 public:
  using Wake = MetadataWorker::Wake;

  WorkerThread(MetadataWorker& worker, Receiver<Wake> wakes, AppHandle app,
               std::shared_ptr<catalog::Database> db, std::shared_ptr<IoScheduler> scheduler,
               std::size_t io_threads)
      : worker_(worker),
        wakes_(std::move(wakes)),
        app_(app),
        db_(std::move(db)),
        scheduler_(std::move(scheduler)),
        io_threads_(io_threads) {
    if (db_)
      context_.emplace(
          StepContext{worker_, *db_, app_, scheduler_, StepTiming::real(&worker_.pass_times().slept_ns), {}});
  }

  // The thread's body. A failure that escapes a job or a step ends only this thread: it is reported, the
  // running job's key is let go, and the handle can start a new thread.
  void run() {
    set_current_thread_name(kThreadName);
    try {
      metadata_worker_loop();
    } catch (...) {
      std::string failure = describe_task_failure(std::current_exception());
      report_failure("worker", std::string(kThreadName) + " ended by a failure: " + failure);
      if (running_key_) worker_.finish_job(*running_key_);
    }
    worker_.busy_ = false;
  }

 private:
  void metadata_worker_loop() {
    for (;;) {
      // The handle keeps a sender for as long as this thread runs, so the channel cannot run dry here;
      // an end of the channel still ends the thread.
      if (!wakes_.recv()) return;
      while (wakes_.try_recv().status == RecvStatus::kValue) {
      }
      reread_io_profile();
      if (worker_.stop_requested_) return;
      worker_.busy_ = true;
      // Every wake sent so far is heard: the work it announced was handed over before it, and the loop
      // below looks at all the work there is.
      worker_.wakes_heard_ = worker_.wakes_sent_.load();
      while (!worker_.stop_requested_) {
        if (!run_job_batch()) break;
        if (!analysis_work_exists()) {
          if (worker_.has_queued_jobs()) continue;
          break;
        }
        run_analysis_cycle();
        if (!worker_.has_queued_jobs()) break;
      }
      worker_.busy_ = false;
    }
  }

  // Any analysis to do: a requested analysis, a focus target (with or without items), a priority request,
  // or items waiting for the basic pass. A worker without a catalog has none.
  bool analysis_work_exists() {
    if (!context_) return false;
    if (worker_.scan_target_.lock()->has_value()) return true;
    if (!worker_.priority_.lock()->empty()) return true;
    if (worker_.analysis_requested_) return true;
    return unclassified_items_pending(*context_);
  }

  void run_analysis_cycle() {
    StepContext& context = *context_;
    context.scheduler = scheduler_;
    context.progress = AnalysisProgressState();
    // Each unreadable file once per cycle; the count of those left out is written as the cycle ends.
    shell::UnreadableLog unreadable(shell::error_log_sink(app_), "analysis");
    struct EndOfCycle {
      StepContext& context;
      ~EndOfCycle() { context.unreadable = nullptr; }
    } end_of_cycle{context};
    context.unreadable = &unreadable;
    worker_.queue_changed_ = false;
    (void)emit_metadata_scan_progress(app_, build_scan_progress(*db_, worker_.paused_));
    if (worker_.stop_requested_) return;
    for (;;) {
      if (!wait_while_paused()) return;
      if (worker_.queue_changed_.exchange(false)) context.progress.forget_counts();
      if (!analysis_step(context)) return;
      if (worker_.stop_requested_ || worker_.has_queued_jobs()) return;
    }
  }

  // While paused: queued jobs leave the analysis loop (false), a stop ends the wait, and newly queued
  // items are announced as the catalog counts them.
  bool wait_while_paused() {
    while (worker_.paused_) {
      if (worker_.has_queued_jobs()) return false;
      if (worker_.stop_requested_) return true;
      if (worker_.queue_changed_.exchange(false)) {
        (void)emit_metadata_scan_progress(app_, build_scan_progress(*db_, true));
      }
      context_->timing.sleep(std::chrono::milliseconds(150));
    }
    return true;
  }

  // One step, the first that applies; false when the analysis loop ends.
  bool analysis_step(StepContext& context) {
    StepResult result = run_target_step(context);
    if (result == StepResult::kNothing) {
      if (worker_.has_queued_jobs()) return false;
      result = run_priority_step(context);
    }
    if (result == StepResult::kNothing && worker_.analysis_requested_) {
      result = run_basic_pass(context);
      if (result == StepResult::kNothing) result = run_ai_pass(context);
    }
    if (result == StepResult::kNothing) return !end_of_analysis(context);
    return result != StepResult::kEndCycle;
  }

  // Reached when no step had anything to do: true when the analysis has ended (after its one phase-0
  // event and the log checkpoint), false when the next iteration should look again.
  bool end_of_analysis(StepContext& context) {
    if (worker_.scan_target_.lock()->has_value() || !worker_.priority_.lock()->empty()) return false;
    if (worker_.analysis_requested_) {
      Result<std::vector<catalog::PendingItem>> pending = catalog::list_pending_items(*db_, 1);
      if (pending && !pending->empty()) {
        context.timing.sleep(std::chrono::milliseconds(30));
        return false;
      }
      worker_.analysis_requested_ = false;
    }
    (void)emit_metadata_scan_progress(app_, MetadataScanProgress{0, 0, 0, false, {}});
    (void)catalog::checkpoint_wal(*db_);
    return true;
  }

  // Up to kJobBatch jobs; false when a stop request ends the batch early.
  bool run_job_batch() {
    for (int i = 0; i < kJobBatch; ++i) {
      std::optional<WorkerJob> job = worker_.take_next_job();
      if (!job) return true;
      running_key_ = worker_job_key(*job);
      // The result is the job's own business: jobs answer through their reply channels or events.
      (void)run_worker_job(std::move(*job),
                           [this](WorkerJob again) { worker_.submit_job(std::move(again)); });
      if (running_key_) worker_.finish_job(*running_key_);
      running_key_.reset();
      if (worker_.stop_requested_) return false;
    }
    return true;
  }

  // A saved change of the profile takes effect at the next wake; unreadable settings keep the scheduler.
  void reread_io_profile() {
    std::optional<IoProfile> profile = stored_io_profile(app_);
    if (profile && *profile != scheduler_->profile) scheduler_ = build_io_scheduler(io_threads_, *profile);
  }

  MetadataWorker& worker_;
  Receiver<Wake> wakes_;
  AppHandle app_;
  // For the analysis passes, which read and write the catalog between job batches.
  std::shared_ptr<catalog::Database> db_;
  std::shared_ptr<IoScheduler> scheduler_;
  std::size_t io_threads_;
  std::optional<std::string> running_key_;
  // The analysis steps' state; none without a catalog.
  std::optional<StepContext> context_;
};

void MetadataWorker::ask_thread_to_end_and_wait() {
  if (!thread_.joinable()) return;
  stop_requested_ = true;
  wake();
  thread_.join();
}

void MetadataWorker::stop_and_wait() {
  queue_.lock()->reset();
  std::lock_guard<std::mutex> lock(thread_mutex_);
  ask_thread_to_end_and_wait();
}

void MetadataWorker::start(AppHandle app, std::shared_ptr<catalog::Database> db) {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  ask_thread_to_end_and_wait();
  stop_requested_ = false;

  auto [sender, receiver] = channel<Wake>();
  {
    // The old thread's sender goes with it; the new one reaches only the new thread, which has heard
    // none of the wakes sent before it.
    auto installed = wake_sender_.lock();
    *installed = std::move(sender);
    wakes_heard_ = wakes_sent_.load();
    listening_ = true;
  }

  const std::size_t io_threads = io_thread_count(std::thread::hardware_concurrency());
  std::shared_ptr<IoScheduler> scheduler =
      build_io_scheduler(io_threads, stored_io_profile(app).value_or(IoProfile::kMid));
  try {
    thread_ = std::thread([this, receiver = std::move(receiver), app, db = std::move(db),
                           scheduler = std::move(scheduler), io_threads]() mutable {
      WorkerThread(*this, std::move(receiver), app, std::move(db), std::move(scheduler), io_threads).run();
      listening_ = false;
    });
  } catch (const std::system_error&) {
    platform::fatal_exit("Failed to spawn metadata worker thread");
  }
  // Jobs submitted while no thread ran woke nobody.
  if (has_queued_jobs()) wake();
}

}  // namespace lorvane::analysis
