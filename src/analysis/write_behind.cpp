// Stores of the AI steps' parse results, in place or on the one writer thread behind the worker.
#include "analysis/write_behind.h"

#include <utility>

namespace lorvane::analysis {
namespace {

using catalog::ParsedItem;

// Stores parsed records and, only after a store succeeded, counts them into the batch and adds
// their sync items. flush_metadata_batch does this on the calling thread, while WriteBehind::start
// hands the records to a queued task and take_back collects the outcomes from the front of the
// queue. A queued task refers to the database, the time counter and the WriteBehind's failure
// flag, so these must outlive it.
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

}  // namespace

Status flush_metadata_batch(ParsedBatch& batch, catalog::Database& db, std::vector<MetadataSyncItem>& sync,
                            std::atomic<std::uint64_t>& write_time) {
  if (batch.pending.empty()) return {};
  // A failed store returns before anything is counted or cleared, so the records stay pending in
  // the batch.
  if (Status stored = store_timed(db, batch.pending, write_time); !stored) return stored;
  count_written(batch, batch.pending, sync);
  empty_batch(batch);
  return {};
}

WriteBehind::~WriteBehind() {
  for (InFlight& write : writes_) static_cast<void>(write.done.wait());
}

void WriteBehind::start(catalog::Database& db, ParsedBatch& batch, std::atomic<std::uint64_t>& write_time,
                        std::size_t counted_from) {
  // The heap vector keeps its address while its InFlight entry moves into and out of the queue;
  // the task's raw pointer depends on that.
  auto items = std::make_unique<std::vector<ParsedItem>>(std::move(batch.pending));
  batch.pending = std::vector<ParsedItem>();
  batch.pending.reserve(kFlushRecords);
  empty_batch(batch);
  TaskHandle<Status> done =
      writers().spawn([&db, records = items.get(), &write_time, failed = &failed_]() -> Status {
        // Nothing here resets the flag, so after one failure later writes of this object fail
        // without reaching the database.
        if (failed->load()) return make_error("an earlier write of the run failed");
        Status stored = store_timed(db, *records, write_time);
        if (!stored) failed->store(true);
        return stored;
      });
  writes_.push_back(InFlight{std::move(items), std::move(done), counted_from});
}

std::optional<WriteBehind::Failure> WriteBehind::take_back(ParsedBatch& batch,
                                                           std::vector<MetadataSyncItem>& sync,
                                                           std::size_t wait) {
  // With wait 1 and two writes in flight, the oldest is waited for, wait drops to 0, and the
  // second is taken only if it is already done.
  while (!writes_.empty() && (wait > 0 || writes_.front().done.ready())) {
    if (wait > 0) --wait;
    InFlight write = std::move(writes_.front());
    writes_.pop_front();
    Result<Status> outcome = write.done.wait();
    // A task that failed to run and a store that returned an error end up as the same kind of
    // Status.
    Status stored = outcome.ok() ? std::move(outcome).value() : Status(std::move(outcome).take_error());
    if (!stored) {
      Failure failure{stored.error(), write.counted_from};
      // The later tasks still point to their records, so they must end before clear() frees them.
      for (InFlight& later : writes_) static_cast<void>(later.done.wait());
      writes_.clear();
      return failure;
    }
    count_written(batch, *write.items, sync);
  }
  return std::nullopt;
}

ThreadPool& WriteBehind::writers() {
  static ThreadPool& pool = make_process_pool({"ai-write", 0, 1, std::chrono::milliseconds(10'000)});
  return pool;
}

}  // namespace lorvane::analysis
