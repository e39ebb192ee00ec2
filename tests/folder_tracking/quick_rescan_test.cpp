// The quick rescan's deletions: only below folders walked completely, and never below a file system that
// /etc/fstab expects but that is not mounted now.
#include "folder_tracking/quick_rescan.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "folder_tracking/support/tracking_fixture.h"
#include "platform/volumes.h"
#include "support/temp_dir.h"

namespace lorvane::folder_tracking {
namespace {

namespace fs = std::filesystem;
using test::folder_args;
using test::query_count;
using test::RunningBackEnd;
using test::TempDir;
using test::write_file;

// Scans a small folder, changes the disk or the mount table, runs quick_rescan and compares the
// reported counts with the items left in the catalog. The tests for an unmounted and for an
// unreadable folder rescan twice, before and after the folder can be judged again, to show that
// deletions are only put off. counts cuts the answer before total_scanned, since the timings after
// it vary, so expected texts have no closing brace; an answer without that field comes back whole.
// The last test checks the fstab parser and the mount check on their own.
std::string counts(const commands::Reply& reply) {
  return reply.body().substr(0, reply.body().find(",\"total_scanned"));
}

TEST(QuickRescan, NoWatchedFoldersAnswersZeros) {
  TempDir scratch;
  RunningBackEnd back_end(scratch / "data");
  commands::Reply reply = back_end.call("quick_rescan", "{\"deferAnalysis\":null}");
  // With no folder to walk even the durations are exactly 0.0, so here the whole answer can be
  // compared.
  EXPECT_EQ(reply.body(),
            "{\"added\":0,\"updated\":0,\"deleted\":0,\"total_scanned\":0,\"duration_discovery_ms\":0.0,"
            "\"duration_parse_ms\":0.0,\"duration_db_ms\":0.0,\"total_duration_ms\":0.0}");
  // deferAnalysis may be null or left out, but a number is refused.
  EXPECT_TRUE(back_end.call("quick_rescan", "{\"deferAnalysis\":3}").is_error());
}

TEST(QuickRescan, BeforeTheWatcherStartsAStoredFolderFailsTheRun) {
  TempDir scratch;
  fs::create_directories(scratch / "m");
  RunningBackEnd back_end(scratch / "data");
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  ASSERT_FALSE(back_end.call("scan_folder", folder_args(scratch / "m")).is_error());
  // Opens the same data folder, so the watched folder is already stored, but its background
  // workers are never started. The rescan then meets a stored folder with no watcher to hand it
  // to, and the whole run fails.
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
  // The mount point is written with a trailing slash while the folder is watched without one, and
  // the two must still match. The comment and the swap line, which has no mount point, must not
  // get in the way.
  write_file(scratch / "fstab",
             "# stand-in\nUUID=1234 " + mount.string() + "/ ext4 defaults 0 2\n/dev/sdb2 none swap sw 0 0\n");
  const std::string mounted_line =
      "36 25 8:17 / " + mount.string() + " rw,relatime shared:1 - ext4 /dev/sdb1 rw\n";
  write_file(scratch / "mountinfo", mounted_line);
  platform::MountTablePaths tables{scratch / "fstab", scratch / "mountinfo"};

  RunningBackEnd back_end(scratch / "data", platform::create_fs_watcher, tables);
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  ASSERT_EQ(back_end.call("scan_folder", folder_args(mount)).body(), "2");
  fs::remove_all(mount / "sub");
  fs::remove(mount / "a.png");

  // Both files are gone, but the table now lists only the root. The empty folder is read as a
  // drive that is away, so nothing is deleted.
  write_file(scratch / "mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
  commands::Reply unmounted = back_end.call("quick_rescan", "{}");
  ASSERT_FALSE(unmounted.is_error()) << unmounted.body();
  EXPECT_EQ(counts(unmounted), "{\"added\":0,\"updated\":0,\"deleted\":0");
  EXPECT_EQ(query_count(back_end.state(), "SELECT COUNT(*) FROM items"), 2);

  // Nothing on disk has changed since the last rescan. The mount line alone makes the empty folder
  // count as really empty, and both items go.
  write_file(scratch / "mountinfo", mounted_line);
  commands::Reply emptied = back_end.call("quick_rescan", "{}");
  EXPECT_EQ(counts(emptied), "{\"added\":0,\"updated\":0,\"deleted\":2");
  EXPECT_EQ(query_count(back_end.state(), "SELECT COUNT(*) FROM items"), 0);
}

// A catalogued file replaced by a link counts as gone, as does one whose link dangles; a file that is
// only unchanged stays. The watcher is a stand-in, so only the rescan removes anything.
TEST(QuickRescan, AFileReplacedByALinkIsDeleted) {
  TempDir scratch;
  const fs::path media = scratch / "m";
  fs::create_directories(media);
  fs::create_directories(scratch / "outside");
  write_file(media / "a.png", "x");
  write_file(media / "b.png", "x");
  write_file(media / "kept.png", "x");
  write_file(scratch / "outside" / "secret.png", "outside");
  RunningBackEnd back_end(scratch / "data",
                          test::fake_watcher_factory(std::make_shared<test::FakeWatcherLog>()));
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  ASSERT_EQ(back_end.call("scan_folder", folder_args(media)).body(), "3");
  fs::remove(media / "a.png");
  // The target exists and is itself a .png, so a check that followed the link would keep the item.
  // The expected deletion shows that the link itself is judged.
  fs::create_symlink(scratch / "outside" / "secret.png", media / "a.png");
  fs::remove(media / "b.png");
  fs::create_symlink(scratch / "nothing.png", media / "b.png");

  commands::Reply reply = back_end.call("quick_rescan", "{}");
  ASSERT_FALSE(reply.is_error()) << reply.body();
  // Two deleted and none added: the links that took over the names are not catalogued as new files
  // either.
  EXPECT_EQ(counts(reply), "{\"added\":0,\"updated\":0,\"deleted\":2");
  EXPECT_EQ(query_count(back_end.state(), "SELECT COUNT(*) FROM items WHERE file_name = 'kept.png'"), 1);
  EXPECT_EQ(query_count(back_end.state(), "SELECT COUNT(*) FROM items"), 1);
}

// A folder below a watched one that cannot be listed leaves the walk incomplete: nothing below the watched
// folder is deleted, not even a file that is gone. Once the folder reads again, the gone file goes.
TEST(QuickRescan, AFolderThatCannotBeReadKeepsEveryItemOfItsWatchedFolder) {
  TempDir scratch;
  const fs::path media = scratch / "m";
  fs::create_directories(media / "sub");
  write_file(media / "a.png", "x");
  write_file(media / "sub" / "b.png", "x");
  write_file(media / "sub" / "c.png", "x");
  RunningBackEnd back_end(scratch / "data",
                          test::fake_watcher_factory(std::make_shared<test::FakeWatcherLog>()));
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  ASSERT_EQ(back_end.call("scan_folder", folder_args(media)).body(), "3");
  // One file goes from the folder that will refuse to open and one from its readable parent. The
  // second shows that the incomplete walk protects the whole watched folder and not just the
  // unreadable part.
  fs::remove(media / "sub" / "b.png");
  fs::remove(media / "a.png");
  const std::string refused = (media / "sub").string();
  // Stands in for opendir during the walk and keeps its contract: on failure it returns null with
  // the reason in errno. Other paths are really opened. Changing the folder's mode instead would
  // not stop a test run as root.
  back_end.state().watcher->set_directory_opener([refused](const std::string& path) -> DIR* {
    if (path == refused) {
      errno = EACCES;
      return nullptr;
    }
    return opendir(path.c_str());
  });
  commands::Reply unreadable = back_end.call("quick_rescan", "{}");
  ASSERT_FALSE(unreadable.is_error()) << unreadable.body();
  EXPECT_EQ(counts(unreadable), "{\"added\":0,\"updated\":0,\"deleted\":0");
  EXPECT_EQ(query_count(back_end.state(), "SELECT COUNT(*) FROM items"), 3);

  // An empty function brings back the normal way of opening folders. Now a.png and b.png are found
  // gone, and c.png is the one item left.
  back_end.state().watcher->set_directory_opener({});
  commands::Reply readable = back_end.call("quick_rescan", "{}");
  EXPECT_EQ(counts(readable), "{\"added\":0,\"updated\":0,\"deleted\":2");
  EXPECT_EQ(query_count(back_end.state(), "SELECT COUNT(*) FROM items"), 1);
}

TEST(FstabMounts, MountPointsAndWhetherAFolderLiesOnAnUnmountedOne) {
  // The result keeps the order of the lines. \040 is fstab's escape for a space, and a trailing
  // slash is dropped except from the root itself. Comments, blank lines, the swap entry and the
  // line with too few fields give no mount point.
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
  // A folder is absent when it is the unmounted mount point or lies below it, by whole path parts:
  // /mnt/xy only shares its first letters with /mnt/x. /mnt lies above the mount point, and like
  // /home/u it belongs to the root, which is mounted.
  const Case cases[] = {{"/mnt/x", true},   {"/mnt/x/", true}, {"/mnt/x/photos", true},
                        {"/mnt/xy", false}, {"/mnt", false},   {"/home/u", false}};
  for (const Case& c : cases)
    EXPECT_EQ(platform::lies_on_unmounted_fstab_mount(c.folder, tables), c.absent) << c.folder;
  // With /mnt/x in the mount table, the folder below it that was absent a moment ago no longer is.
  write_file(scratch / "mountinfo",
             "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 22 8:17 / /mnt/x rw - ext4 /dev/sdb1 rw\n");
  EXPECT_FALSE(platform::lies_on_unmounted_fstab_mount("/mnt/x/photos", tables));
  EXPECT_FALSE(
      platform::lies_on_unmounted_fstab_mount("/mnt/x", {scratch / "no-fstab", scratch / "mountinfo"}));
}

}  // namespace
}  // namespace lorvane::folder_tracking
