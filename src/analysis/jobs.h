// WorkerJob: the unit of catalog work that runs on the metadata worker thread, with every payload, the
// merging key of a job, the covering rules of directory jobs and the one-shot reply channels.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "commands/app_handle.h"
#include "common/result.h"
#include "common/sync.h"
#include "folders/stability_retry_room.h"
#include "folders/watcher_messages.h"
#include "platform/fs_watch.h"
#include "records/media_item.h"

// catalog::Database, folder_tracking::WatcherHandle, folders::WatchedFolderSets and folders::RemovingFolders,
// the shared members a job carries, are declared with AppState (commands/app_state.h).
namespace lorvane::analysis {

class MetadataWorker;

using commands::AppHandle;

// The texts every job uses for its channels and locks.
inline constexpr std::string_view kClosedChannelSend = "sending on a closed channel";
inline constexpr std::string_view kClosedChannelReceive = "receiving on a closed channel";

using folders::FileStamp;
using folders::RetryState;
using folders::TempSession;

// The label of a change that the directory change job found rather than the system reported.
inline constexpr std::string_view kDirectoryDiscoveryLabel = "directory_discovery";

// The result of a quick rescan; the durations are always 0.
struct QuickRescanStats {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t deleted = 0;
  std::uint64_t total_scanned = 0;
  double duration_discovery_ms = 0.0;
  double duration_parse_ms = 0.0;
  double duration_db_ms = 0.0;
  double total_duration_ms = 0.0;
  friend bool operator==(const QuickRescanStats&, const QuickRescanStats&) = default;
};

// Counted references to the shared members of the application state that a folder scan needs.
struct FolderJobState {
  std::shared_ptr<catalog::Database> db;
  std::shared_ptr<folder_tracking::WatcherHandle> watcher;
  std::shared_ptr<folders::WatchedFolderSets> folder_sets;
  std::shared_ptr<MetadataWorker> worker;
  std::shared_ptr<folders::RemovingFolders> removing_folders;
};

// The sending end of a job's one-shot reply channel: its one message is the answer or an error text.
template <typename T>
using ReplySender = Sender<Result<T>>;
template <typename T>
using ReplyReceiver = Receiver<Result<T>>;

// A reply channel of capacity 1.
template <typename T>
std::pair<ReplySender<T>, ReplyReceiver<T>> reply_channel() {
  return bounded_channel<Result<T>>(1);
}

// The answer a job sent, or kClosedChannelReceive when the job went without answering. Blocks: call it
// on the blocking pool.
template <typename T>
Result<T> wait_worker_reply(ReplyReceiver<T>& reply) {
  std::optional<Result<T>> answer = reply.recv();
  if (!answer) return make_error(std::string(kClosedChannelReceive));
  return std::move(*answer);
}

// ---- The variants, in their declared order

// A full scan of one folder.
struct ScanFolder {
  using Routine = std::function<Result<std::uint64_t>(const std::string& folder_path, const AppHandle& app,
                                                      const FolderJobState& state)>;
  AppHandle app;
  ReplySender<std::uint64_t> reply;  // the number of records written
  std::string folder_path;           // as the command received it
  FolderJobState state;
  Routine routine;
};

// A quick rescan of every watched folder.
struct QuickRescan {
  using Routine = std::function<Result<QuickRescanStats>(const AppHandle& app, const FolderJobState& state,
                                                         bool defer_analysis)>;
  AppHandle app;
  ReplySender<QuickRescanStats> reply;
  FolderJobState state;
  Routine routine;
  bool defer_analysis = false;
};

// One file that the watcher saw change.
struct FileChanged {
  std::optional<RetryState> retry_state;  // none on the first report of a change
  std::string path;
  std::string label;  // "os:" and the event kind, or "directory_discovery"
  std::shared_ptr<folders::WatchedFolderSets> folder_sets;
  folders::RecoverySender recovery;  // where Changed and Retry messages go
  bool in_persistent = false;
  bool in_temporary = false;
  std::uint8_t attempt = 0;
  // The places of the recovery thread's stability retries; none: a stability retry is sent at once.
  std::shared_ptr<folders::StabilityRetryRoom> retry_room;
};

// One directory that appeared, changed or disappeared.
struct DirectoryChanged {
  Sender<platform::WatchEvent> event_sender;  // the watcher's own event channel, for the files it finds
  std::string path;
  std::shared_ptr<catalog::Database> store;
  std::shared_ptr<folders::WatchedFolderSets> folder_sets;
  folders::RecoverySender recovery;  // where Removed messages go
};

// One batch of catalog writes prepared by the watcher.
struct CatalogBatch {
  AppHandle app;
  std::vector<MediaItem> upserts;           // created or changed files of persistent folders
  std::vector<std::string> store_removals;  // vanished files of persistent folders
  // The lists of the page's batch event: every created or changed file, every vanished path and its id.
  std::vector<MediaItem> created;
  std::vector<std::string> deleted;
  std::vector<std::string> deleted_ids;
  std::shared_ptr<catalog::Database> store;
  std::shared_ptr<folders::WatchedFolderSets> folder_sets;
  // Item id to the temporary session under which the record was seen.
  std::unordered_map<std::string, TempSession> temp_sessions;
  folders::RecoverySender recovery;  // where a batch that cannot be written asks for a resync
  bool resubmitted = false;          // this is the one second try of a batch whose write failed
};

// Registration of a watched folder without a scan.
struct RegisterFolder {
  ReplySender<void> reply;
  std::string folder_path;
  std::shared_ptr<catalog::Database> store;
  std::shared_ptr<folders::WatchedFolderSets> folder_sets;
  std::shared_ptr<folders::RemovingFolders> removing_folders;
};

// A job owns its payload; dropping it unrun drops its reply sender, and the waiting command then receives
// kClosedChannelReceive.
using WorkerJob =
    std::variant<ScanFolder, QuickRescan, FileChanged, DirectoryChanged, CatalogBatch, RegisterFolder>;

// Puts a job back into the worker's queue (a job that tries its work once more later).
using JobResubmit = std::function<void(WorkerJob)>;

// The key under which jobs merge: a FileChanged's path without trailing "/" (the root keeps its "/"); a
// DirectoryChanged's "dir:" and its path as given. Other jobs have none. Letter case counts; invalid UTF-8
// is replaced.
std::optional<std::string> worker_job_key(const WorkerJob& job);

// The path key of a DirectoryChanged (normalize_path_key of its path); none for other jobs.
std::optional<std::string> directory_job_path_key(const WorkerJob& job);

// A job waiting in the queue with its keys, worked out once when it was queued.
struct QueuedJob {
  explicit QueuedJob(WorkerJob queued);
  WorkerJob job;
  std::optional<std::string> key;                 // worker_job_key
  std::optional<std::string> directory_path_key;  // directory_job_path_key
  std::uint64_t place = 0;  // given by the queue: a job nearer the back has a larger number
};

// The jobs waiting for the worker thread, front first. A watcher burst queues tens of thousands of jobs,
// so the queue indexes its keys, its directory jobs by path key and the jobs that are neither file nor
// directory reports: a submission costs lookups along its path and the jobs it drops, and a take looks
// at two jobs, whatever the queue's length.
class JobQueue {
 public:
  using Entries = std::list<QueuedJob>;
  using Position = Entries::iterator;

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const Entries& entries() const { return entries_; }

  void push_back(QueuedJob entry);
  // The first queued job with the key, if any.
  std::optional<Position> first_with_key(std::string_view key);
  // Puts `entry` where `at` stands and hands back the job that stood there.
  QueuedJob replace(Position at, QueuedJob entry);
  // Drops every DirectoryChanged job at or below the path key, keeping the order of the others.
  void drop_directory_jobs_inside(std::string_view path_key);
  // A CatalogBatch met before any job other than file and directory reports, else the front job, unless
  // that is a file's first look whose stability retry would find no room: then the first job that is not a
  // first look, when there is one.
  std::optional<QueuedJob> take_next();

  // Index lookups and queued jobs looked at so far, each lookup counted once: the work of the queue.
  std::uint64_t steps() const { return steps_; }

 private:
  // A key or path key with the place of its job, so that jobs sharing a key are held front first.
  struct Slot {
    std::string_view key;  // views the key held by the job's own list node
    std::uint64_t place;
    auto operator<=>(const Slot&) const = default;
  };
  using Index = std::map<Slot, Position>;

  void add_to_indexes(Position at);
  void remove_from_indexes(Position at);
  void erase(Position at);
  // The first job of the index whose key equals `key`.
  std::optional<Position> first_of(const Index& index, std::string_view key) const;

  Entries entries_;
  std::uint64_t next_place_ = 0;
  Index by_key_;
  Index directories_;                         // by path key: the path keys inside a folder's form one range
  std::map<std::uint64_t, Position> others_;  // jobs neither FileChanged nor DirectoryChanged, by place
  std::map<std::uint64_t, Position> not_first_looks_;  // every job but a FileChanged's first, by place
  mutable std::uint64_t steps_ = 0;

  friend bool queued_dir_job_covers(const JobQueue& queued, std::string_view path_key);
};

// Some queued DirectoryChanged job's path key equals `path_key` or lies above it.
bool queued_dir_job_covers(const JobQueue& queued, std::string_view path_key);

// The keys of the running job and the latest job submitted per key while it ran.
struct JobKeyTable {
  std::unordered_set<std::string> in_flight;  // at most one key: one job runs at a time
  std::unordered_map<std::string, WorkerJob> deferred;
};

}  // namespace lorvane::analysis
