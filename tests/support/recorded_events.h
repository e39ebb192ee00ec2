// The page's events as they would arrive, kept with their JSON text (whose key order is part of a payload).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/web_host.h"

namespace lorvane::test {

class RecordedEvents final : public platform::EventSink {
 public:
  void emit(std::string_view name, std::string_view payload_json) override {
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(name), std::string(payload_json));
    }
    arrived_.notify_all();
  }
  // The events since the last take, in order: name and payload text.
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  // Waits (a minute at most, for a loaded machine) until `count` events named `name` were recorded since
  // the last take, then takes them all. Fewer arrived: what came, which the caller's checks then show.
  std::vector<std::pair<std::string, std::string>> take_after(std::string_view name, std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(60), [&] {
      return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(),
                                                    [&](const auto& e) { return e.first == name; })) >= count;
    });
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace lorvane::test
