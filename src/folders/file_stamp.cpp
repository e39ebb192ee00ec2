// Reading file stamps through stat.
#include "folders/file_stamp.h"

#include <sys/stat.h>

#include <cerrno>

namespace lorvane::folders {

// Seconds are shifted onto the 1601 epoch, then scaled. One second and 250 ns after 1970 gives
// 116'444'736'010'000'002, as the last 50 ns are cut off.
std::uint64_t ticks_of_unix_time(std::int64_t seconds, std::int64_t nanoseconds) {
  constexpr std::int64_t kEpochSeconds = static_cast<std::int64_t>(kUnixEpochTicks / kTicksPerSecond);
  // Must come before the cast below: a negative sum would turn into a huge unsigned count.
  if (seconds < -kEpochSeconds) return 0;
  const auto since_1601 = static_cast<std::uint64_t>(seconds + kEpochSeconds);
  return since_1601 * kTicksPerSecond + static_cast<std::uint64_t>(nanoseconds / 100);
}

std::int64_t unix_seconds_of_ticks(std::uint64_t ticks) {
  // The subtraction is unsigned, so an earlier time would wrap round to a far future one.
  if (ticks < kUnixEpochTicks) return 0;
  return static_cast<std::int64_t>((ticks - kUnixEpochTicks) / kTicksPerSecond);
}

std::optional<FileStamp> read_file_stamp(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(status.st_size),
                   ticks_of_unix_time(status.st_mtim.tv_sec, status.st_mtim.tv_nsec)};
}

PathKind path_kind(const std::string& path) {
  struct stat status {};
  // Only these two errors prove absence. A refused permission must stay kUnreadable, or
  // catalogued_file_gone would count a file that still exists as lost.
  if (::lstat(path.c_str(), &status) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? PathKind::kMissing : PathKind::kUnreadable;
  }
  if (S_ISREG(status.st_mode)) return PathKind::kFile;
  if (S_ISDIR(status.st_mode)) return PathKind::kDirectory;
  if (S_ISLNK(status.st_mode)) return PathKind::kLink;
  return PathKind::kOther;
}

}  // namespace lorvane::folders
