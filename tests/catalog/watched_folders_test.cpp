// Tests of the watched_folders rows on a real catalog file: listing, registration with absorption, the
// overlap test and deletion with its nested flag.
#include "catalog/watched_folders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/support/catalog_fixture.h"

namespace lorvane::catalog {
namespace {

class WatchedFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override { db_ = test::open_catalog(dir_ / "lorvane.db"); }

  // Rows stored directly, with their registration times.
  void store(const std::string& path, std::int64_t added_at) {
    auto conn = db_->conn().lock();
    Result<int> inserted = conn->execute(
        "INSERT INTO watched_folders (path, is_recursive, added_at) VALUES (?1, 1, ?2)", path, added_at);
    ASSERT_TRUE(inserted) << inserted.error();
  }

  std::vector<std::string> rows() {
    Result<std::vector<std::string>> paths = load_watched_folders(*db_);
    EXPECT_TRUE(paths) << paths.error();
    return paths ? *paths : std::vector<std::string>{};
  }

  std::vector<std::string> rows_by_path() {
    auto conn = db_->conn().lock();
    return test::column_texts(*conn, "SELECT path FROM watched_folders ORDER BY path");
  }

  test::TempDir dir_;
  std::shared_ptr<Database> db_;
};

TEST_F(WatchedFoldersTest, ListedOldestFirstWhateverTheirNames) {
  EXPECT_TRUE(rows().empty());
  store("/z/last-name", 100);
  store("/a/first-name", 200);
  store("/m", 150);
  EXPECT_EQ(rows(), (std::vector<std::string>{"/z/last-name", "/m", "/a/first-name"}));
  // Registered one after the other, within one second.
  ASSERT_TRUE(register_watched_folder_row(*db_, "/y/second"));
  ASSERT_TRUE(register_watched_folder_row(*db_, "/b/third"));
  std::vector<std::string> listed = rows();
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[3], "/y/second");
  EXPECT_EQ(listed[4], "/b/third");
}

TEST_F(WatchedFoldersTest, RegistrationCoversAbsorbsOrInserts) {
  struct Step {
    std::string registered;
    std::vector<std::string> after;  // sorted by path
  };
  // Each step runs on the table the previous one left.
  const std::vector<Step> steps = {
      {"/Media", {"/Media"}},
      {"/media/", {"/Media"}},             // the same folder: covered
      {"/MEDIA/Photos", {"/Media"}},       // inside a stored folder: covered
      {"/Media2", {"/Media", "/Media2"}},  // a sibling with a longer name is neither
      {"/data/a/x", {"/Media", "/Media2", "/data/a/x"}},
      {"/data/b", {"/Media", "/Media2", "/data/a/x", "/data/b"}},
      {"/Data/", {"/Data/", "/Media", "/Media2"}},  // absorbs both, stored as given
      {"/data/c", {"/Data/", "/Media", "/Media2"}},
      {"/", {"/"}},  // the root absorbs every folder
      {"/anything/at/all", {"/"}},
  };
  for (const Step& step : steps) {
    Status registered = register_watched_folder_row(*db_, step.registered);
    ASSERT_TRUE(registered) << registered.error();
    EXPECT_EQ(rows_by_path(), step.after) << step.registered;
  }
  auto conn = db_->conn().lock();
  EXPECT_EQ(test::column_texts(*conn, "SELECT is_recursive FROM watched_folders"),
            std::vector<std::string>{"1"});
}

TEST_F(WatchedFoldersTest, OverlapIsEqualContainingOrInside) {
  store("/Media/Photos", 1);
  store("/Archive/", 2);
  struct Case {
    std::string path;
    bool overlaps;
  };
  const std::vector<Case> cases = {
      {"/media/photos", true},
      {"/media/photos/", true},
      {"/Media/Photos/2024", true},
      {"/Media", true},
      {"/", true},
      {"/Media/Photos2", false},
      {"/Media/Phot", false},
      {"/archive/x", true},
      {"/Archive", true},
      {"/other", false},
      {"/media\\photos", false},
  };
  for (const Case& c : cases) {
    Result<bool> overlaps = overlaps_watched_folder_row(*db_, c.path);
    ASSERT_TRUE(overlaps) << overlaps.error();
    EXPECT_EQ(*overlaps, c.overlaps) << c.path;
  }
}

TEST_F(WatchedFoldersTest, DeletionIsExactAndTellsWhetherAnotherRowContainsIt) {
  store("/A", 1);
  store("/A/B", 2);
  store("/C/", 3);

  Result<bool> nested = delete_watched_folder_row(*db_, "/A/B");
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_FALSE(*nested);  // /A contains it
  Result<bool> alone = delete_watched_folder_row(*db_, "/A");
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_TRUE(*alone);
  // Stored with its trailing separator: another spelling deletes nothing, and that is no error.
  Result<bool> other_spelling = delete_watched_folder_row(*db_, "/C");
  ASSERT_TRUE(other_spelling) << other_spelling.error();
  EXPECT_TRUE(*other_spelling);
  EXPECT_EQ(rows_by_path(), std::vector<std::string>{"/C/"});
  Result<bool> wrong_case = delete_watched_folder_row(*db_, "/c/");
  ASSERT_TRUE(wrong_case);
  EXPECT_EQ(rows_by_path(), std::vector<std::string>{"/C/"});
}

TEST_F(WatchedFoldersTest, StoreErrorsAreAnswered) {
  {
    auto conn = db_->conn().lock();
    ASSERT_TRUE(conn->execute_batch("DROP TABLE watched_folders;"));
  }
  EXPECT_FALSE(load_watched_folders(*db_));
  Status registered = register_watched_folder_row(*db_, "/a");
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), "no such table: watched_folders");
  EXPECT_FALSE(overlaps_watched_folder_row(*db_, "/a"));
  EXPECT_FALSE(delete_watched_folder_row(*db_, "/a"));
}

}  // namespace
}  // namespace lorvane::catalog
