// The error and performance logs in the data folder: their files, the run-id tag of error records, and
// the appends, rotation, reads and clearing behind the log commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lorvane::shell {

inline constexpr std::string_view kErrorLogName = "error.jsonl";
inline constexpr std::string_view kRotatedErrorLogName = "error.old.jsonl";
inline constexpr std::string_view kPerfLogName = "perf.jsonl";
inline constexpr std::string_view kRotatedPerfLogName = "perf.old.jsonl";

// A log is rotated into its companion (error.jsonl into error.old.jsonl, perf.jsonl into perf.old.jsonl)
// before an append would take it past this size.
inline constexpr std::uintmax_t kLogRotateBytes = 4u * 1024 * 1024;

// The longest record kept, line break not counted; far below kLogRotateBytes, so one record can never make a
// log larger than that. A longer record is cut: its longest texts end early with kLogCutMarker, and a JSON
// record stays valid JSON.
inline constexpr std::size_t kLogRecordMaxBytes = 64 * 1024;
inline constexpr std::string_view kLogCutMarker = "\u2026[cut]";

// Reads of a log refuse a larger file: the logs stay below kLogRotateBytes, so only a file that this
// program did not write can be larger.
inline constexpr std::uintmax_t kLogReadMaxBytes = 64u * 1024 * 1024;

// The record with `run_id` set to this run's id: a JSON object comes back compact with its keys in byte
// order; any other text (not JSON, or JSON that is no object) comes back unchanged.
std::string tag_with_run_id(std::string_view record);

// The error-log hook: tags the record and appends it to error.jsonl, cut to kLogRecordMaxBytes. Any thread;
// never fails (a record that cannot be stored is dropped).
void add_run_id(const std::filesystem::path& data_dir, std::string_view record);

// Appends one performance record to perf.jsonl, cut to kLogRecordMaxBytes; never fails.
void append_perf_record(const std::filesystem::path& data_dir, std::string_view record);

// The whole text of a log file (never its rotated companion): "" when it does not exist, the system's error
// text when it cannot be read, is no regular file, is larger than kLogReadMaxBytes or is not UTF-8.
Result<std::string> read_log(const std::filesystem::path& data_dir, std::string_view file_name);

// Deletes error.jsonl and error.old.jsonl; a file that cannot be deleted stays. The performance logs stay.
void clear_error_log(const std::filesystem::path& data_dir);

}  // namespace lorvane::shell
