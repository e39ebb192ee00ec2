// The error and performance logs in the data folder: their files, the run-id tag of error records, and
// the appends, rotation, reads and clearing behind the log commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lorvane::shell {

inline constexpr std::string_view kErrorLogName = "error.jsonl";
inline constexpr std::string_view kRotatedErrorLogName = "error.old.jsonl";
inline constexpr std::string_view kPerfLogName = "perf.jsonl";

// error.jsonl is rotated into error.old.jsonl before an append would take it past this size.
inline constexpr std::uintmax_t kErrorLogRotateBytes = 4u * 1024 * 1024;

// Reads of a log refuse a larger file: the logs stay below kErrorLogRotateBytes, so only a file that this
// program did not write can be larger.
inline constexpr std::uintmax_t kLogReadMaxBytes = 64u * 1024 * 1024;

// The record with `run_id` set to this run's id: a JSON object comes back compact with its keys in byte
// order; any other text (not JSON, or JSON that is no object) comes back unchanged.
std::string tag_with_run_id(std::string_view record);

// The error-log hook: tags the record and appends it to error.jsonl. Any thread; never fails (a record that
// cannot be stored is dropped).
void add_run_id(const std::filesystem::path& data_dir, std::string_view record);

// Appends one performance record to perf.jsonl; never fails.
void append_perf_record(const std::filesystem::path& data_dir, std::string_view record);

// The whole text of a log file: "" when it does not exist, the system's error text when it cannot be read,
// is no regular file, is larger than kLogReadMaxBytes or is not UTF-8.
Result<std::string> read_log(const std::filesystem::path& data_dir, std::string_view file_name);

// Deletes error.jsonl and error.old.jsonl; a file that cannot be deleted stays.
void clear_error_log(const std::filesystem::path& data_dir);

}  // namespace lorvane::shell
