// The missing-item clean-up on real catalogs: which items go, which stay while their folder cannot be
// looked at, and the compaction of the catalog file.
#include "folder_tracking/missing_items.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "common/path_keys.h"
#include "folder_tracking/support/tracking_fixture.h"
#include "support/temp_dir.h"

namespace lorvane::folder_tracking {
namespace {

namespace fs = std::filesystem;
using test::folder_args;
using test::query_count;
using test::RunningBackEnd;
using test::TempDir;
using test::write_file;
constexpr auto put = test::put_file;

// The watched folder is a mount point of the stand-in fstab, mounted until a case says otherwise.
struct MountedFolder {
  // tables carries the paths of the two files and not their text, so an unmount() made after the
  // back end was built still reaches the next clean-up. The fstab entry stays the same throughout;
  // only mountinfo is rewritten.
  explicit MountedFolder(const TempDir& scratch)
      : folder(scratch / "disk"), mountinfo(scratch / "mountinfo") {
    write_file(scratch / "fstab", "UUID=1 " + folder.string() + " ext4 defaults 0 2\n");
    mount();
    tables = {scratch / "fstab", mountinfo};
  }
  void mount() const {
    write_file(mountinfo, "36 25 8:17 / " + folder.string() + " rw - ext4 /dev/sdb1 rw\n");
  }
  // Still a valid table, but it lists the root alone: fstab expects the folder and nothing is
  // mounted there.
  void unmount() const { write_file(mountinfo, "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"); }

  fs::path folder;
  fs::path mountinfo;
  platform::MountTablePaths tables;
};

// Each case gets its own folder, catalog and back end with two scanned items, so no change leaks
// into the next case. The expected number is checked twice, as the command's answer and as the
// rows lost: with deleted = 2, no row may be left.
TEST(MissingItems, WhatGoesAndWhatStays) {
  struct Case {
    const char* name;
    std::function<void(const MountedFolder&, RunningBackEnd&)> change;
    int deleted;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](const MountedFolder&, RunningBackEnd&) {}, 0},
      {"a file deleted, its folder there",
       [](const MountedFolder& m, RunningBackEnd&) { fs::remove(m.folder / "a.png"); }, 1},
      {"a file whose status cannot be read (a link loop)",
       [](const MountedFolder& m, RunningBackEnd&) {
         // The name must be free before the link can take it. A link to itself fails with a loop
         // error, which is not the same as "not found", so the item stays.
         fs::remove(m.folder / "a.png");
         fs::create_symlink(m.folder / "a.png", m.folder / "a.png");
       },
       0},
      {"the folder gone with its drive",
       [](const MountedFolder& m, RunningBackEnd&) { fs::remove_all(m.folder); }, 0},
      {"the folder now a file",
       [](const MountedFolder& m, RunningBackEnd&) {
         // The path exists again, but as a plain file in which no item can lie. That counts as a
         // folder that cannot be looked at, and both items stay.
         fs::remove_all(m.folder);
         put(m.folder);
       },
       0},
      {"the folder an fstab mount point, unmounted, left empty",
       [](const MountedFolder& m, RunningBackEnd&) {
         // On disk this ends up just like the next case, an empty folder at the same path. Only
         // the mount table differs, and it turns 2 deletions into 0.
         fs::remove_all(m.folder);
         fs::create_directories(m.folder);
         m.unmount();
       },
       0},
      {"the same mount point mounted and empty",
       [](const MountedFolder& m, RunningBackEnd&) {
         // The mount table still lists the folder, so its emptiness is taken as real and both
         // items go.
         fs::remove_all(m.folder);
         fs::create_directories(m.folder);
       },
       2},
      {"the folder removed with its items kept, files still there",
       [](const MountedFolder& m, RunningBackEnd& back_end) {
         // Dropping the folder while keeping its items leaves them with no watched folder that
         // contains them. They go for that reason, although both files are still on disk.
         ASSERT_EQ(back_end
                       .call("remove_watched_folder",
                             "{\"folderPath\":\"" + m.folder.string() + "\",\"removeItems\":false}")
                       .body(),
                   "null");
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    MountedFolder mounted(scratch);
    put(mounted.folder / "a.png");
    put(mounted.folder / "sub" / "b.png");
    RunningBackEnd back_end(scratch / "data", platform::create_fs_watcher, mounted.tables);
    ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
    ASSERT_EQ(back_end.call("scan_folder", folder_args(mounted.folder)).body(), "2");
    c.change(mounted, back_end);
    EXPECT_EQ(back_end.call("cleanup_missing_items", "{}").body(), std::to_string(c.deleted));
    EXPECT_EQ(query_count(back_end.state(), "SELECT COUNT(*) FROM items"), 2 - c.deleted);
  }
}

TEST(MissingItems, AHundredDeletedOfAThousandGoAndTheFileShrinks) {
  TempDir scratch;
  const fs::path folder = scratch / "media";
  std::vector<fs::path> files;
  for (int i = 0; i < 1000; ++i) {
    // i / 100 spreads the files over ten folders, d0 to d9, with a hundred in each.
    files.push_back(folder / ("d" + std::to_string(i / 100)) /
                    ("file-with-a-longer-name-" + std::to_string(i) + ".png"));
    put(files.back());
  }
  RunningBackEnd back_end(scratch / "data");
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  ASSERT_EQ(back_end.call("scan_folder", folder_args(folder)).body(), "1000");
  const fs::path catalog = scratch / "data" / "lorvane.db";
  const std::uintmax_t before = fs::file_size(catalog);
  // Takes files 0, 10, 20 and so on up to 990: a hundred in all, ten from each folder, and exactly
  // those whose names end in 0.png. The LIKE query below relies on this to show that the right
  // hundred rows went.
  for (int i = 0; i < 1000; i += 10) fs::remove(files[i]);

  EXPECT_EQ(back_end.call("cleanup_missing_items", "{}").body(), "100");
  EXPECT_EQ(query_count(back_end.state(), "SELECT COUNT(*) FROM items"), 900);
  EXPECT_EQ(query_count(back_end.state(), "SELECT COUNT(*) FROM items WHERE file_name LIKE '%0.png'"), 0);
  // By default SQLite keeps the pages of deleted rows in the file as free pages. A smaller file
  // and an empty free list therefore show that the catalog was compacted as well.
  EXPECT_LT(fs::file_size(catalog), before);
  EXPECT_EQ(query_count(back_end.state(), "PRAGMA freelist_count"), 0);
  // Nothing left to find: a second run deletes nothing and still compacts.
  EXPECT_EQ(back_end.call("cleanup_missing_items", "{}").body(), "0");
}

TEST(MissingItems, NoWatchedFolderDeletesEveryItemAndAnEmptyCatalogAnswersZero) {
  TempDir scratch;
  put(scratch / "m" / "a.png");
  RunningBackEnd back_end(scratch / "data");
  // Asked before the workers start and before any scan: an empty catalog is answered with 0, not
  // with an error.
  EXPECT_EQ(back_end.call("cleanup_missing_items", "{}").body(), "0");
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  ASSERT_EQ(back_end.call("scan_folder", folder_args(scratch / "m")).body(), "1");
  {
    // Deletes the folder's row directly, so that the item is left without an owner. The block
    // gives the connection back before the clean-up command is called.
    auto conn = back_end.state().db->conn().lock();
    ASSERT_TRUE(conn->execute("DELETE FROM watched_folders"));
  }
  EXPECT_EQ(back_end.call("cleanup_missing_items", "{}").body(), "1");
  // The clean-up deletes catalog rows only; the file itself stays on disk.
  EXPECT_TRUE(fs::exists(scratch / "m" / "a.png"));
}

// The owner is the oldest folder that contains the item, by path key (letter case folded), and it alone is
// examined.
TEST(NextMissingItem, TheOldestContainingFolderIsTheOwner) {
  TempDir scratch;
  const fs::path outer = scratch / "Outer";
  const fs::path inner = outer / "Inner";
  fs::create_directories(inner);
  // Only Inner is an fstab mount point, and the mount table below does not list it. Inner thus
  // counts as unmounted while Outer, on the same disk, is present.
  write_file(scratch / "fstab", "UUID=1 " + inner.string() + " ext4 defaults 0 2\n");
  write_file(scratch / "mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  const platform::MountTablePaths tables{scratch / "fstab", scratch / "mountinfo"};
  auto owner = [](const fs::path& p) { return OwnerFolder{p.string(), normalize_path_key(p.string())}; };
  const std::string gone_inside = (inner / "gone.png").string();
  // The same file, spelled in another letter case than the folders.
  const std::string upper = (scratch / "OUTER" / "INNER" / "gone.png").string();
  const ItemLocations locations = {{gone_inside, {}}, {upper, {}}};

  // The folders are given oldest first. The search moves next forward, so each call goes on where
  // the last one stopped, until it returns nothing. The results are sorted so that the order of
  // locations does not matter.
  auto missing = [&](const std::vector<OwnerFolder>& folders) {
    std::vector<std::string> found;
    auto next = locations.cbegin();
    while (auto path = next_missing_item(folders, next, locations.cend(), tables)) found.push_back(*path);
    std::sort(found.begin(), found.end());
    return found;
  };
  // Inner is older and unmounted: its files stay although Outer is there.
  EXPECT_TRUE(missing({owner(inner), owner(outer)}).empty());
  // Outer is older and present: the file is judged by it. The upper-case spelling finds its owner too, and
  // is not found on this case-sensitive disk.
  std::vector<std::string> both = {gone_inside, upper};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(missing({owner(outer), owner(inner)}), both);
}

}  // namespace
}  // namespace lorvane::folder_tracking
