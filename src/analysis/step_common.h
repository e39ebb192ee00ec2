// What the analysis steps share: their clock and pacing, the timing of their parts, the rows they take from
// the queue and the events they send.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "analysis/analysis_steps.h"

namespace lorvane::analysis {

using Clock = std::chrono::steady_clock;

inline constexpr auto kOneSecond = std::chrono::seconds(1);
inline constexpr std::chrono::milliseconds kPausePoll{150};

// The worker's pacing: short sleeps between its steps, so that the page's commands and the watcher's
// writes get the catalog and the disks between batches of a long pass.
struct Pacing {
  static constexpr std::chrono::milliseconds kAfterAiSubBatch{10};
  static constexpr std::chrono::milliseconds kAfterBasicProgress{2};
  static constexpr std::chrono::milliseconds kAfterBasicPass{30};
  static constexpr std::chrono::milliseconds kBeforeFirstTargetBatch{50};
  static constexpr std::chrono::milliseconds kAfterTargetBatch{25};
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
bool cached_answer_fresh(const AnalysisQueue& queue, Clock::time_point now);

// Takes up to kIdsPerRun ids from the front of `ids` (their seen marks removed) and loads their rows; the
// queue is refilled by `refill` at most once, so ids whose rows can never be loaded (an item whose
// directory row is gone) are dropped instead of being fetched and taken forever. An empty answer is
// nothing to do; a store failure is its error.
Result<std::vector<catalog::QueueRow>> take_rows(StepContext& context, AnalysisQueue& queue,
                                                 std::deque<std::string>& ids, std::uint8_t level,
                                                 const std::function<Result<bool>()>& refill);

// The sync items gathered so far, announced and cleared; none is nothing to announce.
void emit_sync(StepContext& context, std::vector<MetadataSyncItem>& sync);

void emit_progress(StepContext& context, const MetadataScanProgress& progress);

}  // namespace lorvane::analysis
