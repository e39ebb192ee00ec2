// Log files of the data folder: run-id tagging, one-line appends with rotation, reads and clearing.
#include "shell/logs.h"

#include <unistd.h>

#include <algorithm>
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

// The longest head of `text` of at most `limit` bytes that does not end inside a UTF-8 sequence.
std::string_view utf8_head(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::size_t longest_text(const json::Value& value) {
  std::size_t longest = 0;
  if (std::optional<std::string_view> text = value.as_string()) return text->size();
  if (const json::Array* array = value.as_array()) {
    for (const json::Value& element : *array) longest = std::max(longest, longest_text(element));
  } else if (const json::Object* object = value.as_object()) {
    for (const json::Member& member : *object) longest = std::max(longest, longest_text(member.value));
  }
  return longest;
}

// Writes `value` compactly with every text longer than `limit` bytes cut to its head and the marker; false
// as soon as the output passes kLogRecordMaxBytes, so a try on a huge record costs no more than the limit.
bool write_cut(json::Writer& writer, const std::string& out, const json::Value& value, std::size_t limit) {
  if (std::optional<std::string_view> text = value.as_string()) {
    if (text->size() <= limit) {
      writer.string(*text);
    } else {
      std::string cut(utf8_head(*text, limit));
      cut += kLogCutMarker;
      writer.string(cut);
    }
  } else if (const json::Array* array = value.as_array()) {
    writer.begin_array();
    for (const json::Value& element : *array) {
      if (!write_cut(writer, out, element, limit)) return false;
    }
    writer.end_array();
  } else if (const json::Object* object = value.as_object()) {
    writer.begin_object();
    for (const json::Member& member : *object) {
      writer.key(member.key);
      if (!write_cut(writer, out, member.value, limit)) return false;
    }
    writer.end_object();
  } else {
    writer.value(value);
  }
  return out.size() <= kLogRecordMaxBytes;
}

// The record with its texts cut to the longest common limit that makes it fit, or nullopt when even texts
// cut to nothing leave it too long (too many members).
std::optional<std::string> cut_texts_to_fit(const json::Value& value) {
  std::string out;
  auto fits = [&](std::size_t limit) {
    out.clear();
    json::Writer writer(out);
    return write_cut(writer, out, value, limit);
  };
  // No text can stay whole that is longer than the whole record may be, so no higher limit is tried.
  const std::size_t longest = longest_text(value);
  if (longest <= kLogRecordMaxBytes && fits(longest)) return out;
  if (!fits(0)) return std::nullopt;
  // fits(low) holds, fits(high) does not; the result fits, whether or not it is the very longest limit.
  std::size_t low = 0;
  std::size_t high = std::min(longest, kLogRecordMaxBytes);
  while (high - low > 1) {
    std::size_t middle = low + (high - low) / 2;
    (fits(middle) ? low : high) = middle;
  }
  fits(low);
  return out;
}

// A record of at most kLogRecordMaxBytes: a longer JSON record comes back with its longest texts cut, or
// else as one JSON text holding its cut beginning, so that it stays valid JSON; other text is cut short.
// Each cut ends with the marker.
std::string fit_log_record(std::string record) {
  if (record.size() <= kLogRecordMaxBytes) return record;
  Result<json::Value> parsed = json::parse(record);
  if (!parsed) {
    std::string cut(utf8_head(record, kLogRecordMaxBytes - kLogCutMarker.size()));
    cut += kLogCutMarker;
    return cut;
  }
  if (std::optional<std::string> fitted = cut_texts_to_fit(*parsed)) return std::move(*fitted);
  // Escaping makes the JSON text longer than its content. Taking the excess off the content once is
  // enough: each byte taken off shortens the text by at least one byte.
  auto quoted_head = [&record](std::size_t keep) {
    std::string text(utf8_head(record, keep));
    text += kLogCutMarker;
    std::string quoted;
    json::append_string(quoted, text);
    return quoted;
  };
  std::size_t keep = kLogRecordMaxBytes - kLogCutMarker.size() - 2;
  std::string quoted = quoted_head(keep);
  if (quoted.size() > kLogRecordMaxBytes)
    quoted = quoted_head(keep - std::min(keep, quoted.size() - kLogRecordMaxBytes));
  return quoted;
}

// One JSON-lines entry: line breaks inside the record would split it into several entries, so they become
// spaces (outside JSON strings, where they can only stand, a space is the same white space). A record of
// nothing but white space is not kept; a long one is cut by fit_log_record.
std::optional<std::string> as_log_line(std::string record) {
  if (record.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  for (char& c : record) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::string line = fit_log_record(std::move(record));
  line.push_back('\n');
  return line;
}

// Moves the log over its rotated companion before an append of `incoming` bytes would take it past
// kLogRotateBytes.
void rotate_if_full(const std::filesystem::path& log, std::string_view rotated_name, std::size_t incoming) {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(log, error);
  if (error || size == 0 || size + incoming <= kLogRotateBytes) return;
  std::filesystem::rename(log, log.parent_path() / rotated_name, error);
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
  rotate_if_full(log, kRotatedErrorLogName, line->size());
  (void)append_to_file(log, *line);
}

void append_perf_record(const std::filesystem::path& data_dir, std::string_view record) {
  std::optional<std::string> line = as_log_line(std::string(record));
  if (!line) return;
  std::filesystem::path log = data_dir / kPerfLogName;
  std::lock_guard<std::mutex> guard(log_files_lock());
  rotate_if_full(log, kRotatedPerfLogName, line->size());
  (void)append_to_file(log, *line);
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
