// The watcher handle: its start, the registrations and their refusals, and what a refused watch leaves,
// over a watcher that records its calls.
#include "folder_tracking/watcher.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "analysis/metadata_worker.h"
#include "catalog/database.h"
#include "catalog/watched_folders.h"
#include "common/path_keys.h"
#include "folder_tracking/support/tracking_fixture.h"
#include "folders/folder_sets.h"
#include "platform/fs_watch.h"
#include "platform/linux/inotify_watcher.h"
#include "shell/logs.h"
#include "support/eventually.h"
#include "support/image_fixtures.h"
#include "support/temp_dir.h"

namespace lorvane::folder_tracking {
namespace {

namespace fs = std::filesystem;
using test::catalogued_paths;
using test::fake_watcher_factory;
using test::FakeWatcherLog;
using test::folder_args;
using test::paths_become;
using test::RunningBackEnd;
using test::TempDir;
using test::write_file;
using Calls = std::vector<std::string>;

std::vector<std::string> sorted(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

class WatcherHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::shared_ptr<catalog::Database>> db = catalog::init_database(scratch_ / "data");
    ASSERT_TRUE(db) << db.error();
    db_ = *db;
  }
  void start() {
    init_folder_watcher(handle_, db_);
    (void)log_->take_calls();
  }

  TempDir scratch_;
  std::shared_ptr<catalog::Database> db_;
  std::shared_ptr<FakeWatcherLog> log_ = std::make_shared<FakeWatcherLog>();
  std::shared_ptr<folders::WatchedFolderSets> sets_ = std::make_shared<folders::WatchedFolderSets>();
  WatcherHandle handle_{sets_, nullptr, fake_watcher_factory(log_)};
};

TEST_F(WatcherHandleTest, RegistrationsBeforeTheStartAnswerNotInitialized) {
  EXPECT_EQ(register_persistent_folder(handle_, "/a").error(), "Watcher not initialized");
  EXPECT_EQ(register_temporary_folder(handle_, "/a").error(), "Watcher not initialized");
  EXPECT_EQ(unregister_persistent_folder(handle_, "/a").error(), "Watcher not initialized");
  EXPECT_EQ(unregister_temporary_folder(handle_, "/a").error(), "Watcher not initialized");
  inject_watch_events(handle_, "/a", {});
  EXPECT_FALSE(handle_.take_event_receiver());
}

TEST_F(WatcherHandleTest, StartWatchesTheStoredFoldersThatAreThereOnce) {
  fs::create_directories(scratch_ / "m" / "inner");
  ASSERT_TRUE(catalog::register_watched_folder_row(*db_, (scratch_ / "m" / "inner").string()));
  ASSERT_TRUE(catalog::register_watched_folder_row(*db_, (scratch_ / "absent").string()));
  // Concurrent starts: one watcher, one set of watches.
  std::vector<std::thread> starts;
  for (int i = 0; i < 4; ++i) starts.emplace_back([&] { init_folder_watcher(handle_, db_); });
  for (std::thread& t : starts) t.join();
  EXPECT_EQ(log_->created, 1);
  EXPECT_EQ(log_->take_calls(), Calls{"watch " + (scratch_ / "m" / "inner").string()});
  EXPECT_EQ(folders::snapshot_persistent_folders(*sets_),
            std::vector<std::string>{folder_set_key((scratch_ / "m" / "inner").string())});
  EXPECT_TRUE(handle_.take_event_receiver());
  EXPECT_FALSE(handle_.take_event_receiver());
}

TEST_F(WatcherHandleTest, AFailedStartCanBeRetried) {
  log_->refuse_creation = true;
  init_folder_watcher(handle_, db_);
  EXPECT_EQ(register_persistent_folder(handle_, "/a").error(), "Watcher not initialized");
  log_->refuse_creation = false;
  init_folder_watcher(handle_, db_);
  EXPECT_EQ(log_->created, 1);
  EXPECT_TRUE(register_persistent_folder(handle_, "/a"));
}

TEST_F(WatcherHandleTest, CoveredNestedAndOverlappingRegistrations) {
  start();
  ASSERT_TRUE(register_persistent_folder(handle_, "/d/A"));
  EXPECT_EQ(log_->take_calls(), Calls{"watch /d/A"});
  // Covered by the recursive watch of /d/A, whatever the letter case: no watcher call.
  EXPECT_TRUE(register_persistent_folder(handle_, "/d/A/B"));
  EXPECT_TRUE(register_persistent_folder(handle_, "/d/a"));
  EXPECT_TRUE(log_->take_calls().empty());
  ASSERT_TRUE(register_persistent_folder(handle_, "/d"));
  EXPECT_EQ(log_->take_calls(), (Calls{"watch /d", "unwatch /d/a"}));
  EXPECT_EQ(folders::snapshot_persistent_folders(*sets_), std::vector<std::string>{"/d"});

  ASSERT_TRUE(register_temporary_folder(handle_, "/e/T"));
  EXPECT_EQ(register_persistent_folder(handle_, "/e/T/U").error(),
            "Folder overlaps an active temporary folder");
  EXPECT_EQ(register_persistent_folder(handle_, "/e").error(), "Folder overlaps an active temporary folder");
  EXPECT_EQ(register_temporary_folder(handle_, "/d/x").error(),
            "Temporary folder overlaps an active persistent folder");
  (void)log_->take_calls();
  EXPECT_TRUE(unregister_temporary_folder(handle_, "/e/other"));
  EXPECT_TRUE(log_->take_calls().empty());
  EXPECT_TRUE(unregister_temporary_folder(handle_, "/e/t"));
  EXPECT_EQ(log_->take_calls(), Calls{"unwatch /e/t"});
  EXPECT_TRUE(folders::snapshot_temporary_folders(*sets_).empty());
  EXPECT_TRUE(unregister_persistent_folder(handle_, "/d"));
  EXPECT_TRUE(folders::snapshot_persistent_folders(*sets_).empty());
}

TEST_F(WatcherHandleTest, ARefusedWatchLeavesTheNestedFoldersWatched) {
  start();
  ASSERT_TRUE(register_persistent_folder(handle_, "/p/one"));
  ASSERT_TRUE(register_persistent_folder(handle_, "/p/two"));
  (void)log_->take_calls();
  log_->refused = {"/p"};
  EXPECT_EQ(register_persistent_folder(handle_, "/p").error(), "refused /p");
  EXPECT_EQ(log_->take_calls(), Calls{"watch /p"});
  EXPECT_EQ(sorted(folders::snapshot_persistent_folders(*sets_)), (Calls{"/p/one", "/p/two"}));
  log_->refused.clear();
  ASSERT_TRUE(register_persistent_folder(handle_, "/p"));
  Calls calls = log_->take_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "watch /p");
  EXPECT_EQ(sorted({calls[1], calls[2]}), (Calls{"unwatch /p/one", "unwatch /p/two"}));
}

TEST_F(WatcherHandleTest, InjectedEventsNameTheVanishedFilesThenTheFolder) {
  start();
  std::optional<Receiver<platform::WatchEvent>> events = handle_.take_event_receiver();
  ASSERT_TRUE(events);
  fs::path kept = scratch_.write("kept.png", "x");
  inject_watch_events(
      handle_, scratch_.path().string(),
      {kept.string(), (scratch_ / "gone.png").string(), (scratch_ / "no" / "dir.png").string()});
  std::vector<platform::WatchEvent> got;
  for (auto next = events->try_recv(); next.value; next = events->try_recv())
    got.push_back(std::move(*next.value));
  using platform::WatchKind;
  const std::vector<platform::WatchEvent> expected = {
      {WatchKind::remove(), {scratch_ / "gone.png"}, std::nullopt},
      {WatchKind::remove(), {scratch_ / "no" / "dir.png"}, std::nullopt},
      {WatchKind::modify(), {scratch_.path()}, std::nullopt},
  };
  EXPECT_EQ(got, expected);
}

// The watcher's word that a folder's watch ended takes it out of the sets, so that a scan finding it again
// watches it anew; its word that the folder is watched again puts it back, by the rules of a registration,
// unless the folder was unregistered meanwhile.
TEST_F(WatcherHandleTest, AnEndedWatchLeavesTheSetsUntilTheFolderIsRegisteredOrResumed) {
  start();
  auto watch_ends = [&](const std::string& folder) {
    log_->watched.erase(folder);
    forget_ended_watch(handle_, folder);
  };
  ASSERT_TRUE(register_persistent_folder(handle_, "/w/a"));
  (void)log_->take_calls();
  forget_ended_watch(handle_, "/w/a");  // still watched: news of an older end
  EXPECT_EQ(folders::snapshot_persistent_folders(*sets_), Calls{"/w/a"});

  watch_ends("/w/a");
  EXPECT_TRUE(folders::snapshot_persistent_folders(*sets_).empty());
  ASSERT_TRUE(register_persistent_folder(handle_, "/w/a"));
  EXPECT_EQ(log_->take_calls(), Calls{"watch /w/a"});
  resume_ended_watch(handle_, "/w/a");  // registered anew first: nothing left to do
  EXPECT_TRUE(log_->take_calls().empty());

  watch_ends("/w/a");
  resume_ended_watch(handle_, "/w/a");
  EXPECT_EQ(log_->take_calls(), Calls{"watch /w/a"});
  EXPECT_EQ(folders::snapshot_persistent_folders(*sets_), Calls{"/w/a"});

  watch_ends("/w/a");
  ASSERT_TRUE(unregister_persistent_folder(handle_, "/w/a"));
  EXPECT_EQ(log_->take_calls(), Calls{"unwatch /w/a"});
  resume_ended_watch(handle_, "/w/a");
  EXPECT_TRUE(log_->take_calls().empty());
  EXPECT_TRUE(folders::snapshot_persistent_folders(*sets_).empty());

  // A folder registered meanwhile covers it: its own watch ends.
  ASSERT_TRUE(register_persistent_folder(handle_, "/w/a"));
  watch_ends("/w/a");
  ASSERT_TRUE(register_persistent_folder(handle_, "/w"));
  (void)log_->take_calls();
  resume_ended_watch(handle_, "/w/a");
  EXPECT_EQ(log_->take_calls(), Calls{"unwatch /w/a"});
  EXPECT_EQ(folders::snapshot_persistent_folders(*sets_), Calls{"/w"});

  // A preview closed while its folder is away is not watched when the folder comes back.
  ASSERT_TRUE(register_temporary_folder(handle_, "/t/p"));
  watch_ends("/t/p");
  EXPECT_TRUE(folders::snapshot_temporary_folders(*sets_).empty());
  (void)log_->take_calls();
  ASSERT_TRUE(unregister_temporary_folder(handle_, "/T/P"));
  EXPECT_EQ(log_->take_calls(), Calls{"unwatch /t/p"});
  resume_ended_watch(handle_, "/t/p");
  EXPECT_TRUE(log_->take_calls().empty());
  EXPECT_TRUE(folders::snapshot_temporary_folders(*sets_).empty());
}

// A refused watch in a scan takes back only the row that scan inserted, with the rows it absorbed.
TEST(ScanWithARefusedWatch, KeepsRowsStoredBeforeIt) {
  TempDir scratch;
  fs::create_directories(scratch / "m" / "inner");
  write_file(scratch / "m" / "inner" / "a.png", "x");
  auto log = std::make_shared<FakeWatcherLog>();
  RunningBackEnd back_end(scratch / "data", fake_watcher_factory(log));
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  const std::string inner = (scratch / "m" / "inner").string();
  const std::string outer = (scratch / "m").string();
  ASSERT_EQ(back_end.call("scan_folder", folder_args(inner)).body(), "1");
  ASSERT_TRUE(unregister_persistent_folder(*back_end.state().watcher, inner));

  log->refused = {inner, outer};
  commands::Reply again = back_end.call("scan_folder", folder_args(inner));
  ASSERT_TRUE(again.is_error());
  EXPECT_EQ(again.body(), "Failed to start folder watcher: refused " + inner);
  EXPECT_EQ(*catalog::load_watched_folders(*back_end.state().db), std::vector<std::string>{inner});

  commands::Reply parent = back_end.call("scan_folder", folder_args(outer));
  ASSERT_TRUE(parent.is_error());
  EXPECT_EQ(*catalog::load_watched_folders(*back_end.state().db), std::vector<std::string>{inner});
}

// The threads as init_folder_watcher starts them over the system's watcher: what reaches the worker's
// queue (the worker is not running, so its jobs stay there to be looked at), and their end.
TEST(WatcherThreads, ChangesInAWatchedFolderBecomeJobsUntilTheThreadsAreStopped) {
  TempDir scratch;
  fs::create_directories(scratch / "lib");
  std::shared_ptr<catalog::Database> db = catalog::init_database(scratch / "data").value();
  auto worker = std::make_shared<analysis::MetadataWorker>();
  // The system's watcher, counting what it reports of the file written once the threads are stopped.
  const std::string late = (scratch / "lib" / "after.png").string();
  auto late_reports = std::make_shared<std::atomic<int>>(0);
  WatcherFactory counting = [late, late_reports](platform::WatchSink sink) {
    return platform::create_fs_watcher(
        [late, late_reports, sink = std::move(sink)](platform::WatchEvent event) {
          for (const fs::path& path : event.paths) *late_reports += path == late ? 1 : 0;
          sink(std::move(event));
        });
  };
  WatcherHandle handle(std::make_shared<folders::WatchedFolderSets>(), worker, counting);
  init_folder_watcher(handle, db);
  init_folder_watcher(handle, db);             // a second start changes nothing
  EXPECT_FALSE(handle.take_event_receiver());  // the event thread holds it
  ASSERT_TRUE(register_persistent_folder(handle, (scratch / "lib").string()));

  const std::string file = (scratch / "lib" / "a.png").string();
  const std::string gone = (scratch / "lib" / "gone.png").string();
  write_file(file, "x");
  write_file(gone, "x");
  fs::remove(gone);
  auto queued = [&] {
    bool has_file = false;
    bool has_gone = false;
    auto jobs = worker->jobs().lock();
    for (const analysis::QueuedJob& entry : jobs->entries()) {
      if (const auto* changed = std::get_if<analysis::FileChanged>(&entry.job))
        has_file |= changed->path == file;
      if (const auto* dir = std::get_if<analysis::DirectoryChanged>(&entry.job))
        has_gone |= dir->path == gone;
    }
    return has_file && has_gone;
  };
  // Bounded only against a fault: the jobs come within half a second.
  EXPECT_TRUE(test::eventually(queued));

  stop_watcher_threads(handle);
  // The event thread has let go of its end of the channel: nothing is left to turn events into jobs.
  EXPECT_TRUE((*handle.event_sender().lock())->is_closed());
  std::size_t before = worker->jobs().lock()->size();
  write_file(late, "x");
  // The watcher still reports the change, into a channel nobody reads.
  EXPECT_TRUE(test::eventually([&] { return *late_reports > 0; }));
  EXPECT_EQ(worker->jobs().lock()->size(), before);
}

std::vector<std::string> catalogued(RunningBackEnd& back_end) {
  return test::catalogued_names(back_end.state());
}

// Waits until the catalog holds exactly `names`. Bounded only against a fault: the watcher's jobs and
// batches come within seconds.
bool catalog_becomes(RunningBackEnd& back_end, const std::vector<std::string>& names) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (catalogued(back_end) != names) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A watched folder deleted and made again with files (a restore, a sync tool, a program replacing its output
// folder) on the system's watcher: its items go, the new files are catalogued, and later changes are seen.
TEST(WatchedFolderMadeAgain, IsCataloguedAndWatchedAgain) {
  TempDir scratch;
  const fs::path lib = scratch / "lib";
  test::put_file(lib / "old.png");
  RunningBackEnd back_end(scratch / "data");
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  ASSERT_EQ(back_end.call("scan_folder", folder_args(lib)).body(), "1");

  fs::remove_all(lib);
  ASSERT_TRUE(catalog_becomes(back_end, {})) << testing::PrintToString(catalogued(back_end));
  fs::create_directories(lib / "sub");
  const std::string picture = images::fixtures::png_bytes(images::fixtures::quadrants(4, 4));
  for (const char* name : {"a.png", "b.png", "sub/c.png"}) write_file(lib / name, picture);
  EXPECT_TRUE(catalog_becomes(back_end, {"a.png", "b.png", "c.png"}))
      << testing::PrintToString(catalogued(back_end));
  write_file(lib / "sub" / "later.png", picture);
  EXPECT_TRUE(catalog_becomes(back_end, {"a.png", "b.png", "c.png", "later.png"}))
      << testing::PrintToString(catalogued(back_end));
  EXPECT_EQ(folders::snapshot_persistent_folders(*back_end.state().folders),
            std::vector<std::string>{folder_set_key(lib.string())});
}

// A watched folder deleted and replaced by a link to another folder: watched and catalogued through the link,
// as a folder that is a link when it is scanned is.
TEST(WatchedFolderMadeAgain, AsALinkToAFolderIsCataloguedAndWatchedThroughIt) {
  TempDir scratch;
  const fs::path lib = scratch / "lib";
  const fs::path elsewhere = scratch / "elsewhere";
  test::put_file(lib / "old.png");
  const std::string picture = images::fixtures::png_bytes(images::fixtures::quadrants(4, 4));
  fs::create_directories(elsewhere / "sub");
  for (const char* name : {"a.png", "sub/b.png"}) write_file(elsewhere / name, picture);
  RunningBackEnd back_end(scratch / "data");
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  ASSERT_EQ(back_end.call("scan_folder", folder_args(lib)).body(), "1");

  fs::remove_all(lib);
  ASSERT_TRUE(catalog_becomes(back_end, {})) << testing::PrintToString(catalogued(back_end));
  fs::create_directory_symlink(elsewhere, lib);
  EXPECT_TRUE(catalog_becomes(back_end, {"a.png", "b.png"})) << testing::PrintToString(catalogued(back_end));
  write_file(elsewhere / "sub" / "later.png", picture);
  EXPECT_TRUE(catalog_becomes(back_end, {"a.png", "b.png", "later.png"}))
      << testing::PrintToString(catalogued(back_end));
}

// The error log's records of a watched folder passed over because it leads into another.
std::vector<std::string> linked_root_records(RunningBackEnd& back_end) {
  Result<std::string> log = shell::read_log(back_end.state().data_dir, shell::kErrorLogName);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (log && at < log->size()) {
    const std::size_t end = log->find('\n', at);
    std::string line = log->substr(at, end - at);
    if (line.find("leads_into") != std::string::npos) lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// Watched folders w1 and w2 (w2 holding x), and a folder outside both, each with pictures.
struct TwoWatchedFolders {
  TwoWatchedFolders() {
    fs::create_directories(w1);
    fs::create_directories(w2 / "x");
    fs::create_directories(outside);
    for (const fs::path& file :
         {w1 / "old.png", w2 / "a.png", w2 / "x" / "b.png", w2 / "x" / "c.png", outside / "o.png"}) {
      write_file(file, picture);
    }
  }
  void scan_both(RunningBackEnd& back_end) const {
    ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
    ASSERT_EQ(back_end.call("scan_folder", folder_args(w1)).body(), "1");
    ASSERT_EQ(back_end.call("scan_folder", folder_args(w2)).body(), "3");
  }
  // A deletion and an addition in w2: w2's files as they are then.
  std::vector<fs::path> change_w2() const {
    fs::remove(w2 / "x" / "b.png");
    write_file(w2 / "x" / "new.png", picture);
    return {w2 / "a.png", w2 / "x" / "c.png", w2 / "x" / "new.png"};
  }

  TempDir scratch;
  fs::path data = scratch / "data";
  fs::path lib = fs::canonical(scratch.path()) / "lib";
  fs::path w1 = lib / "w1";
  fs::path w2 = lib / "w2";
  fs::path outside = lib / "outside";
  std::string picture = images::fixtures::png_bytes(images::fixtures::quadrants(4, 4));
};

void expect_one_record_naming(RunningBackEnd& back_end, const fs::path& folder, const fs::path& into) {
  const std::vector<std::string> records = linked_root_records(back_end);
  ASSERT_EQ(records.size(), 1u) << testing::PrintToString(catalogued_paths(back_end));
  EXPECT_NE(records[0].find("\"path\":\"" + folder.string() + "\""), std::string::npos) << records[0];
  EXPECT_NE(records[0].find(into.string() + "\\\""), std::string::npos) << records[0];
}

// w1 deleted and replaced by a link to w2, or to a folder inside it. Through the link w1 would catalogue w2's
// files a second time under names no change is reported by (the watches are w2's), so those copies would
// outlive a deletion in w2 and miss an addition. w1 is passed over as a folder that went instead, with one
// record naming both folders, also by a quick rescan and a rescan of every folder; once the link leads out
// of every watched folder, w1 is taken up through it again.
TEST(WatchedFolderReplacedByALink, IntoAnotherWatchedFolderIsPassedOverUntilItLeadsElsewhere) {
  for (const char* target : {"", "x"}) {
    SCOPED_TRACE(std::string("link to w2/") + target);
    TwoWatchedFolders roots;
    const fs::path& w1 = roots.w1;
    RunningBackEnd back_end(roots.data);
    roots.scan_both(back_end);

    fs::remove_all(w1);
    ASSERT_TRUE(paths_become(back_end,
                             {roots.w2 / "a.png", roots.w2 / "x" / "b.png", roots.w2 / "x" / "c.png"},
                             std::chrono::seconds(60)))
        << testing::PrintToString(catalogued_paths(back_end));
    fs::create_directory_symlink(roots.w2 / target, w1);
    // The watcher's word on the link is taken: its record, or the copies it catalogues.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto link_taken = [&] {
      const std::vector<std::string> paths = catalogued_paths(back_end);
      return !linked_root_records(back_end).empty() ||
             std::any_of(paths.begin(), paths.end(),
                         [&](const std::string& path) { return path.starts_with(w1.string() + "/"); });
    };
    while (!link_taken() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    expect_one_record_naming(back_end, w1, roots.w2);

    const std::vector<fs::path> in_w2 = roots.change_w2();
    EXPECT_TRUE(paths_become(back_end, in_w2, std::chrono::seconds(5)))
        << testing::PrintToString(catalogued_paths(back_end));
    EXPECT_EQ(folders::snapshot_persistent_folders(*back_end.state().folders),
              std::vector<std::string>{folder_set_key(roots.w2.string())});

    commands::Reply rescan = back_end.call("quick_rescan", "{}");
    ASSERT_FALSE(rescan.is_error()) << rescan.body();
    EXPECT_TRUE(paths_become(back_end, in_w2, std::chrono::seconds(0)))
        << testing::PrintToString(catalogued_paths(back_end));
    EXPECT_EQ(linked_root_records(back_end).size(), 2u);
    commands::Reply scans = back_end.call("rescan_all_folders", "{}");
    ASSERT_FALSE(scans.is_error()) << scans.body();
    EXPECT_TRUE(paths_become(back_end, in_w2, std::chrono::seconds(0)))
        << testing::PrintToString(catalogued_paths(back_end));

    fs::remove(w1);
    fs::create_directory_symlink(roots.outside, w1);
    std::vector<fs::path> with_w1 = in_w2;
    with_w1.push_back(w1 / "o.png");
    EXPECT_TRUE(paths_become(back_end, with_w1, std::chrono::seconds(60)))
        << testing::PrintToString(catalogued_paths(back_end));
    write_file(roots.outside / "later.png", roots.picture);
    with_w1.push_back(w1 / "later.png");
    EXPECT_TRUE(paths_become(back_end, with_w1, std::chrono::seconds(60)))
        << testing::PrintToString(catalogued_paths(back_end));
  }
}

// The same link made while the program was not running: the start passes w1 over, until the link leads
// elsewhere. Watched first, as the older folder, it would give w2's directories its own names, and w2's rows
// would go stale.
TEST(WatchedFolderReplacedByALink, IntoAnotherWatchedFolderIsPassedOverAtTheStart) {
  TwoWatchedFolders roots;
  {
    RunningBackEnd back_end(roots.data);
    roots.scan_both(back_end);
    fs::remove_all(roots.w1);
    ASSERT_TRUE(paths_become(back_end,
                             {roots.w2 / "a.png", roots.w2 / "x" / "b.png", roots.w2 / "x" / "c.png"},
                             std::chrono::seconds(60)))
        << testing::PrintToString(catalogued_paths(back_end));
  }
  fs::create_directory_symlink(roots.w2, roots.w1);
  RunningBackEnd back_end(roots.data);
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  expect_one_record_naming(back_end, roots.w1, roots.w2);
  EXPECT_EQ(folders::snapshot_persistent_folders(*back_end.state().folders),
            std::vector<std::string>{folder_set_key(roots.w2.string())});
  std::vector<fs::path> files = roots.change_w2();
  EXPECT_TRUE(paths_become(back_end, files, std::chrono::seconds(5)))
      << testing::PrintToString(catalogued_paths(back_end));

  fs::remove(roots.w1);
  fs::create_directory_symlink(roots.outside, roots.w1);
  files.push_back(roots.w1 / "o.png");
  EXPECT_TRUE(paths_become(back_end, files, std::chrono::seconds(60)))
      << testing::PrintToString(catalogued_paths(back_end));
}

// When the folder above cannot be watched for its return, the deleted folder leaves the sets, and the next
// quick rescan that finds it again watches it.
TEST(WatchedFolderMadeAgain, IsWatchedAgainByTheNextQuickRescan) {
  TempDir scratch;
  const fs::path lib = scratch / "lib";
  test::put_file(lib / "old.png");
  WatcherFactory without_lookout = [](platform::WatchSink sink) {
    return platform::create_inotify_watcher(std::move(sink),
                                            [](int fd, const char* path, std::uint32_t mask) {
                                              // Only the watch for a folder's return is added to another:
                                              // refused, as a folder we may not read is.
                                              if (mask & IN_MASK_ADD) {
                                                errno = EACCES;
                                                return -1;
                                              }
                                              return ::inotify_add_watch(fd, path, mask);
                                            });
  };
  RunningBackEnd back_end(scratch / "data", without_lookout);
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  ASSERT_EQ(back_end.call("scan_folder", folder_args(lib)).body(), "1");
  fs::remove_all(lib);
  ASSERT_TRUE(catalog_becomes(back_end, {}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!folders::snapshot_persistent_folders(*back_end.state().folders).empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(folders::snapshot_persistent_folders(*back_end.state().folders).empty());

  const std::string picture = images::fixtures::png_bytes(images::fixtures::quadrants(4, 4));
  fs::create_directories(lib);
  write_file(lib / "a.png", picture);
  commands::Reply rescan = back_end.call("quick_rescan", "{}");
  ASSERT_FALSE(rescan.is_error()) << rescan.body();
  EXPECT_EQ(catalogued(back_end), std::vector<std::string>{"a.png"});
  write_file(lib / "later.png", picture);
  EXPECT_TRUE(catalog_becomes(back_end, {"a.png", "later.png"}))
      << testing::PrintToString(catalogued(back_end));
}

}  // namespace
}  // namespace lorvane::folder_tracking
