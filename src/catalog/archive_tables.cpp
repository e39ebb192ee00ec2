// Creation and completeness test of the archive identity tables, and the spread-offset column conversion.
#include "catalog/archive_tables.h"

#include <string>

#include "catalog/database.h"
#include "common/text.h"

namespace lorvane::catalog {

namespace {

// Each statement has IF NOT EXISTS, so running the batch again on a finished schema changes
// nothing. The foreign keys set the write order while they are enforced: an archive_analysis row
// must exist before a record or an entry row names its fingerprint. Deleting a record takes its
// aliases with it, and deleting an analysis its entry rows. A NULL result_blob means pending, and
// the two partial indexes hold just the pending rows and the has_ai rows.
constexpr std::string_view kIdentityTables = R"sql(
CREATE TABLE IF NOT EXISTS archive_records (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  path TEXT NOT NULL,
  path_key TEXT NOT NULL UNIQUE,
  fingerprint TEXT NOT NULL,
  file_size INTEGER NOT NULL,
  source_version INTEGER NOT NULL,
  missing_since TEXT,
  FOREIGN KEY(fingerprint) REFERENCES archive_analysis(fingerprint)
);
CREATE TABLE IF NOT EXISTS archive_analysis (
  fingerprint TEXT PRIMARY KEY,
  parser_version INTEGER NOT NULL,
  epoch INTEGER NOT NULL DEFAULT 0,
  expected_entries TEXT NOT NULL,
  complete INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS archive_entry_analysis (
  fingerprint TEXT NOT NULL REFERENCES archive_analysis(fingerprint) ON DELETE CASCADE,
  entry_name TEXT NOT NULL,
  result_blob BLOB,
  has_ai INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(fingerprint, entry_name)
);
CREATE TABLE IF NOT EXISTS archive_path_aliases (
  path_key TEXT PRIMARY KEY,
  record_id INTEGER NOT NULL REFERENCES archive_records(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_archive_records_fingerprint ON archive_records(fingerprint);
CREATE INDEX IF NOT EXISTS idx_archive_entry_pending ON archive_entry_analysis(fingerprint) WHERE result_blob IS NULL;
CREATE INDEX IF NOT EXISTS idx_archive_entry_ai ON archive_entry_analysis(fingerprint) WHERE has_ai=1;
)sql";

constexpr std::string_view kHasRecordColumn =
    "SELECT EXISTS(SELECT 1 FROM pragma_table_info('archive_reading_history') WHERE "
    "name='archive_record_id')";

// SQLite has no IF NOT EXISTS for a new column, and the index has none here either, so this batch
// may run just once, behind the kHasRecordColumn test. Existing history rows get NULL, which means
// no record is linked.
constexpr std::string_view kAddRecordColumn =
    "ALTER TABLE archive_reading_history ADD COLUMN archive_record_id INTEGER\n"
    "    REFERENCES archive_records(id) ON DELETE CASCADE;\n"
    "CREATE INDEX idx_reading_archive_record ON archive_reading_history(archive_record_id);";

constexpr std::string_view kSchemaComplete =
    "SELECT (SELECT count(*) FROM sqlite_master WHERE type='table'\n"
    "    AND name IN "
    "('archive_records','archive_analysis','archive_entry_analysis','archive_path_aliases'))=4\n"
    "    AND EXISTS(SELECT 1 FROM pragma_table_info('archive_reading_history') WHERE "
    "name='archive_record_id')";

}  // namespace

// The tables come first because the added column refers to archive_records. A failure between the
// steps is undone by the caller's transaction, not here.
Status create_archive_identity_tables(Connection& conn) {
  if (Status created = conn.execute_batch(kIdentityTables); !created) return created;
  Result<bool> has_column = conn.query_value<bool>(kHasRecordColumn);
  if (!has_column) return std::move(has_column).take_error();
  if (*has_column) return {};
  return conn.execute_batch(kAddRecordColumn);
}

Result<bool> archive_schema_complete(Connection& conn) {
  return conn.query_value<bool>(kSchemaComplete);
}

// The declared type decides: TEXT is already converted, INTEGER is converted, and another type is
// an error. The type is lowered first, so INTEGER and integer are the same.
Status migrate_spread_offset(Connection& conn) {
  Result<std::string> type = conn.query_value<std::string>(
      "SELECT type FROM pragma_table_info('archive_reading_history') WHERE name = 'spread_offset'");
  if (!type) return std::move(type).take_error();
  std::string declared = text::ascii_lower(*type);
  if (declared == "text") return {};
  if (declared != "integer") {
    return make_error("invalid column type " + *type + " for column spread_offset, expected TEXT or INTEGER");
  }

  // NULL NOT IN (0, 1) is NULL, not true, so a NULL does not stop the conversion; the CASE below
  // then turns it into false.
  Result<bool> other_values = conn.query_value<bool>(
      "SELECT EXISTS(SELECT 1 FROM archive_reading_history WHERE spread_offset NOT IN (0, 1))");
  if (!other_values) return std::move(other_values).take_error();
  if (*other_values) {
    return make_error("spread_offset holds values other than 0 and 1; the legacy column cannot be converted");
  }

  // The old column is renamed first to free its name, and dropped once its values are copied. The
  // new NOT NULL column needs a default, and the JSON text holds no single quote that could end
  // the SQL literal. json() makes real JSON values instead of strings: 1 becomes
  // {"version":1,"blank_before":[],"blank_before_first":true}, and 0 gives the default text.
  std::string batch =
      "ALTER TABLE archive_reading_history RENAME COLUMN spread_offset TO spread_offset_legacy;\n"
      "ALTER TABLE archive_reading_history ADD COLUMN spread_offset TEXT NOT NULL DEFAULT '";
  batch += kDefaultSpreadOffset;
  batch +=
      "';\n"
      "UPDATE archive_reading_history SET spread_offset = json_object('version', 1, 'blank_before', "
      "json('[]'),\n"
      "    'blank_before_first', json(CASE WHEN spread_offset_legacy = 1 THEN 'true' ELSE 'false' END));\n"
      "ALTER TABLE archive_reading_history DROP COLUMN spread_offset_legacy;";
  return conn.execute_batch(batch);
}

}  // namespace lorvane::catalog
