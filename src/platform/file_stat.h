// What the catalog records of a file from the file system: size, kind and times in whole Unix seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lorvane::platform {

struct FileStat {
  std::uint64_t size = 0;
  bool is_directory = false;
  bool is_regular = false;
  // The birth time where the file system records one, else the last-write time.
  std::int64_t created_at = 0;
  std::int64_t modified_at = 0;
};

// The status of the path, following links; nothing when it cannot be read.
std::optional<FileStat> stat_path(const std::string& path);

}  // namespace lorvane::platform
