// The chooser's stray folders: statx for the birth time, a directory listing for emptiness, rmdir.
#include "platform/chosen_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace lorvane::platform {
namespace {

// Removes a folder only if it is a real directory, is empty and is no older than a given moment.
// That moment and the folder's time are both nanoseconds since the epoch, so they compare
// directly.
std::int64_t ns_of(const statx_timestamp& stamp) {
  return static_cast<std::int64_t>(stamp.tv_sec) * 1'000'000'000 + stamp.tv_nsec;
}

// No entry but "." and ".."; a folder that cannot be listed counts as holding something.
bool is_empty_directory(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  bool empty = true;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(dir);
  return empty;
}

}  // namespace

std::int64_t file_clock_now_ns() {
  timespec now{};
  // File systems commonly stamp files from this coarse clock; the precise one can run ahead of it,
  // making a folder created just afterwards look older.
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool is_stray_new_folder(const ChosenFolder& folder, std::int64_t opened_ns) {
  // Equality counts as new, since a folder made within the same clock tick can carry exactly
  // opened_ns.
  return folder.is_directory && folder.is_empty && folder.created_ns >= opened_ns;
}

bool remove_stray_new_folder(const std::string& path, std::int64_t opened_ns) {
  struct statx status {};
  if (statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW,
            STATX_TYPE | STATX_CTIME | STATX_BTIME, &status) != 0) {
    return false;
  }
  ChosenFolder folder;
  folder.is_directory = S_ISDIR(status.stx_mode);
  folder.created_ns = ns_of((status.stx_mask & STATX_BTIME) != 0 ? status.stx_btime : status.stx_ctime);
  if (!folder.is_directory || folder.created_ns < opened_ns) return false;
  folder.is_empty = is_empty_directory(path);
  // rmdir refuses a folder that gained an entry after the listing, so it stays and the answer is
  // false.
  return is_stray_new_folder(folder, opened_ns) && rmdir(path.c_str()) == 0;
}

}  // namespace lorvane::platform
