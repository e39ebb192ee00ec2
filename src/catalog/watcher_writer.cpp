// The watcher writer's batch upsert of items with their metadata.
#include "catalog/watcher_writer.h"

#include <optional>
#include <vector>

#include "catalog/database.h"
#include "catalog/fts.h"
#include "catalog/item_rows.h"
#include "catalog/metadata_rows.h"

namespace lorvane::catalog {

namespace {

// The second clause passes over a record whose id is catalogued under another spelling.
constexpr std::string_view kUpsertSql = LORVANE_ITEMS_INSERT
    "ON CONFLICT(directory_id, file_name) DO UPDATE SET "
    "extension = excluded.extension, media_type = excluded.media_type, file_size = excluded.file_size, "
    "modified_at = excluded.modified_at, width = excluded.width, height = excluded.height, "
    "duration_seconds = excluded.duration_seconds, has_metadata = excluded.has_metadata, "
    "archive_cover_type = excluded.archive_cover_type, item_count = excluded.item_count "
    "ON CONFLICT(id) DO NOTHING";

Status write_batch(Database& db, Connection& conn, const std::vector<MediaItem>& records,
                   const std::vector<std::optional<MetadataTexts>>& texts) {
  Result<std::vector<std::int64_t>> directory_ids = record_directory_ids(db, conn, records);
  if (!directory_ids) return std::move(directory_ids).take_error();

  Result<Transaction> tx = Transaction::begin(conn);
  if (!tx) return std::move(tx).take_error();
  Result<Statement> upsert = conn.prepare_cached(kUpsertSql);
  if (!upsert) return std::move(upsert).take_error();
  Result<Statement> metadata_upsert = conn.prepare_cached(kUpsertMetadataSql);
  if (!metadata_upsert) return std::move(metadata_upsert).take_error();

  for (std::size_t i = 0; i < records.size(); ++i) {
    const MediaItem& record = records[i];
    upsert->reset();
    if (Status bound = bind_item_values(*upsert, record, (*directory_ids)[i]); !bound) return bound;
    for (;;) {
      Result<bool> row = upsert->step();
      if (!row) return std::move(row).take_error();
      if (!*row) break;
    }
    // No row written: the id belongs to another spelling's row, whose metadata is not this file's.
    if (conn.changes() == 0) continue;

    if (record.metadata) {
      if (Status written =
              write_metadata_rows(conn, *metadata_upsert, record.id, *record.metadata, *texts[i]);
          !written)
        return written;
      if (Status deleted = delete_item_fts_rows_cached(conn, record.id); !deleted) return deleted;
      Result<std::int64_t> rowid = insert_metadata_fts_row(conn, record.id, *record.metadata, *texts[i]);
      if (!rowid) return std::move(rowid).take_error();
    } else if (record.has_metadata >= kParsedWithoutMetadata) {
      // Parsed, nothing found: whatever metadata the item had no longer describes the file.
      if (Status dropped = delete_metadata_rows(conn, record.id); !dropped) return dropped;
    }
  }
  upsert->reset();
  metadata_upsert->reset();
  return tx->commit();
}

}  // namespace

Status upsert_items_with_metadata(Database& db, const std::vector<MediaItem>& records) {
  if (records.empty()) return {};
  // Before the lock: compressing the workflows must not hold up the threads waiting on the connection.
  std::vector<std::optional<MetadataTexts>> texts(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].metadata) texts[i] = metadata_texts(*records[i].metadata);
  }
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  return write_batch(db, *conn, records, texts);
}

}  // namespace lorvane::catalog
