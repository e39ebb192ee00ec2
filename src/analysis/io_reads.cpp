// The I/O runner of the analysis steps: reads on the scheduler's pool, as many at once as the volumes allow.
#include "analysis/io_reads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "metadata/from_probe.h"

namespace lorvane::analysis {
namespace {

using catalog::QueueRow;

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

}  // namespace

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

}  // namespace lorvane::analysis
