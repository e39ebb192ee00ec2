// Tests of opening the catalog, its connection settings, bulk mode, the checkpoint and the SQLite wrapper.
#include "catalog/database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "catalog/directories.h"
#include "catalog/migrations.h"
#include "catalog/schema.h"
#include "catalog/support/catalog_fixture.h"

namespace lorvane::catalog {
namespace {

using test::column_texts;
using test::poison;
using test::TempDir;

std::string pragma(Connection& conn, const std::string& name) {
  std::vector<std::string> values = column_texts(conn, "PRAGMA " + name);
  return values.empty() ? "" : values.front();
}

TEST(OpenCatalog, FreshDataFolderGetsTheWholeSchemaAtVersionTwo) {
  TempDir dir;
  // Two levels of the path do not exist yet, so init_database has to create the parent folders
  // too.
  std::filesystem::path data = dir / "missing" / "data";
  Result<std::shared_ptr<Database>> db = init_database(data);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ((*db)->db_path(), data / "lorvane.db");
  EXPECT_TRUE(std::filesystem::exists(data / "lorvane.db"));

  auto conn = (*db)->conn().lock();
  EXPECT_EQ(pragma(*conn, "user_version"), "2");
  EXPECT_EQ(pragma(*conn, "journal_mode"), "wal");
  // The config, content, data, docsize and idx tables under items_fts are made by SQLite's FTS5
  // module for its virtual table, while items_fts_map is the catalog's own. An added table or
  // index has to be entered in these lists.
  EXPECT_EQ(
      test::schema_names(*conn, "table"),
      (std::vector<std::string>{"archive_analysis", "archive_entry_analysis", "archive_path_aliases",
                                "archive_reading_history", "archive_records", "archive_thumbnails",
                                "directories", "items", "items_fts", "items_fts_config", "items_fts_content",
                                "items_fts_data", "items_fts_docsize", "items_fts_idx", "items_fts_map",
                                "metadata", "metadata_raw", "settings", "watched_folders"}));
  EXPECT_EQ(test::schema_names(*conn, "index"),
            (std::vector<std::string>{
                "idx_archive_entry_ai", "idx_archive_entry_pending", "idx_archive_reading_last_read",
                "idx_archive_records_fingerprint", "idx_archive_thumbnails_path",
                "idx_directories_path_nocase", "idx_items_created_name", "idx_items_dir_created_name",
                "idx_items_dir_name_nocase", "idx_items_fav_created", "idx_items_grid_covering",
                "idx_items_media_type", "idx_items_meta_created", "idx_reading_archive_record"}));
  Result<bool> pending = needs_db_migration(*conn);
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_FALSE(*pending);
  EXPECT_TRUE((*db)->dir_cache().lock()->id_by_path.empty());
}

TEST(OpenCatalog, ItemsColumnsAndIndexesAreAsDeclared) {
  TempDir dir;
  auto db = test::open_catalog(dir / "lorvane.db");
  ASSERT_TRUE(db);
  auto conn = db->conn().lock();
  // Each column becomes one line: name, type, not-null flag, default or "-", and position in the
  // primary key. "has_metadata INTEGER 1 0 0" is thus a NOT NULL column with default 0 outside the
  // key. The id shows 0 for not-null because SQLite does not derive that flag from a TEXT primary
  // key.
  EXPECT_EQ(column_texts(
                *conn,
                "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || coalesce(dflt_value, '-') || ' ' "
                "|| pk FROM pragma_table_info('items') ORDER BY cid"),
            (std::vector<std::string>{
                "id TEXT 0 - 1", "directory_id INTEGER 1 - 0", "file_name TEXT 1 - 0", "extension TEXT 1 - 0",
                "media_type TEXT 1 - 0", "file_size INTEGER 1 - 0", "created_at INTEGER 1 - 0",
                "modified_at INTEGER 1 - 0", "width INTEGER 0 - 0", "height INTEGER 0 - 0",
                "duration_seconds REAL 0 - 0", "has_metadata INTEGER 1 0 0", "is_favorite INTEGER 1 0 0",
                "rating INTEGER 1 0 0", "archive_cover_type TEXT 0 - 0", "item_count INTEGER 0 - 0"}));

  struct IndexCase {
    std::string index;
    std::string columns;  // name, with " desc" for descending keys and the collation when not BINARY
    bool partial;
  };
  const std::vector<IndexCase> cases = {
      {"idx_items_dir_created_name", "directory_id,created_at desc,file_name desc", false},
      {"idx_items_created_name", "created_at desc,file_name desc", false},
      {"idx_items_media_type", "media_type,created_at desc", false},
      {"idx_items_fav_created", "created_at desc", true},
      {"idx_items_meta_created", "created_at desc", true},
      {"idx_items_dir_name_nocase", "directory_id,file_name nocase", false},
      {"idx_items_grid_covering",
       "created_at desc,file_name "
       "desc,id,width,height,media_type,modified_at,has_metadata,is_favorite,rating",
       false},
  };
  for (const IndexCase& c : cases) {
    std::vector<std::string> keys = column_texts(
        *conn,
        "SELECT name || CASE WHEN desc THEN ' desc' ELSE '' END || "
        "CASE WHEN coll <> 'BINARY' THEN ' ' || lower(coll) ELSE '' END FROM pragma_index_xinfo('" +
            c.index + "') WHERE key = 1 ORDER BY seqno");
    std::string joined;
    for (const std::string& key : keys) joined += (joined.empty() ? "" : ",") + key;
    EXPECT_EQ(joined, c.columns) << c.index;
    // Whether an index has a WHERE clause is reported only by the table's index list, so it needs
    // a query of its own.
    EXPECT_EQ(
        column_texts(*conn, "SELECT partial FROM pragma_index_list('items') WHERE name = '" + c.index + "'"),
        std::vector<std::string>{c.partial ? "1" : "0"})
        << c.index;
  }
}

TEST(OpenCatalog, SchemaBatchRunTwiceChangesNothing) {
  TempDir dir;
  auto db = test::open_catalog(dir / "lorvane.db");
  ASSERT_TRUE(db);
  auto conn = db->conn().lock();
  ASSERT_TRUE(
      conn->execute_batch("INSERT INTO directories (path) VALUES ('/photos');"
                          "INSERT INTO archive_reading_history (archive_path) VALUES ('/a.zip');"));
  std::string before = test::schema_snapshot(*conn);
  // The catalog already has its schema when the loop starts, so both passes run over existing
  // tables, and the second also meets whatever the first left.
  for (int run = 0; run < 2; ++run) {
    Status batch = run_schema_batch(*conn);
    ASSERT_TRUE(batch) << batch.error();
    ASSERT_TRUE(ensure_max_dimension_column(*conn));
  }
  EXPECT_EQ(test::schema_snapshot(*conn), before);
}

TEST(OpenCatalog, NewerVersionIsRefusedAndTheFileLeftUntouched) {
  TempDir dir;
  std::filesystem::path file = dir / "lorvane.db";
  test::build_database(file, "CREATE TABLE items (id TEXT PRIMARY KEY); PRAGMA user_version = 3;");
  // Read before the open attempt, to compare the whole file afterwards. Switching to WAL rewrites
  // bytes in the database header, so the version has to be checked before the journal mode is set;
  // otherwise a refused file would already have changed.
  std::string bytes = test::read_file(file);

  Result<std::shared_ptr<Database>> db = open_catalog_db(file);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "DB schema version 3 is newer than supported version 2");
  EXPECT_EQ(test::read_file(file), bytes);
  EXPECT_FALSE(std::filesystem::exists(dir / "lorvane.db-wal"));
}

TEST(OpenCatalog, VersionZeroWithItemsIsLeftToTheMigrationWithAnEmptyDirectoryCache) {
  TempDir dir;
  std::filesystem::path file = dir / "lorvane.db";
  // A file that was never given a version also reads as 0, so the items table is what tells this
  // old catalog from a fresh one. Its layout has to stay as it is until the migration runs.
  test::build_database(
      file,
      "CREATE TABLE items (id TEXT PRIMARY KEY, path TEXT);"
      "CREATE TABLE directories (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT UNIQUE NOT NULL);"
      "INSERT INTO directories (path) VALUES ('/photos');");
  auto db = test::open_catalog(file);
  ASSERT_TRUE(db);
  Result<bool> pending = db_migration_pending(*db);
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_TRUE(*pending);
  // The directories table does hold /photos, so the empty cache shows that opening does not load
  // it while a migration is pending.
  EXPECT_TRUE(db->dir_cache().lock()->id_by_path.empty());
  auto conn = db->conn().lock();
  EXPECT_EQ(pragma(*conn, "user_version"), "0");
  EXPECT_EQ(test::column_names(*conn, "items"), (std::vector<std::string>{"id", "path"}));
}

// A catalog written before the case-folded lookup indexes gets them without a migration being asked for:
// at its next open when it is complete, or by the migration that completes it.
TEST(OpenCatalog, ACatalogWithoutTheCaseFoldedIndexesGetsThem) {
  const std::string indexes = "'idx_directories_path_nocase', 'idx_items_dir_name_nocase'";
  // The guard is a temporary that lives to the end of the return expression, so the lock is free
  // again when the caller goes on to migrate.
  auto count_indexes = [&](Database& db) {
    return column_texts(
        *db.conn().lock(),
        "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN (" + indexes + ")");
  };
  for (bool complete : {true, false}) {
    SCOPED_TRACE(complete ? "complete" : "without an archive table");
    TempDir dir;
    {
      // The block drops this handle on the catalog, so that the open below it is a real reopening.
      auto db = test::open_catalog(dir / "lorvane.db");
      ASSERT_TRUE(db);
      test::exec_sql(*db, "DROP INDEX idx_directories_path_nocase; DROP INDEX idx_items_dir_name_nocase;");
      // The version stays 2 after this, so a missing table alone has to be enough to report a
      // pending migration.
      if (!complete) test::exec_sql(*db, "DROP TABLE archive_path_aliases;");
    }
    auto db = test::open_catalog(dir / "lorvane.db");
    ASSERT_TRUE(db);
    Result<bool> pending = db_migration_pending(*db);
    ASSERT_TRUE(pending) << pending.error();
    EXPECT_EQ(*pending, !complete);
    if (!complete) {
      // While a migration is pending, opening adds no indexes, even though the directories and
      // items tables are there.
      EXPECT_EQ(count_indexes(*db), std::vector<std::string>{"0"});
      Status migrated = migrate_catalog(*db);
      ASSERT_TRUE(migrated) << migrated.error();
    }
    EXPECT_EQ(count_indexes(*db), std::vector<std::string>{"2"});
    EXPECT_EQ(pragma(*db->conn().lock(), "user_version"), "2");
  }
}

TEST(OpenCatalog, ReopeningFillsTheDirectoryCache) {
  TempDir dir;
  std::int64_t id = 0;
  {
    auto db = test::open_catalog(dir / "lorvane.db");
    ASSERT_TRUE(db);
    auto conn = db->conn().lock();
    // Takes the connection already locked, along with the database whose directory cache it works
    // with.
    Result<std::int64_t> made = ensure_directory_id(*db, *conn, "/photos/2024");
    ASSERT_TRUE(made) << made.error();
    id = *made;
  }
  auto db = test::open_catalog(dir / "lorvane.db");
  ASSERT_TRUE(db);
  auto cache = db->dir_cache().lock();
  // The lookup has a trailing slash and the stored path has none, so the lookup must disregard it.
  EXPECT_EQ(lookup_directory_id(*cache, "/photos/2024/"), id);
  EXPECT_EQ(cache->path_by_id.at(id), "/photos/2024");
}

TEST(ConnectionSettings, NormalAndBulkValues) {
  TempDir dir;
  auto db = test::open_catalog(dir / "lorvane.db");
  ASSERT_TRUE(db);
  // Takes the lock on each call, so no guard may be held around it. This is why the checks of the
  // other two settings sit in a block of their own.
  auto read_all = [&] {
    auto conn = db->conn().lock();
    return pragma(*conn, "synchronous") + " " + pragma(*conn, "foreign_keys") + " " +
           pragma(*conn, "cache_size");
  };
  {
    auto conn = db->conn().lock();
    // For temp_store, 2 means temporary tables are kept in memory. The mmap_size is 1 GiB in
    // bytes.
    EXPECT_EQ(pragma(*conn, "temp_store"), "2");
    EXPECT_EQ(pragma(*conn, "mmap_size"), "1073741824");
  }
  // The three values are synchronous NORMAL, foreign keys on, and a page cache given in KiB
  // because it is negative: 128000 KiB. Bulk mode turns the first two off and raises the cache to
  // 262144 KiB, which is 256 MiB.
  EXPECT_EQ(read_all(), "1 1 -128000");
  enter_bulk_mode(*db);
  EXPECT_EQ(read_all(), "0 0 -262144");
  end_bulk_mode(*db);
  EXPECT_EQ(read_all(), "1 1 -128000");
  end_bulk_mode(*db);  // without a bulk mode to end it only re-applies the normal values
  EXPECT_EQ(read_all(), "1 1 -128000");
}

// The reader's walks go over whole tables of large catalogs: its page cache keeps to its bound, instead of
// holding as much of the file as the writer's settings would let it.
TEST(ConnectionSettings, ReaderPageCacheStaysWithinItsBoundOverAWalkOfALargerTable) {
  TempDir dir;
  auto db = test::open_catalog(dir / "lorvane.db");
  ASSERT_TRUE(db);
  // Rows of 3000 bytes, one to a page, half as much again as the bound in all.
  const std::int64_t rows = kReaderPageCacheKiB * 1024 * 3 / 2 / 3000;
  test::exec_sql(*db,
                 "PRAGMA foreign_keys = OFF; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                 "WHERE i < " +
                     std::to_string(rows) +
                     ") INSERT INTO metadata_raw (item_id, raw_workflow_json) SELECT printf('%08d', i), "
                     "randomblob(3000) FROM n; PRAGMA foreign_keys = ON;");
  // Moves the new pages from the log into the main file, whose size is checked next.
  ASSERT_TRUE(checkpoint_wal(*db));
  ASSERT_GT(std::filesystem::file_size(dir / "lorvane.db"),
            static_cast<std::uintmax_t>(kReaderPageCacheKiB) * 1024);

  auto reader = db->reader().lock();
  // hex() makes SQLite read the whole value, two digits a byte, so 3000 bytes give 6000. The
  // length of a blob alone can be told from the row's header without reading its content.
  EXPECT_EQ(
      column_texts(*reader, "SELECT count(*) FROM metadata_raw WHERE length(hex(raw_workflow_json)) = 6000"),
      (std::vector<std::string>{std::to_string(rows)}));
  int used = 0;
  int highest = 0;
  ASSERT_EQ(sqlite3_db_status(reader->handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0), SQLITE_OK);
  // Beside the pages themselves the cache holds a header of each.
  EXPECT_GT(used, kReaderPageCacheKiB * 1024 / 2);
  EXPECT_LE(used, kReaderPageCacheKiB * 1024 * 11 / 10);
}

TEST(ConnectionSettings, PoisonedLockSkipsTheSwitchesAndFailsTheCheckpoint) {
  TempDir dir;
  auto db = test::open_catalog(dir / "lorvane.db");
  ASSERT_TRUE(db);
  auto read_all = [&] {
    auto conn = db->conn().lock();
    return pragma(*conn, "synchronous") + " " + pragma(*conn, "foreign_keys") + " " +
           pragma(*conn, "cache_size");
  };
  // The lock can still be taken while poisoned, as read_all shows by reading through it; it is the
  // mode switches that check for the poison and do nothing.
  poison(db->conn());
  enter_bulk_mode(*db);
  EXPECT_EQ(read_all(), "1 1 -128000");

  db->conn().clear_poison();
  // Bulk mode has to be entered while the lock is healthy, so that its values are there to be left
  // behind by the calls below.
  enter_bulk_mode(*db);
  poison(db->conn());
  (void)apply_connection_pragmas(*db);
  end_bulk_mode(*db);
  EXPECT_EQ(read_all(), "0 0 -262144");  // neither way back to the normal values took the lock

  Status checkpoint = checkpoint_wal(*db);
  // The checkpoint reports the poison as an error, where the mode switches pass over it in
  // silence.
  ASSERT_FALSE(checkpoint);
  EXPECT_EQ(checkpoint.error(), "poisoned lock: another task failed inside");
}

TEST(Checkpoint, TruncatesTheLogAndIgnoresABusyReader) {
  TempDir dir;
  std::filesystem::path file = dir / "lorvane.db";
  auto db = test::open_catalog(file);
  ASSERT_TRUE(db);
  {
    auto conn = db->conn().lock();
    ASSERT_TRUE(conn->execute_batch("INSERT INTO watched_folders (path, added_at) VALUES ('/a', 1)"));
  }
  // Makes sure that there is something to truncate, as committed changes stay in the log until a
  // checkpoint.
  ASSERT_GT(std::filesystem::file_size(dir / "lorvane.db-wal"), 0u);
  Status truncated = checkpoint_wal(*db);
  EXPECT_TRUE(truncated) << truncated.error();
  EXPECT_EQ(std::filesystem::file_size(dir / "lorvane.db-wal"), 0u);

  // Another process reading keeps the checkpoint from truncating; that is no failure of the call, and the
  // next checkpoint after the reader has gone truncates the log.
  {
    auto conn = db->conn().lock();
    ASSERT_TRUE(conn->execute_batch("INSERT INTO watched_folders (path, added_at) VALUES ('/b', 2)"));
  }
  Result<Connection> reader = Connection::open(file.string());
  ASSERT_TRUE(reader);
  // BEGIN alone takes no lock in SQLite; the SELECT is what starts the read and pins the log.
  ASSERT_TRUE(reader->execute_batch("BEGIN; SELECT count(*) FROM watched_folders;"));
  Status busy = checkpoint_wal(*db);
  EXPECT_TRUE(busy) << busy.error();
  EXPECT_GT(std::filesystem::file_size(dir / "lorvane.db-wal"), 0u);
  // A checkpoint that could not finish must not leave the connection inside a transaction.
  EXPECT_FALSE(db->conn().lock()->in_transaction());
  // Ends the read, after which nothing holds the log and the same call can truncate it.
  ASSERT_TRUE(reader->execute_batch("COMMIT"));
  ASSERT_TRUE(checkpoint_wal(*db));
  EXPECT_EQ(std::filesystem::file_size(dir / "lorvane.db-wal"), 0u);
  EXPECT_EQ(column_texts(*db->conn().lock(), "SELECT path FROM watched_folders ORDER BY path"),
            (std::vector<std::string>{"/a", "/b"}));
}

TEST(Transaction, RollsBackUnlessCommitted) {
  TempDir dir;
  Result<Connection> conn = Connection::open((dir / "t.db").string());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE t (v INTEGER)"));
  {
    Result<Transaction> tx = Transaction::begin(*conn);
    ASSERT_TRUE(tx);
    EXPECT_TRUE(conn->in_transaction());
    // Never committed, so the end of this block has to undo it: the transaction's destructor rolls
    // back.
    ASSERT_TRUE(conn->execute("INSERT INTO t VALUES (?1)", 1));
  }
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(column_texts(*conn, "SELECT count(*) FROM t"), std::vector<std::string>{"0"});
  {
    Result<Transaction> tx = Transaction::begin(*conn);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn->execute("INSERT INTO t VALUES (?1)", 2));
    EXPECT_TRUE(tx->commit());
    // The first commit ended the transaction, so a second one is an error and does not pass as a
    // success.
    EXPECT_FALSE(tx->commit());  // finished
  }
  EXPECT_EQ(column_texts(*conn, "SELECT v FROM t"), std::vector<std::string>{"2"});
  // No nesting: a second BEGIN inside a transaction is SQLite's error.
  Result<Transaction> outer = Transaction::begin(*conn);
  ASSERT_TRUE(outer);
  // The outer transaction must still be open here, which is why it is not put in a block.
  Result<Transaction> inner = Transaction::begin(*conn);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error(), "cannot start a transaction within a transaction");
}

TEST(Wrapper, ErrorsAreSqliteMessagesOrTheWrappersOwnTexts) {
  TempDir dir;
  Result<Connection> opened = Connection::open((dir / "t.db").string());
  ASSERT_TRUE(opened);
  Connection& conn = *opened;
  ASSERT_TRUE(
      conn.execute_batch("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB);"
                         "INSERT INTO t VALUES (300, 1.5, 'x', x'ff');"
                         "INSERT INTO t VALUES (NULL, 2, NULL, NULL);"));

  EXPECT_EQ(conn.prepare("SELECT * FROM nope").error(), "no such table: nope");
  // One prepare takes one statement. Text after it is refused only if it holds another statement;
  // a comment or stray semicolons are let through.
  EXPECT_EQ(conn.prepare("SELECT 1; SELECT 2").error(), "multiple statements provided");
  EXPECT_TRUE(conn.prepare("SELECT 1; -- a comment"));
  EXPECT_TRUE(conn.prepare("SELECT 1;;  "));
  // The number of values is compared with the number of parameters, so a surplus value is not
  // dropped silently.
  EXPECT_EQ(conn.execute("INSERT INTO t (i) VALUES (?1)", 1, 2).error(),
            "wrong number of parameters: got 2, needed 1");
  EXPECT_EQ(conn.query_value<std::int64_t>("SELECT i FROM t WHERE 0").error(), "query returned no rows");
  EXPECT_TRUE(is_no_rows(conn.query_value<std::int64_t>("SELECT i FROM t WHERE 0").error()));
  // 2^63 is one more than the largest signed 64-bit integer, 9223372036854775807. The bind fails
  // instead of wrapping to a negative number.
  EXPECT_EQ(conn.execute("INSERT INTO t (i) VALUES (?1)", std::uint64_t{1} << 63).error(),
            "integer 9223372036854775808 out of range for parameter 1");

  Result<Statement> stmt = conn.prepare("SELECT i, r, s, b FROM t ORDER BY rowid");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  // 300 is above 255, the most a uint8_t holds, so the read is an error and not a truncated 44.
  // The same column reads well as a wider type.
  EXPECT_EQ(stmt->get<std::uint8_t>(0).error(), "integer 300 out of range at index 0");
  EXPECT_EQ(*stmt->get<std::int32_t>(0), 300);
  // Typed reads do not convert between kinds: a real is not rounded to an integer, and a blob is
  // not taken as text. The message names the column as well as its index.
  EXPECT_EQ(stmt->get<std::int64_t>(1).error(), "invalid column type Real at index 1 (r), expected Integer");
  EXPECT_EQ(*stmt->get<double>(1), 1.5);
  EXPECT_EQ(*stmt->get<std::string>(2), "x");
  EXPECT_EQ(stmt->get<std::string>(3).error(), "invalid column type Blob at index 3 (b), expected Text");
  // column_bytes skips the type check and hands over the raw bytes; a NULL comes out as an empty
  // string, as the second row shows.
  EXPECT_EQ(stmt->column_bytes(3), "\xff");
  ASSERT_TRUE(*stmt->step());
  // A NULL is a value only when the caller asks for an optional. Read as a plain string, as column
  // 2 is below, it is an error.
  EXPECT_EQ(*stmt->get<std::optional<std::int64_t>>(0), std::nullopt);
  EXPECT_EQ(*stmt->get<double>(1), 2.0);  // an INTEGER reads as a double
  EXPECT_EQ(stmt->get<std::string>(2).error(), "invalid column type Null at index 2 (s), expected Text");
  EXPECT_EQ(stmt->column_bytes(2), "");
  EXPECT_FALSE(*stmt->step());

  // The byte C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte. It goes in as a
  // blob and is then cast, since SQLite's CAST to TEXT keeps the bytes without checking them. The
  // condition on i and r picks this row alone, because the other row with a NULL i has a value in
  // r.
  ASSERT_TRUE(conn.execute("INSERT INTO t (s) VALUES (?1)", Blob{"\xc3\x28"}));
  ASSERT_TRUE(conn.execute_batch("UPDATE t SET s = CAST(s AS TEXT) WHERE i IS NULL AND r IS NULL"));
  EXPECT_EQ(conn.query_value<std::string>("SELECT s FROM t WHERE i IS NULL AND r IS NULL").error(),
            "invalid UTF-8 text at index 0");
}

TEST(Wrapper, BindsEveryKindOfValue) {
  TempDir dir;
  Result<Connection> conn = Connection::open((dir / "t.db").string());
  ASSERT_TRUE(conn);
  // The column has no declared type, so SQLite stores each value as it was bound and typeof shows
  // what the bind chose.
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE t (v)"));
  std::optional<std::string> absent;
  std::string text = "text";
  // A bool is stored as an integer, an empty blob stays a blob and does not become NULL, and an
  // optional binds as its content or as NULL.
  ASSERT_TRUE(conn->execute("INSERT INTO t VALUES (?1), (?2), (?3), (?4), (?5), (?6), (?7), (?8)", true, -5,
                            std::uint32_t{7}, 0.25, text, Blob{""}, absent, std::optional<int>(9)));
  EXPECT_EQ(column_texts(*conn, "SELECT typeof(v) || ':' || quote(v) FROM t ORDER BY rowid"),
            (std::vector<std::string>{"integer:1", "integer:-5", "integer:7", "real:0.25", "text:'text'",
                                      "blob:X''", "null:NULL", "integer:9"}));
}

TEST(StatementCache, KeepsTheSixteenMostRecentlyUsed) {
  TempDir dir;
  Result<Connection> conn = Connection::open((dir / "t.db").string());
  ASSERT_TRUE(conn);
  auto sql = [](int n) { return "SELECT " + std::to_string(n); };
  sqlite3_stmt* first = nullptr;
  {
    Result<Statement> stmt = conn->prepare_cached(sql(0));
    ASSERT_TRUE(stmt);
    first = stmt->handle();
    ASSERT_TRUE(stmt->bind_all());
    // Leaves the statement on its row, so the reuse below has something to reset.
    ASSERT_TRUE(*stmt->step());
  }
  // The same text comes back as the same statement, reset.
  {
    Result<Statement> again = conn->prepare_cached(sql(0));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->handle(), first);
    // Without a reset this step would go past the single row and return false.
    ASSERT_TRUE(*again->step());
    EXPECT_EQ(*again->get<int>(0), 0);
  }
  // With SELECT 0 that makes 17 different texts for 16 places, so one has to go. Each statement is
  // a temporary and is back in the cache before the next one is prepared.
  for (int n = 1; n <= 16; ++n) ASSERT_TRUE(conn->prepare_cached(sql(n)));
  EXPECT_EQ(conn->cached_statement_count(), 16u);
  // SELECT 0 was the least recently used and has gone; SELECT 1 is still there.
  std::vector<std::string> cached =
      column_texts(*conn, "SELECT sql FROM sqlite_stmt WHERE sql LIKE 'SELECT _' OR sql LIKE 'SELECT __'");
  // sqlite_stmt lists the prepared statements of the connection. In the patterns "_" stands for
  // exactly one character, so they match numbers of one or two digits and leave out the longer
  // text of the listing query itself.
  EXPECT_EQ(std::count(cached.begin(), cached.end(), "SELECT 0"), 0);
  EXPECT_EQ(std::count(cached.begin(), cached.end(), "SELECT 1"), 1);
  EXPECT_EQ(std::count(cached.begin(), cached.end(), "SELECT 16"), 1);
}

// Every road by which a statement or transaction can still be out when its connection's lock goes.
TEST(ConnectionLockDeathTest, ALoanOutlivingTheLockEndsTheProcess) {
  // In this style the child process starts the test program anew and runs the test up to its death
  // statement, instead of going on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  std::shared_ptr<Database> db = test::open_catalog(dir / "lorvane.db");
  ASSERT_TRUE(db);
  struct Case {
    const char* name;
    void (*run)(Database& db);
  };
  const Case cases[] = {
      {"cached statement, then unlock",
       [](Database& db) {
         auto conn = db.reader().lock();
         Result<Statement> stmt = conn->prepare_cached("PRAGMA data_version");
         // The explicit unlock is needed to provoke the end: locals are destroyed in reverse
         // order, so the statement would otherwise be gone before the guard.
         conn.unlock();
       }},
      {"fresh statement kept past the guard's scope",
       [](Database& db) {
         // Declared outside the block that holds the guard, so the statement is still out when the
         // guard's scope closes.
         std::optional<Result<Statement>> kept;
         {
           auto conn = db.conn().lock();
           kept.emplace(conn->prepare("SELECT 1"));
         }
       }},
      {"open transaction, then unlock",
       [](Database& db) {
         auto conn = db.conn().lock();
         Result<Transaction> tx = Transaction::begin(*conn);
         // An open transaction counts as a loan just as a statement does.
         conn.unlock();
       }},
      {"statement kept while the guard moves on and lets go",
       [](Database& db) {
         auto first = db.reader().lock();
         Result<Statement> stmt = first->prepare_cached("SELECT 1");
         // Moving the guard does not shed the loan: it belongs to the connection, so the new
         // holder is stopped as well.
         auto second = std::move(first);
         second.unlock();
       }},
      {"guard given another connection's lock over a statement of its own",
       [](Database& db) {
         auto guard = db.reader().lock();
         Result<Statement> stmt = guard->prepare_cached("SELECT 1");
         // The assignment has to release the reader's lock before taking over the other one, and
         // the statement on the reader is still out at that point.
         guard = db.conn().lock();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The process has to die and its error output has to match the message, so a crash for another
    // reason does not pass. The parent's catalog is untouched by the child's death and serves the
    // next case.
    EXPECT_DEATH(c.run(*db), kOutlivedLockMessage.data());
  }
}

TEST(ConnectionLock, LoansEndedInTimeLetTheLockGo) {
  TempDir dir;
  std::shared_ptr<Database> db = test::open_catalog(dir / "lorvane.db");
  ASSERT_TRUE(db);
  auto conn = db->conn().lock();
  {
    Result<Statement> cached = conn->prepare_cached("SELECT 1");
    Result<Statement> fresh = conn->prepare("SELECT 2");
    ASSERT_TRUE(cached && fresh);
    // A statement moved keeps one loan.
    Statement moved = std::move(cached).value();
    // One for the statement that was moved and one for the fresh one; the moved-from object no
    // longer counts.
    EXPECT_EQ(conn->lent_count(), 2u);
    // A guard moved from keeps nothing locked, so its end checks nothing.
    auto holder = std::move(conn);
    // conn holds no lock at this moment, so assigning to it releases nothing, even though two
    // statements are out.
    conn = std::move(holder);
  }
  EXPECT_EQ(conn->lent_count(), 0u);
  {
    Result<Transaction> committed = Transaction::begin(*conn);
    ASSERT_TRUE(committed);
    ASSERT_TRUE(committed->commit());
    Result<Transaction> rolled_back = Transaction::begin(*conn);
    ASSERT_TRUE(rolled_back);
    // Ends the loan at once, like commit, without waiting for the object to be destroyed.
    rolled_back->rollback();
    // Finished transactions are no longer out, though their guards still are.
    EXPECT_EQ(conn->lent_count(), 0u);
  }
  // The statement stays in the cache after this call, but a cached statement at rest is not a
  // loan.
  Result<int> done = conn->execute_cached("CREATE TABLE t (x)");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(conn->lent_count(), 0u);
  // Passes because the count is back at 0; with a loan still out it would end the process.
  conn.unlock();
}

TEST(StatementBinding, AnEmptyTextStaysAnEmptyTextEvenWithoutData) {
  TempDir dir;
  Result<Connection> conn = Connection::open((dir.path() / "bind.db").string());
  ASSERT_TRUE(conn) << conn.error();
  Result<Statement> stmt = conn->prepare("SELECT typeof(?1), length(?1)");
  ASSERT_TRUE(stmt) << stmt.error();
  // A default string_view has a null data pointer, and SQLite binds NULL when given a null text
  // pointer. The wrapper must pass a non-null one, or typeof would say "null" and length would be
  // NULL instead of 0.
  ASSERT_TRUE(stmt->bind(1, std::string_view{}));
  Result<bool> row = stmt->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(*stmt->get<std::string>(0), "text");
  EXPECT_EQ(*stmt->get<std::int64_t>(1), 0);
}

}  // namespace
}  // namespace lorvane::catalog
