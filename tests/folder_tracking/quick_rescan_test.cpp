// The quick rescan's deletions: only below folders walked completely, and never below a file system that
// /etc/fstab expects but that is not mounted now.
#include "folder_tracking/quick_rescan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "folder_tracking/support/tracking_fixture.h"
#include "platform/volumes.h"
#include "support/temp_dir.h"

namespace lorvane::folders {
namespace {

namespace fs = std::filesystem;
using test::folder_args;
using test::query_count;
using test::RunningBackEnd;
using test::TempDir;
using test::write_file;

std::string counts(const commands::Reply& reply) {
  return reply.body().substr(0, reply.body().find(",\"total_scanned"));
}

TEST(QuickRescan, NoWatchedFoldersAnswersZeros) {
  TempDir scratch;
  RunningBackEnd back_end(scratch / "data");
  commands::Reply reply = back_end.call("quick_rescan", "{\"deferAnalysis\":null}");
  EXPECT_EQ(reply.body(),
            "{\"added\":0,\"updated\":0,\"deleted\":0,\"total_scanned\":0,\"duration_discovery_ms\":0.0,"
            "\"duration_parse_ms\":0.0,\"duration_db_ms\":0.0,\"total_duration_ms\":0.0}");
  EXPECT_TRUE(back_end.call("quick_rescan", "{\"deferAnalysis\":3}").is_error());
}

TEST(QuickRescan, BeforeTheWatcherStartsAStoredFolderFailsTheRun) {
  TempDir scratch;
  fs::create_directories(scratch / "m");
  RunningBackEnd back_end(scratch / "data");
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  ASSERT_FALSE(back_end.call("scan_folder", folder_args(scratch / "m")).is_error());
  RunningBackEnd restarted(scratch / "data");
  commands::Reply reply = restarted.call("quick_rescan", "{}");
  ASSERT_TRUE(reply.is_error());
  EXPECT_EQ(reply.body(), "Failed to start folder watcher: Watcher not initialized");
}

// The watched folder is a mount point of the stand-in fstab; after "unmounting" (its files gone, the folder
// left empty), its items stay until the mount table shows it mounted again and empty.
TEST(QuickRescan, AnUnmountedFstabMountKeepsItsItems) {
  TempDir scratch;
  const fs::path mount = scratch / "disk";
  fs::create_directories(mount / "sub");
  write_file(mount / "a.png", "x");
  write_file(mount / "sub" / "b.png", "x");
  write_file(scratch / "fstab",
             "# stand-in\nUUID=1234 " + mount.string() + "/ ext4 defaults 0 2\n/dev/sdb2 none swap sw 0 0\n");
  const std::string mounted_line = "36 25 8:17 / " + mount.string() + " rw,relatime shared:1 - ext4 /dev/sdb1 rw\n";
  write_file(scratch / "mountinfo", mounted_line);
  platform::MountTablePaths tables{scratch / "fstab", scratch / "mountinfo"};

  RunningBackEnd back_end(scratch / "data", platform::create_fs_watcher, tables);
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  ASSERT_EQ(back_end.call("scan_folder", folder_args(mount)).body(), "2");
  fs::remove_all(mount / "sub");
  fs::remove(mount / "a.png");

  write_file(scratch / "mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  commands::Reply unmounted = back_end.call("quick_rescan", "{}");
  ASSERT_FALSE(unmounted.is_error()) << unmounted.body();
  EXPECT_EQ(counts(unmounted), "{\"added\":0,\"updated\":0,\"deleted\":0");
  EXPECT_EQ(query_count(back_end.state(), "SELECT COUNT(*) FROM items"), 2);

  write_file(scratch / "mountinfo", mounted_line);
  commands::Reply emptied = back_end.call("quick_rescan", "{}");
  EXPECT_EQ(counts(emptied), "{\"added\":0,\"updated\":0,\"deleted\":2");
  EXPECT_EQ(query_count(back_end.state(), "SELECT COUNT(*) FROM items"), 0);
}

TEST(FstabMounts, MountPointsAndWhetherAFolderLiesOnAnUnmountedOne) {
  EXPECT_EQ(platform::parse_fstab_mount_points("# c\n\n/dev/a /mnt/x ext4 d 0 0\n"
                                              "LABEL=b\t/mnt/with\\040space/  vfat d 0 0\n"
                                              "/dev/c none swap sw 0 0\n/dev/d / ext4 d 0 1\nbroken\n"),
            (std::vector<std::string>{"/mnt/x", "/mnt/with space", "/"}));
  TempDir scratch;
  write_file(scratch / "fstab", "/dev/a /mnt/x ext4 d 0 0\n/dev/d / ext4 d 0 1\n");
  write_file(scratch / "mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  platform::MountTablePaths tables{scratch / "fstab", scratch / "mountinfo"};
  struct Case {
    const char* folder;
    bool absent;
  };
  const Case cases[] = {{"/mnt/x", true}, {"/mnt/x/", true}, {"/mnt/x/photos", true},
                        {"/mnt/xy", false}, {"/mnt", false},   {"/home/u", false}};
  for (const Case& c : cases) EXPECT_EQ(platform::lies_on_unmounted_fstab_mount(c.folder, tables), c.absent) << c.folder;
  write_file(scratch / "mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 22 8:17 / /mnt/x rw - ext4 /dev/sdb1 rw\n");
  EXPECT_FALSE(platform::lies_on_unmounted_fstab_mount("/mnt/x/photos", tables));
  EXPECT_FALSE(platform::lies_on_unmounted_fstab_mount("/mnt/x", {scratch / "no-fstab", scratch / "mountinfo"}));
}

}  // namespace
}  // namespace lorvane::folders
