// The record of unfinished folder clean-ups: read whole, changed and written back under one lock; a damaged
// record is set aside for a look and an empty one takes its place.
#include "folder_tracking/removal_records.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include "common/failure_log.h"
#include "common/files.h"
#include "common/json.h"
#include "common/path_keys.h"
#include "shell/file_io.h"

namespace lorvane::folder_tracking {
namespace {

// A record names a few folders; anything larger is not one.
constexpr std::uintmax_t kMostRecordBytes = 16 * 1024 * 1024;

std::mutex& record_lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::filesystem::path record_path(const std::filesystem::path& data_dir) {
  return data_dir / kPendingCleanupsFile;
}

Error unreadable(const std::filesystem::path& path, std::string_view why) {
  return make_error("Cannot read " + path.string() + ": " + std::string(why));
}

// The failures of a read that say what stands under the record's name, which no later read changes: more
// than a record holds, a folder, a link that leads round in a loop, a file of another kind. Any other
// failure (out of descriptors or memory, an I/O error, no permission) says nothing of the record.
bool is_damage(int error_number) {
  return error_number == EFBIG || error_number == EISDIR || error_number == ELOOP || error_number == EINVAL;
}

struct RecordRead {
  Result<std::vector<std::string>> folders;
  // When there are none: what was read is no record, rather than the read failing.
  bool damaged = false;
};

// The record as it stands on disk: none when there is no file, the reason when it is no list of folders.
RecordRead parse_record(const std::filesystem::path& path) {
  files::FileRead read = files::read_whole_file(path, kMostRecordBytes);
  if (read.outcome == files::FileRead::Outcome::kMissing) return {std::vector<std::string>{}};
  if (read.outcome == files::FileRead::Outcome::kFailed)
    return {unreadable(path, read.error), is_damage(read.error_number)};
  Result<json::Value> parsed = json::parse(read.bytes);
  if (!parsed) return {unreadable(path, parsed.error()), true};
  const json::Array* entries = parsed->as_array();
  if (entries == nullptr) return {unreadable(path, "not a list of folders"), true};
  std::vector<std::string> folders;
  folders.reserve(entries->size());
  for (const json::Value& entry : *entries) {
    std::optional<std::string_view> folder = entry.as_string();
    if (!folder) return {unreadable(path, "not a list of folders"), true};
    folders.emplace_back(*folder);
  }
  return {std::move(folders)};
}

// The record, or an empty one in place of a damaged record. Nothing is deleted on the word of such a
// record, and none is kept in the way of later removals either: it is moved aside, with one error record
// saying where and why. A record whose read failed is left where it is and refuses, as one that can
// neither be read nor moved does: it may well hold clean-ups that a later read finds. The caller holds
// the record lock.
Result<std::vector<std::string>> read_record(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = record_path(data_dir);
  RecordRead read = parse_record(path);
  if (read.folders || !read.damaged) return std::move(read.folders);
  Result<std::filesystem::path> aside = shell::set_aside_damaged(path);
  if (!aside) {
    // Gone meanwhile: there is no record.
    std::error_code error;
    if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found)
      return std::vector<std::string>{};
    return std::move(read.folders);
  }
  report_failure("folder_cleanup", "The record of unfinished folder clean-ups was set aside as " +
                                       aside->string() +
                                       ", since it cannot be used: " + read.folders.error());
  return std::vector<std::string>{};
}

Status write_record(const std::filesystem::path& data_dir, const std::vector<std::string>& folders) {
  std::string out = "[";
  for (const std::string& folder : folders) {
    if (out.size() > 1) out += ",";
    json::append_string(out, folder);
  }
  out += "]\n";
  return shell::replace_file(record_path(data_dir), out);
}

// Takes the folders for which `drop` holds out of the record, written back only when one went; answers
// how many went.
template <typename Drop>
Result<std::size_t> drop_where(const std::filesystem::path& data_dir, Drop drop) {
  std::lock_guard lock(record_lock());
  Result<std::vector<std::string>> folders = read_record(data_dir);
  if (!folders) return std::move(folders).take_error();
  const std::size_t dropped = std::erase_if(*folders, drop);
  if (dropped == 0) return dropped;
  if (Status written = write_record(data_dir, *folders); !written) return std::move(written).take_error();
  return dropped;
}

}  // namespace

Result<bool> record_pending_cleanup(const std::filesystem::path& data_dir, std::string_view folder_path) {
  std::lock_guard lock(record_lock());
  Result<std::vector<std::string>> folders = read_record(data_dir);
  if (!folders) return std::move(folders).take_error();
  if (std::find(folders->begin(), folders->end(), folder_path) != folders->end()) return false;
  folders->emplace_back(folder_path);
  if (Status written = write_record(data_dir, *folders); !written) return std::move(written).take_error();
  return true;
}

Status drop_pending_cleanups(const std::filesystem::path& data_dir, const std::vector<std::string>& folders) {
  if (folders.empty()) return {};
  const std::unordered_set<std::string_view> done(folders.begin(), folders.end());
  Result<std::size_t> dropped =
      drop_where(data_dir, [&](const std::string& folder) { return done.contains(folder); });
  if (!dropped) return std::move(dropped).take_error();
  return {};
}

Result<std::size_t> drop_overlapping_cleanups(const std::filesystem::path& data_dir,
                                              std::string_view folder_path) {
  const std::string key = normalize_path_key(folder_path);
  return drop_where(
      data_dir, [&](const std::string& folder) { return path_overlaps(normalize_path_key(folder), key); });
}

Result<std::vector<std::string>> load_pending_cleanups(const std::filesystem::path& data_dir) {
  std::lock_guard lock(record_lock());
  // Under the lock, no write of this process is under way.
  (void)shell::remove_leftover_temporaries(record_path(data_dir));
  return read_record(data_dir);
}

}  // namespace lorvane::folder_tracking
