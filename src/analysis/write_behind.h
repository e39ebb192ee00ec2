// The parse results of the AI steps waiting to be stored, and their writes behind the worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_progress.h"
#include "analysis/step_common.h"
#include "catalog/analysis_writer.h"
#include "common/pools.h"

namespace lorvane::analysis {

// Parse results not yet stored, with the count of those written and the memory the pending ones take.
struct ParsedBatch {
  std::vector<catalog::ParsedItem> pending;
  std::uint64_t written = 0;
  std::uint64_t estimated = 0;
  std::optional<Clock::time_point> first_pending;

  ParsedBatch() { pending.reserve(kFlushRecords); }
};

// Stores the pending records in place, then counts and announces them; none pending is nothing to do.
Status flush_metadata_batch(ParsedBatch& batch, catalog::Database& db, std::vector<MetadataSyncItem>& sync,
                            std::atomic<std::uint64_t>& write_time);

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
  ~WriteBehind();

  bool running() const { return !writes_.empty(); }
  bool full() const { return writes_.size() >= kMostInFlight; }

  void start(catalog::Database& db, ParsedBatch& batch, std::atomic<std::uint64_t>& write_time,
             std::size_t counted_from);

  // Takes back the writes in the order they began: the first `wait` of them however long they still run
  // (all of them for kEveryWrite), then those that are done, up to the first still running. A
  // failed write is the outcome, and the writes after it are dropped.
  std::optional<Failure> take_back(ParsedBatch& batch, std::vector<MetadataSyncItem>& sync, std::size_t wait);

 private:
  struct InFlight {
    std::unique_ptr<std::vector<catalog::ParsedItem>> items;
    TaskHandle<Status> done;
    std::size_t counted_from = 0;
  };

  // One thread: writes behind the worker go one at a time, in the order they began.
  static ThreadPool& writers();

  std::deque<InFlight> writes_;
  std::atomic<bool> failed_{false};  // set by a failed write, before the writes after it run
};

}  // namespace lorvane::analysis
