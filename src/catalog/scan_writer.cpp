// The scan writer's batch upsert with its changed-file test.
#include "catalog/scan_writer.h"

#include <string>

#include "catalog/database.h"
#include "catalog/item_rows.h"
#include "catalog/metadata_rows.h"
#include "common/time.h"

namespace lorvane::catalog {

namespace {

// Changed: a stored row that is no archive and whose size or modification time differs. The probe and the
// conflict clause below make the same test, so they always agree.
constexpr std::string_view kChangedRowSql =
    "SELECT id FROM items WHERE directory_id = ?1 AND file_name = ?2 AND media_type != 'archive' "
    "AND (modified_at != ?3 OR file_size != ?4)";

#define LORVANE_CHANGED \
  "(media_type != 'archive' AND (modified_at != excluded.modified_at OR file_size != excluded.file_size))"

// Column references in the update are the stored row's values. The second clause passes over a record
// whose id is catalogued under another spelling.
constexpr std::string_view kUpsertSql = LORVANE_ITEMS_INSERT
    "ON CONFLICT(directory_id, file_name) DO UPDATE SET "
    "extension = excluded.extension, media_type = excluded.media_type, file_size = excluded.file_size, "
    "modified_at = excluded.modified_at, archive_cover_type = excluded.archive_cover_type, "
    "item_count = excluded.item_count, "
    "width = CASE WHEN " LORVANE_CHANGED
    " THEN NULL ELSE width END, "
    "height = CASE WHEN " LORVANE_CHANGED
    " THEN NULL ELSE height END, "
    "duration_seconds = CASE WHEN " LORVANE_CHANGED
    " THEN NULL ELSE duration_seconds END, "
    "has_metadata = CASE WHEN " LORVANE_CHANGED
    " THEN 0 ELSE has_metadata END "
    "ON CONFLICT(id) DO NOTHING";

#undef LORVANE_CHANGED

constexpr std::string_view kWatchFolderSql =
    "INSERT INTO watched_folders (path, is_recursive, added_at) VALUES (?1, 1, ?2)";

// Everything under the connection lock; answers the ids of the changed files.
Result<std::vector<std::string>> write_batch(Database& db, Connection& conn,
                                             const std::vector<MediaItem>& records,
                                             std::optional<std::string_view> folder) {
  Result<std::vector<std::int64_t>> directory_ids = record_directory_ids(db, conn, records);
  if (!directory_ids) return std::move(directory_ids).take_error();

  Result<Transaction> tx = Transaction::begin(conn);
  if (!tx) return std::move(tx).take_error();
  if (folder) {
    if (Result<int> done = conn.execute(kWatchFolderSql, *folder, unix_seconds_now()); !done)
      return std::move(done).take_error();
  }

  Result<Statement> probe = conn.prepare_cached(kChangedRowSql);
  if (!probe) return std::move(probe).take_error();
  Result<Statement> upsert = conn.prepare_cached(kUpsertSql);
  if (!upsert) return std::move(upsert).take_error();

  std::vector<std::string> changed;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const MediaItem& record = records[i];
    std::int64_t directory_id = (*directory_ids)[i];

    probe->reset();
    if (Status bound = probe->bind_all(directory_id, record.file_name, record.modified_at, record.file_size);
        !bound)
      return std::move(bound).take_error();
    Result<bool> found = probe->step();
    if (!found) return std::move(found).take_error();
    if (*found) {
      Result<std::string> id = probe->get<std::string>(0);
      if (!id) return std::move(id).take_error();
      probe->reset();
      // A changed file's analysis results go, so that the background analysis takes it up again.
      if (Status dropped = delete_metadata_rows(conn, *id); !dropped) return std::move(dropped).take_error();
      changed.push_back(std::move(id).value());
    }

    upsert->reset();
    if (Status bound = bind_item_values(*upsert, record, directory_id); !bound)
      return std::move(bound).take_error();
    for (;;) {
      Result<bool> row = upsert->step();
      if (!row) return std::move(row).take_error();
      if (!*row) break;
    }
  }
  probe->reset();
  upsert->reset();

  if (Status committed = tx->commit(); !committed) return std::move(committed).take_error();
  return changed;
}

}  // namespace

Status bulk_upsert_items(Database& db, const std::vector<MediaItem>& records,
                         std::optional<std::string_view> folder) {
  if (records.empty() && !folder) return {};
  Result<std::vector<std::string>> changed = [&]() -> Result<std::vector<std::string>> {
    auto conn = db.conn().lock_live();
    if (!conn) return std::move(conn).take_error();
    return write_batch(db, **conn, records, folder);
  }();
  if (!changed) return std::move(changed).take_error();
  // After the lock is released: whoever keeps parse results has its own lock, taken on its own.
  db.notify_changed_items(*changed);
  return {};
}

}  // namespace lorvane::catalog
