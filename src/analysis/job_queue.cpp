// The worker's job queue: submission with merging, covering and deferral, and the worker thread's take
// and finish. Lock order: `jobs` before `job_keys`, the wake sender innermost.
#include "analysis/metadata_worker.h"

namespace lorvane::analysis {
namespace {

// A fresh file-system report ("os:" label, no retry state) that still waits is never replaced by a
// synthetic discovery report or a re-check of the same file.
bool keeps_waiting_report(const WorkerJob& waiting, const WorkerJob& incoming) {
  const auto* old_report = std::get_if<FileChanged>(&waiting);
  const auto* new_report = std::get_if<FileChanged>(&incoming);
  if (old_report == nullptr || new_report == nullptr) return false;
  if (old_report->label.size() <= 2 || !old_report->label.starts_with("os:")) return false;
  return new_report->label == kDirectoryDiscoveryLabel ||
         (!old_report->retry_state.has_value() && new_report->retry_state.has_value());
}

}  // namespace

void MetadataWorker::submit_job(WorkerJob job) {
  QueuedJob entry(std::move(job));
  if (!entry.key) {
    jobs_.lock()->push_back(std::move(entry));
    wake();
    return;
  }
  // The dropped job, if any, is destroyed after both locks are released: its reply sender wakes a waiter.
  std::optional<QueuedJob> dropped;
  {
    auto jobs = jobs_.lock();
    auto keys = job_keys_.lock();
    if (entry.directory_path_key) {
      if (queued_dir_job_covers(*jobs, *entry.directory_path_key)) return;  // covered: dropped, no wake
      jobs->drop_directory_jobs_inside(*entry.directory_path_key);
    }
    const std::string& key = *entry.key;
    if (keys->in_flight.contains(key)) {
      auto deferred = keys->deferred.find(key);
      if (deferred != keys->deferred.end() && keeps_waiting_report(deferred->second, entry.job)) return;
      keys->deferred.insert_or_assign(key, std::move(entry.job));
    } else if (std::optional<JobQueue::Position> queued = jobs->first_with_key(key)) {
      if (keeps_waiting_report((*queued)->job, entry.job)) return;
      // Takes the queued job's place, so the file keeps its place in the queue.
      dropped.emplace(jobs->replace(*queued, std::move(entry)));
      wake();
      return;
    } else {
      jobs->push_back(std::move(entry));
    }
  }
  wake();
}

std::optional<WorkerJob> MetadataWorker::take_next_job() {
  auto jobs = jobs_.lock();
  std::optional<QueuedJob> taken = jobs->take_next();
  if (!taken) return std::nullopt;
  if (taken->key) job_keys_.lock()->in_flight.insert(*taken->key);
  return std::move(taken->job);
}

void MetadataWorker::finish_job(const std::string& key) {
  std::optional<WorkerJob> deferred;
  {
    auto keys = job_keys_.lock();
    keys->in_flight.erase(key);
    if (auto found = keys->deferred.find(key); found != keys->deferred.end()) {
      deferred.emplace(std::move(found->second));
      keys->deferred.erase(found);
    }
  }
  if (!deferred) return;
  jobs_.lock()->push_back(QueuedJob(std::move(*deferred)));
  wake();
}

bool MetadataWorker::has_queued_jobs() {
  return !jobs_.lock()->empty();
}

}  // namespace lorvane::analysis
