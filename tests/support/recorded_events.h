// The page's events as they would arrive, kept with their JSON text (whose key order is part of a payload).
#pragma once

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
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), std::string(payload_json));
  }
  // The events since the last take, in order: name and payload text.
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace lorvane::test
