// Log files of the data folder: run-id tagging, one-line appends with rotation, reads and clearing.
#include "shell/logs.h"

#include <unistd.h>

#include <mutex>
#include <optional>
#include <system_error>

#include "common/json.h"
#include "common/text.h"
#include "common/time.h"
#include "shell/file_io.h"

namespace lorvane::shell {
namespace {

// Serialises appends, rotation, reads and clearing of the log files, so a rotation never races another
// append and a read never sees half a line.
std::mutex& log_files_lock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// One JSON-lines entry: line breaks inside the record would split it into several entries, so they become
// spaces (outside JSON strings, where they can only stand, a space is the same white space). A record of
// nothing but white space is not kept.
std::optional<std::string> as_log_line(std::string_view record) {
  if (record.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
  std::string line(record);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line.push_back('\n');
  return line;
}

void rotate_if_full(const std::filesystem::path& log, std::size_t incoming) {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(log, error);
  if (error || size == 0 || size + incoming <= kErrorLogRotateBytes) return;
  std::filesystem::path rotated = log.parent_path() / kRotatedErrorLogName;
  std::filesystem::rename(log, rotated, error);
}

// Files only: a folder that happens to carry the log's name is not the log.
void remove_if_present(const std::filesystem::path& path) {
  ::unlink(path.c_str());
}

}  // namespace

std::string tag_with_run_id(std::string_view record) {
  Result<json::Value> parsed = json::parse(record);
  if (!parsed || !parsed->is_object()) return std::string(record);
  parsed->as_object()->insert_or_assign("run_id", json::Value(run_id()));
  return json::write(*parsed, json::Style::kCompact);
}

void add_run_id(const std::filesystem::path& data_dir, std::string_view record) {
  std::optional<std::string> line = as_log_line(tag_with_run_id(record));
  if (!line) return;
  std::filesystem::path log = data_dir / kErrorLogName;
  std::lock_guard<std::mutex> guard(log_files_lock());
  rotate_if_full(log, line->size());
  (void)append_to_file(log, *line);
}

void append_perf_record(const std::filesystem::path& data_dir, std::string_view record) {
  std::optional<std::string> line = as_log_line(record);
  if (!line) return;
  std::lock_guard<std::mutex> guard(log_files_lock());
  (void)append_to_file(data_dir / kPerfLogName, *line);
}

Result<std::string> read_log(const std::filesystem::path& data_dir, std::string_view file_name) {
  FileRead read;
  {
    std::lock_guard<std::mutex> guard(log_files_lock());
    read = read_whole_file(data_dir / file_name, kLogReadMaxBytes);
  }
  switch (read.outcome) {
    case FileRead::Outcome::kMissing:
      return std::string();
    case FileRead::Outcome::kFailed:
      return make_error(std::move(read.error));
    case FileRead::Outcome::kRead:
      break;
  }
  if (!text::is_valid_utf8(read.bytes)) return make_error("stream did not contain valid UTF-8");
  return std::move(read.bytes);
}

void clear_error_log(const std::filesystem::path& data_dir) {
  std::lock_guard<std::mutex> guard(log_files_lock());
  remove_if_present(data_dir / kErrorLogName);
  remove_if_present(data_dir / kRotatedErrorLogName);
}

}  // namespace lorvane::shell
