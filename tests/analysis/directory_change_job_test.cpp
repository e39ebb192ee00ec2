// Tests of the directory change job: the synthetic creations of an existing directory against the catalog
// and the temporary folder, and the removals of a vanished one.
#include "analysis/directory_change_job.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/support/watcher_jobs_fixture.h"
#include "catalog/scan_writer.h"
#include "common/path_keys.h"
#include "folders/temp_folders.h"
#include "support/scan_records.h"

namespace lorvane::test {
namespace {

using folders::RemovedMessage;

class DirectoryChangeJobTest : public WatcherJobTest {
 protected:
  Status run_directory_job(const std::filesystem::path& path) {
    analysis::DirectoryChanged job = directory_job(path);
    return analysis::run_directory_changed(job);
  }

  // Catalogues the file as a scan would, with the given size and modification second.
  void catalogue(const std::filesystem::path& path, std::uint64_t size, std::int64_t modified_at) {
    MediaItem record = scan_record_of_file(path, size, modified_at);
    Status written = catalog::bulk_upsert_items(*db_, {record});
    ASSERT_TRUE(written) << written.error();
  }

  // A file written with its last-write second set, catalogued exactly as it is.
  std::filesystem::path known_file(const std::string& name) {
    const std::filesystem::path path = dir_.write(name, "known bytes");
    set_mtime(path, 1'600'000'000, 500);
    catalogue(path, 11, 1'600'000'000);
    return path;
  }

  // The paths of the synthetic events so far, sorted; each checked for its kind and text.
  std::vector<std::string> discovered() {
    std::vector<std::string> paths;
    for (const platform::WatchEvent& event : events()) {
      EXPECT_EQ(event.kind, platform::WatchKind::create(platform::EntryKind::kFile));
      EXPECT_EQ(event.info, "lorvane_directory_discovery");
      EXPECT_EQ(event.paths.size(), 1u);
      paths.push_back(event.paths.front().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  std::vector<std::pair<std::string, bool>> removed() {
    std::vector<std::pair<std::string, bool>> paths;
    for (folders::WatcherMessage& message : messages()) {
      const RemovedMessage& removal = std::get<RemovedMessage>(message);
      paths.emplace_back(removal.path, removal.in_persistent);
    }
    return paths;
  }
};

TEST_F(DirectoryChangeJobTest, AnExistingDirectoryReportsOnlyFilesTheCatalogDoesNotKnowAsTheyAre) {
  watch_media();
  std::filesystem::create_directories(media_ / "new/sub");
  for (const char* skipped : {"new/node_modules", "new/.cache", "new/$RECYCLE.BIN"}) {
    std::filesystem::create_directory(media_ / skipped);
    dir_.write(std::string("media/") + skipped + "/hidden.png", "x");
  }
  const std::filesystem::path known = known_file("media/new/known.png");
  const std::filesystem::path resized = known_file("media/new/resized.png");
  write_file(resized, "known bytes, longer now");
  set_mtime(resized, 1'600'000'000, 500);
  const std::filesystem::path touched = known_file("media/new/touched.png");
  set_mtime(touched, 1'600'000'001);
  const std::filesystem::path fresh = dir_.write("media/new/sub/fresh.png", "x");
  const std::filesystem::path old = dir_.write("media/new/old.png", "old bytes");
  set_mtime(old, -86'400);  // before 1970: compared as second 0
  catalogue(old, 9, 0);
  dir_.write("media/new/notes.xyz", "not catalogued");
  ASSERT_EQ(symlink(known.c_str(), (media_ / "new/link.png").c_str()), 0);
  // The catalog holds the directory in another letter case: the row matches the query, not the path.
  const std::filesystem::path other_case = known_file("media/new/sub/Case.png");
  {
    auto conn = db_->conn().lock();
    ASSERT_TRUE(conn->execute_batch("UPDATE directories SET path = upper(path) WHERE path LIKE '%/new/sub'"));
  }

  ASSERT_TRUE(run_directory_job(media_ / "new"));
  EXPECT_EQ(discovered(), (std::vector<std::string>{resized.string(), other_case.string(), fresh.string(),
                                                    touched.string()}));
  EXPECT_TRUE(messages().empty());

  // Walking from a folder whose name is skipped yields nothing.
  ASSERT_TRUE(run_directory_job(media_ / "new/node_modules"));
  EXPECT_TRUE(discovered().empty());
}

// A folder moved away below the walked one (its own job merged into a queued job of a parent, or its events
// lost in an overflow) leaves the catalog with the parent's walk; so does a file swapped for a link. Files
// the walk met, or that are still there in a folder it skips, stay.
TEST_F(DirectoryChangeJobTest, AnExistingDirectoryAlsoReportsTheCatalogedFilesThatLeftIt) {
  watch_media();
  std::filesystem::create_directories(media_ / "moved/deeper");
  std::filesystem::create_directories(media_ / "node_modules");
  known_file("media/kept.png");
  const std::filesystem::path moved = known_file("media/moved/x.png");
  const std::filesystem::path deeper = known_file("media/moved/deeper/y.png");
  const std::filesystem::path swapped = known_file("media/swapped.png");
  known_file("media/node_modules/hidden.png");
  std::filesystem::remove_all(media_ / "moved");
  std::filesystem::remove(swapped);
  std::filesystem::create_directory(dir_ / "elsewhere");
  const std::filesystem::path outside = dir_.write("elsewhere/swapped.png", "outside");
  ASSERT_EQ(symlink(outside.c_str(), swapped.c_str()), 0);

  ASSERT_TRUE(run_directory_job(media_));
  EXPECT_EQ(removed(), (std::vector<std::pair<std::string, bool>>{
                           {deeper.string(), true}, {moved.string(), true}, {swapped.string(), true}}));
  EXPECT_TRUE(events().empty());
}

TEST_F(DirectoryChangeJobTest, ATemporaryDirectoryReportsFilesChangedSinceTheyWereRegistered) {
  const std::filesystem::path preview = dir_ / "preview";
  std::filesystem::create_directory(preview);
  const std::uint64_t generation = open_temporary(preview);
  const std::filesystem::path same = dir_.write("preview/same.png", "x");
  const std::filesystem::path changed = dir_.write("preview/changed.png", "x");
  const std::filesystem::path unknown = dir_.write("preview/unknown.png", "x");
  for (const std::filesystem::path& path : {same, changed}) {
    MediaItem record = scan_record_of_file(path, 1, 0);
    std::optional<folders::FileStamp> stamp = folders::read_file_stamp(path.string());
    record.modified_at = folders::unix_seconds_of_ticks(stamp->modified_ticks);
    folders::temp_folder_registry().add_temp_folder_items(preview.string(), generation, {record});
  }
  write_file(changed, "xy");

  ASSERT_TRUE(run_directory_job(preview));
  EXPECT_EQ(discovered(), (std::vector<std::string>{changed.string(), unknown.string()}));
}

// A name that is not UTF-8 is neither walked into nor compared with the catalog: the folder or media file
// is handed on as it is, for the event thread to tell; a hidden folder or a file of no media type is not.
TEST_F(DirectoryChangeJobTest, NamesThatAreNotUsableAreHandedOnUnwalked) {
  watch_media();
  const std::filesystem::path folder = media_ / "new";
  for (const char* sub : {"sub\xFF", ".hid\xFF"}) std::filesystem::create_directories(folder / sub);
  for (const char* name : {"caf\xE9.png", "sub\xFF/in.png", ".hid\xFF/in.png", "notes\xFF.exe", "ok.png"}) {
    write_file(folder / name, "x");
  }
  ASSERT_TRUE(run_directory_job(folder));
  std::vector<std::string> expected = {(folder / "caf\xE9.png").string(), (folder / "ok.png").string(),
                                       (folder / "sub\xFF").string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(discovered(), expected);
}

TEST_F(DirectoryChangeJobTest, AVanishedDirectoryReportsTheCatalogAndTemporaryItemsThatLayInIt) {
  watch_media();
  std::filesystem::create_directories(media_ / "gone/deeper");
  std::filesystem::create_directories(media_ / "gone2");
  std::filesystem::create_directories(media_ / "Gone");
  const std::filesystem::path top = known_file("media/gone/top.png");
  const std::filesystem::path deeper = known_file("media/gone/deeper/deep.png");
  known_file("media/gone2/sibling.png");  // a sibling sharing the name's beginning
  // The query ignores letter case, so it also finds the row of a directory differing only in case, whose
  // file is still there.
  known_file("media/Gone/kept.png");
  std::filesystem::remove_all(media_ / "gone");

  ASSERT_TRUE(run_directory_job(media_ / "gone"));
  std::vector<std::pair<std::string, bool>> reported = removed();
  EXPECT_EQ(reported,
            (std::vector<std::pair<std::string, bool>>{{deeper.string(), true}, {top.string(), true}}));
  EXPECT_TRUE(events().empty());
}

TEST_F(DirectoryChangeJobTest, AVanishedTemporaryDirectoryReportsItsRegisteredItems) {
  const std::filesystem::path preview = dir_ / "preview";
  std::filesystem::create_directories(preview / "sub");
  open_temporary(preview);
  const std::string inside = (preview / "sub/a.png").string();
  const std::string beside = (preview / "b.png").string();
  folders::temp_folder_registry().add_temp_item_path(item_id_for_path(inside), inside);
  folders::temp_folder_registry().add_temp_item_path(item_id_for_path(beside), beside);
  std::filesystem::remove_all(preview / "sub");

  ASSERT_TRUE(run_directory_job(preview / "sub"));
  EXPECT_EQ(removed(), (std::vector<std::pair<std::string, bool>>{{inside, false}}));
}

TEST_F(DirectoryChangeJobTest, DirectoriesThatAreNotWatchedOrNoDirectoriesAreLeftAlone) {
  watch_media();
  std::filesystem::create_directory(dir_ / "unwatched");
  dir_.write("unwatched/a.png", "x");
  dir_.write("media/file.png", "x");
  std::filesystem::create_directory(dir_ / "target");
  dir_.write("target/a.png", "x");
  ASSERT_EQ(symlink((dir_ / "target").c_str(), (media_ / "linked").c_str()), 0);
  for (const std::filesystem::path& path : {dir_ / "unwatched", media_ / "file.png", media_ / "linked"}) {
    EXPECT_TRUE(run_directory_job(path)) << path;
  }
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(messages().empty());
}

// A watched folder that is itself a link (made so from the start, or put in place of the folder) is walked
// through it, as its scan is; the links below it are still not followed.
TEST_F(DirectoryChangeJobTest, AWatchedFolderThatIsALinkIsWalkedThroughIt) {
  std::filesystem::create_directories(dir_ / "target/sub");
  dir_.write("target/a.png", "x");
  dir_.write("target/sub/b.png", "x");
  std::filesystem::create_directory(dir_ / "beyond");
  dir_.write("beyond/c.png", "x");
  ASSERT_EQ(symlink((dir_ / "beyond").c_str(), (dir_ / "target/sub/beyond").c_str()), 0);
  const std::filesystem::path linked = dir_ / "linked";
  ASSERT_EQ(symlink((dir_ / "target").c_str(), linked.c_str()), 0);
  for (bool persistent : {true, false}) {
    SCOPED_TRACE(persistent ? "persistent" : "temporary");
    if (persistent) {
      folders::add_persistent_folder_key(*sets_, linked.string());
    } else {
      folders::remove_persistent_folder_key(*sets_, linked.string());
      open_temporary(linked);
    }
    ASSERT_TRUE(run_directory_job(linked));
    EXPECT_EQ(discovered(),
              (std::vector<std::string>{(linked / "a.png").string(), (linked / "sub/b.png").string()}));
  }
}

// A chain of folders below `top` whose full path grows past what the system opens by path, made and removed
// through descriptors.
class TooDeepChain {
 public:
  explicit TooDeepChain(const std::filesystem::path& top) : name_(200, 'd') {
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (std::size_t length = top.string().size(); length <= PATH_MAX; length += name_.size() + 1) {
      EXPECT_EQ(mkdirat(fd, name_.c_str(), 0700), 0);
      fds_.push_back(fd);
      fd = openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY);
    }
    fds_.push_back(fd);
  }
  ~TooDeepChain() {
    close(fds_.back());
    for (std::size_t i = fds_.size() - 1; i-- > 0;) {
      unlinkat(fds_[i], name_.c_str(), AT_REMOVEDIR);
      close(fds_[i]);
    }
  }

 private:
  std::string name_;
  std::vector<int> fds_;
};

TEST_F(DirectoryChangeJobTest, AWalkErrorEndsTheJobAndKeepsTheEventsSentBeforeIt) {
  watch_media();
  const std::filesystem::path top = dir_.write("media/top.png", "x");
  TooDeepChain chain(media_);
  Status result = run_directory_job(media_);
  EXPECT_NE(result.error().find("File name too long"), std::string::npos) << result.error();
  EXPECT_EQ(discovered(), std::vector<std::string>{top.string()});
}

TEST_F(DirectoryChangeJobTest, ClosedChannelsEndTheJobWithTheirText) {
  watch_media();
  dir_.write("media/a.png", "x");
  event_receiver_.reset();
  EXPECT_EQ(run_directory_job(media_).error(), "sending on a closed channel");

  known_file("media/gone.png");
  std::filesystem::remove_all(media_);
  recovery_receiver_.reset();
  EXPECT_EQ(run_directory_job(media_).error(), "sending on a closed channel");
}

}  // namespace
}  // namespace lorvane::test
