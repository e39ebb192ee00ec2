// The catalog's schema migrations: version 0 (path-keyed items) to 1, version 1 to 2, and the archive
// identity tables of a version-2 file that lacks them.
#include "catalog/migrations.h"

#include <algorithm>
#include <utility>

#include "catalog/archive_tables.h"
#include "catalog/database.h"
#include "catalog/directories.h"
#include "catalog/identity.h"
#include "catalog/raw_blobs.h"
#include "catalog/schema.h"
#include "common/text.h"

namespace lorvane::catalog {

namespace {

// Column names of a table by "PRAGMA table_info"; an unreadable PRAGMA gives none, unreadable rows are
// skipped.
std::vector<std::string> table_columns(Connection& conn, std::string_view table) {
  std::vector<std::string> names;
  Result<Statement> stmt = conn.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!stmt) return names;
  for (;;) {
    Result<bool> row = stmt->step();
    if (!row || !*row) break;
    if (Result<std::string> name = stmt->get<std::string>(1)) names.push_back(std::move(name).value());
  }
  return names;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Old rows joined with their directories; an id taken by an earlier row, a directory and file name already
// taken, or a NULL in a NOT NULL column skips the row.
std::string copy_items_sql(bool has_cover_type, bool has_item_count) {
  std::string sql =
      "INSERT OR IGNORE INTO items_v1 (id, directory_id, file_name, extension, media_type, file_size,\n"
      "    created_at, modified_at, width, height, duration_seconds, has_metadata, is_favorite, rating,\n"
      "    archive_cover_type, item_count)\n"
      "SELECT lorvane_hash_id(i.path), d.id, i.file_name, i.extension, i.media_type, i.file_size,\n"
      "    i.created_at, i.modified_at, i.width, i.height, i.duration_seconds,\n"
      "    CASE\n"
      "      WHEN i.has_metadata = 1 AND EXISTS(SELECT 1 FROM metadata m WHERE m.item_id = i.id) THEN 3\n"
      "      WHEN i.has_metadata IN (0, 2) AND i.width IS NOT NULL\n"
      "           AND NOT EXISTS(SELECT 1 FROM metadata m WHERE m.item_id = i.id) THEN 2\n"
      "      ELSE i.has_metadata\n"
      "    END,\n"
      "    i.is_favorite, i.rating, ";
  sql += has_cover_type ? "i.archive_cover_type, " : "NULL, ";
  sql += has_item_count ? "i.item_count\n" : "NULL\n";
  sql += "FROM items i JOIN directories d ON i.directory = d.path ORDER BY i.rowid";
  return sql;
}

// Which old id became which new one: only rows that were actually copied. Two old paths that differ only
// in letter case share one new id, and only the row that won it is mapped, so the loser's metadata cannot
// land on the winner or collide with the winner's.
constexpr std::string_view kBuildIdMap = R"sql(
CREATE TEMP TABLE legacy_id_map (old_id TEXT PRIMARY KEY, new_id TEXT NOT NULL UNIQUE);
INSERT OR IGNORE INTO legacy_id_map (old_id, new_id)
  SELECT i.id, v.id FROM items i
  JOIN directories d ON i.directory = d.path
  JOIN items_v1 v ON v.id = lorvane_hash_id(i.path) AND v.directory_id = d.id AND v.file_name = i.file_name
  ORDER BY i.rowid;
)sql";

// Re-keys the rows of one table that refers to items. Rows of old items that were not carried over are
// dropped rather than left pointing at ids no item has.
std::string rekey_sql(std::string_view table) {
  std::string t(table);
  return "DELETE FROM " + t + " WHERE item_id IN (SELECT id FROM items)\n" +
         "  AND item_id NOT IN (SELECT old_id FROM legacy_id_map);\n" + "UPDATE " + t +
         " SET item_id = (SELECT new_id FROM legacy_id_map WHERE old_id = " + t + ".item_id)\n" +
         "  WHERE item_id IN (SELECT old_id FROM legacy_id_map);\n";
}

// Compresses the plain raw texts of one metadata_raw column into the blob form; frames and bytes that are
// not UTF-8 are left as they are.
Status compress_raw_column(Connection& conn, std::string_view column) {
  std::vector<RawValueRow> rows;
  {
    Result<Statement> select =
        conn.prepare("SELECT item_id, " + std::string(column) + " FROM metadata_raw WHERE " +
                     std::string(column) + " IS NOT NULL");
    if (!select) return {};
    Result<std::vector<RawValueRow>> read = raw_value_rows(*select);
    if (!read) return std::move(read).take_error();
    rows = std::move(read).value();
  }
  std::vector<std::pair<std::string, std::string>> queued;
  for (RawValueRow& row : rows) {
    if (has_zstd_magic(row.bytes)) continue;
    if (!text::is_valid_utf8(row.bytes)) continue;
    queued.emplace_back(std::move(row.item_id), compress_text(row.bytes));
  }
  std::string update = "UPDATE metadata_raw SET " + std::string(column) + " = ?2 WHERE item_id = ?1";
  for (const auto& [id, blob] : queued) {
    Result<int> changed = conn.execute_cached(update, id, Blob{blob});
    if (!changed) return std::move(changed).take_error();
  }
  return {};
}

// Moves the raw texts out of `metadata`, which then has exactly its version-2 columns, and rebuilds
// metadata_raw so that it refers to the new `metadata`.
std::string split_metadata_sql() {
  std::string sql = "ALTER TABLE metadata_raw RENAME TO metadata_raw_legacy;\n";
  sql += create_metadata_table_sql("metadata_without_raw") + ";\n";
  sql +=
      "INSERT INTO metadata_without_raw (item_id, tool_type, positive_prompt, negative_prompt, model_name,\n"
      "    loras_json, seed, steps, sampler, cfg_scale, tags_json)\n"
      "  SELECT item_id, tool_type, positive_prompt, negative_prompt, model_name, loras_json, seed, steps,\n"
      "    sampler, cfg_scale, tags_json FROM metadata;\n"
      "DROP TABLE metadata;\n"
      "ALTER TABLE metadata_without_raw RENAME TO metadata;\n";
  sql += create_metadata_raw_table_sql("metadata_raw") + ";\n";
  sql +=
      "INSERT INTO metadata_raw (item_id, raw_workflow_json, raw_parameters_text)\n"
      "  SELECT item_id, raw_workflow_json, raw_parameters_text FROM metadata_raw_legacy;\n"
      "DROP TABLE metadata_raw_legacy;\n";
  return sql;
}

// Items whose data is missing go back to be analysed: no size gives 0, a size without metadata 1.
// Archives keep their level.
constexpr std::string_view kCorrectLevels = R"sql(
UPDATE items SET has_metadata = CASE WHEN width IS NULL OR height IS NULL THEN 0 ELSE 1 END
WHERE media_type <> 'archive'
  AND (width IS NULL OR height IS NULL OR NOT EXISTS(SELECT 1 FROM metadata m WHERE m.item_id = items.id));
)sql";

Status migrate_old_layout(Connection& conn, const std::vector<std::string>& columns) {
  (void)register_hash_id_function(conn);  // without it the statements below fail and roll back

  std::string directories =
      create_directories_table_sql(true) +
      ";\n"
      "INSERT OR IGNORE INTO directories (path)\n"
      "  SELECT DISTINCT directory FROM items WHERE directory IS NOT NULL AND directory <> '';\n";
  if (Status s = conn.execute_batch(directories); !s) return s;
  if (Status s = conn.execute_batch(create_items_table_sql("items_v1")); !s) return s;
  if (Status s = conn.execute_batch(
          copy_items_sql(contains(columns, "archive_cover_type"), contains(columns, "item_count")));
      !s) {
    return s;
  }

  std::string fts_map =
      create_items_fts_map_table_sql(true) +
      ";\n"
      "INSERT OR IGNORE INTO items_fts_map (rowid, item_id) SELECT rowid, item_id FROM items_fts;\n";
  if (Status s = conn.execute_batch(fts_map); !s) return s;

  std::string raw = create_metadata_raw_table_sql("metadata_raw", true) +
                    ";\n"
                    "INSERT OR IGNORE INTO metadata_raw (item_id, raw_workflow_json, raw_parameters_text)\n"
                    "  SELECT item_id, raw_workflow_json, raw_parameters_text FROM metadata\n"
                    "  WHERE raw_workflow_json IS NOT NULL OR raw_parameters_text IS NOT NULL;\n";
  if (Status s = conn.execute_batch(raw); !s) return s;

  std::string rekey = std::string(kBuildIdMap) + rekey_sql("metadata") + rekey_sql("metadata_raw") +
                      rekey_sql("items_fts_map") +
                      "DROP TABLE legacy_id_map;\n"
                      "DROP TABLE items;\n"
                      "ALTER TABLE items_v1 RENAME TO items;\n";
  if (Status s = conn.execute_batch(rekey); !s) return s;

  if (Status s = compress_raw_column(conn, "raw_workflow_json"); !s) return s;
  if (Status s = compress_raw_column(conn, "raw_parameters_text"); !s) return s;
  if (Status s = conn.execute_batch(split_metadata_sql()); !s) return s;
  return conn.execute_batch(kCorrectLevels);
}

}  // namespace

Status install_current_schema(Connection& conn) {
  Result<Transaction> tx = Transaction::begin(conn);
  if (!tx) return std::move(tx).take_error();
  if (Status s = run_schema_batch(conn); !s) return s;
  if (Status s = ensure_max_dimension_column(conn); !s) return s;
  if (Status s = migrate_spread_offset(conn); !s) return s;
  if (Status s = create_archive_identity_tables(conn); !s) return s;
  if (Status s = set_schema_version(conn); !s) return s;
  return tx->commit();
}

namespace {

Status complete_archive_tables(Connection& conn) {
  Result<bool> complete = archive_schema_complete(conn);
  if (!complete) return std::move(complete).take_error();
  if (*complete) return {};
  Result<Transaction> tx = Transaction::begin(conn);
  if (!tx) return std::move(tx).take_error();
  if (Status s = create_archive_identity_tables(conn); !s) return s;
  return tx->commit();
}

Status migrate_version_0(Connection& conn) {
  if (Status off = conn.execute_batch("PRAGMA foreign_keys = OFF"); !off) return off;
  Status migrated = migrate_catalog_schema(conn);
  Status on = conn.execute_batch("PRAGMA foreign_keys = ON");
  if (!migrated) return migrated;
  return on;
}

}  // namespace

Result<bool> needs_db_migration(Connection& conn) {
  Result<std::uint32_t> version = read_user_version(conn);
  if (!version) return std::move(version).take_error();
  if (*version > kSchemaVersion) return newer_version_error(*version);
  if (*version < kSchemaVersion) return true;
  Result<bool> complete = archive_schema_complete(conn);
  if (!complete) return std::move(complete).take_error();
  return !*complete;
}

Result<bool> db_migration_pending(Database& db) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;
  return needs_db_migration(*conn);
}

Status migrate_catalog(Database& db) {
  auto locked = db.conn().lock_live();
  if (!locked) return std::move(locked).take_error();
  auto& conn = *locked;

  Result<std::uint32_t> version = read_user_version(*conn);
  if (!version) return std::move(version).take_error();
  if (*version > kSchemaVersion) return newer_version_error(*version);

  if (*version == kSchemaVersion) {
    Result<bool> complete = archive_schema_complete(*conn);
    if (!complete) return std::move(complete).take_error();
    if (*complete) return {};
  } else {
    if (*version == 0) {
      if (Status s = migrate_version_0(*conn); !s) return s;
    }
    version = read_user_version(*conn);
    if (!version) return std::move(version).take_error();
    if (*version == 1) {
      if (Status s = install_current_schema(*conn); !s) return s;
    }
  }

  if (Status s = complete_archive_tables(*conn); !s) return s;
  if (Status s = ensure_case_folded_indexes(*conn); !s) return s;

  Result<DirectoryCache> rebuilt = load_directory_cache(*conn);
  if (!rebuilt) return std::move(rebuilt).take_error();
  auto cache = db.dir_cache().lock_live();
  if (!cache) return std::move(cache).take_error();
  **cache = std::move(rebuilt).value();
  return {};
}

Status migrate_catalog_schema(Connection& conn) {
  Result<Transaction> tx = Transaction::begin(conn);
  if (!tx) return std::move(tx).take_error();

  std::vector<std::string> columns = table_columns(conn, "items");
  if (contains(columns, "directory")) {
    if (Status s = migrate_old_layout(conn, columns); !s) return s;
  }
  if (Status s = run_schema_batch(conn); !s) return s;
  if (Status s = ensure_max_dimension_column(conn); !s) return s;
  if (Status s = set_user_version(conn, 1); !s) return s;
  return tx->commit();
}

Status ensure_max_dimension_column(Connection& conn) {
  Result<Statement> stmt = conn.prepare("PRAGMA table_info(archive_reading_history)");
  if (!stmt) return std::move(stmt).take_error();
  for (;;) {
    Result<bool> row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) break;
    Result<std::string> name = stmt->get<std::string>(1);
    if (name && *name == "max_dimension") return {};
  }
  return conn.execute_batch("ALTER TABLE archive_reading_history ADD COLUMN max_dimension INTEGER");
}

Result<std::vector<RawValueRow>> raw_value_rows(Statement& stmt) {
  std::vector<RawValueRow> rows;
  for (;;) {
    Result<bool> row = stmt.step();
    if (!row) return std::move(row).take_error();
    if (!*row) break;
    Result<std::string> id = stmt.get<std::string>(0);
    if (!id) continue;
    rows.push_back({std::move(id).value(), std::string(stmt.column_bytes(1))});
  }
  return rows;
}

}  // namespace lorvane::catalog
