// The failure records the back end hands its sink while a test runs, to be looked up by category.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure_log.h"

namespace lorvane::test {

// Takes the sink while it lives, and gives it back empty.
class FailureRecords {
 public:
  FailureRecords() {
    set_failure_sink([this](std::string_view record) {
      std::lock_guard lock(mutex_);
      records_.emplace_back(record);
    });
  }
  ~FailureRecords() { set_failure_sink(nullptr); }
  FailureRecords(const FailureRecords&) = delete;
  FailureRecords& operator=(const FailureRecords&) = delete;

  std::vector<std::string> of(std::string_view category) {
    const std::string key = "\"category\":\"" + std::string(category) + "\"";
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& record : records_) {
      if (record.find(key) != std::string::npos) found.push_back(record);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> records_;
};

}  // namespace lorvane::test
