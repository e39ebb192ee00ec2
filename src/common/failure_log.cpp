#include "common/failure_log.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "common/json.h"
#include "common/time.h"

namespace lorvane {
namespace {

struct SinkSlot {
  std::mutex lock;
  std::shared_ptr<const FailureSink> sink;
};

// Never destroyed: threads still running while the process ends may report.
SinkSlot& slot() {
  static SinkSlot* const made = new SinkSlot;
  return *made;
}

}  // namespace

void set_failure_sink(FailureSink sink) {
  auto shared = sink ? std::make_shared<const FailureSink>(std::move(sink)) : nullptr;
  std::lock_guard guard(slot().lock);
  slot().sink = std::move(shared);
}

std::string failure_record(std::string_view category, std::string_view message, std::string_view details,
                           std::string_view timestamp) {
  std::string record = "{\"category\":";
  json::append_string(record, category);
  if (!details.empty()) {
    record += ",\"details\":";
    json::append_string(record, details);
  }
  record += ",\"level\":\"error\",\"message\":";
  json::append_string(record, message);
  record += ",\"source\":\"backend\",\"timestamp\":";
  json::append_string(record, timestamp);
  record += "}";
  return record;
}

void report_failure(std::string_view category, std::string_view message) {
  // This is the log: stderr always, since no sink is set before Program starts and a sink may be what fails.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::shared_ptr<const FailureSink> sink;
  {
    std::lock_guard guard(slot().lock);
    sink = slot().sink;
  }
  // Called outside the lock, so a slow sink holds up no other reporter.
  if (!sink) return;
  (*sink)(failure_record(category, message, {}, format_rfc3339_utc(std::chrono::system_clock::now())));
}

}  // namespace lorvane
