// Reading a text file or a text entry of an archive whole and decoding it for the viewer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "common/result.h"

namespace lorvane::gallery {

// Above this a file or an entry is refused rather than read whole: the viewer shows text, and a text
// this long is no longer one anybody reads in it.
inline constexpr std::uint64_t kMaxTextBytes = 64ull << 20;

// What to read: the file at `path`, or, when both archive fields are present, that entry of that archive
// (then `path` is not used).
struct TextReadRequest {
  std::string path;
  std::optional<std::string> archive_path;
  std::optional<std::string> archive_entry;
};

// The bytes of one archive entry by name, nothing when it declares more than `limit` bytes (then it is
// not read), or the archive reader's error text.
using ArchiveEntryReader = std::function<Result<std::optional<std::string>>(
    const std::string& archive_path, const std::string& entry_name, std::uint64_t limit)>;

inline constexpr std::string_view kTextTooLargeMessage = "File is too large to show as text (over 64 MiB)";

// Reads the bytes and decodes them with decode_text_bytes. The errors: the operating system's text for a
// file that cannot be read, kTextTooLargeMessage above kMaxTextBytes, "Unsupported archive format" for
// an entry of an archive that is no ZIP file (or when no archive reader is given), else the archive
// reader's text. Blocking: call it on the blocking pool.
Result<std::string> read_text_job(const TextReadRequest& request, const ArchiveEntryReader& read_entry);

// Installs read_item_text and read_text_content; both read and decode on the blocking pool.
void register_text_commands(commands::CommandTable& table);

}  // namespace lorvane::gallery
