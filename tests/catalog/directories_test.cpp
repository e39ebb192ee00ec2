// Tests of directory keys, the directory cache and ensure_directory_id.
#include "catalog/directories.h"

#include <gtest/gtest.h>

#include "catalog/database.h"
#include "catalog/support/catalog_fixture.h"

namespace lorvane::catalog {
namespace {

using test::column_texts;
using Rows = std::vector<std::string>;

TEST(DirectoryCache, KeysDropTrailingSeparatorsAndKeepLetterCase) {
  struct Case {
    std::string path;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"/photos", "/photos"},
      {"/photos/", "/photos"},
      {"/photos///", "/photos"},
      {"/", "/"},
      {"//", "/"},
      {"/Photos/Cat", "/Photos/Cat"},
      {"", ""},
  };
  // A new cache for each case keeps id 7 tied to a single key; with a shared one an earlier entry
  // could satisfy the checks.
  for (const Case& c : cases) {
    DirectoryCache cache = new_directory_cache();
    cache_directory(cache, c.path, 7);
    // path_by_id shows the key as it was stored, so "/photos///" must appear as "/photos". "//"
    // still keeps one separator and becomes "/", while the empty path stays empty and isn't taken
    // for the root.
    ASSERT_EQ(cache.path_by_id.at(7), c.key) << c.path;
    EXPECT_EQ(lookup_directory_id(cache, c.key), 7) << c.path;
  }
  DirectoryCache cache = new_directory_cache();
  cache_directory(cache, "/photos/", 1);
  EXPECT_EQ(lookup_directory_id(cache, "/photos"), 1);
  EXPECT_EQ(lookup_directory_id(cache, "/Photos"), std::nullopt);
  cache_directory(cache, "/photos", 2);  // replaces both directions' entry for the key
  // The lookup drops trailing separators from its argument too: "/photos//" becomes "/photos" and
  // finds 2, the id cached last.
  EXPECT_EQ(lookup_directory_id(cache, "/photos//"), 2);
  EXPECT_EQ(cache.path_by_id.at(2), "/photos");
}

class EnsureDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_catalog(dir_ / "lorvane.db");
    ASSERT_TRUE(db_);
  }
  // The connection stays locked only until the call returns, so a test can lock it again for its
  // own queries.
  Result<std::int64_t> ensure(std::string_view folder) {
    auto conn = db_->conn().lock();
    return ensure_directory_id(*db_, *conn, folder);
  }
  test::TempDir dir_;
  std::shared_ptr<Database> db_;
};

TEST_F(EnsureDirectoryTest, OneRowPerKeyAndLetterCaseMakesAnother) {
  Result<std::int64_t> a = ensure("/photos/");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*ensure("/photos"), *a);
  EXPECT_EQ(*ensure("/photos//"), *a);
  Result<std::int64_t> other = ensure("/Photos");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *a);
  auto conn = db_->conn().lock();
  EXPECT_EQ(column_texts(*conn, "SELECT path FROM directories ORDER BY id"), (Rows{"/photos", "/Photos"}));
}

TEST_F(EnsureDirectoryTest, ARowMissingFromTheCacheKeepsItsIdAndIsCached) {
  std::int64_t id = *ensure("/photos");
  // With both maps emptied, only the table can still supply the id. The single row counted at the
  // end shows that ensure found the old row and didn't insert another.
  db_->dir_cache().lock()->id_by_path.clear();
  db_->dir_cache().lock()->path_by_id.clear();
  EXPECT_EQ(*ensure("/photos/"), id);
  EXPECT_EQ(lookup_directory_id(*db_->dir_cache().lock(), "/photos"), id);
  auto conn = db_->conn().lock();
  EXPECT_EQ(column_texts(*conn, "SELECT count(*) FROM directories"), Rows{"1"});
}

TEST_F(EnsureDirectoryTest, AFailureLeavesTheCacheUnchanged) {
  {
    // The inner block releases this lock before ensure takes its own on the same connection.
    auto conn = db_->conn().lock();
    ASSERT_TRUE(conn->execute_batch("PRAGMA foreign_keys = OFF; DROP TABLE directories;"));
  }
  Result<std::int64_t> id = ensure("/photos");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "no such table: directories");
  EXPECT_TRUE(db_->dir_cache().lock()->id_by_path.empty());
}

}  // namespace
}  // namespace lorvane::catalog
