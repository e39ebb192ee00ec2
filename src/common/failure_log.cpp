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

std::string failure_record(const FailureRecord& record, std::chrono::system_clock::time_point when) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("category", record.category);
  w.member("details", record.details.empty() ? std::string_view("{}") : record.details);
  w.member("level", std::string_view("error"));
  w.member("message", record.message);
  if (record.path) w.member("path", *record.path);
  if (record.reason) w.member("reason", *record.reason);
  w.member("source", std::string_view("backend"));
  w.member("timestamp", format_rfc3339_utc(when));
  w.end_object();
  return out;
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
  (*sink)(failure_record(
      {.category = category, .message = message, .details = {}, .path = std::nullopt, .reason = std::nullopt},
      std::chrono::system_clock::now()));
}

}  // namespace lorvane
