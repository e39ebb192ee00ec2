// Extracting entries of a ZIP archive as ordinary files: one entry to a file the user chose, or entries
// into a folder under names that never replace a file already there.
//
// An entry's name is never joined to a path as it is: only its last component is used, as a name inside
// the target folder, so "../../x" and "/etc/x" land in the folder as "x". Files in a folder are created
// exclusively (never replacing, never through a link planted under the chosen name); a chosen file is
// replaced by renaming a complete temporary file over it, so a failure never leaves it half written.
// Entries are copied in pieces, so that an entry of any size extracts with one small buffer.
// Blocking: call from the blocking pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lorvane::archive {

// The name inside the target folder: the entry name's last component ("/" and "\" both separate);
// "extracted_file" when that is empty, "." or "..". A NUL byte, which no file name can hold, becomes "_".
std::string extract_file_name(std::string_view entry_name);

// The longest file name most Linux file systems take (NAME_MAX), in bytes.
inline constexpr std::size_t kDefaultNameLimit = 255;

// The n-th name tried for a file: the name itself for 0, else "stem (n).ext" ("archive.tar (1).gz",
// ".hidden (1)"). The stem is cut, at a UTF-8 character boundary, so that the whole name fits in
// `max_bytes`; the extension and the counter stay, unless the two leave no room for a stem. A stem that
// would be empty, or a name that would be "." or "..", becomes the stem "file" (as much of it as fits).
// `max_bytes` must leave room beside the longest counter (23 bytes).
std::string extract_candidate_name(std::string_view file_name, std::uint64_t n,
                                   std::size_t max_bytes = kDefaultNameLimit);

// How many names a new file is tried under before the extraction gives up.
inline constexpr std::uint64_t kMostExtractNameTries = 10'000;

// Writes the entry to `destination`, creating its missing parent folders and replacing a file there.
// The result is the destination's path text.
Result<std::string> extract_entry_to_file(const std::string& archive_path, const std::string& entry_name,
                                          const std::string& destination);

// Writes the entry into `target_folder` (created when missing) under the first free candidate name. The
// result is the written file's path text.
Result<std::string> extract_entry_to_folder(const std::string& archive_path, const std::string& entry_name,
                                            const std::string& target_folder);

// The same for each name in request order; the first failure ends the call and the files written before
// it stay. An empty list reads nothing but still creates the folder.
Result<std::vector<std::string>> extract_entries_to_folder(const std::string& archive_path,
                                                           const std::vector<std::string>& entry_names,
                                                           const std::string& target_folder);

}  // namespace lorvane::archive
