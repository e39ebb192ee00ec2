// ArchiveFormat: what the system can do with one kind of archive file. A path has the ZIP format when its
// extension is "zip" in any letter case, and no format otherwise; no format is how every caller tells an
// unsupported file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/covers.h"
#include "common/result.h"
#include "records/media_item.h"

namespace lorvane::archive {

class ArchiveFormat {
 public:
  virtual ~ArchiveFormat() = default;

  // The media entries as the page lists them.
  virtual Result<std::vector<MediaItem>> list_archive_items(const std::string& archive_path) const = 0;
  // One whole decompressed entry, its name tried with either separator.
  virtual Result<std::string> read_archive_entry_by_name(const std::string& archive_path,
                                                         const std::string& entry_name) const = 0;
  // The name and whole bytes of the n-th cover; none when the archive has fewer covers.
  virtual Result<std::optional<std::pair<std::string, std::string>>> read_archive_cover_by_index(
      const std::string& archive_path, std::uint64_t cover_index) const = 0;
  // The number of image, video, audio and text entries.
  virtual Result<std::uint64_t> archive_media_count(const std::string& archive_path) const = 0;
  // The media entry count and the cover type, as catalog records carry them.
  virtual Result<ArchiveCoverInfo> archive_cover_info(const std::string& archive_path) const = 0;
};

// The format of the file at `path` by its name alone, or null. The formats hold no state and live as
// long as the process.
const ArchiveFormat* archive_format_for(std::string_view path);

}  // namespace lorvane::archive
