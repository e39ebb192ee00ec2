// The stored cover thumbnails of archives: one row per (archive path, cover index), stamped with the
// identity of the entry it was made from, so a row is used again only while it still belongs to that
// entry of that archive version. Each call takes the connection's lock for its duration; a poisoned lock
// answers kPoisonedLockMessage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lorvane::catalog {

class Database;

// The entry identities that stamp the rows are u64 with the top bit set, stored as the signed 64-bit
// integer of the same bits (so negative).
inline std::int64_t thumbnail_stamp_of(std::uint64_t entry_id) {
  return static_cast<std::int64_t>(entry_id);
}

struct StoredThumbnail {
  std::string mime;
  std::string data;
};

// The stamp of the row, or nothing when there is none.
Result<std::optional<std::int64_t>> archive_thumbnail_stamp(Database& db, std::string_view archive_path,
                                                            std::uint64_t cover_index);

// The row's MIME and bytes when its stamp equals the expected one; nothing when there is no row or the
// stamp differs (its bytes are then not read).
Result<std::optional<StoredThumbnail>> load_archive_thumbnail(Database& db, std::string_view archive_path,
                                                              std::uint64_t cover_index, std::int64_t stamp);

// Inserts the row or replaces its stamp, MIME and bytes, renewing created_at.
Status save_archive_thumbnail(Database& db, std::string_view archive_path, std::uint64_t cover_index,
                              std::int64_t stamp, std::string_view mime, std::string_view data);

// Deletes every row, then compacts the file; only a failing delete is an error.
Status clear_archive_thumbnails(Database& db);

}  // namespace lorvane::catalog
