// Whole-file reads and writes of the data folder's files, with the system's error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/files.h"
#include "common/result.h"

namespace lorvane::shell {

// Whole-file reads live in common/files; the shell's callers name them here as before.
using files::FileRead;
using files::os_error_text;
using files::read_whole_file;

// Replaces the file's content with `bytes` through a temporary file in the same folder that is renamed over
// it, so a reader or a crash never sees a partly written file. The file and then its folder are flushed to
// the disk before it answers, so what a caller does next can rely on the new content surviving a power
// cut. Creates no folder; keeps the permission bits of the file it replaces. The temporary file is named
// after the file, this process's id and a counter: "NAME.tmp-PID-N".
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

// Deletes the temporary files that replace_file of `path` left behind when its process was killed between
// writing and renaming. The caller makes sure no replace_file of `path` runs in this process meanwhile;
// the files of another process that is still running are kept, since it may be writing them. Failures are
// ignored. Answers how many files it deleted.
std::size_t remove_leftover_temporaries(const std::filesystem::path& path);

// Moves whatever stands under `path` (a file, a folder, a link) aside in its own folder, to
// "NAME.damaged-TIME" with TIME the UTC time as a run id writes it, followed by "-2", "-3" ... while that
// name is taken, so that nothing set aside before is replaced. Answers the new path, or the system's text
// for why it could not be moved.
Result<std::filesystem::path> set_aside_damaged(const std::filesystem::path& path);

// Appends `bytes` to the file, creating it when missing.
Status append_to_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace lorvane::shell
