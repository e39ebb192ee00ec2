// The reduced forms of archive entries as the archive-asset scheme serves them, produced once per key
// through the blob caches: covers, as JPEG thumbnails kept in the catalog's archive_thumbnails and stamped
// with the identity of the entry they were made from (a stored cover is used again after a restart while
// its stamp still matches, and rebuilt once the archive changed), and display copies of large JPEG pages.
//
// Lock order: the blob-cache mutex before the catalog connection (store_archive_cover); the catalog's
// lookups take no other lock. Decoding and encoding run outside every lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/blob_cache.h"
#include "archive/entry_ref.h"
#include "common/result.h"

namespace lorvane::catalog {
class Database;
}

namespace lorvane::archive {

// The text form of an archive path, as archive_thumbnails keys its rows: the path's bytes with every
// sequence that is not UTF-8 made U+FFFD.
std::string archive_path_text(std::string_view path);

// The name of the entry a stored cover of (path, cover index) was made from, when the row's stamp still
// belongs to an entry of the archive as it is now: found without building the cover candidates, and
// remembered as the session's cover of that index. Nothing when there is no row (a catalog error counts
// as none) or no entry carries its stamp; the session's and re-validation's texts as errors.
Result<std::optional<std::string>> find_stored_cover_entry(catalog::Database* catalog,
                                                           const std::string& archive_path,
                                                           std::uint64_t cover_index);

// The cover of `entry` through the cover LRU: the stored row when its stamp matches (read without
// decoding anything), else a 512 x 512 JPEG at quality 75 made from the entry, or the entry unchanged
// where no thumbnail can be made: held below kCoverUnchangedMaxBytes, and from it on a blob without bytes,
// which the caller streams from the archive and never stores. Refused with kCoverNotServable where the
// header declares too many pixels or an unthumbnailed cover is plainly a bomb; that refusal is kept in the
// cover LRU like a cover, so that asking again reads nothing until the archive changes. `needs_store` is set
// when this call built the cover, so the caller stores it once it has been served. Without a catalog nothing
// is looked up.
Result<ServedBlob> get_or_create_archive_cover(const ArchiveEntryRef& entry, const std::string& archive_path,
                                               catalog::Database* catalog, std::uint64_t cover_index,
                                               bool& needs_store);

// Writes the cover's row, stamped with the entry's identity, while the entry's archive is still valid:
// under the blob-cache mutex, so a cover of an archive invalidated meanwhile (a cleared thumbnail table
// among the reasons) is never written back. A failing write is dropped.
void store_archive_cover(catalog::Database& catalog, const std::string& archive_path,
                         std::uint64_t cover_index, const ArchiveEntryRef& entry, std::string_view mime,
                         std::string_view bytes);

// The display copy of a JPEG entry through the entry LRU (DisplayCopy): upright, within 1920 x 1920 at
// quality 85, or the entry itself where a copy would not serve better; whichever it is stays cached.
Result<ServedBlob> large_jpeg_display_copy(const ArchiveEntryRef& entry);

}  // namespace lorvane::archive
