// Failures met where no caller can be told (a background task that threw, a batch given up, a command left
// out of the table): stderr for whoever runs the program from a terminal, and the error log once the
// assembled program points the sink at it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// Receives each failure as one JSON record of the error log.
using FailureSink = std::function<void(std::string_view record)>;

// Replaces the sink; an empty one leaves stderr alone. Any thread.
void set_failure_sink(FailureSink sink);

// A back-end failure as the error log keeps it. Every back-end record has one shape, whoever writes it:
// compact JSON with its keys in byte order, `category`, `details` (JSON text held as a string, always
// present: "{}" when there are none), `level` "error", `message`, then `path` and `reason` when given (the
// file concerned and the system's text for what failed), `source` "backend" and `timestamp` (RFC 3339,
// UTC). Records that earlier versions wrote without `details` stay in the log as they are, and the log's
// reader hands every line back as it was stored.
struct FailureRecord {
  std::string_view category;
  std::string_view message;
  std::string_view details;
  std::optional<std::string_view> path;
  std::optional<std::string_view> reason;
};
std::string failure_record(const FailureRecord& record, std::chrono::system_clock::time_point when);

// Writes the message as one line to stderr and hands the sink its failure_record, without details. Any
// thread; never fails.
void report_failure(std::string_view category, std::string_view message);

}  // namespace lorvane
