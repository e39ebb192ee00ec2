// Tests of the version-2 schema's constraints, cascades and defaults.
#include "catalog/schema.h"

#include <gtest/gtest.h>

#include "catalog/archive_tables.h"
#include "catalog/database.h"
#include "catalog/support/catalog_fixture.h"

namespace lorvane::catalog {
namespace {

using test::column_texts;
using Rows = std::vector<std::string>;

// Opens a catalog in a temporary directory for each test. The tests use the connection directly,
// so what they see is the work of the schema and not of any writer.
class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_catalog(dir_ / "lorvane.db");
    ASSERT_TRUE(db_);
  }
  test::TempDir dir_;
  std::shared_ptr<Database> db_;
};

TEST_F(SchemaTest, DeletingAnItemCascadesToItsMetadataButNotToItsFullTextRows) {
  auto conn = db_->conn().lock();
  // The full-text row and its map row are tied by rowid 7, and only the map names the item.
  ASSERT_TRUE(conn->execute_batch(R"sql(
    INSERT INTO directories (id, path) VALUES (1, '/p');
    INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, modified_at)
      VALUES ('a', 1, 'a.png', 'png', 'image', 1, 1, 1);
    INSERT INTO metadata (item_id, tool_type) VALUES ('a', 'comfyui');
    INSERT INTO metadata_raw (item_id, raw_workflow_json) VALUES ('a', x'00');
    INSERT INTO items_fts (rowid, file_name, positive_prompt, negative_prompt, model_name, tags)
      VALUES (7, 'a.png', 'cat', '', '', '');
    INSERT INTO items_fts_map (rowid, item_id) VALUES (7, 'a');
    DELETE FROM items WHERE id = 'a';
  )sql"));
  // The digits count metadata, metadata_raw, items_fts_map and items_fts in that order. The first
  // two follow the deleted item; the other two remain, so code that deletes items has to remove
  // them itself.
  EXPECT_EQ(column_texts(*conn,
                         "SELECT (SELECT count(*) FROM metadata) || (SELECT count(*) FROM metadata_raw) || "
                         "(SELECT count(*) FROM items_fts_map) || (SELECT count(*) FROM items_fts)"),
            Rows{"0011"});
  // The full-text table keeps its texts on this SQLite, so a match still finds the row until it is removed.
  EXPECT_EQ(column_texts(*conn, "SELECT rowid FROM items_fts WHERE items_fts MATCH 'cat'"), Rows{"7"});
}

TEST_F(SchemaTest, DirectoriesCompareBytesAndItemsAreUniquePerDirectoryAndName) {
  auto conn = db_->conn().lock();
  ASSERT_TRUE(conn->execute_batch("INSERT INTO directories (path) VALUES ('/Photos'), ('/photos')"));
  // The first directory inserted into the empty table gets id 1, which these rows refer to.
  // 'a.png' and 'A.png' can share a folder because file names are compared by bytes too.
  ASSERT_TRUE(conn->execute_batch(
      "INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, "
      "modified_at) "
      "VALUES ('a', 1, 'a.png', 'png', 'image', 1, 1, 1), ('b', 1, 'A.png', 'png', 'image', 1, 1, 1)"));
  Status duplicate = conn->execute_batch(
      "INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, "
      "modified_at) "
      "VALUES ('c', 1, 'a.png', 'png', 'image', 1, 1, 1)");
  // The id 'c' is new, so the error can come only from the pair of directory and file name.
  EXPECT_EQ(duplicate.error(), "UNIQUE constraint failed: items.directory_id, items.file_name");
}

TEST_F(SchemaTest, NewHistoryRowGetsItsDefaults) {
  auto conn = db_->conn().lock();
  ASSERT_TRUE(conn->execute_batch("INSERT INTO archive_reading_history (archive_path) VALUES ('/c.zip')"));
  // The reading time is only checked for being set, as its value depends on the clock. The offsets
  // are compared with the constant, so the column default and kDefaultSpreadOffset cannot drift
  // apart.
  EXPECT_EQ(column_texts(*conn,
                         "SELECT last_page || ' ' || total_pages || ' ' || progress_percent || ' ' || "
                         "reading_direction || ' ' || spread_offset || ' ' || (last_read_at IS NOT NULL) "
                         "FROM archive_reading_history"),
            Rows{std::string("0 0 0.0 right_to_left ") + kDefaultSpreadOffset + " 1"});
}

TEST(SchemaBatch, CreatesOnlyWhatIsMissingAndKeepsOlderColumns) {
  test::TempDir dir;
  Result<Connection> conn = Connection::open((dir / "t.db").string());
  ASSERT_TRUE(conn);
  // Stands for a catalog made before most columns of this table existed.
  ASSERT_TRUE(
      conn->execute_batch("CREATE TABLE archive_reading_history (archive_path TEXT PRIMARY KEY,"
                          " last_read_at DATETIME)"));
  Status batch = run_schema_batch(*conn);
  ASSERT_TRUE(batch) << batch.error();
  // The batch leaves an existing table as it is, so it cannot be relied on to add columns to an
  // older catalog.
  EXPECT_EQ(test::column_names(*conn, "archive_reading_history"), (Rows{"archive_path", "last_read_at"}));
  // The count of 4 covers tables and an index, and shows that the older table did not stop the
  // rest from being created.
  EXPECT_EQ(column_texts(*conn,
                         "SELECT count(*) FROM sqlite_master WHERE name IN ('items', 'items_fts_map', "
                         "'idx_archive_reading_last_read', 'watched_folders')"),
            Rows{"4"});
}

}  // namespace
}  // namespace lorvane::catalog
