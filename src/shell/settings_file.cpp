// The settings file under its lock: read, write and the merge rule of a save.
#include "shell/settings_file.h"

#include <string>

#include "shell/data_dir.h"
#include "shell/file_io.h"

namespace lorvane::shell {
namespace {

// Keys the page may leave out of a save without clearing them.
template <typename T>
const std::optional<T>& set_or_stored(const std::optional<T>& incoming, const std::optional<T>& stored) {
  // Tests whether the key is set, not what it holds: an incoming `false` replaces a stored `true`,
  // and with both sides unset the key stays unset. The result refers to one of the arguments, so
  // it must be copied while both still live.
  return incoming ? incoming : stored;
}

}  // namespace

PoisonableMutex& settings_lock() {
  // Never destroyed: the process ends with _exit while other threads may still hold it.
  static PoisonableMutex* lock = new PoisonableMutex();
  return *lock;
}

Result<AppSettings> read_settings_file(const std::filesystem::path& path) {
  FileRead read = read_whole_file(path, kSettingsFileMaxBytes);
  switch (read.outcome) {
    case FileRead::Outcome::kMissing:
      // Only a missing file gives the defaults. Any other failure is passed on, so that
      // merge_and_save_settings stops instead of writing defaults over a file it could not read.
      return default_app_settings();
    case FileRead::Outcome::kFailed:
      return make_error(std::move(read.error));
    case FileRead::Outcome::kRead:
      break;
  }
  return app_settings_from_text(read.bytes);
}

Status write_settings_file(const std::filesystem::path& path, const AppSettings& settings) {
  // A failure before the rename leaves the old file in place. An error from flushing the folder
  // comes after it, so a failed Status does not prove that the old content is still there.
  return replace_file(path, write_app_settings(settings, json::Style::kPretty));
}

Result<AppSettings> load_app_settings(const std::filesystem::path& data_dir) {
  std::filesystem::path path = settings_path(data_dir);
  Result<PoisonableMutex::Guard> guard = settings_lock().lock_live();
  if (!guard) return std::move(guard).take_error();
  return read_settings_file(path);
}

std::size_t remove_leftover_settings_temporaries(const std::filesystem::path& data_dir) {
  std::filesystem::path path = settings_path(data_dir);
  Result<PoisonableMutex::Guard> guard = settings_lock().lock_live();
  // A poisoned lock also answers 0, the same as when nothing was left behind.
  if (!guard) return 0;
  return remove_leftover_temporaries(path);
}

// Starts from a copy of `incoming`, so an unset key without a line below is cleared: a stored
// `selected_folder` is lost when the save leaves it out. A new field behaves the same way until it
// gets its own line here.
AppSettings merge_settings(const AppSettings& stored, const AppSettings& incoming) {
  AppSettings merged = incoming;
  merged.theme = set_or_stored(incoming.theme, stored.theme);
  merged.window_width = set_or_stored(incoming.window_width, stored.window_width);
  merged.window_height = set_or_stored(incoming.window_height, stored.window_height);
  merged.window_x = set_or_stored(incoming.window_x, stored.window_x);
  merged.window_y = set_or_stored(incoming.window_y, stored.window_y);
  merged.archive_default_comic_mode =
      set_or_stored(incoming.archive_default_comic_mode, stored.archive_default_comic_mode);
  merged.is_maximized = set_or_stored(incoming.is_maximized, stored.is_maximized);
  merged.disable_gpu = set_or_stored(incoming.disable_gpu, stored.disable_gpu);
  // Only the pause command changes it; the page's saves never carry it.
  merged.analysis_paused = stored.analysis_paused;
  return merged;
}

Status merge_and_save_settings(const std::filesystem::path& path, const AppSettings& incoming) {
  // Held until the write returns. If it were released after the read, two saves could merge into
  // the same stored record and the later write would undo what the earlier one changed.
  Result<PoisonableMutex::Guard> guard = settings_lock().lock_live();
  if (!guard) return std::move(guard).take_error();
  Result<AppSettings> stored = read_settings_file(path);
  if (!stored) return std::move(stored).take_error();
  return write_settings_file(path, merge_settings(*stored, incoming));
}

}  // namespace lorvane::shell
