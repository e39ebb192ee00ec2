// stat_path through statx, which also reports the birth time where the file system keeps one.
#include "platform/file_stat.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace lorvane::platform {

std::optional<FileStat> stat_path(const std::string& path) {
  struct statx status {};
  if (statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) {
    return std::nullopt;
  }
  FileStat stat;
  stat.size = status.stx_size;
  stat.is_directory = S_ISDIR(status.stx_mode);
  stat.is_regular = S_ISREG(status.stx_mode);
  stat.modified_at = status.stx_mtime.tv_sec;
  stat.created_at = (status.stx_mask & STATX_BTIME) != 0 ? status.stx_btime.tv_sec : stat.modified_at;
  return stat;
}

}  // namespace lorvane::platform
