// Lane limits, permits and the scheduler's pool.
#include "analysis/io_scheduler.h"

#include <algorithm>

namespace lorvane::analysis {

IoProfile io_profile_from_text(std::string_view text) {
  if (text == "single") return IoProfile::kSingle;
  if (text == "low") return IoProfile::kLow;
  if (text == "high") return IoProfile::kHigh;
  return IoProfile::kMid;
}

std::size_t lane_limit(IoProfile profile, DeviceKind kind, bool light) {
  const std::size_t l = light ? 1 : 0;
  switch (profile) {
    case IoProfile::kSingle:
      return 1;
    case IoProfile::kLow:
      return kind == DeviceKind::kNoSeekPenalty ? l + 1 : 1;
    case IoProfile::kMid:
      return kind == DeviceKind::kNoSeekPenalty ? 2 * (l + 1) : l + 1;
    case IoProfile::kHigh:
      if (kind == DeviceKind::kNoSeekPenalty) return 4 * (l + 1);
      return kind == DeviceKind::kSeekPenalty ? l + 2 : l + 1;
  }
  return 1;
}

IoPermit& IoPermit::operator=(IoPermit&& other) noexcept {
  if (this != &other) {
    release_io_permit();
    lanes_ = std::move(other.lanes_);
    key_ = std::move(other.key_);
  }
  return *this;
}

void IoPermit::release_io_permit() {
  if (!lanes_) return;
  std::shared_ptr<IoLanes> lanes = std::move(lanes_);
  // A poisoned map is used as it is: no holder changes it halfway.
  auto in_flight = lanes->in_flight.lock();
  if (auto found = in_flight->find(key_); found != in_flight->end()) {
    if (found->second <= 1) {
      in_flight->erase(found);
    } else {
      --found->second;
    }
  }
  // Every release wakes every waiter of every volume, each of which tests its own key again; the word
  // changes under the lock, so no waiter can miss it.
  lanes->generation.fetch_add(1);
  lanes->generation.notify_all();
}

IoPermit acquire_io_permit_within(std::shared_ptr<IoLanes> lanes, std::string volume_key, std::size_t limit) {
  for (;;) {
    std::uint32_t seen = 0;
    {
      auto in_flight = lanes->in_flight.lock();
      auto found = in_flight->find(volume_key);
      if (found == in_flight->end() || found->second < limit) {
        if (found == in_flight->end()) {
          in_flight->emplace(volume_key, 1);
        } else {
          ++found->second;
        }
        break;
      }
      seen = lanes->generation.load();
    }
    lanes->generation.wait(seen);
  }
  return IoPermit(std::move(lanes), std::move(volume_key));
}

IoPermit acquire_io_permit(std::shared_ptr<IoLanes> lanes, std::string volume_key, IoProfile profile,
                           bool light) {
  // Asked before the lanes are locked: the device query may read sysfs.
  const std::size_t limit = lane_limit(profile, platform::device_kind(volume_key), light);
  return acquire_io_permit_within(std::move(lanes), std::move(volume_key), limit);
}

std::size_t io_thread_count(unsigned logical_processors) {
  return std::clamp<std::size_t>(logical_processors, 1, 8);
}

std::string io_thread_name(std::size_t index) {
  return "lorvane-io-" + std::to_string(index);
}

IoScheduler::IoScheduler(std::size_t threads, IoProfile io_profile)
    : pool(ThreadPool::Options{"lorvane-io", std::max<std::size_t>(threads, 1),
                               std::max<std::size_t>(threads, 1)}),
      lanes(std::make_shared<IoLanes>()),
      profile(io_profile) {}

std::shared_ptr<IoScheduler> build_io_scheduler(std::size_t threads, IoProfile profile) {
  return std::make_shared<IoScheduler>(threads, profile);
}

}  // namespace lorvane::analysis
