// The entry list of a ZIP archive as the page shows it: one MediaItem per image, video, audio or text
// entry, in natural order of the entry names, with pixel sizes and analysis levels where known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "records/media_item.h"

namespace lorvane::archive {

// Pixel sizes are read from at most this many leading decompressed bytes of an entry without a stored size.
inline constexpr std::size_t kImageSizeProbeBytes = 65536;
inline constexpr std::size_t kVideoSizeProbeBytes = 262144;
// Entries declaring more than this (2^53 - 1, the largest integer a double holds exactly) are not listed.
inline constexpr std::uint64_t kMaxListedEntrySize = (1ull << 53) - 1;

// The media entries of the archive at `archive_path` (the path's text as given is their archive path and
// the first half of their ids), sorted stably by natural order of the entry names. Analysis levels and
// metadata come from the session's snapshots; the pixel sizes learnt here are left in the session for the
// archive-asset handler. Entries that cannot be opened, or that declare more than kMaxListedEntrySize
// bytes, are left out. Runs on the caller's thread; the
// session lock is held only to take the index and its snapshots and to store the sizes.
Result<std::vector<MediaItem>> list_archive_items(const std::string& archive_path);

// A DOS date and time word read as UTC, in Unix seconds; none when a field is out of range (month 0, the
// 30th of February, a seconds field above 29).
std::optional<std::int64_t> dos_datetime_to_unix(std::uint16_t dos_date, std::uint16_t dos_time);

}  // namespace lorvane::archive
