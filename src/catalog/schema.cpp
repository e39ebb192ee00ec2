// The version-2 schema batch of the catalog and the schema-version header field.
#include "catalog/schema.h"

#include "catalog/archive_tables.h"
#include "catalog/database.h"

namespace lorvane::catalog {

namespace {

// The name goes into the SQL text unquoted, so it must be a plain identifier. The body separates
// its own columns with commas and ends without one, because the closing parenthesis follows it
// directly. No semicolon is added, so a caller that joins statements has to supply it.
std::string create_table(std::string_view name, bool if_not_exists, std::string_view body) {
  std::string sql = if_not_exists ? "CREATE TABLE IF NOT EXISTS " : "CREATE TABLE ";
  sql += name;
  sql += " (\n";
  sql += body;
  sql += "\n)";
  return sql;
}

// AUTOINCREMENT keeps SQLite from giving a deleted directory's id to a new one. The UNIQUE key
// compares bytes, so two paths differing only in letter case are two rows here.
constexpr std::string_view kDirectoriesBody =
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  path TEXT UNIQUE NOT NULL";

// UNIQUE (directory_id, file_name) is the conflict target of the scan and watcher upserts, which
// cannot be prepared without it. The directory reference has no ON DELETE action, so with foreign
// keys enforced a directory row cannot go while items still point to it.
constexpr std::string_view kItemsBody =
    "  id TEXT PRIMARY KEY,\n"
    "  directory_id INTEGER NOT NULL REFERENCES directories(id),\n"
    "  file_name TEXT NOT NULL,\n"
    "  extension TEXT NOT NULL,\n"
    "  media_type TEXT NOT NULL,\n"
    "  file_size INTEGER NOT NULL,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  modified_at INTEGER NOT NULL,\n"
    "  width INTEGER,\n"
    "  height INTEGER,\n"
    "  duration_seconds REAL,\n"
    "  has_metadata INTEGER NOT NULL DEFAULT 0,\n"
    "  is_favorite INTEGER NOT NULL DEFAULT 0,\n"
    "  rating INTEGER NOT NULL DEFAULT 0,\n"
    "  archive_cover_type TEXT,\n"
    "  item_count INTEGER,\n"
    "  UNIQUE (directory_id, file_name)";

// The item id as primary key limits an item to one metadata row. The cascade works only on a
// connection that enforces foreign keys.
constexpr std::string_view kMetadataBody =
    "  item_id TEXT PRIMARY KEY REFERENCES items(id) ON DELETE CASCADE,\n"
    "  tool_type TEXT NOT NULL,\n"
    "  positive_prompt TEXT,\n"
    "  negative_prompt TEXT,\n"
    "  model_name TEXT,\n"
    "  loras_json TEXT,\n"
    "  seed INTEGER,\n"
    "  steps INTEGER,\n"
    "  sampler TEXT,\n"
    "  cfg_scale REAL,\n"
    "  tags_json TEXT";

// The reference goes to metadata, not items: deleting a metadata row takes its raw blobs along,
// and deleting an item reaches them through metadata. With foreign keys enforced, the metadata row
// must therefore be written first.
constexpr std::string_view kMetadataRawBody =
    "  item_id TEXT PRIMARY KEY REFERENCES metadata(item_id) ON DELETE CASCADE,\n"
    "  raw_workflow_json BLOB,\n"
    "  raw_parameters_text BLOB";

// An INTEGER PRIMARY KEY is the table's rowid itself, so it can hold the rowid of the item's row
// in items_fts. Nothing here cascades from items, so the entry and its full-text row have to be
// deleted explicitly.
constexpr std::string_view kItemsFtsMapBody =
    "  rowid INTEGER PRIMARY KEY,\n"
    "  item_id TEXT NOT NULL UNIQUE";

// The indexes of `items` form a set without redundancy whose columns match the ORDER BY clauses of the
// gallery queries exactly; the last one covers the grid's date-ordered reads.
constexpr std::string_view kItemsIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_items_dir_created_name ON items(directory_id, created_at DESC, file_name DESC);
CREATE INDEX IF NOT EXISTS idx_items_created_name ON items(created_at DESC, file_name DESC);
CREATE INDEX IF NOT EXISTS idx_items_media_type ON items(media_type, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_items_fav_created ON items(created_at DESC) WHERE is_favorite = 1;
CREATE INDEX IF NOT EXISTS idx_items_meta_created ON items(created_at DESC) WHERE has_metadata = 3;
CREATE INDEX IF NOT EXISTS idx_items_grid_covering ON items(created_at DESC, file_name DESC, id, width, height,
  media_type, modified_at, has_metadata, is_favorite, rating);
)sql";

// The lookups of a path's directory and name without regard to ASCII letter case (NOCASE), which the
// BINARY unique keys cannot serve: a removal whose path's id finds no row looks there, so without them
// every such removal would walk the directory's items.
constexpr std::string_view kCaseFoldedIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_directories_path_nocase ON directories(path COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_items_dir_name_nocase ON items(directory_id, file_name COLLATE NOCASE);
)sql";

// SQLite 3.40 has no contentless_delete (3.43), so the full-text table keeps its own copy of the texts;
// rows are still removed by rowid through items_fts_map.
constexpr std::string_view kItemsFts = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS items_fts USING fts5(
  file_name, positive_prompt, negative_prompt, model_name, tags,
  tokenize = 'unicode61'
);
)sql";

// The text stops inside the quoted default of spread_offset; the default's value and then the
// closing quote at the start of kRestOfArchives complete it. The value is pasted in as it stands,
// so it must contain no single quote.
constexpr std::string_view kFoldersAndArchives = R"sql(
CREATE TABLE IF NOT EXISTS watched_folders (
  path TEXT PRIMARY KEY,
  is_recursive INTEGER NOT NULL DEFAULT 1,
  added_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS archive_reading_history (
  archive_path TEXT PRIMARY KEY,
  last_page INTEGER NOT NULL DEFAULT 0,
  total_pages INTEGER NOT NULL DEFAULT 0,
  progress_percent REAL NOT NULL DEFAULT 0.0,
  reading_direction TEXT NOT NULL DEFAULT 'right_to_left',
  spread_offset TEXT NOT NULL DEFAULT ')sql";

// After the spread-offset default text.
constexpr std::string_view kRestOfArchives = R"sql(',
  last_read_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  last_subfolder TEXT,
  sort_by TEXT,
  filter_extensions TEXT,
  max_dimension INTEGER,
  has_ai_metadata INTEGER
);
CREATE INDEX IF NOT EXISTS idx_archive_reading_last_read ON archive_reading_history(last_read_at DESC);
CREATE TABLE IF NOT EXISTS archive_thumbnails (
  archive_path TEXT NOT NULL,
  cover_index INTEGER NOT NULL,
  modified_at INTEGER NOT NULL,
  mime TEXT NOT NULL,
  data BLOB NOT NULL,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (archive_path, cover_index)
);
CREATE INDEX IF NOT EXISTS idx_archive_thumbnails_path ON archive_thumbnails(archive_path);
)sql";

// Each table comes before the indexes that name it, since IF NOT EXISTS on an index does not
// excuse a missing table. The table builders return no semicolon, so one is added after each; the
// raw literals bring their own.
std::string build_schema_batch() {
  std::string batch;
  batch += create_directories_table_sql(true) + ";\n";
  batch += create_items_table_sql("items", true) + ";";
  batch += kItemsIndexes;
  batch += kCaseFoldedIndexes;
  batch += create_metadata_table_sql("metadata", true) + ";\n";
  batch += create_metadata_raw_table_sql("metadata_raw", true) + ";";
  batch += kItemsFts;
  batch += create_items_fts_map_table_sql(true) + ";";
  batch += kFoldersAndArchives;
  // These three pieces form one CREATE TABLE statement across their seams, so nothing may be put
  // between them.
  batch += kDefaultSpreadOffset;
  batch += kRestOfArchives;
  return batch;
}

}  // namespace

// Gives the table alone. A copy built under another name has only the automatic indexes of its
// primary and unique keys; those of kItemsIndexes and kCaseFoldedIndexes are created on `items` by
// name.
std::string create_items_table_sql(std::string_view name, bool if_not_exists) {
  return create_table(name, if_not_exists, kItemsBody);
}

std::string create_metadata_table_sql(std::string_view name, bool if_not_exists) {
  return create_table(name, if_not_exists, kMetadataBody);
}

// Whatever name is passed, the foreign key still refers to the table called metadata.
std::string create_metadata_raw_table_sql(std::string_view name, bool if_not_exists) {
  return create_table(name, if_not_exists, kMetadataRawBody);
}

std::string create_directories_table_sql(bool if_not_exists) {
  return create_table("directories", if_not_exists, kDirectoriesBody);
}

std::string create_items_fts_map_table_sql(bool if_not_exists) {
  return create_table("items_fts_map", if_not_exists, kItemsFtsMapBody);
}

// Built on the first call, which the language makes thread-safe for a local static; later calls
// return the same string.
const std::string& schema_batch() {
  static const std::string batch = build_schema_batch();
  return batch;
}

// The batch contains no BEGIN or COMMIT and does not touch user_version, so atomicity and the
// version number are left to the caller.
Status run_schema_batch(Connection& conn) {
  return conn.execute_batch(schema_batch());
}

// The directories and items tables must already exist, or the statements fail.
Status ensure_case_folded_indexes(Connection& conn) {
  return conn.execute_batch(kCaseFoldedIndexes);
}

// A newly created SQLite database reads as 0, which is no error.
Result<std::uint32_t> read_user_version(Connection& conn) {
  return conn.query_value<std::uint32_t>("PRAGMA user_version");
}

Status set_user_version(Connection& conn, std::uint32_t version) {
  return conn.execute_batch("PRAGMA user_version = " + std::to_string(version));
}

// Writes the number without looking at any table, so call it once the tables really have the
// version-2 form.
Status set_schema_version(Connection& conn) {
  return set_user_version(conn, kSchemaVersion);
}

// Only builds the error; comparing the versions is the caller's part. Version 3 gives "DB schema
// version 3 is newer than supported version 2".
Error newer_version_error(std::uint32_t version) {
  return make_error("DB schema version " + std::to_string(version) + " is newer than supported version " +
                    std::to_string(kSchemaVersion));
}

}  // namespace lorvane::catalog
