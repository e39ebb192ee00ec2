// The identities of an archive and its entries, the choice of its cover among its pictures, and the
// resolution of an entry or the n-th cover to an ArchiveEntryRef. All of it reads the session's published
// view without the session lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/entry_ref.h"
#include "archive/sessions.h"
#include "common/result.h"
#include "records/dimensions.h"
#include "records/media_item.h"

namespace lorvane::archive {

// Pictures probed for a cover: at most this many, stopping at kEnoughGoodCovers, each read this far.
inline constexpr std::size_t kMaxCoverProbes = 30;
inline constexpr std::size_t kEnoughGoodCovers = 5;
inline constexpr std::size_t kCoverProbeBytes = 65536;
inline constexpr std::size_t kPreviewNames = 4;

struct ArchiveFingerprint {
  std::string fingerprint;  // 32 lower-case hex digits over the kept entries' names, CRC-32s and sizes
  std::uint64_t source_version = 0;
};

// The fingerprint, computed once per session, with the session's source version.
Result<ArchiveFingerprint> archive_fingerprint(const std::string& archive_path);

// The kept entries sorted by name (bytes), CRC-32 and size: the order of the fingerprint and of the
// analysis manifest.
std::vector<const ZipEntryInfo*> entries_in_fingerprint_order(const ZipIndex& index);

// The canonical text the fingerprint hashes: the kept entries sorted by name, CRC-32 and size.
std::string fingerprint_text(const ZipIndex& index);

// Stamps data derived from one entry of one archive version: changes with the file's time or size.
std::uint64_t entry_id_hash(const ArchiveSource& source, std::uint64_t position, std::uint32_t crc32,
                            std::string_view name);

// Whether a picture of this size (or, with none found, of this declared size) is too small for a cover.
bool is_small_cover(const MediaDimensions& size, std::uint64_t declared_size);

// The session's cover candidates, computed once under its cover build lock.
Result<std::shared_ptr<const CoverCandidates>> build_cover_candidates(ArchiveSession& session);

// The media entry count and the cover type of an archive, as catalog records store them.
struct ArchiveCoverInfo {
  std::uint64_t entry_count = 0;
  std::uint8_t cover_type = kCoverNone;
};
Result<ArchiveCoverInfo> archive_cover_info(const std::string& archive_path);

// The archive fields of the catalog record of an archive file: item_count always, the media entry count
// and the cover type when the file is a ZIP that can be read, else 0 and no cover type.
void set_archive_record_fields(MediaItem& record, const std::string& archive_path);

// The entry named exactly (no separator turning), or the n-th cover; nothing when absent.
Result<std::optional<ArchiveEntryRef>> resolve_archive_target(const std::string& archive_path,
                                                              const std::optional<std::string>& entry_name,
                                                              bool by_cover, std::uint64_t cover_index);

// Up to four picture names in cover order.
Result<std::vector<std::string>> archive_preview_names(const std::string& archive_path);

}  // namespace lorvane::archive
