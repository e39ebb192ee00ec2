/*
 * Reads, writes and clears cover images kept in the archive_thumbnails table, keyed by archive
 * path and cover index. Each operation locks the main connection first and holds it until it
 * returns, so statements are declared after the lock and are gone before it is released. A caller
 * can ask for the stamp alone, or for the image on condition that the stamp still matches; a
 * missing row and an outdated one both come back as an empty optional, not as an error. Saving
 * overwrites the row of the same key, so an outdated image is replaced in place.
 */
#include "catalog/archive_thumbnails.h"

#include "catalog/database.h"

namespace lorvane::catalog {

namespace {

constexpr std::string_view kSelectStamp =
    "SELECT modified_at FROM archive_thumbnails WHERE archive_path=?1 AND cover_index=?2";

constexpr std::string_view kSelectThumbnail =
    "SELECT modified_at, mime, data FROM archive_thumbnails WHERE archive_path = ?1 AND cover_index = ?2";

// The conflict branch sets created_at itself, because an update does not apply column defaults
// again.
constexpr std::string_view kSaveThumbnail =
    R"sql(INSERT INTO archive_thumbnails (archive_path, cover_index, modified_at, mime, data)
             VALUES (?1, ?2, ?3, ?4, ?5)
             ON CONFLICT(archive_path, cover_index) DO UPDATE SET
                 modified_at = excluded.modified_at,
                 mime = excluded.mime,
                 data = excluded.data,
                 created_at = CURRENT_TIMESTAMP)sql";

// Cover indices come from request URLs as u64; SQLite keeps signed integers, so the bits are stored.
std::int64_t index_value(std::uint64_t cover_index) {
  // The cast keeps every index distinct: 5 stays 5, and 18446744073709551615 becomes -1. Reads and
  // writes must both go through it, or large indices would miss their rows.
  return static_cast<std::int64_t>(cover_index);
}

}  // namespace

Result<std::optional<std::int64_t>> archive_thumbnail_stamp(Database& db, std::string_view archive_path,
                                                            std::uint64_t cover_index) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  Result<Statement> stmt = (*locked)->prepare_cached(kSelectStamp);
  if (!stmt) return std::move(stmt).take_error();
  if (Status bound = stmt->bind_all(archive_path, index_value(cover_index)); !bound)
    return std::move(bound).take_error();
  Result<bool> row = stmt->step();
  if (!row) return std::move(row).take_error();
  // No row is a normal answer, kept apart from a failing step, which is returned as an error
  // above.
  if (!*row) return std::optional<std::int64_t>();
  Result<std::int64_t> stamp = stmt->get<std::int64_t>(0);
  if (!stamp) return std::move(stamp).take_error();
  return std::optional<std::int64_t>(*stamp);
}

Result<std::optional<StoredThumbnail>> load_archive_thumbnail(Database& db, std::string_view archive_path,
                                                              std::uint64_t cover_index, std::int64_t stamp) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  Result<Statement> stmt = (*locked)->prepare_cached(kSelectThumbnail);
  if (!stmt) return std::move(stmt).take_error();
  if (Status bound = stmt->bind_all(archive_path, index_value(cover_index)); !bound)
    return std::move(bound).take_error();
  Result<bool> row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return std::optional<StoredThumbnail>();
  Result<std::int64_t> stored = stmt->get<std::int64_t>(0);
  if (!stored) return std::move(stored).take_error();
  // Compared before the other columns are touched, so an outdated image costs no copy of its
  // bytes.
  if (*stored != stamp) return std::optional<StoredThumbnail>();
  Result<std::string> mime = stmt->get<std::string>(1);
  if (!mime) return std::move(mime).take_error();
  // column_bytes gives a view into SQLite's memory that ends with the statement, so the bytes are
  // copied into a string before returning.
  return std::optional<StoredThumbnail>(
      StoredThumbnail{std::move(mime).value(), std::string(stmt->column_bytes(2))});
}

Status save_archive_thumbnail(Database& db, std::string_view archive_path, std::uint64_t cover_index,
                              std::int64_t stamp, std::string_view mime, std::string_view data) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  // The Blob wrapper tells the image bytes apart from text; path and MIME are passed as plain
  // string views.
  Result<int> saved = (*locked)->execute_cached(kSaveThumbnail, archive_path, index_value(cover_index), stamp,
                                                mime, Blob{data});
  if (!saved) return std::move(saved).take_error();
  return {};
}

Status clear_archive_thumbnails(Database& db) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  if (Result<int> deleted = conn->execute("DELETE FROM archive_thumbnails"); !deleted)
    return std::move(deleted).take_error();
  // Compaction gives the pages of the deleted bytes back; when it cannot run (another reader), the rows
  // are gone all the same.
  (void)conn->execute("VACUUM");
  return {};
}

}  // namespace lorvane::catalog
