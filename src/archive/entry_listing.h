// The entry list of a ZIP archive as the page shows it: one MediaItem per image, video, audio or text
// entry, in natural order of the entry names, with pixel sizes and analysis levels where known.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/zip_index.h"
#include "common/json.h"
#include "common/result.h"
#include "records/dimensions.h"
#include "records/media_item.h"

namespace lorvane::archive {

// Pixel sizes are read from at most this many leading decompressed bytes of an entry without a stored size.
inline constexpr std::size_t kImageSizeProbeBytes = 65536;
inline constexpr std::size_t kVideoSizeProbeBytes = 262144;
// Entries declaring more than this (2^53 - 1, the largest integer a double holds exactly) are not listed.
inline constexpr std::uint64_t kMaxListedEntrySize = (1ull << 53) - 1;

// One media entry of a listing, holding nothing that it shares: its name lives in the session's index
// and its parse result among the snapshots the listing holds.
struct ListedEntry {
  std::string_view name;                    // the decoded entry name
  const EntrySnapshot* snapshot = nullptr;  // none while the entry has no parse result
  std::uint64_t size = 0;                   // uncompressed
  std::int64_t time = 0;                    // Unix seconds
  MediaDimensions dimensions;               // the snapshot's, else the probed ones
  MediaType type = MediaType::Other;

  // The has_metadata level of the entry's item.
  std::uint8_t level() const;
};

// The media entries of one archive, compact: an archive of a million entries is listed in a small part of
// what its items or its JSON take. Moving keeps the entries' views valid; there are no copies.
struct ArchiveListing {
  std::string archive_text;  // the archive path's text as given: the entries' archive path
  std::shared_ptr<const ZipIndex> index;
  SnapshotMap snapshots;             // the session's results when listed, shared with it
  std::vector<ListedEntry> entries;  // in natural order of their names

  ArchiveListing() = default;
  ArchiveListing(ArchiveListing&&) = default;
  ArchiveListing& operator=(ArchiveListing&&) = default;
  ArchiveListing(const ArchiveListing&) = delete;
  ArchiveListing& operator=(const ArchiveListing&) = delete;
};

// The media entries of the archive at `archive_path` (the path's text as given is their archive path and
// the first half of their ids), sorted stably by natural order of the entry names. Analysis levels and
// metadata come from the session's snapshots; the pixel sizes learnt here are left in the session for the
// archive-asset handler. Entries that cannot be opened, or that declare more than kMaxListedEntrySize
// bytes, are left out. Runs on the caller's thread; the
// session lock is held only to take the index and its snapshots and to store the sizes.
Result<ArchiveListing> list_archive_entries(const std::string& archive_path);

// The same entries as MediaItems.
Result<std::vector<MediaItem>> list_archive_items(const std::string& archive_path);

// The item of one listed entry, written over `item` so that its storage serves entry after entry; the
// metadata is left out (the writer below takes it from the snapshot without copying it).
void fill_entry_item(const ArchiveListing& listing, const ListedEntry& entry, MediaItem& item);

// The entries as the JSON array of their MediaItems, byte for byte what media_items_json writes of
// list_archive_items, written entry by entry.
void write_value(json::Writer& out, const ArchiveListing& listing);
// About the length of that JSON, a little above it for the usual entry and its metadata: reserved before
// writing, so that a large answer is not copied as it grows (pages reserved and never written cost no
// memory). The buffers a growing answer leaves behind stay with the heap of the command's thread.
std::size_t listing_json_estimate(const ArchiveListing& listing);

// A DOS date and time word read as UTC, in Unix seconds; none when a field is out of range (month 0, the
// 30th of February, a seconds field above 29).
std::optional<std::int64_t> dos_datetime_to_unix(std::uint16_t dos_date, std::uint16_t dos_time);

}  // namespace lorvane::archive
