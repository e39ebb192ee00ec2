// FileStamp: a file's size and last-write time, the unit of every change test of the watcher's jobs and of
// the temporary folders, how it is read from the file system, and what kind of entry a path names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lorvane::folders {

// The last-write time is kept in 100-nanosecond ticks since 1601-01-01 UTC, so two writes within one second
// still give two stamps; the catalog itself keeps whole Unix seconds (unix_seconds_of_ticks).
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t modified_ticks = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

inline constexpr std::uint64_t kTicksPerSecond = 10'000'000;
// Ticks from 1601-01-01 to 1970-01-01.
inline constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000;

// Ticks of a Unix time given in seconds and nanoseconds; 0 for a time before 1601.
std::uint64_t ticks_of_unix_time(std::int64_t seconds, std::int64_t nanoseconds);

// Whole Unix seconds of a tick count, rounded down; 0 for a time before 1970.
std::int64_t unix_seconds_of_ticks(std::uint64_t ticks);

// The stamp of the path with links followed; none when its status cannot be read.
std::optional<FileStamp> read_file_stamp(const std::string& path);

// What a path names itself, links not followed. kMissing when neither it nor a folder on its way exists;
// kUnreadable when its status cannot be read for another reason; kOther for FIFOs, devices and sockets.
enum class PathKind : std::uint8_t { kMissing, kUnreadable, kFile, kDirectory, kLink, kOther };
PathKind path_kind(const std::string& path);

// A catalogued path that now names nothing, or a link, has lost its file: links are never catalogued, and
// one put in a file's place may point anywhere, outside every watched folder too.
inline bool catalogued_file_gone(PathKind kind) {
  return kind == PathKind::kMissing || kind == PathKind::kLink;
}

}  // namespace lorvane::folders
