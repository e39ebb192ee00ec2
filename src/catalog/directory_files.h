// The catalogued files of a directory and its subdirectories, as the quick rescan and the directory-change
// job compare them with the disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lorvane::catalog {

class Database;

struct DirectoryFileStamp {
  std::string directory;  // the directory row's path
  std::string file_name;
  std::int64_t modified_at = 0;
  std::int64_t file_size = 0;
  friend bool operator==(const DirectoryFileStamp&, const DirectoryFileStamp&) = default;
};

// The items whose directory equals `directory_key` (ignoring ASCII letter case) or whose directory begins
// with `directory_prefix` (lower-cased), in the database's order. The first row that cannot be read ends
// it with its error; a poisoned connection answers kPoisonedLockMessage.
Result<std::vector<DirectoryFileStamp>> list_directory_file_stamps(Database& db,
                                                                   std::string_view directory_key,
                                                                   std::string_view directory_prefix);

// The same items as full paths: the directory joined with the file name.
Result<std::vector<std::string>> list_directory_file_paths(Database& db, std::string_view directory_key,
                                                           std::string_view directory_prefix);

}  // namespace lorvane::catalog
