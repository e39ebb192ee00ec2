// Whole-file reads and writes of the data folder's files, with the system's error texts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lorvane::shell {

// The system's message for an errno value followed by " (os error N)".
std::string os_error_text(int error_number);

struct FileRead {
  enum class Outcome { kRead, kMissing, kFailed };
  Outcome outcome;
  std::string bytes;  // the file's bytes when kRead
  std::string error;  // os_error_text when kFailed
};

// Reads the whole file. kMissing when the file or a folder on its path does not exist.
FileRead read_whole_file(const std::filesystem::path& path);

// Replaces the file's content with `bytes` through a temporary file in the same folder that is renamed over
// it, so a reader or a crash never sees a partly written file. Creates no folder; keeps the permission bits
// of the file it replaces.
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

// Appends `bytes` to the file, creating it when missing.
Status append_to_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace lorvane::shell
