// Tests of clear_catalog and vacuum_database on a real catalog file.
#include "catalog/clearing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/directories.h"
#include "catalog/fts.h"
#include "catalog/scan_writer.h"
#include "catalog/support/writer_fixture.h"

namespace lorvane::catalog {
namespace {

// Fills a catalog file with two items and rows in the tables around them, then clears or vacuums
// it and looks at what is left. SetUp goes from the upsert to the metadata rows and then to the
// search rows, since each later step takes its item ids from the earlier ones. The checks cover
// both the tables and the directory cache in memory, which have to agree after a successful
// clearing.
class ClearingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_catalog(dir_ / "lorvane.db");
    ASSERT_TRUE(db_);
    std::vector<MediaItem> records = {test::scan_record("/pics", "a.png"),
                                      test::scan_record("/pics/x", "b.png")};
    Status written = bulk_upsert_items(*db_, records, std::string("/pics"));
    ASSERT_TRUE(written) << written.error();
    // The metadata rows are selected from items and the raw rows from metadata, so this batch must
    // follow the upsert and keep its order. The settings and reading history rows are there to
    // survive the clearing.
    exec(
        "INSERT INTO metadata (item_id, tool_type) SELECT id, 'comfyui' FROM items;"
        "INSERT INTO metadata_raw (item_id) SELECT item_id FROM metadata;"
        "INSERT INTO settings (key, value) VALUES ('k', 'v');"
        "INSERT INTO archive_reading_history (archive_path) VALUES ('/c/book.zip');");
    auto conn = db_->conn().lock();
    for (const MediaItem& item : records) {
      Result<std::int64_t> rowid = insert_fts_row(*conn, item.id, "prompt", "", "", "");
      ASSERT_TRUE(rowid) << rowid.error();
    }
  }
  void exec(const std::string& sql) { test::exec_sql(*db_, sql); }
  std::int64_t rows(const std::string& table) {
    auto conn = db_->conn().lock();
    return test::count_of(*conn, "SELECT COUNT(*) FROM " + table);
  }

  // Declared before db_, so it is destroyed after it and the folder outlives the fixture's hold on
  // the catalog.
  test::TempDir dir_;
  std::shared_ptr<Database> db_;
};

TEST_F(ClearingTest, EmptiesTheCatalogAndKeepsFoldersArchivesAndSettings) {
  // Without these two checks the zero counts below could pass on a catalog that was never filled.
  ASSERT_GT(rows("items_fts_map"), 0);
  ASSERT_FALSE(db_->dir_cache().lock()->id_by_path.empty());
  Status cleared = clear_catalog(*db_);
  ASSERT_TRUE(cleared) << cleared.error();
  for (const char* table :
       {"items", "directories", "metadata", "metadata_raw", "items_fts", "items_fts_map"}) {
    EXPECT_EQ(rows(table), 0) << table;
  }
  // No SQL in SetUp inserts this row; it comes from the upsert, which was given "/pics".
  EXPECT_EQ(rows("watched_folders"), 1);
  EXPECT_EQ(rows("settings"), 1);
  EXPECT_EQ(rows("archive_reading_history"), 1);
  auto cache = db_->dir_cache().lock();
  EXPECT_TRUE(cache->id_by_path.empty());
  EXPECT_TRUE(cache->path_by_id.empty());
}

TEST_F(ClearingTest, AnEmptyCatalogClearsAgain) {
  ASSERT_TRUE(clear_catalog(*db_));
  Status again = clear_catalog(*db_);
  EXPECT_TRUE(again) << again.error();
}

TEST_F(ClearingTest, AFailingDeleteKeepsWhatRanBeforeItAndTheDirectoryCache) {
  // Takes away a table in the middle of the clearing: items_fts is emptied before it, items would
  // come after it.
  exec("DROP TABLE items_fts_map;");
  const std::size_t cached = db_->dir_cache().lock()->id_by_path.size();
  Status cleared = clear_catalog(*db_);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "no such table: items_fts_map");
  EXPECT_EQ(rows("items_fts"), 0);  // ran before the failure
  EXPECT_EQ(rows("items"), 2);
  // The cache still matches the directories because it is not emptied when a delete fails.
  EXPECT_EQ(db_->dir_cache().lock()->id_by_path.size(), cached);
}

TEST_F(ClearingTest, VacuumRebuildsTheFile) {
  ASSERT_TRUE(clear_catalog(*db_));
  Status vacuumed = vacuum_database(*db_);
  EXPECT_TRUE(vacuumed) << vacuumed.error();
  // The transaction stays open on the connection after exec returns, and SQLite refuses VACUUM
  // inside one.
  exec("BEGIN;");
  Status inside = vacuum_database(*db_);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error(), "cannot VACUUM from within a transaction");
  exec("ROLLBACK;");
}

}  // namespace
}  // namespace lorvane::catalog
