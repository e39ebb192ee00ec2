// Whole-file reads and writes of the data folder's files, with the system's error texts.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Reads the whole file. kMissing when the file or a folder on its path does not exist. Only a regular file
// of at most `max_bytes` is read: a folder fails with EISDIR, any other kind of file (a FIFO, a device) with
// EINVAL and a larger file with EFBIG, so a FIFO or /dev/zero under the file's name can neither block the
// caller nor exhaust memory.
FileRead read_whole_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

// Replaces the file's content with `bytes` through a temporary file in the same folder that is renamed over
// it, so a reader or a crash never sees a partly written file. Creates no folder; keeps the permission bits
// of the file it replaces. The temporary file is named after the file, this process's id and a counter:
// "NAME.tmp-PID-N".
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

// Deletes the temporary files that replace_file of `path` left behind when its process was killed between
// writing and renaming. The caller makes sure no replace_file of `path` runs in this process meanwhile;
// the files of another process that is still running are kept, since it may be writing them. Failures are
// ignored. Answers how many files it deleted.
std::size_t remove_leftover_temporaries(const std::filesystem::path& path);

// Appends `bytes` to the file, creating it when missing.
Status append_to_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace lorvane::shell
