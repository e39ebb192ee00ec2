// get_watched_folders and get_subfolders over a catalog written by real scans.
#include "folder_tracking/listing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "catalog/database.h"
#include "catalog/watched_folders.h"
#include "folder_tracking/support/tracking_fixture.h"
#include "support/temp_dir.h"

namespace lorvane::folder_tracking {
namespace {

namespace fs = std::filesystem;
using test::folder_args;
using test::RunningBackEnd;
using test::TempDir;
using test::write_file;

// Drives the two listing commands of a running back end over a temporary folder tree and compares
// whole JSON answers as text. Each test makes its files first, starts the background workers and
// then scans, because the counts come from what the scans stored in the catalog. The first test
// covers order, counts and unusual entries on disk, the second how many catalog rows one listing
// reads. json_text adds quotes but escapes nothing, so the paths used here must hold no quote or
// backslash.
std::string json_text(const fs::path& path) {
  return "\"" + path.string() + "\"";
}

TEST(FolderListings, WatchedFoldersInRegistrationOrderAndSubfolderCounts) {
  TempDir scratch;
  const fs::path root = scratch / "pics";
  fs::create_directories(root / "Trip");
  for (int i = 0; i < 10; ++i) write_file(root / "Trip" / ("t" + std::to_string(i) + ".png"), "x");
  fs::create_directories(root / "Trip" / "Day1");
  for (int i = 0; i < 5; ++i) write_file(root / "Trip" / "Day1" / ("d" + std::to_string(i) + ".png"), "x");
  // Trip2 begins with the text of its neighbour's name: matching by bare text prefix would count
  // 16 items for Trip instead of 15.
  fs::create_directories(root / "Trip2");
  write_file(root / "Trip2" / "x.png", "x");
  fs::create_directories(root / "empty");
  fs::create_directories(root / ".git");
  fs::create_directory_symlink(root / "Trip", root / "link");
  write_file(root / "file.png", "x");

  RunningBackEnd back_end(scratch / "data");
  EXPECT_EQ(back_end.call("get_watched_folders", "{}").body(), "[]");
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  // Trip2 is scanned first, so registration order differs from name order and the next answer can
  // tell them apart.
  ASSERT_EQ(back_end.call("scan_folder", folder_args(root / "Trip2")).body(), "1");
  ASSERT_EQ(back_end.call("scan_folder", folder_args(root / "Trip")).body(), "15");
  EXPECT_EQ(back_end.call("get_watched_folders", "{}").body(),
            "[" + json_text(root / "Trip2") + "," + json_text(root / "Trip") + "]");

  auto subfolders = [&](const fs::path& parent) { return test::list_subfolders(back_end, parent).body(); };
  // Names sort by byte, upper case before lower, and the link is left out. Trip counts its whole
  // tree, 10 + 5 = 15.
  EXPECT_EQ(subfolders(root), "[[" + json_text(root / ".git") + ",0],[" + json_text(root / "Trip") +
                                  ",15],[" + json_text(root / "Trip2") + ",1],[" + json_text(root / "empty") +
                                  ",0]]");
  EXPECT_EQ(subfolders(root / "file.png"), "[]");
  EXPECT_EQ(subfolders(root / "missing"), "[]");
  // Without a parent each folder counts only its own files, so Trip has 10 here, and folders
  // without items are absent.
  EXPECT_EQ(back_end.call("get_subfolders", "{}").body(), "[[" + json_text(root / "Trip") + ",10],[" +
                                                              json_text(root / "Trip" / "Day1") + ",5],[" +
                                                              json_text(root / "Trip2") + ",1]]");
}

// A parent's children are counted from one read of the catalog's directories, not one read per child.
TEST(FolderListings, SubfolderCountsReadTheCatalogOnce) {
  TempDir scratch;
  const fs::path root = scratch / "pics";
  constexpr int kChildren = 4;
  for (int i = 0; i < kChildren; ++i) test::put_file(root / ("set" + std::to_string(i)) / "a.png");
  RunningBackEnd back_end(scratch / "data");
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  ASSERT_EQ(back_end.call("scan_folder", folder_args(root)).body(), std::to_string(kChildren));

  std::string listed;
  int rows = 0;
  {
    // The lock is a temporary that ends with this statement, which leaves the reader free for the
    // listing below.
    test::RowCounter counter(back_end.state().db->reader().lock()->handle());
    listed = test::list_subfolders(back_end, root).body();
    rows = counter.rows();
  }
  EXPECT_EQ(listed, "[[" + json_text(root / "set0") + ",1],[" + json_text(root / "set1") + ",1],[" +
                        json_text(root / "set2") + ",1],[" + json_text(root / "set3") + ",1]]");
  // One row per catalogued directory, once.
  EXPECT_EQ(rows, kChildren);
}

}  // namespace
}  // namespace lorvane::folder_tracking
