// Tests of the catalogued files of a directory tree, as stamps and as paths.
#include "catalog/directory_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/support/catalog_fixture.h"

namespace lorvane::catalog {
namespace {

class DirectoryFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_catalog(dir_ / "lorvane.db");
    ASSERT_TRUE(db_);
    // The directories cover the boundary cases around '/pics': a real child, a child spelled in
    // other letter case, a sibling whose name merely goes on ('/picsx') and the folder itself in
    // other case. Each holds one file, so a missing or surplus directory shows up as one file
    // name.
    exec(
        "INSERT INTO directories (id, path) VALUES (1, '/pics'), (2, '/pics/sub'), (3, '/PICS/Old'), "
        "(4, '/picsx'), (5, '/Pics');"
        "INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, "
        "modified_at) VALUES ('a', 1, 'a.png', 'png', 'image', 10, 1, 100), ('b', 2, 'b.png', 'png', "
        "'image', "
        "20, 1, 200), ('c', 3, 'c.png', 'png', 'image', 30, 1, 300), ('d', 4, 'd.png', 'png', 'image', 40, "
        "1, "
        "400), ('e', 5, 'e.png', 'png', 'image', 50, 1, 500);");
  }
  void exec(const std::string& sql) { test::exec_sql(*db_, sql); }
  test::TempDir dir_;
  std::shared_ptr<Database> db_;
};

TEST_F(DirectoryFilesTest, TheDirectoryAndEverythingBelowIt) {
  Result<std::vector<DirectoryFileStamp>> stamps = list_directory_file_stamps(*db_, "/pics", "/pics/");
  ASSERT_TRUE(stamps) << stamps.error();
  // Sorting a copy by file name, which is unique here, keeps the check independent of the order in
  // which the rows are read.
  std::vector<DirectoryFileStamp> sorted = *stamps;
  std::sort(sorted.begin(), sorted.end(), [](const DirectoryFileStamp& x, const DirectoryFileStamp& y) {
    return x.file_name < y.file_name;
  });
  // A stamp is directory, name, modification time and size, so a.png reads 100 then 10.
  // Directories keep their catalogued spelling. d.png is absent because '/picsx' neither equals
  // '/pics' nor starts with '/pics/'.
  EXPECT_EQ(sorted, (std::vector<DirectoryFileStamp>{{"/pics", "a.png", 100, 10},
                                                     {"/pics/sub", "b.png", 200, 20},
                                                     {"/PICS/Old", "c.png", 300, 30},
                                                     {"/Pics", "e.png", 500, 50}}));

  Result<std::vector<std::string>> paths = list_directory_file_paths(*db_, "/pics/sub", "/pics/sub/");
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(*paths, std::vector<std::string>{"/pics/sub/b.png"});
  // Every catalogued directory starts with "/", so the root returns all five files, d.png
  // included.
  Result<std::vector<std::string>> root = list_directory_file_paths(*db_, "/", "/");
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->size(), 5u);
}

TEST_F(DirectoryFilesTest, AnUnreadableRowEndsTheRead) {
  // SQLite keeps a text that isn't a number as text, so the update succeeds and the trouble shows
  // only when the size is read as an integer.
  exec("UPDATE items SET file_size = 'big' WHERE id = 'b';");
  // One bad row fails the whole result: the readable stamps of a.png, c.png and e.png aren't
  // returned either.
  Result<std::vector<DirectoryFileStamp>> stamps = list_directory_file_stamps(*db_, "/pics", "/pics/");
  ASSERT_FALSE(stamps);
  EXPECT_EQ(stamps.error(), "invalid column type Text at index 3 (file_size), expected Integer");
  // The paths read only the path columns.
  Result<std::vector<std::string>> paths = list_directory_file_paths(*db_, "/pics", "/pics/");
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths->size(), 4u);
}

}  // namespace
}  // namespace lorvane::catalog
