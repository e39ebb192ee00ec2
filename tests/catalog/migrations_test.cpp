// Tests of the schema migrations on catalogs built by the fixture scripts of tests/catalog/fixtures.
#include "catalog/migrations.h"

#include <gtest/gtest.h>

#include "catalog/archive_tables.h"
#include "catalog/database.h"
#include "catalog/directories.h"
#include "catalog/raw_blobs.h"
#include "catalog/support/catalog_fixture.h"

namespace lorvane::catalog {
namespace {

using test::column_texts;
using test::TempDir;
using Rows = std::vector<std::string>;

// Builds catalog files in older or damaged layouts, opens them and checks what the migration makes
// of them. The usual path is catalog_from, then expect_migrates, then queries on the locked
// connection and the directory cache. Opening does not migrate: these catalogs still report a
// pending migration afterwards. The migration and the snapshot helper take the locks themselves,
// so tests release their own guards before calling them. Other tests check that a failing step
// changes nothing and that a newer schema version is refused.
constexpr const char* kCatId = "ba3a488a85a2267045f13d0ebc041be5";  // /photos/cat.png
constexpr const char* kRawId = "705dd1e5949eab9b217a77c7ab1f1da4";  // /photos/sub/raw.png
// Written in capitals, as SQLite's hex() prints it, so the query result can be compared directly.
constexpr const char* kFrameHex = "28B52FFD0458910000616C726561647920636F6D707265737365644CCFAB9D";

// The script runs on the bare file first, and the catalog is opened on what it left behind.
std::shared_ptr<Database> catalog_from(const TempDir& dir, const std::string& sql) {
  std::filesystem::path file = dir / "lorvane.db";
  test::build_database(file, sql);
  return test::open_catalog(file);
}

// Takes the writer's lock for the length of the call, so the caller must not be holding it.
std::string snapshot(Database& db) {
  auto conn = db.conn().lock();
  return test::schema_snapshot(*conn);
}

// An error is recorded as a test failure and then counts as "not pending", so the helper never
// reads a value that is not there.
bool pending(Database& db) {
  Result<bool> answer = db_migration_pending(db);
  EXPECT_TRUE(answer) << answer.error();
  return answer && *answer;
}

// Migrates a catalog that needs it and checks that nothing is pending afterwards.
void expect_migrates(Database& db) {
  // Checked first, so that a catalog which wrongly looks finished fails here and not in a later
  // query.
  EXPECT_TRUE(pending(db));
  Status migrated = migrate_catalog(db);
  ASSERT_TRUE(migrated) << migrated.error();
  EXPECT_FALSE(pending(db));
}

// The column name is joined into the SQL because a placeholder can stand for a value but not for a
// name. The id is bound as usual.
std::optional<std::string> raw_text(Connection& conn, const std::string& id, const std::string& column) {
  Result<Statement> stmt = conn.prepare("SELECT " + column + " FROM metadata_raw WHERE item_id = ?1");
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->bind_all(id));
  EXPECT_TRUE(*stmt->step());
  // The view points into the statement's current row, so it has to be decoded before the statement
  // is destroyed.
  std::string_view bytes = stmt->column_bytes(0);
  EXPECT_TRUE(has_zstd_magic(bytes)) << column << " of " << id << " is not compressed";
  return decode_raw_blob(bytes);
}

// Follows one version-0 file through the full migration and checks each table it rewrites, then
// runs the migration again.
TEST(Migration, VersionZeroIsReKeyedCompressedAndLevelled) {
  TempDir dir;
  auto db = catalog_from(dir, test::fixture_sql("version0.sql"));
  ASSERT_TRUE(db);
  // The old layout gives the cache nothing to load on opening. The check further down finds three
  // folders, so the migration must have refilled it.
  EXPECT_TRUE(db->dir_cache().lock()->id_by_path.empty());
  expect_migrates(*db);

  auto conn = db->conn().lock();
  EXPECT_EQ(column_texts(*conn, "PRAGMA user_version"), Rows{"2"});
  // Old ids became path ids; of the two spellings of /photos/cat.png only the first row was kept, and
  // the items without a directory were left behind.
  EXPECT_EQ(
      column_texts(*conn,
                   "SELECT i.id || ' ' || d.path || ' ' || i.file_name || ' ' || i.has_metadata || ' ' || "
                   "i.is_favorite || ' ' || coalesce(i.archive_cover_type, '-') || ' ' || "
                   "coalesce(i.item_count, '-') FROM items i JOIN directories d ON d.id = i.directory_id "
                   "ORDER BY i.created_at"),
      (Rows{"ba3a488a85a2267045f13d0ebc041be5 /photos Cat.PNG 3 1 - -",
            "6e61c9e31a6e7221bcead4da72da5e7a /photos dog.png 1 0 - -",
            "20ea37fa9c6116a513e35a87d3b4dbce /photos new.png 0 0 - -",
            "73e572f5ea29feaba80016c85f433d67 /comics book.zip 2 0 image 12",
            "705dd1e5949eab9b217a77c7ab1f1da4 /photos/sub raw.png 3 0 - -",
            "6791a91a39d1fe441336ad3f728b5d99 /photos nosize.png 0 0 - -"}));
  // The order matters as well as the names: the list is compared column by column. An item refers
  // to its folder by directory_id and has no column for a full path.
  EXPECT_EQ(test::column_names(*conn, "items"),
            (Rows{"id", "directory_id", "file_name", "extension", "media_type", "file_size", "created_at",
                  "modified_at", "width", "height", "duration_seconds", "has_metadata", "is_favorite",
                  "rating", "archive_cover_type", "item_count"}));

  // Metadata follows its item; the loser's metadata and raw texts are gone rather than orphaned.
  EXPECT_EQ(column_texts(*conn, "SELECT item_id || ' ' || tool_type FROM metadata ORDER BY item_id"),
            (Rows{"6791a91a39d1fe441336ad3f728b5d99 comfyui", "705dd1e5949eab9b217a77c7ab1f1da4 novelai",
                  "ba3a488a85a2267045f13d0ebc041be5 comfyui"}));
  // The raw texts are no longer columns here; they are in metadata_raw, which is read next.
  EXPECT_EQ(test::column_names(*conn, "metadata"),
            (Rows{"item_id", "tool_type", "positive_prompt", "negative_prompt", "model_name", "loras_json",
                  "seed", "steps", "sampler", "cfg_scale", "tags_json"}));
  // The item 6791… has metadata but no raw texts, so it gets no row in this table.
  EXPECT_EQ(column_texts(*conn, "SELECT item_id FROM metadata_raw ORDER BY item_id"), (Rows{kRawId, kCatId}));
  EXPECT_EQ(raw_text(*conn, kCatId, "raw_workflow_json"), "{\"nodes\":[]}");
  EXPECT_EQ(raw_text(*conn, kCatId, "raw_parameters_text"), "steps: 20");
  // A frame is not compressed twice; bytes that are not UTF-8 stay as they were.
  EXPECT_EQ(
      column_texts(*conn, std::string("SELECT hex(raw_workflow_json) || ' ' || hex(raw_parameters_text) "
                                      "FROM metadata_raw WHERE item_id = '") +
                              kRawId + "'"),
      Rows{std::string(kFrameHex) + " FFFE"});
  // The two mapped items have the rowids 1 and 2, without a gap for rows that were dropped.
  EXPECT_EQ(column_texts(*conn, "SELECT rowid || ' ' || item_id FROM items_fts_map ORDER BY rowid"),
            (Rows{std::string("1 ") + kCatId, std::string("2 ") + kRawId}));

  // The reading history's legacy flags became JSON offsets, and the archive tables are complete.
  EXPECT_EQ(column_texts(*conn,
                         "SELECT archive_path || ' ' || spread_offset FROM archive_reading_history "
                         "ORDER BY archive_path"),
            (Rows{R"(/comics/book.zip {"version":1,"blank_before":[],"blank_before_first":true})",
                  R"(/comics/other.zip {"version":1,"blank_before":[],"blank_before_first":false})"}));
  Rows history = test::column_names(*conn, "archive_reading_history");
  EXPECT_NE(std::find(history.begin(), history.end(), "max_dimension"), history.end());
  // archive_record_id stands last, after the older columns.
  EXPECT_EQ(history.back(), "archive_record_id");
  EXPECT_EQ(column_texts(*conn, "PRAGMA foreign_key_check"), Rows{});
  // The setting belongs to the connection, so it has to be read on the one that ran the migration.
  EXPECT_EQ(column_texts(*conn, "PRAGMA foreign_keys"), Rows{"1"});
  // The hash function stays registered on the connection.
  EXPECT_EQ(column_texts(*conn, "SELECT lorvane_hash_id('/Photos/Cat.png/')"), Rows{kCatId});
  // The second migration and the snapshots below lock this connection themselves.
  conn.unlock();

  auto cache = db->dir_cache().lock();
  // The three folders are /photos, /photos/sub and /comics, the ones that the items above refer
  // to.
  EXPECT_EQ(cache->id_by_path.size(), 3u);
  EXPECT_TRUE(lookup_directory_id(*cache, "/photos/sub").has_value());
  cache.unlock();

  // Nothing is left to do; a second run changes nothing.
  std::string before = snapshot(*db);
  // The snapshots on both sides show that a finished catalog is left alone, not rebuilt to the
  // same shape.
  ASSERT_TRUE(migrate_catalog(*db));
  EXPECT_EQ(snapshot(*db), before);
}

// Each case spoils a working fixture in one place, so that a different step of the migration
// fails.
TEST(Migration, AFailingStepLeavesTheFileAsItWas) {
  struct Case {
    std::string fixture;
    std::string change;
    std::string error;
  };
  const std::vector<Case> cases = {
      // The old full-text table is missing: the copy of its rows fails and the version-0 step rolls back.
      {"version0.sql", "DROP TABLE items_fts;", "no such table: items_fts"},
      // Only the legacy values 0 and 1 convert; the version-1 step rolls back.
      {"version1.sql",
       "INSERT INTO archive_reading_history (archive_path, spread_offset) VALUES ('/bad.zip', 2);",
       "spread_offset holds values other than 0 and 1; the legacy column cannot be converted"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The change is appended to the script, so it acts on the finished old catalog.
    auto db = catalog_from(dir, test::fixture_sql(c.fixture) + c.change);
    ASSERT_TRUE(db);
    std::string before = snapshot(*db);
    Status migrated = migrate_catalog(*db);
    ASSERT_FALSE(migrated) << c.fixture;
    EXPECT_EQ(migrated.error(), c.error);
    // Equal snapshots show that work done before the failure was undone too.
    EXPECT_EQ(snapshot(*db), before) << c.fixture;
    auto conn = db->conn().lock();
    // Enforcement must be on after a failed run as well, or later writes on this connection could
    // leave orphaned rows.
    EXPECT_EQ(column_texts(*conn, "PRAGMA foreign_keys"), Rows{"1"});
  }
}

// A version of 0 alone does not mean the old layout: the tables decide whether ids are rebuilt.
TEST(Migration, VersionZeroWithoutTheOldLayoutOnlyGetsTheSchema) {
  TempDir dir;
  // Today's tables in a file that never had its version set.
  std::string sql = test::fixture_sql("version1.sql");
  sql.erase(sql.find("PRAGMA user_version = 1;"));
  auto db = catalog_from(dir, sql);
  ASSERT_TRUE(db);
  expect_migrates(*db);
  auto conn = db->conn().lock();
  EXPECT_EQ(column_texts(*conn, "PRAGMA user_version"), Rows{"2"});
  // The ids and has_metadata values come through unchanged, as these ids were already path ids.
  EXPECT_EQ(column_texts(*conn, "SELECT id || ' ' || has_metadata FROM items ORDER BY id"),
            (Rows{"73e572f5ea29feaba80016c85f433d67 2", std::string(kCatId) + " 3"}));
  // A count of 3 means that each name exists once; sqlite_master lists indexes and tables alike.
  EXPECT_EQ(column_texts(*conn,
                         "SELECT count(*) FROM sqlite_master WHERE name IN "
                         "('idx_items_grid_covering', 'items_fts', 'archive_records')"),
            Rows{"3"});
}

TEST(Migration, VersionOneGetsTheArchiveTablesAndConvertedOffsets) {
  TempDir dir;
  auto db = catalog_from(dir, test::fixture_sql("version1.sql"));
  ASSERT_TRUE(db);
  expect_migrates(*db);

  auto conn = db->conn().lock();
  EXPECT_EQ(column_texts(*conn, "PRAGMA user_version"), Rows{"2"});
  EXPECT_EQ(column_texts(*conn, "SELECT id FROM items ORDER BY id"),
            (Rows{"73e572f5ea29feaba80016c85f433d67", kCatId}));
  EXPECT_EQ(column_texts(*conn, "SELECT spread_offset FROM archive_reading_history ORDER BY archive_path"),
            (Rows{R"({"version":1,"blank_before":[],"blank_before_first":true})",
                  R"({"version":1,"blank_before":[],"blank_before_first":false})"}));
  // Looks at the declared type, because SQLite can hold text in an INTEGER column and the values
  // alone would not prove that the column was replaced.
  EXPECT_EQ(column_texts(*conn,
                         "SELECT type FROM pragma_table_info('archive_reading_history') "
                         "WHERE name = 'spread_offset'"),
            Rows{"TEXT"});
  // Missing indexes and tables of the batch were added.
  EXPECT_EQ(column_texts(*conn,
                         "SELECT count(*) FROM sqlite_master WHERE name IN "
                         "('idx_items_grid_covering', 'items_fts', 'settings', 'archive_thumbnails')"),
            Rows{"4"});
  // A new history row still gets the JSON default.
  ASSERT_TRUE(conn->execute_batch("INSERT INTO archive_reading_history (archive_path) VALUES ('/new.zip')"));
  // The insert names no offset, so this value comes from the column's default, which must have
  // survived the conversion.
  EXPECT_EQ(column_texts(*conn,
                         "SELECT spread_offset FROM archive_reading_history WHERE archive_path = '/new.zip'"),
            Rows{kDefaultSpreadOffset});
  conn.unlock();

  auto cache = db->dir_cache().lock();
  // The folders keep their ids 1 and 2. Items refer to them by number, so new numbers would move
  // items to other folders.
  EXPECT_EQ(lookup_directory_id(*cache, "/photos"), 1);
  EXPECT_EQ(lookup_directory_id(*cache, "/comics"), 2);
}

// The version number already says 2 here, so the pending check must look at the tables as well.
TEST(Migration, VersionTwoWithoutTheArchiveColumnIsCompletedInOneStep) {
  TempDir dir;
  // A version-2 file of a build without archive identities.
  std::string sql = test::fixture_sql("version1.sql");
  // Adds the one column but leaves out archive_record_id. The version is set last and overrides
  // the 1 from the fixture.
  sql +=
      "ALTER TABLE archive_reading_history ADD COLUMN max_dimension INTEGER;"
      "PRAGMA user_version = 2;";
  auto db = catalog_from(dir, sql);
  ASSERT_TRUE(db);
  expect_migrates(*db);
  // The guard is a temporary and is released at the end of this statement.
  EXPECT_EQ(lookup_directory_id(*db->dir_cache().lock(), "/comics"), 2);
  auto conn = db->conn().lock();
  EXPECT_EQ(test::column_names(*conn, "archive_reading_history").back(), "archive_record_id");
  EXPECT_EQ(
      column_texts(*conn, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_reading_archive_record'"),
      Rows{"1"});
}

TEST(Migration, VersionTwoMissingOneIdentityTableIsCompleted) {
  TempDir dir;
  std::filesystem::path file = dir / "lorvane.db";
  // The returned pointer is not kept, so the catalog is closed again before the next line changes
  // the same file.
  ASSERT_TRUE(test::open_catalog(file));
  test::build_database(file, "DROP TABLE archive_path_aliases;");
  auto db = test::open_catalog(file);
  ASSERT_TRUE(db);
  // With version 2 and one table missing, the migration counts as pending until that table is
  // back.
  expect_migrates(*db);
}

TEST(Migration, NewerVersionIsRefusedByTheCheckAndTheMigration) {
  TempDir dir;
  auto db = test::open_catalog(dir / "lorvane.db");
  ASSERT_TRUE(db);
  {
    auto conn = db->conn().lock();
    // The version is raised on an open catalog, so the refusal comes from the two calls below and
    // not from opening the file.
    ASSERT_TRUE(conn->execute_batch("PRAGMA user_version = 7"));
  }
  // A newer file is an error, not "nothing pending": a caller that took it for a finished catalog
  // would go on to use a schema it does not know.
  Result<bool> check = db_migration_pending(*db);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), "DB schema version 7 is newer than supported version 2");
  Status migrated = migrate_catalog(*db);
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error(), "DB schema version 7 is newer than supported version 2");
}

// Calls the conversion directly on a plain connection, with a table that has just the columns it
// needs.
TEST(Migration, SpreadOffsetConversionLeavesTextColumnsAndRefusesOtherTypes) {
  TempDir dir;
  Result<Connection> conn = Connection::open((dir / "t.db").string());
  ASSERT_TRUE(conn);
  // The type is written in small letters to show that its case does not matter. 'kept' is not
  // JSON, so finding it unchanged proves that a text column is not converted.
  ASSERT_TRUE(
      conn->execute_batch("CREATE TABLE archive_reading_history (archive_path TEXT, spread_offset text);"
                          "INSERT INTO archive_reading_history VALUES ('/a', 'kept');"));
  EXPECT_TRUE(migrate_spread_offset(*conn));
  EXPECT_EQ(column_texts(*conn, "SELECT spread_offset FROM archive_reading_history"), Rows{"kept"});

  ASSERT_TRUE(
      conn->execute_batch("DROP TABLE archive_reading_history;"
                          "CREATE TABLE archive_reading_history (archive_path TEXT, spread_offset BLOB);"));
  // A BLOB column is neither the old form nor the new one, so it is refused and not guessed at.
  EXPECT_EQ(migrate_spread_offset(*conn).error(),
            "invalid column type BLOB for column spread_offset, expected TEXT or INTEGER");

  ASSERT_TRUE(
      conn->execute_batch("DROP TABLE archive_reading_history;"
                          "CREATE TABLE archive_reading_history (archive_path TEXT);"));
  // Without the column, the search for its type finds nothing, and that error is passed on as it
  // is.
  EXPECT_EQ(migrate_spread_offset(*conn).error(), "query returned no rows");
}

}  // namespace
}  // namespace lorvane::catalog
