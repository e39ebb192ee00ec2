// Files that a run meets and cannot read: why, and their records in the error log.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "commands/app_handle.h"

namespace lorvane::shell {

// Why something of this mode cannot be read as a file: "Not a regular file (a FIFO)" or "Not a regular
// file".
std::string not_regular_file_reason(mode_t mode);

// Why a path that is_usable_name refuses is passed over.
inline constexpr std::string_view kUnusableNameReason = "Name is not valid UTF-8";

// Why the path (links followed) cannot be read now: the system's text when its status cannot be read or it
// cannot be opened, not_regular_file_reason when it is no regular file; none when it opens for reading.
// Opens without blocking, so a FIFO never waits for a writer.
std::optional<std::string> unreadable_file_reason(const std::string& path);

// The program's error log (the shell's hook, in the state's data folder) as a sink of records; none without
// a state.
std::function<void(std::string_view record)> error_log_sink(const commands::AppHandle& app);

// The error-log records of one run's unreadable entries (path and reason as keys of their own, the run's
// name in the details): each path once, at most kMaxUnreadableRecords of them, and at the end one more that
// counts the paths left out. A path is told apart by its bytes and written as text, invalid UTF-8 replaced
// by U+FFFD. Any thread may note; the records are handed to the sink one at a time.
class UnreadableLog {
 public:
  static constexpr std::size_t kMaxUnreadableRecords = 50;

  // What becomes of the paths past kMaxUnreadableRecords: counted for the record at the end, or passed
  // over unremembered, by a log that lasts as long as the program and must keep no more than its bound.
  enum class LeftOut { kCounted, kPassedOver };

  // `sink` takes each record's JSON text (none: nothing is logged); `run` names the run ("scan", ...).
  UnreadableLog(std::function<void(std::string_view record)> sink, std::string_view run,
                LeftOut left_out = LeftOut::kCounted);
  UnreadableLog(const UnreadableLog&) = delete;
  UnreadableLog& operator=(const UnreadableLog&) = delete;
  ~UnreadableLog();

  void note(const std::string& path, const std::string& reason);
  std::function<void(const std::string& path, const std::string& reason)> hook() {
    return [this](const std::string& path, const std::string& reason) { note(path, reason); };
  }

 private:
  std::function<void(std::string_view record)> sink_;
  std::string details_;
  LeftOut left_out_mode_;
  std::mutex lock_;  // guards logged_ and left_out_, and keeps the sink to one record at a time
  std::unordered_set<std::string> logged_;
  // Hashes of the paths left out, so that a path met by two passes of a run is counted once without
  // keeping every path; a collision only counts one file too few.
  std::unordered_set<std::size_t> left_out_;
};

}  // namespace lorvane::shell
