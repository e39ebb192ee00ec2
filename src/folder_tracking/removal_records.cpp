// The record of unfinished folder clean-ups: read whole, changed and written back under one lock.
#include "folder_tracking/removal_records.h"

#include <algorithm>
#include <mutex>

#include "common/files.h"
#include "common/json.h"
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

Result<std::vector<std::string>> read_record(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = record_path(data_dir);
  files::FileRead read = files::read_whole_file(path, kMostRecordBytes);
  if (read.outcome == files::FileRead::Outcome::kMissing) return std::vector<std::string>{};
  if (read.outcome == files::FileRead::Outcome::kFailed) return unreadable(path, read.error);
  Result<json::Value> parsed = json::parse(read.bytes);
  if (!parsed) return unreadable(path, parsed.error());
  const json::Array* entries = parsed->as_array();
  if (entries == nullptr) return unreadable(path, "not a list of folders");
  std::vector<std::string> folders;
  folders.reserve(entries->size());
  for (const json::Value& entry : *entries) {
    std::optional<std::string_view> folder = entry.as_string();
    if (!folder) return unreadable(path, "not a list of folders");
    folders.emplace_back(*folder);
  }
  return folders;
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

Status drop_pending_cleanup(const std::filesystem::path& data_dir, std::string_view folder_path) {
  std::lock_guard lock(record_lock());
  Result<std::vector<std::string>> folders = read_record(data_dir);
  if (!folders) return std::move(folders).take_error();
  if (std::erase(*folders, folder_path) == 0) return {};
  return write_record(data_dir, *folders);
}

Result<std::vector<std::string>> load_pending_cleanups(const std::filesystem::path& data_dir) {
  std::lock_guard lock(record_lock());
  // Under the lock, no write of this process is under way.
  (void)shell::remove_leftover_temporaries(record_path(data_dir));
  return read_record(data_dir);
}

}  // namespace lorvane::folder_tracking
