// Job keys and the covering rules of directory jobs.
#include "analysis/jobs.h"

#include "common/path_keys.h"
#include "common/text.h"

namespace lorvane::analysis {

std::optional<std::string> worker_job_key(const WorkerJob& job) {
  if (const auto* file = std::get_if<FileChanged>(&job)) {
    std::string key = text::decode_utf8_lossy(file->path);
    key.resize(directory_key(key).size());
    return key;
  }
  if (const auto* directory = std::get_if<DirectoryChanged>(&job)) {
    return "dir:" + text::decode_utf8_lossy(directory->path);
  }
  return std::nullopt;
}

std::optional<std::string> directory_job_path_key(const WorkerJob& job) {
  const auto* directory = std::get_if<DirectoryChanged>(&job);
  if (directory == nullptr) return std::nullopt;
  return normalize_path_key(directory->path);
}

QueuedJob::QueuedJob(WorkerJob queued)
    : job(std::move(queued)), key(worker_job_key(job)), directory_path_key(directory_job_path_key(job)) {}

void JobQueue::count(const QueuedJob& entry, bool added) {
  auto step = [added](std::size_t& counter) { counter = added ? counter + 1 : counter - 1; };
  if (entry.key) {
    std::size_t& held = key_counts_[*entry.key];
    step(held);
    if (held == 0) key_counts_.erase(*entry.key);
  }
  if (entry.directory_path_key) step(directory_jobs_);
  if (std::holds_alternative<CatalogBatch>(entry.job)) step(catalog_batches_);
}

void JobQueue::push_back(QueuedJob entry) {
  count(entry, true);
  entries_.push_back(std::move(entry));
}

QueuedJob* JobQueue::first_with_key(const std::string& key) {
  if (!key_counts_.contains(key)) return nullptr;
  for (QueuedJob& entry : entries_) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

QueuedJob JobQueue::replace(QueuedJob& at, QueuedJob entry) {
  count(at, false);
  count(entry, true);
  std::swap(at, entry);
  return entry;
}

void JobQueue::drop_directory_jobs_inside(std::string_view path_key) {
  if (directory_jobs_ == 0) return;
  std::erase_if(entries_, [this, path_key](const QueuedJob& entry) {
    if (dir_job_outside(path_key, entry)) return false;
    count(entry, false);
    return true;
  });
}

std::optional<QueuedJob> JobQueue::take_next() {
  if (entries_.empty()) return std::nullopt;
  auto taken = entries_.begin();
  if (catalog_batches_ > 0) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (std::holds_alternative<FileChanged>(it->job) || std::holds_alternative<DirectoryChanged>(it->job)) {
        continue;
      }
      if (std::holds_alternative<CatalogBatch>(it->job)) taken = it;
      break;
    }
  }
  std::optional<QueuedJob> job(std::move(*taken));
  entries_.erase(taken);
  count(*job, false);
  return job;
}

bool queued_dir_job_covers(const JobQueue& queued, std::string_view path_key) {
  if (queued.directory_jobs_ == 0) return false;
  for (const QueuedJob& entry : queued.entries_) {
    if (entry.directory_path_key && key_equal_or_inside(path_key, *entry.directory_path_key)) return true;
  }
  return false;
}

bool dir_job_outside(std::string_view path_key, const QueuedJob& entry) {
  return !entry.directory_path_key || !key_equal_or_inside(*entry.directory_path_key, path_key);
}

}  // namespace lorvane::analysis
