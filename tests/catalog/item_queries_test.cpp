// Tests of query_items_by_ids: chunks of 500 ids under one lock, rows left out when unreadable, the media
// type words, and errors.
#include "catalog/item_queries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/support/catalog_fixture.h"
#include "common/md5.h"

namespace lorvane::catalog {
namespace {

// Digests sort in an order unrelated to n, so results that come back in id order won't match the
// order of the numbers by accident.
std::string id_of(int n) {
  return md5_hex("item-" + std::to_string(n));
}

class ItemQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_catalog(dir_ / "lorvane.db");
    ASSERT_TRUE(db_);
    // The root is included because its path already ends in the separator, which matters when a
    // file name is joined to it.
    exec("INSERT INTO directories (id, path) VALUES (1, '/photos'), (2, '/');");
  }
  void exec(const std::string& sql) { test::exec_sql(*db_, sql); }
  // Items item-0 .. item-(count-1) in /photos.
  void add_items(int count) {
    // A single transaction spares SQLite a commit for each of the up to 1,201 inserts.
    std::string sql = "BEGIN;";
    for (int n = 0; n < count; ++n) {
      sql +=
          "INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, "
          "modified_at, has_metadata, is_favorite, rating) VALUES ('" +
          id_of(n) + "', 1, 'f" + std::to_string(n) + ".png', 'png', 'image', 10, 1, 2, 0, 0, 0);";
    }
    exec(sql + "COMMIT;");
  }
  std::vector<std::string> ids_of(const std::vector<MediaItem>& items) {
    std::vector<std::string> ids;
    for (const MediaItem& item : items) ids.push_back(item.id);
    return ids;
  }

  test::TempDir dir_;
  std::shared_ptr<Database> db_;
};

TEST_F(ItemQueriesTest, AnEmptyListAsksNothing) {
  exec("DROP TABLE items;");  // any statement would fail now
  Result<std::vector<MediaItem>> items = query_items_by_ids(*db_, {});
  ASSERT_TRUE(items) << items.error();
  EXPECT_TRUE(items->empty());
}

TEST_F(ItemQueriesTest, LongListsGoInChunksInTheOrderOfTheIds) {
  add_items(1201);
  std::vector<std::string> ids;
  // With the two ids added below, the list has 1,203 entries and splits into chunks of 500, 500
  // and 203. The ids run from 1200 down to 0, against the order of insertion.
  for (int n = 1200; n >= 0; --n) ids.push_back(id_of(n));
  ids.push_back("not-an-id");
  ids.push_back(id_of(1200));  // again, in the third chunk
  // Taken before the query so that only its own statements are counted. The second chunk of 500
  // reuses the statement of the first, and the chunk of 203 needs another, which makes two.
  const std::size_t cached_before = db_->reader().lock()->cached_statement_count();
  Result<std::vector<MediaItem>> items = query_items_by_ids(*db_, ids);
  ASSERT_TRUE(items) << items.error();
  // Of the 1,203 ids given, only "not-an-id" has no row. id_of(1200) counts twice, once from the
  // first chunk and once from the third.
  ASSERT_EQ(items->size(), 1202u);
  // Each chunk holds exactly the ids given in it, whatever order the database returns them in.
  std::vector<std::string> got = ids_of(*items);
  // The same offsets fit both lists because the unknown id lies at index 1201, inside the last
  // chunk: there 202 rows face 203 ids, of which one is erased. An unknown id in an earlier chunk
  // would shift the later rows and break the comparison.
  for (std::size_t start : {0u, 500u, 1000u}) {
    std::size_t end = std::min<std::size_t>(start + 500, got.size());
    std::vector<std::string> chunk(got.begin() + start, got.begin() + end);
    std::vector<std::string> asked(ids.begin() + start, ids.begin() + std::min(start + 500, ids.size()));
    asked.erase(std::remove(asked.begin(), asked.end(), "not-an-id"), asked.end());
    std::sort(chunk.begin(), chunk.end());
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(chunk, asked) << "chunk at " << start;
  }
  // Two chunk sizes, two cached statements.
  EXPECT_EQ(db_->reader().lock()->cached_statement_count(), cached_before + 2);
}

TEST_F(ItemQueriesTest, RowsAreReadWholeAndUnreadableOnesLeftOut) {
  // Rows a and b are readable with unusual values. Row c fails on its rating of 300, which is out
  // of range and isn't cut down as the has_metadata value 259 is, and row d on a text where
  // created_at needs an integer.
  exec(
      "INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, "
      "modified_at, width, height, duration_seconds, has_metadata, is_favorite, rating, archive_cover_type, "
      "item_count) VALUES "
      "('a', 1, 'Cat.PNG', 'PNG', 'image', 1234, -5, 99, 640, 480, 2.5, 259, 1, 4, NULL, NULL),"
      "('b', 2, 'Book.zip', 'zip', 'ZIP', 77, 1, 2, NULL, NULL, NULL, 2, 7, 0, 'image', 12),"
      "('c', 1, 'bad.png', 'png', 'image', 1, 1, 1, NULL, NULL, NULL, 0, 0, 300, NULL, NULL),"
      "('d', 1, 'bad2.png', 'png', 'image', 1, 'yesterday', 1, NULL, NULL, NULL, 0, 0, 0, NULL, NULL);");
  // Unreadable rows are skipped without an error, so a caller sees them only as a shorter list:
  // four ids asked, two items returned.
  Result<std::vector<MediaItem>> items = query_items_by_ids(*db_, {"d", "c", "b", "a"});
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 2u);
  // The order inside a chunk isn't relied on, so the two items are picked by id.
  const MediaItem& a = (*items)[0].id == "a" ? (*items)[0] : (*items)[1];
  const MediaItem& b = (*items)[0].id == "b" ? (*items)[0] : (*items)[1];
  EXPECT_EQ(a.path, "/photos/Cat.PNG");
  EXPECT_EQ(a.directory, "/photos");
  EXPECT_EQ(a.directory_id, 1);
  EXPECT_EQ(a.media_type, MediaType::Image);
  EXPECT_EQ(a.file_size, 1234u);
  EXPECT_EQ(a.created_at, -5);
  EXPECT_EQ(a.width, 640u);
  EXPECT_EQ(a.duration_seconds, 2.5);
  EXPECT_EQ(a.has_metadata, 3);  // the low 8 bits of 259
  EXPECT_TRUE(a.is_favorite);
  EXPECT_EQ(a.rating, 4);
  EXPECT_FALSE(a.archive_cover_type);
  // The query leaves metadata unset even though has_metadata is 3 for this item.
  EXPECT_FALSE(a.metadata);
  // Joining the root and the name gives one separator, not "//Book.zip".
  EXPECT_EQ(b.path, "/Book.zip");
  EXPECT_EQ(b.media_type, MediaType::Archive);  // "ZIP" read as a word
  EXPECT_FALSE(b.is_favorite);                  // only 1 is a favourite
  EXPECT_EQ(b.archive_cover_type, MediaType::Image);
  EXPECT_EQ(b.item_count, 12u);
}

TEST_F(ItemQueriesTest, AFailingChunkEndsTheQuery) {
  add_items(3);
  // The items and their ids still exist, but the query also needs the directories table. A
  // statement that fails ends the query with SQLite's message, unlike an unreadable row, which is
  // merely left out.
  exec("ALTER TABLE directories RENAME TO folders_gone;");
  Result<std::vector<MediaItem>> items = query_items_by_ids(*db_, {id_of(0)});
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error(), "no such table: directories");
}

}  // namespace
}  // namespace lorvane::catalog
