// MetadataWorker: the handle of the one background worker thread, "lorvane-metadata-worker", and of all
// the state that the thread and the commands share: the analysis queue, the priority requests, the focus
// target, the analysis sort key, the job queue, the flags and the wake channel.
//
// Thread-safety: every operation may be called from any thread; start, and the last release of the
// handle, never from the worker thread itself (neither can wait for the thread that calls it). Each member
// has its own mutex, and an operation holds one at a time, except that submit_job holds `jobs` then
// `job_keys`, and a wake may be sent under them; the wake-sender lock is always the innermost. A poisoned
// member lock is used as it is: the members are plain queues and sets that no holder leaves half changed. The
// flags are atomic and read without a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/jobs.h"
#include "archive/identity_store.h"
#include "common/sync.h"
#include "records/media_item.h"

namespace lorvane::catalog {
class Database;
}

namespace lorvane::analysis {

// Item ids waiting for the analysis passes.
struct AnalysisQueue {
  std::deque<std::string> basic_ids;  // has_metadata 0, at most kBasicQueueCapacity by enqueue_scanned_items
  std::deque<std::string> ai_ids;     // has_metadata 1
  std::unordered_set<std::string> basic_seen;  // the ids now in basic_ids
  std::string ai_sort;                         // the sort key ai_ids was filled with
  // When the catalog was last asked whether any item is unclassified, and its answer.
  std::optional<std::pair<std::chrono::steady_clock::time_point, bool>> last_pending_check;

  void reset() { *this = AnalysisQueue(); }
};

inline constexpr std::size_t kBasicQueueCapacity = 4096;

struct PriorityRequest {
  std::string id;
  bool force = false;  // analyse again whatever its has_metadata level
  friend bool operator==(const PriorityRequest&, const PriorityRequest&) = default;
};

// A file of a temporary folder.
struct PlainFile {
  std::string id;  // the id the catalog would give the file
  std::string path;
  std::string file_name;
  std::int64_t directory_id = 0;
  std::int64_t created_at = 0;
  std::uint64_t file_size = 0;
};

// The archive whose entries a target holds: its path and identity are the same for every entry, so the
// entries share one (an archive may have a million of them).
struct TargetArchive {
  std::string path;
  std::optional<archive::ArchiveIdentity> identity;
};

// An entry of an opened ZIP archive.
struct ArchiveEntry {
  std::string id;
  std::shared_ptr<const TargetArchive> archive;
  std::string entry_name;
  std::string file_name;  // the entry's display name
  std::int64_t directory_id = 0;
  std::int64_t created_at = 0;
  std::uint64_t file_size = 0;
};

using TargetItem = std::variant<PlainFile, ArchiveEntry>;

const std::string& target_item_id(const TargetItem& item);

// The focus target's items in their analysis order, with an index of their ids: an item the page asks
// for first leaves from wherever it stands, so a batch costs its own items, not the target's length. An
// item taken from inside leaves an empty slot behind, passed over once the front reaches it. Ids may
// repeat (letter case folds into one id); a lookup finds the first item with the id.
class TargetItems {
  struct Slot {
    std::optional<TargetItem> item;   // none once taken
    std::uint64_t next_with_same_id;  // the place of the next item with this id, if the id repeats
  };
  using Slots = std::deque<Slot>;

 public:
  // The items still there, in order.
  class Iterator {
   public:
    using value_type = TargetItem;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(Slots::const_iterator at, Slots::const_iterator end) : at_(at), end_(end) { skip_taken(); }
    const TargetItem& operator*() const { return *at_->item; }
    const TargetItem* operator->() const { return &*at_->item; }
    Iterator& operator++() {
      ++at_;
      skip_taken();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    void skip_taken() {
      while (at_ != end_ && !at_->item) ++at_;
    }
    Slots::const_iterator at_;
    Slots::const_iterator end_;
  };

  TargetItems() = default;
  // Moving keeps every slot where it is, so the index's views of the ids stay valid; a copy would not.
  TargetItems(TargetItems&&) = default;
  TargetItems& operator=(TargetItems&&) = default;
  TargetItems(const TargetItems&) = delete;
  TargetItems& operator=(const TargetItems&) = delete;

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  Iterator begin() const { return Iterator(slots_.begin(), slots_.end()); }
  Iterator end() const { return Iterator(slots_.end(), slots_.end()); }

  void push_back(TargetItem item);
  template <typename... Args>
  void emplace_back(Args&&... args) {
    push_back(TargetItem(std::forward<Args>(args)...));
  }
  // The first item, taken out.
  std::optional<TargetItem> take_front();
  // The first item with the id, taken out from wherever it stands.
  std::optional<TargetItem> take(std::string_view id);
  // Every item in order, leaving none.
  std::vector<TargetItem> take_all();

  // Slots and index rows looked at so far, each lookup counted once: the work of the target's batches.
  std::uint64_t steps() const { return steps_; }

 private:
  // Where the first and the last item with an id stand; the slots chain the ones between.
  struct Places {
    std::uint64_t first;
    std::uint64_t last;
  };

  using Index = std::unordered_map<std::string_view, Places>;

  Slot& slot_at(std::uint64_t place) { return slots_[place - front_place_]; }
  // Takes out the first item with the id found, and points the index at the next item with it.
  TargetItem take_first_with_id(Index::iterator found);

  Slots slots_;
  std::uint64_t front_place_ = 0;  // the place of slots_.front(); places only grow
  std::size_t count_ = 0;
  Index by_id_;  // views the id held by the slot of the first item with it
  std::uint64_t steps_ = 0;
};

// The focus container whose items are analysed one by one into the parse-result cache.
struct ScanTarget {
  std::string folder_path;  // exactly as the caller gave it
  TargetItems items;
  std::string sort_by;
  std::uint64_t total = 0;
  std::uint64_t dispatched = 0;
  std::uint64_t with_metadata = 0;
  bool has_archive_entries = false;
};

// Orders the target's items by the sort key (stable; unknown keys order like "date_desc"): "date_asc"
// date then name ascending; "name_asc" name ascending, date descending; "name_desc" name descending,
// date descending; "size_desc" size descending, date descending; "date_desc" date descending, name
// descending. Names compare by their UTF-8 bytes.
void resort_scan_target(ScanTarget& target, std::string_view sort);

// Focus-target items of files: ids as the catalog gives them, creation time and size from the file
// system (0 when unreadable; a creation time before 1970 is taken as now).
std::vector<TargetItem> plain_target_items(const std::vector<std::string>& paths);

// Time the analysis passes spent on each kind of work, in nanoseconds of the steady clock, since the
// handle was made; for diagnosis and the benchmarks.
struct PassTimes {
  std::atomic<std::uint64_t> basic_read_ns{0};
  std::atomic<std::uint64_t> basic_write_ns{0};
  std::atomic<std::uint64_t> ai_read_ns{0};
  std::atomic<std::uint64_t> ai_parse_ns{0};
  // The worker thread's waits for a sub-batch to be read and parsed, ahead or in place.
  std::atomic<std::uint64_t> ai_read_waited_ns{0};
  std::atomic<std::uint64_t> ai_write_ns{0};
  // The worker thread's own writes and its waits for writes behind it.
  std::atomic<std::uint64_t> ai_write_waited_ns{0};
  std::atomic<std::uint64_t> slept_ns{0};  // the worker's pauses between chunks, sub-batches and runs
};

class MetadataWorker {
 public:
  MetadataWorker() = default;
  MetadataWorker(const MetadataWorker&) = delete;
  MetadataWorker& operator=(const MetadataWorker&) = delete;
  // Asks the thread to end and waits for it. The program's handle lives until the process ends.
  ~MetadataWorker();

  // Starts a thread over the shared members with a new wake channel. A thread started before is asked to
  // end and waited for first, so two threads never work at once: it ends at its next stop check, after
  // the job or analysis step it is in, never after the rest of the queue. Queued jobs wake the new thread
  // at once. A thread that cannot be created ends the process.
  void start(AppHandle app, std::shared_ptr<catalog::Database> db);

  // Empties the analysis queue and asks the thread to end; returns at once, without waiting.
  void stop();
  // As stop, then waits for the thread to end, so that no late result of it reaches the catalog after
  // what the caller does next. Not from the worker thread.
  void stop_and_wait();

  // One message on the wake channel; nothing before the first start.
  void wake();
  // True while no thread runs, or while the thread waits for a wake and has heard every wake sent to it:
  // whatever was handed to the worker before the call (a job, a target, a request) has then been taken up
  // and done. Between a wake and the thread's noticing it the worker is not idle, though not yet busy.
  bool idle() const;
  // How often wake was called, whether or not a thread was there to hear it (for diagnosis).
  std::uint64_t wake_requests() const { return wake_requests_; }
  PassTimes& pass_times() { return pass_times_; }

  // Empties the AI queue, forgets the cached pending check, asks for the passes to run and wakes.
  void request_analysis();

  // Queues the ids of the records for the basic pass (archives never; at most kBasicQueueCapacity ids
  // waiting; an id already waiting is not queued again), then raises queue_changed and wakes. Does not
  // request analysis.
  void enqueue_scanned_items(std::span<const MediaItem> records);

  // New ids go to the front in the order given, ahead of older requests; ids already requested keep their
  // place and their force becomes force OR the new one. An empty list does nothing.
  void prioritize(const std::vector<std::string>& ids, bool force);

  void set_scan_sort(std::string sort);
  std::string scan_sort();

  // Replaces the focus target by the items, ordered by the current sort key, and wakes.
  void set_scan_target(std::string folder_path, std::vector<TargetItem> items);
  // Drops the target when no path is given or the path equals the target's byte for byte, and hands it
  // back, so that the caller frees it (a million items, perhaps) outside the lock. A replaced target is
  // freed outside it too.
  std::optional<ScanTarget> clear_scan_target(const std::optional<std::string>& folder_path);

  // ---- The job queue

  // Queues a job with the merging, covering and deferral rules; wakes the worker unless the job was
  // dropped. Never fails.
  void submit_job(WorkerJob job);
  // The next job for the worker thread: a CatalogBatch overtakes the file and directory reports queued
  // before it; any other job keeps its place. Its key, if any, is in flight until finish_job.
  std::optional<WorkerJob> take_next_job();
  // The key's job has run: a job deferred under the key joins the back of the queue and the thread wakes
  // itself.
  void finish_job(const std::string& key);
  bool has_queued_jobs();

  // ---- Shared state (the worker thread and the passes read and write these; `scan_target` before
  // `priority`)
  Mutex<AnalysisQueue>& queue() { return queue_; }
  Mutex<std::deque<PriorityRequest>>& priority() { return priority_; }
  Mutex<std::optional<ScanTarget>>& scan_target() { return scan_target_; }
  Mutex<JobQueue>& jobs() { return jobs_; }
  Mutex<JobKeyTable>& job_keys() { return job_keys_; }
  // True while the thread works between two waits for a wake.
  std::atomic<bool>& busy() { return busy_; }
  // Asks the thread to end.
  std::atomic<bool>& stop_requested() { return stop_requested_; }
  // Holds the analysis passes; jobs still run.
  std::atomic<bool>& paused() { return paused_; }
  // Asks for the basic and AI passes to run until no item is pending.
  std::atomic<bool>& analysis_requested() { return analysis_requested_; }
  // basic_ids received new ids.
  std::atomic<bool>& queue_changed() { return queue_changed_; }

 private:
  struct Wake {};
  friend class WorkerThread;

  void ask_thread_to_end_and_wait();

  // The thread only ever runs while this handle exists (the destructor waits for it), so it uses these
  // members directly.
  Mutex<AnalysisQueue> queue_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> analysis_requested_{false};
  std::atomic<bool> queue_changed_{false};
  Mutex<std::deque<PriorityRequest>> priority_;
  Mutex<std::optional<ScanTarget>> scan_target_;
  Mutex<std::string> scan_sort_{"date_desc"};
  Mutex<JobQueue> jobs_;
  Mutex<JobKeyTable> job_keys_;
  Mutex<std::optional<Sender<Wake>>> wake_sender_;
  std::atomic<std::uint64_t> wake_requests_{0};
  // Wakes sent to the running thread, and how many of them it had heard when it last began to work.
  std::atomic<std::uint64_t> wakes_sent_{0};
  std::atomic<std::uint64_t> wakes_heard_{0};
  std::atomic<bool> listening_{false};  // a thread runs and receives the wakes
  PassTimes pass_times_;

  // The thread started last; start waits for it before it starts the next.
  std::mutex thread_mutex_;
  std::thread thread_;
};

}  // namespace lorvane::analysis
