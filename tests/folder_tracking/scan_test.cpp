// The folder scan and the quick rescan through their commands, on real folders, with the real watcher.
#include "folder_tracking/scan.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/watched_folders.h"
#include "common/json.h"
#include "folder_tracking/folder_walk.h"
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
using Events = std::vector<std::pair<std::string, std::string>>;

// The scan's own events; the background analysis of what was scanned announces itself beside them.
Events scan_events(Events all) {
  // The list is taken by value, so filtering edits a private copy; erase_if keeps the remaining
  // events in their order, which the tests below index by position.
  std::erase_if(all, [](const auto& event) { return !event.first.starts_with("scan-"); });
  return all;
}

// n one-byte PNG-named files spread over nested folders, 100 to a folder.
std::vector<fs::path> make_tree(const fs::path& root, int n) {
  // Index i decides the path: 1234 goes to d1/e2/f1234.png, 25999 to d25/e9 and 26000 to d26/e0.
  // The returned list keeps that order, so a test can pick a file on disk by its index.
  std::vector<fs::path> files;
  files.reserve(n);
  for (int i = 0; i < n; ++i) {
    fs::path folder = root / ("d" + std::to_string(i / 1000)) / ("e" + std::to_string(i / 100 % 10));
    // Every hundredth index is the first one that maps to a new folder, so each folder is made
    // once, before its files are written.
    if (i % 100 == 0) fs::create_directories(folder);
    files.push_back(folder / ("f" + std::to_string(i) + ".png"));
    write_file(files.back(), "x");
  }
  return files;
}

// Sets access and modification time alike to a whole second. The assertion returns from this
// helper alone, so a failure is recorded but the calling test runs on.
void set_mtime(const fs::path& file, std::time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

std::int64_t items(RunningBackEnd& back_end) {
  return query_count(back_end.state(), "SELECT COUNT(*) FROM items");
}

class FolderScanTest : public ::testing::Test {
 protected:
  // Must stay declared before the two paths: their initializers read it, and members are built in
  // declaration order. Neither path is created on disk here; a test makes media_ itself.
  TempDir scratch_;
  fs::path data_ = scratch_ / "data";
  fs::path media_ = scratch_ / "media";
};

// start_background_workers is deliberately not called, so the scan reaches watcher registration
// with no watcher. The two counts of 0 check that the failure comes before any folder or item row
// stays behind.
TEST_F(FolderScanTest, BeforeTheWatcherStartsAScanFailsAndLeavesNoRow) {
  fs::create_directories(media_);
  write_file(media_ / "a.png", "x");
  RunningBackEnd back_end(data_);
  commands::Reply reply = back_end.call("scan_folder", folder_args(media_));
  ASSERT_TRUE(reply.is_error());
  EXPECT_EQ(reply.body(), "Failed to start folder watcher: Watcher not initialized");
  EXPECT_EQ(query_count(back_end.state(), "SELECT COUNT(*) FROM watched_folders"), 0);
  EXPECT_EQ(items(back_end), 0);
  commands::Reply rescan = back_end.call("quick_rescan", "{}");
  ASSERT_FALSE(rescan.is_error()) << rescan.body();  // nothing stored yet: no folder to register
  EXPECT_NE(rescan.body().find("\"added\":0"), std::string::npos);
}

TEST_F(FolderScanTest, ChunkedScanThenQuickRescansAcrossARestart) {
  // The size is chosen for the chunk borders: the counts expected below step 1000, 26000, 26001,
  // that is a first chunk of 1000, one of 25000 and a last one holding a single file.
  std::vector<fs::path> files = make_tree(media_, 26001);
  {
    // The block ends this back end's life before the files are changed, so its watcher can't pick
    // up the changes and the second back end has to find them by rescanning.
    RunningBackEnd back_end(data_);
    ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
    commands::Reply scanned = back_end.call("scan_folder", folder_args(media_));
    ASSERT_FALSE(scanned.is_error()) << scanned.body();
    EXPECT_EQ(scanned.body(), "26001");
    Events events = scan_events(back_end.events().take());
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].first, "scan-first-chunk");
    // The payload is JSON, so the folder path arrives as a quoted string.
    EXPECT_EQ(events[0].second, "\"" + media_.string() + "\"");
    const char* currents[] = {"1000", "26000", "26001", "26001"};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(events[i + 1].first, "scan-progress");
      // rfind with position 0 matches only at the start, which makes this a prefix test. The
      // current_file that follows is left unchecked here.
      EXPECT_EQ(
          events[i + 1].second.rfind(std::string("{\"current\":") + currents[i] + ",\"total\":26001,", 0), 0u)
          << events[i + 1].second;
    }
    // The closing event repeats the full count and carries 完了 ("done") in place of a file name, so
    // 26001 is reported twice.
    EXPECT_EQ(events[4].second, "{\"current\":26001,\"total\":26001,\"current_file\":\"完了\"}");
    EXPECT_EQ(items(back_end), 26001);

    commands::Reply unchanged = back_end.call("quick_rescan", "{\"deferAnalysis\":true}");
    ASSERT_FALSE(unchanged.is_error()) << unchanged.body();
    // The whole reply is compared, durations included: a rescan that finds no change reports each
    // of them as exactly 0.0, while total_scanned still counts every file seen.
    EXPECT_EQ(
        unchanged.body(),
        "{\"added\":0,\"updated\":0,\"deleted\":0,\"total_scanned\":26001,\"duration_discovery_ms\":0.0,"
        "\"duration_parse_ms\":0.0,\"duration_db_ms\":0.0,\"total_duration_ms\":0.0}");
    // The first scan's events were already taken above, so anything left would come from the
    // rescan, which must stay silent when nothing changed.
    EXPECT_TRUE(scan_events(back_end.events().take()).empty());
  }
  // With the program stopped: 10 files touched to a later second, 5 deleted, 3 added.
  const std::time_t later = std::time(nullptr) + 100;
  // Touches indices 0, 7, up to 63, well away from the removed 20000 to 20004, so no file counts
  // as both updated and deleted. The total becomes 26001 - 5 + 3 = 25999.
  for (int i = 0; i < 10; ++i) set_mtime(files[i * 7], later);
  for (int i = 0; i < 5; ++i) fs::remove(files[20000 + i]);
  for (int i = 0; i < 3; ++i) write_file(media_ / "d3" / ("new" + std::to_string(i) + ".jpg"), "yy");
  RunningBackEnd restarted(data_);
  ASSERT_EQ(restarted.call("start_background_workers", "{}").body(), "null");
  commands::Reply changed = restarted.call("quick_rescan", "{}");
  ASSERT_FALSE(changed.is_error()) << changed.body();
  // The text is cut before the first duration, because real work was done and the timings vary
  // from run to run.
  EXPECT_EQ(changed.body().substr(0, changed.body().find(",\"duration")),
            "{\"added\":3,\"updated\":10,\"deleted\":5,\"total_scanned\":25999");
  EXPECT_EQ(items(restarted), 25999);
  EXPECT_EQ(query_count(restarted.state(),
                        "SELECT COUNT(*) FROM items WHERE modified_at = " + std::to_string(later)),
            10);
  Events events = scan_events(restarted.events().take());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "scan-progress");
  // The progress total is 3 added plus 10 updated; the 5 deletions are not part of it.
  EXPECT_EQ(events[0].second.rfind("{\"current\":13,\"total\":13,", 0), 0u) << events[0].second;
}

TEST_F(FolderScanTest, BadInputIsRefusedOrSkippedAndTheRestIsScanned) {
  fs::create_directories(media_ / "sub");
  write_file(media_ / "a.png", "x");
  // An image name with no content is left out of the count of 3 below, as is the unknown extension
  // on the next file.
  write_file(media_ / "empty.png", "");
  write_file(media_ / "notes.xyz", "x");
  // On Linux a backslash is an ordinary character in a file name, so this is one file directly in
  // media_, not a path into a folder.
  write_file(media_ / "back\\slash.png", "x");
  // The bytes 0xff and 0xfe never occur in valid UTF-8. The bad name is tried on a file and then
  // on a folder, whose well-named content is skipped with it.
  write_file(media_ / std::string("bad\xff\xfe.png"), "x");
  fs::create_directories(media_ / std::string("dir\xff"));
  write_file(media_ / std::string("dir\xff") / "inside.png", "x");
  write_file(media_ / "sub" / "b.webp", "x");
  // A walk that followed this link would meet the same files again at ever deeper paths.
  fs::create_directory_symlink(media_, media_ / "sub" / "loop");  // a loop back to the top
  fs::create_symlink(media_ / "a.png", media_ / "link.png");
  fs::create_directories(media_ / "node_modules");
  write_file(media_ / "node_modules" / "c.png", "x");
  write_file(scratch_ / "file.png", "x");

  RunningBackEnd back_end(data_);
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  struct Case {
    fs::path folder;
    const char* error;
  };
  // A plain file given as the folder gets the same answer as a path that isn't there.
  const Case refused[] = {{scratch_ / "file.png", "Folder does not exist"},
                          {scratch_ / "missing", "Folder does not exist"}};
  for (const Case& c : refused) {
    commands::Reply reply = back_end.call("scan_folder", folder_args(c.folder));
    ASSERT_TRUE(reply.is_error()) << c.folder;
    EXPECT_EQ(reply.body(), c.error);
  }
  commands::Reply no_path = back_end.call("scan_folder", "{}");
  EXPECT_TRUE(no_path.is_error());

  commands::Reply scanned = back_end.call("scan_folder", folder_args(media_));
  ASSERT_FALSE(scanned.is_error()) << scanned.body();
  EXPECT_EQ(scanned.body(), "3");  // a.png, back\slash.png, sub/b.webp
  // The C++ escape leaves one backslash in the query, and SQL string literals don't treat it
  // specially, so the row must hold the name exactly as on disk.
  EXPECT_EQ(query_count(back_end.state(), "SELECT COUNT(*) FROM items WHERE file_name = 'back\\slash.png'"),
            1);

  // Root reads folders whatever their permission bits say, so the locked folder would not be
  // unreadable and this part is skipped.
  if (geteuid() != 0) {
    fs::create_directories(media_ / "locked");
    write_file(media_ / "locked" / "hidden.png", "x");
    fs::permissions(media_ / "locked", fs::perms::none);
    commands::Reply again = back_end.call("scan_folder", folder_args(media_));
    EXPECT_EQ(again.body(), "3");
    // The unreadable folder keeps every item under the watched folder from being deleted.
    fs::remove(media_ / "a.png");
    // a.png really is gone, yet the count must be 0: after an incomplete walk, a file that wasn't
    // seen can't be told from one that couldn't be reached.
    commands::Reply rescan = back_end.call("quick_rescan", "{}");
    EXPECT_NE(rescan.body().find("\"deleted\":0"), std::string::npos) << rescan.body();
  }
}

// Item ids fold letter case, so of two folders whose paths differ only in case one alone is catalogued:
// the other is refused before it writes anything.
TEST_F(FolderScanTest, AFolderDifferingOnlyInCaseFromAWatchedOneIsRefused) {
  // These are four separate folders only on a file system that tells letter case apart. The two
  // a.png files differ in size, 1 and 2 bytes, so a later query can tell whose record is stored.
  for (const char* folder : {"cs/Pics", "cs/pics", "cs/PICS/sub", "CS"})
    fs::create_directories(media_ / folder);
  write_file(media_ / "cs" / "Pics" / "a.png", "x");
  write_file(media_ / "cs" / "pics" / "a.png", "yy");
  write_file(media_ / "cs" / "PICS" / "sub" / "b.png", "z");
  write_file(media_ / "CS" / "c.png", "w");
  RunningBackEnd back_end(data_);
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  const fs::path watched = media_ / "cs" / "Pics";
  ASSERT_EQ(back_end.call("scan_folder", folder_args(watched)).body(), "1");
  // The message says that a folder differing only in letter case is already registered, and it
  // names the watched folder, not the requested one.
  const std::string refusal = "大文字と小文字だけが異なるフォルダが登録済みです: " + watched.string();
  for (const char* command : {"scan_folder", "register_watched_folder"}) {
    // The cases are the same path in other case, that path with a trailing slash, a folder below
    // it, and CS, which folds to the watched folder's parent. Collisions are thus refused both
    // inside and above the watched folder.
    for (const char* folder : {"cs/pics", "cs/pics/", "cs/PICS/sub", "CS"}) {
      commands::Reply reply = back_end.call(command, folder_args(media_ / folder));
      ASSERT_TRUE(reply.is_error()) << command << " " << folder << ": " << reply.body();
      EXPECT_EQ(reply.body(), refusal) << command << " " << folder;
    }
  }
  Result<std::vector<std::string>> rows = catalog::load_watched_folders(*back_end.state().db);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, std::vector<std::string>{watched.string()});
  // The watched folder's record is still its own: the other a.png, of another size, never overwrote it.
  EXPECT_EQ(
      query_count(back_end.state(), "SELECT COUNT(*) FROM items WHERE file_name = 'a.png' AND file_size = 1"),
      1);
  EXPECT_EQ(items(back_end), 1);
  // A folder inside the watched one as written is scanned as before.
  fs::create_directories(watched / "Inner");
  write_file(watched / "Inner" / "d.png", "v");
  // The reply counts the files under the requested folder alone, so it is 1 although the catalog
  // then holds 2 items.
  EXPECT_EQ(back_end.call("scan_folder", folder_args(watched / "Inner")).body(), "1");
  EXPECT_EQ(items(back_end), 2);
}

// A clearing that fails leaves the back end working: the scans, the quick rescan and the registrations
// that the worker answers still answer afterwards.
TEST(FailedClearing, LeavesScansRescansAndRegistrationsAnswering) {
  // One way to make clear_database fail: make sets it up, undo lifts it after the call, and error
  // is the exact reply expected.
  struct Failure {
    const char* name;
    std::function<void(RunningBackEnd&, const fs::path& data)> make;
    std::function<void()> undo;
    const char* error;
  };
  // Shared by reference between the second case's make and undo, so it has to outlive the list of
  // failures.
  sqlite3* holder = nullptr;
  const std::vector<Failure> failures = {
      {"a damaged catalog",
       [](RunningBackEnd& back_end, const fs::path&) {
         // The matching undo is empty, so the table is not restored and the later commands run on
         // the catalog as the failed clearing left it.
         ASSERT_TRUE(back_end.state().db->conn().lock()->execute_batch("DROP TABLE items_fts_map;"));
       },
       [] {}, "no such table: items_fts_map"},
      {"another process holds the catalog",
       [&](RunningBackEnd&, const fs::path& data) {
         ASSERT_EQ(sqlite3_open((data / "lorvane.db").c_str(), &holder), SQLITE_OK);
         // A second connection plays the other process. BEGIN IMMEDIATE takes SQLite's write lock
         // at once, without writing anything, so the clearing can't start its own write.
         ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
       },
       [&] {
         sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
         sqlite3_close(holder);
         holder = nullptr;
       },
       "database is locked"},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    TempDir scratch;
    const fs::path data = scratch / "data";
    const fs::path media = scratch / "media";
    fs::create_directories(media / "sub");
    write_file(media / "a.png", "x");
    RunningBackEnd back_end(data);
    ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
    ASSERT_EQ(back_end.call("scan_folder", folder_args(media)).body(), "1");
    failure.make(back_end, data);
    commands::Reply cleared = back_end.call("clear_database", "{}");
    // Undone before the reply is checked, because a failing ASSERT leaves the test at once and
    // would keep the lock held.
    failure.undo();
    ASSERT_TRUE(cleared.is_error());
    EXPECT_EQ(cleared.body(), failure.error);

    write_file(media / "b.png", "x");
    // The count covers a.png and b.png. Next, c.png is left for the quick rescan to find, so each
    // command has something of its own to prove it works.
    EXPECT_EQ(back_end.call("scan_folder", folder_args(media)).body(), "2");
    write_file(media / "c.png", "x");
    commands::Reply rescan = back_end.call("quick_rescan", "{\"deferAnalysis\":true}");
    EXPECT_EQ(rescan.body().substr(0, rescan.body().find(",\"total")),
              "{\"added\":1,\"updated\":0,\"deleted\":0");
    EXPECT_EQ(back_end.call("register_watched_folder", folder_args(media / "sub")).body(), "null");
    // The three files directly in media; sub is empty, so registering it adds no item.
    EXPECT_EQ(items(back_end), 3);
  }
}

TEST_F(FolderScanTest, RescanAllScansEveryStoredFolderThatIsThere) {
  fs::create_directories(media_ / "one");
  fs::create_directories(media_ / "two");
  write_file(media_ / "one" / "a.png", "x");
  write_file(media_ / "two" / "b.png", "x");
  write_file(media_ / "two" / "c.png", "x");
  RunningBackEnd back_end(data_);
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  ASSERT_EQ(back_end.call("scan_folder", folder_args(media_ / "one")).body(), "1");
  ASSERT_EQ(back_end.call("scan_folder", folder_args(media_ / "two")).body(), "2");
  // The row is written straight to the catalog because scan_folder refuses a folder that doesn't
  // exist.
  ASSERT_TRUE(catalog::register_watched_folder_row(*back_end.state().db, (scratch_ / "gone").string()));
  // The reply is the sum over the folders, 1 + 2; the missing one adds nothing and doesn't turn
  // the reply into an error.
  EXPECT_EQ(back_end.call("rescan_all_folders", "{}").body(), "3");
}

// Entries a scan meets and cannot take are logged once each, with their path and the system's reason as keys
// of their own; a link to a file is no failure. A second scan logs them again, once.
TEST(Scan, EntriesThatCannotBeReadAreLoggedOncePerScan) {
  TempDir scratch;
  const fs::path media = scratch / "m";
  fs::create_directories(media);
  write_file(media / "a.png", "x");
  // The name passes as an image, so only the file type can rule it out. Opening a FIFO for reading
  // would normally block until a writer appears.
  ASSERT_EQ(mkfifo((media / "pipe.png").c_str(), 0644), 0);
  fs::create_symlink(scratch / "nothing.png", media / "dangling.png");
  // A link to itself can't be resolved, and the system reports too many levels of links; the
  // dangling link above fails with a missing target instead.
  fs::create_symlink(media / "loop.png", media / "loop.png");
  fs::create_symlink(media / "a.png", media / "fine.png");
  RunningBackEnd back_end(scratch / "data",
                          test::fake_watcher_factory(std::make_shared<test::FakeWatcherLog>()));
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  ASSERT_EQ(back_end.call("scan_folder", folder_args(media)).body(), "1");

  std::vector<std::string> records = test::file_read_records(back_end.state(), "scan");
  ASSERT_EQ(records.size(), 3u);
  std::vector<std::string> named;
  for (const std::string& record : records) {
    Result<json::Value> parsed = json::parse(record);
    ASSERT_TRUE(parsed && parsed->is_object()) << record;
    const json::Object& object = *parsed->as_object();
    // Every key of its own, in lexical order in the text.
    std::size_t last = 0;
    for (const char* key :
         {"category", "details", "level", "message", "path", "reason", "run_id", "source", "timestamp"}) {
      const std::size_t at = record.find("\"" + std::string(key) + "\":");
      ASSERT_NE(at, std::string::npos) << key << " in " << record;
      EXPECT_GT(at, last) << key << " in " << record;
      last = at;
    }
    // Nine keys were found above, so a size of nine rules out any further key.
    EXPECT_EQ(object.size(), 9u) << record;
    named.push_back(fs::path(std::string(*object.find("path")->as_string())).filename().string() + ": " +
                    std::string(*object.find("reason")->as_string()));
  }
  // A directory lists its entries in no fixed order, so the lines are sorted before they are
  // compared.
  std::sort(named.begin(), named.end());
  EXPECT_EQ(
      named,
      (std::vector<std::string>{
          "dangling.png: Symbolic link that cannot be followed: No such file or directory (os error 2)",
          "loop.png: Symbolic link that cannot be followed: Too many levels of symbolic links (os error 40)",
          "pipe.png: Not a regular file (a FIFO)"}));

  ASSERT_EQ(back_end.call("scan_folder", folder_args(media)).body(), "1");
  // The log keeps the first scan's 3 records and gains 3 more, so what was logged once is not
  // remembered across scans.
  EXPECT_EQ(test::file_read_records(back_end.state(), "scan").size(), 6u);
}

// However many entries fail, one run writes a bounded number of lines: the first ones, then one that counts
// the rest.
TEST(Scan, AManyUnreadableEntriesGiveABoundedNumberOfLines) {
  TempDir scratch;
  const fs::path media = scratch / "m";
  fs::create_directories(media);
  // Built from the limit itself, so the test follows if the limit changes; the excess of 7 is the
  // number expected in the closing line.
  const std::size_t fifos = UnreadableLog::kMaxUnreadableRecords + 7;
  for (std::size_t i = 0; i < fifos; ++i) {
    ASSERT_EQ(mkfifo((media / ("p" + std::to_string(i) + ".png")).c_str(), 0644), 0);
  }
  RunningBackEnd back_end(scratch / "data",
                          test::fake_watcher_factory(std::make_shared<test::FakeWatcherLog>()));
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  ASSERT_EQ(back_end.call("scan_folder", folder_args(media)).body(), "0");
  std::vector<std::string> records = test::file_read_records(back_end.state(), "scan");
  // The limit's worth of single records plus the one line that counts the rest, which must come
  // last.
  ASSERT_EQ(records.size(), UnreadableLog::kMaxUnreadableRecords + 1);
  EXPECT_NE(records.back().find("\"reason\":\"7 more unreadable files were not logged\""), std::string::npos)
      << records.back();
}

}  // namespace
}  // namespace lorvane::folder_tracking
