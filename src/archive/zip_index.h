// ZipIndex: what an archive session knows of one ZIP archive: its kept entries by position, a lookup from
// names to positions under both separators, the media list in reading order, and the cover type.
//
// Thread-safety: built once by one thread; its fixed parts are immutable afterwards and its reader may be
// copied to any thread. `dimensions` grows only under the owning session's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/zip_names.h"
#include "archive/zip_reader.h"
#include "common/result.h"
#include "records/ai_metadata.h"
#include "records/dimensions.h"

namespace lorvane::archive {

// Cover type codes, shared by the index, the cover candidates and the catalog's `archive_cover_type`.
inline constexpr std::uint8_t kCoverImage = 0;
inline constexpr std::uint8_t kCoverVideo = 1;
inline constexpr std::uint8_t kCoverAudio = 2;
inline constexpr std::uint8_t kCoverText = 3;
inline constexpr std::uint8_t kCoverNone = 255;

// No entry larger than this is decompressed into memory: the budget of the blob cache that keeps whole
// entries (1 GiB) could not hold it anyway.
inline constexpr std::uint64_t kMaxEntryBytes = 1ull << 30;

struct ZipEntryInfo {
  std::string name;         // decoded
  std::uint64_t size = 0;   // uncompressed, as the central directory declares it
  std::uint32_t crc32 = 0;  // as declared
};

// The parse result of one entry: its generation metadata, if any, and its pixel size.
struct EntrySnapshot {
  std::optional<AiMetadata> metadata;
  MediaDimensions dimensions;
  friend bool operator==(const EntrySnapshot&, const EntrySnapshot&) = default;
};

// Parse results by the snapshot_key of the decoded entry name. Each result is shared and never changed once
// made: a listing takes the results as they are by copying the map's references, not the metadata (a
// workflow each, tens of kilobytes), and a result replaced meanwhile lives on for the listing holding it.
using SnapshotMap = std::unordered_map<std::string, std::shared_ptr<const EntrySnapshot>>;

struct ZipIndex {
  std::string path;
  std::uint64_t media_count = 0;  // kept image, video, audio and text entries
  std::uint8_t cover_type = kCoverNone;
  ZipReader reader;
  // Every kept entry under its decoded name, that name with "\" made "/", and with "/" made "\"; the
  // first record holding a spelling keeps it.
  std::unordered_map<std::string, std::uint64_t> positions{};
  std::shared_ptr<const std::vector<ZipMediaEntry>> media{};
  // Pixel sizes learnt by the listing; written and read under the session's lock.
  std::unordered_map<std::string, std::pair<std::uint32_t, std::uint32_t>> dimensions{};
  std::unordered_map<std::uint64_t, ZipEntryInfo> entries{};  // by position
  // Parse results by the snapshot_key of the decoded entry name; written and read under the session's lock.
  SnapshotMap snapshots{};
  // Positions of kept entries whose local header another kept entry shares, by that header's offset; empty
  // for the usual archive, where every record has a header of its own.
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> shared_local_headers{};
};

// The name with every `from` made `to`: the other spelling of an entry's separators.
std::string with_separator(std::string_view name, char from, char to);

// The key of an entry's parse result among an index's snapshots: its decoded name with "\" made "/", the
// spelling the identity store keeps results under. A result restored from the store and one parsed from
// the entry then meet under one key, whichever separator the archive wrote.
std::string snapshot_key(std::string_view name);

// The parse result of the entry named `name` (as decoded, either separator), or none. A name without "\"
// is looked up as it stands, with no copy made.
const EntrySnapshot* find_snapshot(const SnapshotMap& snapshots, const std::string& name);

// Opens the archive at `path` (as given, unnormalised) and indexes it. Fails with "Failed to open zip
// file: {}" (the system's text) or "Invalid zip archive: {}" (the reader's text). A record that cannot be
// opened (encrypted, an unsupported method, a bad local header) is left out without an error. The caller
// re-validates the archive's identity afterwards, since the file may have changed meanwhile.
Result<ZipIndex> open_zip_index(const std::string& path);

// The whole decompressed entry at `position` (a record of the reader), or the reader's or the read's
// error text. Entries declaring more than `limit` bytes are refused before anything is reserved.
Result<std::string> read_zip_entry(const ZipReader& reader, std::uint64_t position,
                                   std::uint64_t limit = kMaxEntryBytes);

// The entry's first `count` decompressed bytes (all of it when shorter); the rest is not decompressed, so
// its checksum is met only by an entry that fits.
Result<std::string> read_zip_entry_prefix(const ZipReader& reader, std::uint64_t position, std::size_t count);

}  // namespace lorvane::archive
