// Job keys, the covering rules of directory jobs and the indexed queue of waiting jobs.
#include "analysis/jobs.h"

#include <limits>

#include "common/path_keys.h"
#include "common/text.h"

namespace lorvane::analysis {
namespace {

constexpr std::uint64_t kLastPlace = std::numeric_limits<std::uint64_t>::max();

bool is_report(const WorkerJob& job) {
  return std::holds_alternative<FileChanged>(job) || std::holds_alternative<DirectoryChanged>(job);
}

// The first look at a changed file: the job whose stability retry takes a place of the retries' room.
bool is_first_look(const WorkerJob& job) {
  const auto* file = std::get_if<FileChanged>(&job);
  return file != nullptr && !file->retry_state;
}

// A first look that would wait for a place among the stability retries before it could send its own.
bool waits_for_room(const WorkerJob& job) {
  if (!is_first_look(job)) return false;
  const std::shared_ptr<folders::StabilityRetryRoom>& room = std::get<FileChanged>(job).retry_room;
  return room && room->full();
}

// The path keys that `folder_key` covers, besides itself, are those that begin with it and a slash, or
// with it alone when it ends in a slash already: the ones from this prefix up to the next text of its
// length.
std::string subtree_prefix(std::string_view folder_key) {
  std::string prefix(folder_key);
  if (prefix.empty() || prefix.back() != kPathSeparator) prefix.push_back(kPathSeparator);
  return prefix;
}

// The first text past every text that begins with `prefix` (which ends in a slash).
std::string after_prefix(std::string prefix) {
  ++prefix.back();  // a slash becomes '0', the next byte
  return prefix;
}

}  // namespace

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

void JobQueue::add_to_indexes(Position at) {
  if (at->key) by_key_.emplace(Slot{*at->key, at->place}, at);
  if (at->directory_path_key) directories_.emplace(Slot{*at->directory_path_key, at->place}, at);
  if (!is_report(at->job)) others_.emplace(at->place, at);
  if (!is_first_look(at->job)) not_first_looks_.emplace(at->place, at);
}

void JobQueue::remove_from_indexes(Position at) {
  if (at->key) by_key_.erase(Slot{*at->key, at->place});
  if (at->directory_path_key) directories_.erase(Slot{*at->directory_path_key, at->place});
  if (!is_report(at->job)) others_.erase(at->place);
  if (!is_first_look(at->job)) not_first_looks_.erase(at->place);
}

void JobQueue::erase(Position at) {
  remove_from_indexes(at);
  entries_.erase(at);
}

void JobQueue::push_back(QueuedJob entry) {
  entry.place = next_place_++;
  entries_.push_back(std::move(entry));
  add_to_indexes(std::prev(entries_.end()));
}

std::optional<JobQueue::Position> JobQueue::first_of(const Index& index, std::string_view key) const {
  ++steps_;
  auto found = index.lower_bound(Slot{key, 0});
  if (found == index.end() || found->first.key != key) return std::nullopt;
  return found->second;
}

std::optional<JobQueue::Position> JobQueue::first_with_key(std::string_view key) {
  return first_of(by_key_, key);
}

QueuedJob JobQueue::replace(Position at, QueuedJob entry) {
  remove_from_indexes(at);
  entry.place = at->place;
  std::swap(*at, entry);
  add_to_indexes(at);
  return entry;
}

void JobQueue::drop_directory_jobs_inside(std::string_view path_key) {
  std::vector<Position> inside;
  auto collect = [&](Index::iterator from, Index::iterator to) {
    ++steps_;
    for (; from != to; ++from) {
      ++steps_;
      inside.push_back(from->second);
    }
  };
  const std::string prefix = subtree_prefix(path_key);
  if (prefix.size() > path_key.size()) {
    collect(directories_.lower_bound(Slot{path_key, 0}),
            directories_.upper_bound(Slot{path_key, kLastPlace}));
  }
  collect(directories_.lower_bound(Slot{prefix, 0}), directories_.lower_bound(Slot{after_prefix(prefix), 0}));
  for (Position at : inside) erase(at);
}

std::optional<QueuedJob> JobQueue::take_next() {
  if (entries_.empty()) return std::nullopt;
  // Reports are passed over up to the first other job; when that is a batch, it overtakes them.
  Position taken = entries_.begin();
  ++steps_;
  if (!others_.empty() && std::holds_alternative<CatalogBatch>(others_.begin()->second->job)) {
    ++steps_;
    taken = others_.begin()->second;
  } else if (!not_first_looks_.empty() && waits_for_room(taken->job)) {
    // While a storm's first looks wait for the retries they send to have room, the worker goes on with
    // what needs none: the second looks that the held retries come back as, batches, directories.
    ++steps_;
    taken = not_first_looks_.begin()->second;
  }
  remove_from_indexes(taken);
  std::optional<QueuedJob> job(std::move(*taken));
  entries_.erase(taken);
  return job;
}

bool queued_dir_job_covers(const JobQueue& queued, std::string_view path_key) {
  if (queued.directories_.empty()) return false;
  // A covering key is the path key itself or a prefix of it that ends where a slash begins, or just
  // after a slash.
  if (queued.first_of(queued.directories_, path_key)) return true;
  for (std::size_t i = 0; i < path_key.size(); ++i) {
    if (path_key[i] != kPathSeparator) continue;
    if (queued.first_of(queued.directories_, path_key.substr(0, i))) return true;
    if (i + 1 < path_key.size() && queued.first_of(queued.directories_, path_key.substr(0, i + 1)))
      return true;
  }
  return false;
}

}  // namespace lorvane::analysis
