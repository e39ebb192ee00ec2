// The media I/O scheduler: a pool for the analysis passes' file reads, and per-volume admission so that
// no volume has more reads in flight than the user's I/O profile and the device allow.
//
// Thread-safety: IoLanes is shared by every permit of one scheduler and may be used from any thread; its
// one mutex is a leaf lock, never held while a thread waits, asks a device or reads a file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/pools.h"
#include "common/sync.h"
#include "platform/volumes.h"

namespace lorvane::analysis {

using platform::DeviceKind;

enum class IoProfile : std::uint8_t { kSingle = 0, kLow = 1, kMid = 2, kHigh = 3 };

// The profile of an `analysis_io_profile` text: "single", "low", "high", any other text mid (exact
// comparison).
IoProfile io_profile_from_text(std::string_view text);

// Reads at once on one volume. `light` is the basic pass (pixel size only), which may read more at once
// than the AI pass's full probe.
std::size_t lane_limit(IoProfile profile, DeviceKind kind, bool light);

// The admission state of one scheduler.
struct IoLanes {
  // Reads in flight per volume key; a key is present only while its count is above 0.
  Mutex<std::unordered_map<std::string, std::size_t>> in_flight;
  // Advanced on every release; waiters sleep on it, so a release between a waiter's test and its sleep
  // changes the word first and that sleep returns at once.
  std::atomic<std::uint32_t> generation{0};
};

// The right of one read on one volume, released exactly once when it goes. Move-only.
class IoPermit {
 public:
  IoPermit(std::shared_ptr<IoLanes> lanes, std::string key)
      : lanes_(std::move(lanes)), key_(std::move(key)) {}
  IoPermit(IoPermit&& other) noexcept = default;
  IoPermit& operator=(IoPermit&& other) noexcept;
  IoPermit(const IoPermit&) = delete;
  IoPermit& operator=(const IoPermit&) = delete;
  ~IoPermit() { release_io_permit(); }

  const std::string& key() const { return key_; }

 private:
  void release_io_permit();

  std::shared_ptr<IoLanes> lanes_;  // null once released or moved from
  std::string key_;
};

// Waits until the volume has fewer than `limit` reads in flight, then takes one.
IoPermit acquire_io_permit_within(std::shared_ptr<IoLanes> lanes, std::string volume_key, std::size_t limit);

// acquire_io_permit_within with the lane limit of the profile, the pass and the volume's device kind,
// which is asked anew at each acquisition.
IoPermit acquire_io_permit(std::shared_ptr<IoLanes> lanes, std::string volume_key, IoProfile profile,
                           bool light);

// The pool's thread count: the logical processors (0 when unknown) capped at 8, at least 1.
std::size_t io_thread_count(unsigned logical_processors);

// "lorvane-io-" and the zero-based index.
std::string io_thread_name(std::size_t index);

// One scheduler: its pool of file-reading threads, its lanes and the profile it was built with. The pool
// is entered from the metadata worker thread only; tasks on it hold the lanes, never the scheduler, so the
// pool is never destroyed by one of its own threads.
struct IoScheduler {
  IoScheduler(std::size_t threads, IoProfile io_profile);

  ThreadPool pool;
  std::shared_ptr<IoLanes> lanes;
  IoProfile profile;
};

// A scheduler with `threads` threads (0 taken as 1) named io_thread_name(i) and fresh lanes.
std::shared_ptr<IoScheduler> build_io_scheduler(std::size_t threads, IoProfile profile);

}  // namespace lorvane::analysis
