// The stability retries' room.
#include "folders/stability_retry_room.h"

namespace lorvane::folders {

// Counts places under one mutex: a caller waits for give_back to free one, then is counted in even
// after a timeout, so taken_ can exceed capacity_.
bool StabilityRetryRoom::take(std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  const bool room = freed_.wait_for(lock, patience, [this] { return taken_ < capacity_; });
  ++taken_;
  return room;
}

void StabilityRetryRoom::give_back() {
  {
    std::lock_guard lock(mutex_);
    // The check keeps the unsigned count from wrapping below zero on a surplus return.
    if (taken_ > 0) --taken_;
  }
  freed_.notify_one();
}

std::size_t StabilityRetryRoom::taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

bool StabilityRetryRoom::full() const {
  std::lock_guard lock(mutex_);
  return taken_ >= capacity_;
}

}  // namespace lorvane::folders
