// Failures met where no caller can be told (a background task that threw, a batch given up, a command left
// out of the table): stderr for whoever runs the program from a terminal, and the error log once the
// assembled program points the sink at it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lorvane {

// Receives each failure as one JSON record of the error log.
using FailureSink = std::function<void(std::string_view record)>;

// Replaces the sink; an empty one leaves stderr alone. Any thread.
void set_failure_sink(FailureSink sink);

// Writes the message as one line to stderr and hands the sink the record
// {"category","level":"error","message","source":"backend","timestamp"}. Any thread; never fails.
void report_failure(std::string_view category, std::string_view message);

// The error-log record of a back-end failure, keys in byte order.
std::string failure_record(std::string_view category, std::string_view message, std::string_view details,
                           std::string_view timestamp);

}  // namespace lorvane
