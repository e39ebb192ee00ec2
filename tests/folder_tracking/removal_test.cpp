// Folder removal through its command on real catalogs, with the clean-ups on their one queue.
#include "folder_tracking/removal.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/job_execution.h"
#include "catalog/database.h"
#include "common/failure_log.h"
#include "common/files.h"
#include "common/json.h"
#include "folder_tracking/removal_records.h"
#include "folder_tracking/support/tracking_fixture.h"
#include "folders/folder_sets.h"
#include "support/failure_records.h"
#include "support/poison.h"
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
using Events = std::vector<std::pair<std::string, std::string>>;

Events folder_events(Events all) {
  std::erase_if(all, [](const auto& event) { return !event.first.starts_with("folder-"); });
  return all;
}

std::string removal_args(const fs::path& folder, const std::string& remove_items) {
  std::string args = folder_args(folder);
  if (remove_items.empty()) return args;
  return args.substr(0, args.size() - 1) + ",\"removeItems\":" + remove_items + "}";
}

std::string unwatched(const fs::path& folder, bool pending) {
  return "{\"folder_path\":\"" + folder.string() + "\",\"cleanup_pending\":" + (pending ? "true" : "false") +
         "}";
}

std::string complete(const fs::path& folder, int removed) {
  return "{\"folder_path\":\"" + folder.string() + "\",\"removed_items\":" + std::to_string(removed) + "}";
}

// Holds the clean-up queue until released, so that the clean-ups behind it are seen while they wait.
class QueueBlocker {
 public:
  QueueBlocker() {
    folder_cleanup_queue().submit(Task([gate = gate_] { gate.wait(); }));
  }
  ~QueueBlocker() { release(); }
  void release() {
    if (!released_) opened_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> opened_;
  std::shared_future<void> gate_{opened_.get_future().share()};
  bool released_ = false;
};

class FolderRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    put(folder_ / "a.png");
    put(folder_ / "sub" / "b.png");
    put(folder_ / "sub" / "c.png");
    ASSERT_EQ(back_end_.call("start_background_workers", "{}").body(), "null");
    ASSERT_EQ(back_end_.call("scan_folder", folder_args(folder_)).body(), "3");
    (void)back_end_.events().take();
  }

  std::int64_t items() { return query_count(back_end_.state(), "SELECT COUNT(*) FROM items"); }
  std::int64_t rows() { return query_count(back_end_.state(), "SELECT COUNT(*) FROM watched_folders"); }

  TempDir scratch_;
  fs::path folder_ = scratch_ / "media";
  std::shared_ptr<test::FakeWatcherLog> watches_ = std::make_shared<test::FakeWatcherLog>();
  RunningBackEnd back_end_{scratch_ / "data", test::fake_watcher_factory(watches_)};
};

TEST_F(FolderRemovalTest, ItemsGoInTheBackgroundAndFilesStay) {
  (void)watches_->take_calls();
  ASSERT_EQ(back_end_.call("remove_watched_folder", removal_args(folder_, "")).body(), "null");
  EXPECT_EQ(folder_events(back_end_.events().take_after("folder-cleanup-complete")),
            (Events{{"folder-unwatched", unwatched(folder_, true)},
                    {"folder-cleanup-complete", complete(folder_, 3)}}));
  EXPECT_EQ(watches_->take_calls(), std::vector<std::string>{"unwatch " + folder_.string()});
  EXPECT_EQ(items(), 0);
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(load_pending_cleanups(scratch_ / "data")->empty());
  EXPECT_EQ(query_count(back_end_.state(), "SELECT COUNT(*) FROM directories"), 0);
  EXPECT_TRUE(fs::exists(folder_ / "a.png"));
  EXPECT_TRUE(fs::exists(folder_ / "sub" / "c.png"));
}

// Without a clean-up the mark is gone by the answer: the same folder can be removed again at once.
TEST_F(FolderRemovalTest, KeptItemsOrANestedFolderGetNoCleanUp) {
  struct Case {
    const char* name;
    fs::path folder;
    std::string remove_items;
  };
  const std::vector<Case> cases = {
      {"nested folder, removeItems absent", folder_ / "sub", ""},
      {"nested folder, removeItems true", folder_ / "sub", "true"},
      {"removeItems false", folder_, "false"},
      {"removeItems false again", folder_, "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(back_end_.call("remove_watched_folder", removal_args(c.folder, c.remove_items)).body(), "null");
    EXPECT_EQ(folder_events(back_end_.events().take()),
              (Events{{"folder-unwatched", unwatched(c.folder, false)}}));
    EXPECT_EQ(items(), 3);
    EXPECT_TRUE(load_pending_cleanups(scratch_ / "data")->empty());
  }
  EXPECT_EQ(rows(), 0);
}

TEST_F(FolderRemovalTest, AnOverlappingRemovalIsRefusedWhileTheCleanUpRuns) {
  QueueBlocker blocker;
  ASSERT_EQ(back_end_.call("remove_watched_folder", removal_args(folder_, "")).body(), "null");
  // On disk before the clean-up deleted anything.
  EXPECT_EQ(*load_pending_cleanups(scratch_ / "data"), std::vector<std::string>{folder_.string()});
  for (const fs::path& other : {folder_, folder_ / "sub", scratch_.path()}) {
    SCOPED_TRACE(other.string());
    commands::Reply refused = back_end_.call("remove_watched_folder", removal_args(other, "false"));
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.body(), kRemovalInProgress);
  }
  commands::Reply scan = back_end_.call("scan_folder", folder_args(folder_ / "sub"));
  EXPECT_TRUE(scan.is_error()) << scan.body();
  EXPECT_EQ(items(), 3);

  blocker.release();
  (void)back_end_.events().take_after("folder-cleanup-complete");
  EXPECT_EQ(items(), 0);
  // Stored nowhere now, so nested in nothing: the clean-up runs and finds nothing to delete.
  ASSERT_EQ(back_end_.call("remove_watched_folder", removal_args(folder_, "")).body(), "null");
  EXPECT_EQ(folder_events(back_end_.events().take_after("folder-cleanup-complete")),
            (Events{{"folder-unwatched", unwatched(folder_, true)},
                    {"folder-cleanup-complete", complete(folder_, 0)}}));
}

// The clean-up meets a catalog it cannot use: the page hears why, and the mark goes all the same (the next
// removal gets as far as the catalog instead of the refusal).
TEST_F(FolderRemovalTest, AFailedCleanUpIsReportedAndUnmarksTheFolder) {
  QueueBlocker blocker;
  ASSERT_EQ(back_end_.call("remove_watched_folder", removal_args(folder_, "")).body(), "null");
  test::poison(back_end_.state().db->conn());
  blocker.release();
  EXPECT_EQ(
      folder_events(back_end_.events().take_after("folder-cleanup-failed")),
      (Events{{"folder-unwatched", unwatched(folder_, true)},
              {"folder-cleanup-failed", "{\"folder_path\":\"" + folder_.string() +
                                            "\",\"error\":\"poisoned lock: another task failed inside\"}"}}));
  EXPECT_EQ(back_end_.call("remove_watched_folder", removal_args(folder_, "")).body(),
            "poisoned lock: another task failed inside");
  back_end_.state().db->conn().clear_poison();
  EXPECT_EQ(items(), 3);
  // Kept for the next start, which tries again.
  EXPECT_EQ(*load_pending_cleanups(scratch_ / "data"), std::vector<std::string>{folder_.string()});
}

TEST_F(FolderRemovalTest, PoisonedLocksRefuseBeforeAnythingChanges) {
  struct Case {
    const char* name;
    std::function<void()> poison;
    std::function<void()> heal;
  };
  folders::RemovingFolders& removing = *back_end_.state().removing_folders;
  const std::vector<Case> cases = {
      {"folder-operation lock", [] { test::poison(folders::folder_operation_lock()); },
       [] { folders::folder_operation_lock().clear_poison(); }},
      {"folders being removed", [&] { test::poison(removing.keys); }, [&] { removing.keys.clear_poison(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.poison();
    commands::Reply reply = back_end_.call("remove_watched_folder", removal_args(folder_, ""));
    c.heal();
    EXPECT_EQ(reply.body(), "poisoned lock: another task failed inside");
    EXPECT_EQ(rows(), 1);
    EXPECT_TRUE(folder_events(back_end_.events().take()).empty());
  }
}

// Two removals' clean-ups wait behind one another: a task queued after both finds both done.
TEST_F(FolderRemovalTest, CleanUpsRunOneAtATimeInOrder) {
  const fs::path second = scratch_ / "second";
  put(second / "d.png");
  ASSERT_EQ(back_end_.call("scan_folder", folder_args(second)).body(), "1");
  (void)back_end_.events().take();

  QueueBlocker blocker;
  ASSERT_EQ(back_end_.call("remove_watched_folder", removal_args(folder_, "")).body(), "null");
  ASSERT_EQ(back_end_.call("remove_watched_folder", removal_args(second, "")).body(), "null");
  std::promise<std::int64_t> left_after_both;
  folder_cleanup_queue().submit(Task([&] { left_after_both.set_value(items()); }));
  EXPECT_EQ(items(), 4);
  blocker.release();
  EXPECT_EQ(left_after_both.get_future().get(), 0);
  EXPECT_EQ(folder_events(back_end_.events().take_after("folder-cleanup-complete", 2)),
            (Events{{"folder-unwatched", unwatched(folder_, true)},
                    {"folder-unwatched", unwatched(second, true)},
                    {"folder-cleanup-complete", complete(folder_, 3)},
                    {"folder-cleanup-complete", complete(second, 1)}}));
}

TEST(FolderRemoval, BeforeTheWatcherStartsItIsRefusedAndTheRowStays) {
  TempDir scratch;
  fs::create_directories(scratch / "m");
  {
    RunningBackEnd first(scratch / "data");
    ASSERT_EQ(first.call("start_background_workers", "{}").body(), "null");
    ASSERT_EQ(first.call("scan_folder", folder_args(scratch / "m")).body(), "0");
  }
  RunningBackEnd restarted(scratch / "data");
  // Twice: the first refusal took its mark away again.
  for (int i = 0; i < 2; ++i) {
    commands::Reply reply = restarted.call("remove_watched_folder", folder_args(scratch / "m"));
    ASSERT_TRUE(reply.is_error());
    EXPECT_EQ(reply.body(), "Failed to stop folder watcher: Watcher not initialized");
    EXPECT_TRUE(load_pending_cleanups(scratch / "data")->empty());
  }
  EXPECT_EQ(query_count(restarted.state(), "SELECT COUNT(*) FROM watched_folders"), 1);
  EXPECT_TRUE(folder_events(restarted.events().take()).empty());
}

// The data folder as a run ended at this moment leaves it: its files copied while nothing writes (the
// catalog's shared-memory index is rebuilt by the next opening).
void copy_data_folder(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && !name.ends_with("-shm")) fs::copy_file(entry.path(), to / name);
  }
}

// A run ends while a removal's clean-up waits, after a removal that kept its items and with a removal
// recorded that the run did not get as far as (its folder's row is still stored). The next start finishes
// the one clean-up that was asked for and did not end, with the folder marked while it waits, and keeps
// every other row.
TEST(FolderCleanUpAcrossRuns, TheNextStartFinishesOnlyTheRecordedCleanUps) {
  TempDir scratch;
  const fs::path kept = scratch / "kept";
  const fs::path removed = scratch / "removed";
  const fs::path watched = scratch / "watched";
  for (const fs::path& file : {kept / "a.png", kept / "sub" / "b.png", removed / "c.png",
                               removed / "sub" / "d.png", watched / "e.png"})
    put(file);
  const fs::path image = scratch / "image";
  {
    RunningBackEnd first(scratch / "data",
                         test::fake_watcher_factory(std::make_shared<test::FakeWatcherLog>()));
    ASSERT_EQ(first.call("start_background_workers", "{}").body(), "null");
    for (const fs::path& folder : {kept, removed, watched})
      ASSERT_FALSE(first.call("scan_folder", folder_args(folder)).is_error());
    ASSERT_EQ(first.call("remove_watched_folder", removal_args(kept, "false")).body(), "null");
    QueueBlocker blocker;
    ASSERT_EQ(first.call("remove_watched_folder", removal_args(removed, "true")).body(), "null");
    copy_data_folder(scratch / "data", image);
    blocker.release();
    (void)first.events().take_after("folder-cleanup-complete");
  }
  ASSERT_TRUE(record_pending_cleanup(image, watched.string()).value_or(false));
  EXPECT_EQ(*load_pending_cleanups(image), (std::vector<std::string>{removed.string(), watched.string()}));

  RunningBackEnd next(image, test::fake_watcher_factory(std::make_shared<test::FakeWatcherLog>()));
  EXPECT_EQ(test::catalogued_names(next.state()),
            (std::vector<std::string>{"a.png", "b.png", "c.png", "d.png", "e.png"}));
  QueueBlocker blocker;
  ASSERT_EQ(next.call("start_background_workers", "{}").body(), "null");
  commands::Reply scan = next.call("scan_folder", folder_args(removed / "sub"));
  EXPECT_EQ(scan.body(), analysis::kFolderBeingRemoved);
  blocker.release();
  EXPECT_EQ(folder_events(next.events().take_after("folder-cleanup-complete")),
            (Events{{"folder-cleanup-complete", complete(removed, 2)}}));
  EXPECT_EQ(test::catalogued_names(next.state()), (std::vector<std::string>{"a.png", "b.png", "e.png"}));
  EXPECT_TRUE(load_pending_cleanups(image)->empty());
  // The mark went with the clean-up.
  EXPECT_EQ(next.call("scan_folder", folder_args(removed / "sub")).body(), "1");
}

// Waits until every clean-up asked so far, and those they queue after them, has run: a task queued behind
// them runs only then, and the record is empty once all of them succeeded. Bounded in time against a
// fault, generously for a loaded machine.
void wait_for_cleanups(const fs::path& data_dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (std::chrono::steady_clock::now() < deadline) {
    std::promise<void> reached;
    folder_cleanup_queue().submit(Task([&] { reached.set_value(); }));
    reached.get_future().wait();
    Result<std::vector<std::string>> recorded = load_pending_cleanups(data_dir);
    if (!recorded || recorded->empty()) return;
  }
}

// The items a failed clean-up left are scanned again, or covered by a folder scanned since, and that folder
// is then removed keeping its items: no clean-up of the old record may delete them at the next start.
TEST(FolderCleanUpAcrossRuns, ItemsKeptByARemovalOutliveAnOlderFailedCleanUp) {
  struct Case {
    const char* name;
    const char* failed;     // the folder whose clean-up failed
    const char* rescanned;  // scanned afterwards and removed with removeItems false
  };
  const std::vector<Case> cases = {
      {"the same folder", "a", "a"},
      {"a folder containing it", "a/b", "a"},
      {"a folder inside it", "a", "a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const fs::path data = scratch / "data";
    const fs::path failed = scratch / c.failed;
    const fs::path rescanned = scratch / c.rescanned;
    for (const char* file : {"a/x.png", "a/b/y.png", "a/b/c/z.png"}) put(scratch / file);
    const std::vector<std::string> all = {"x.png", "y.png", "z.png"};
    {
      RunningBackEnd first(data, test::fake_watcher_factory(std::make_shared<test::FakeWatcherLog>()));
      ASSERT_EQ(first.call("start_background_workers", "{}").body(), "null");
      ASSERT_FALSE(first.call("scan_folder", folder_args(failed)).is_error());
      QueueBlocker blocker;
      ASSERT_EQ(first.call("remove_watched_folder", removal_args(failed, "true")).body(), "null");
      test::poison(first.state().db->conn());
      blocker.release();
      const Events failed_events = folder_events(first.events().take_after("folder-cleanup-failed"));
      ASSERT_EQ(failed_events.size(), 2u);
      ASSERT_EQ(failed_events.back().first, "folder-cleanup-failed");
      first.state().db->conn().clear_poison();
      ASSERT_EQ(*load_pending_cleanups(data), std::vector<std::string>{failed.string()});

      ASSERT_FALSE(first.call("scan_folder", folder_args(rescanned)).is_error());
      ASSERT_EQ(first.call("remove_watched_folder", removal_args(rescanned, "false")).body(), "null");
      EXPECT_TRUE(load_pending_cleanups(data)->empty());
      EXPECT_EQ(test::catalogued_names(first.state()), all);
    }
    RunningBackEnd next(data, test::fake_watcher_factory(std::make_shared<test::FakeWatcherLog>()));
    ASSERT_EQ(next.call("start_background_workers", "{}").body(), "null");
    wait_for_cleanups(data);
    EXPECT_EQ(test::catalogued_names(next.state()), all);
    EXPECT_TRUE(folder_events(next.events().take()).empty());
  }
}

// A removal that keeps its items answers success only once the record no longer names them: one that
// cannot take an earlier failed clean-up of the folder out of the record refuses, and the folder and its
// items stay, at the next start too.
TEST(FolderCleanUpAcrossRuns, AKeepingRemovalThatCannotRewriteTheRecordRefuses) {
  TempDir scratch;
  const fs::path data = scratch / "data";
  const fs::path media = scratch / "media";
  for (const char* file : {"a.png", "b.png"}) put(media / file);
  {
    RunningBackEnd first(data, test::fake_watcher_factory(std::make_shared<test::FakeWatcherLog>()));
    ASSERT_EQ(first.call("start_background_workers", "{}").body(), "null");
    ASSERT_EQ(first.call("scan_folder", folder_args(media)).body(), "2");
    // Left by an earlier removal whose clean-up failed.
    ASSERT_TRUE(record_pending_cleanup(data, media.string()).value_or(false));
    // The record reads, but no write of it can be made: every temporary name a write takes is a folder.
    const std::string temporary =
        std::string(kPendingCleanupsFile) + ".tmp-" + std::to_string(::getpid()) + "-";
    for (int n = 0; n < 1000; ++n) fs::create_directory(data / (temporary + std::to_string(n)));
    commands::Reply refused = first.call("remove_watched_folder", removal_args(media, "false"));
    EXPECT_TRUE(refused.is_error());
    EXPECT_TRUE(refused.body().starts_with("Failed to record the folder clean-up: ")) << refused.body();
    EXPECT_EQ(query_count(first.state(), "SELECT COUNT(*) FROM watched_folders"), 1);
    for (int n = 0; n < 1000; ++n) fs::remove(data / (temporary + std::to_string(n)));
  }
  RunningBackEnd next(data, test::fake_watcher_factory(std::make_shared<test::FakeWatcherLog>()));
  ASSERT_EQ(next.call("start_background_workers", "{}").body(), "null");
  wait_for_cleanups(data);
  EXPECT_EQ(test::catalogued_names(next.state()), (std::vector<std::string>{"a.png", "b.png"}));
}

using test::FailureRecords;

// The paths in the folder whose names begin with `prefix`.
std::vector<fs::path> named_like(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

// A record that cannot be used deletes nothing and holds up no removal: it is set aside as it was, told
// once, and the next removal records and finishes its clean-up as if there had been none.
TEST(FolderCleanUpRecord, ADamagedRecordIsSetAsideAndTheNextRemovalIsDone) {
  const std::string name(kPendingCleanupsFile);
  struct Damage {
    const char* name;
    std::function<void(const fs::path& record)> make;
    std::function<void(const fs::path& aside)> check;  // the record as it was set aside
  };
  auto bytes_kept = [](std::string bytes) {
    return [bytes](const fs::path& aside) { EXPECT_EQ(test::read_file(aside), bytes); };
  };
  std::string garbage(22 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string random = garbage.substr(1000, 4096);
  const std::vector<Damage> damages = {
      {"random bytes", [&](const fs::path& record) { write_file(record, random); }, bytes_kept(random)},
      {"a truncated list", [](const fs::path& record) { write_file(record, "[\"/media/a\",\"/med"); },
       bytes_kept("[\"/media/a\",\"/med")},
      {"22 MB of garbage", [&](const fs::path& record) { write_file(record, garbage); },
       [&](const fs::path& aside) { EXPECT_EQ(fs::file_size(aside), garbage.size()); }},
      {"an object", [](const fs::path& record) { write_file(record, "{\"folders\":[\"/media/a\"]}"); },
       bytes_kept("{\"folders\":[\"/media/a\"]}")},
      {"a folder", [](const fs::path& record) { put(record / "inside"); },
       [](const fs::path& aside) { EXPECT_TRUE(fs::exists(aside / "inside")); }},
      // Root reads whatever its mode says; a link to itself cannot be opened by anyone.
      {"a file that cannot be opened",
       [](const fs::path& record) { fs::create_symlink(record.filename(), record); },
       [&](const fs::path& aside) { EXPECT_EQ(fs::read_symlink(aside), fs::path(name)); }},
  };
  // Each damage on its own: a fatal failure of one ends only its run.
  auto take = [&](const Damage& damage) {
    TempDir scratch;
    const fs::path data = scratch / "data";
    const fs::path media = scratch / "media";
    put(media / "a.png");
    fs::create_directories(data);
    damage.make(data / name);
    FailureRecords failures;
    RunningBackEnd back_end(data, test::fake_watcher_factory(std::make_shared<test::FakeWatcherLog>()));
    // The start reads the record to finish its clean-ups.
    ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
    ASSERT_EQ(back_end.call("scan_folder", folder_args(media)).body(), "1");
    ASSERT_EQ(back_end.call("remove_watched_folder", removal_args(media, "")).body(), "null");
    EXPECT_EQ(folder_events(back_end.events().take_after("folder-cleanup-complete")),
              (Events{{"folder-unwatched", unwatched(media, true)},
                      {"folder-cleanup-complete", complete(media, 1)}}));
    EXPECT_EQ(test::read_file(data / name), "[]\n");

    const std::vector<fs::path> aside = named_like(data, name + ".damaged-");
    ASSERT_EQ(aside.size(), 1u);
    damage.check(aside.front());
    const std::vector<std::string> told = failures.of("folder_cleanup");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told.front().find(aside.front().string()), std::string::npos) << told.front();
    EXPECT_NE(told.front().find("Cannot read " + (data / name).string()), std::string::npos) << told.front();
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    take(damage);
  }
}

// Where the record can be neither read nor moved, the removal still refuses rather than go on without it:
// here the name beside the record would be longer than a path may be.
TEST(FolderCleanUpRecord, ARecordThatCanNeitherBeReadNorMovedRefuses) {
  TempDir scratch;
  const std::string name(kPendingCleanupsFile);
  // The record's path just fits; its set-aside name, ".damaged-" and a time longer, does not.
  fs::path data = scratch.path();
  const std::size_t length = PATH_MAX - 1 - name.size() - 1 - 10;
  while (data.string().size() + 200 < length) data /= std::string(199, 'd');
  data /= std::string(length - data.string().size() - 1, 'e');
  ASSERT_EQ(data.string().size(), length);
  fs::create_directories(data);
  write_file(data / name, "not a list");

  Result<bool> recorded = record_pending_cleanup(data, "/media/a");
  ASSERT_FALSE(recorded);
  EXPECT_TRUE(recorded.error().starts_with("Cannot read " + (data / name).string() + ": "))
      << recorded.error();
  EXPECT_EQ(test::read_file(data / name), "not a list");
}

// Makes the next `times` opens or reads of the clean-up record fail as the system fails them at times, while
// it lives; other files read as ever.
class RecordReadFault {
 public:
  RecordReadFault(files::ReadStep step, int error_number) {
    step_ = step;
    error_number_ = error_number;
    left_ = 0;  // none left over from an earlier fault
    files::set_read_fault(&fail);
  }
  ~RecordReadFault() { files::set_read_fault(nullptr); }
  RecordReadFault(const RecordReadFault&) = delete;
  RecordReadFault& operator=(const RecordReadFault&) = delete;
  void fail_next(int times) { left_ = times; }
  // How many of the failures asked for are still to come.
  int left() const { return left_; }

 private:
  static int fail(files::ReadStep step, const fs::path& path) {
    if (step != step_ || path.filename() != kPendingCleanupsFile) return 0;
    for (int left = left_.load(); left > 0;) {
      if (left_.compare_exchange_weak(left, left - 1)) return error_number_;
    }
    return 0;
  }
  static inline files::ReadStep step_;
  static inline int error_number_;
  static inline std::atomic<int> left_ = 0;
};

// A valid record that one start cannot read tells nothing of its clean-ups: it is kept as it is, a removal
// meanwhile refuses as if it were unusable, and the next start that reads it finishes them.
TEST(FolderCleanUpRecord, ARecordThatFailsToBeReadIsKeptForTheNextStart) {
  struct Failure {
    const char* name;
    files::ReadStep step;
    int error_number;
  };
  const std::vector<Failure> failures = {
      {"open, out of descriptors", files::ReadStep::kOpen, EMFILE},
      {"open, out of memory", files::ReadStep::kOpen, ENOMEM},
      {"read, I/O error", files::ReadStep::kRead, EIO},
  };
  const std::string name(kPendingCleanupsFile);
  auto take = [&](const Failure& failure) {
    TempDir scratch;
    const fs::path data = scratch / "data";
    const fs::path media = scratch / "media";
    for (const char* file : {"a.png", "b.png", "c.png", "sub/d.png", "sub/e.png"}) put(media / file);
    {
      // A run that ended after the removal, before its clean-up.
      RunningBackEnd first(data, test::fake_watcher_factory(std::make_shared<test::FakeWatcherLog>()));
      ASSERT_EQ(first.call("start_background_workers", "{}").body(), "null");
      ASSERT_EQ(first.call("scan_folder", folder_args(media)).body(), "5");
      ASSERT_EQ(first.call("remove_watched_folder", removal_args(media, "false")).body(), "null");
    }
    ASSERT_TRUE(record_pending_cleanup(data, media.string()).value_or(false));
    const std::string record = test::read_file(data / name);
    {
      RecordReadFault fault(failure.step, failure.error_number);
      FailureRecords told;
      fault.fail_next(1);
      RunningBackEnd failing(data, test::fake_watcher_factory(std::make_shared<test::FakeWatcherLog>()));
      ASSERT_EQ(failing.call("start_background_workers", "{}").body(), "null");
      ASSERT_EQ(fault.left(), 0);
      const std::vector<std::string> records = told.of("folder_cleanup");
      ASSERT_EQ(records.size(), 1u);
      EXPECT_NE(records.front().find("Cannot read " + (data / name).string() + ": " +
                                     files::os_error_text(failure.error_number)),
                std::string::npos)
          << records.front();

      // Whether it would record its own clean-up or take the record's clean-ups of its kept items out.
      const fs::path other = scratch / "other";
      put(other / "f.png");
      ASSERT_EQ(failing.call("scan_folder", folder_args(other)).body(), "1");
      for (const std::string remove_items : {"", "false"}) {
        SCOPED_TRACE("removeItems " + remove_items);
        fault.fail_next(1);
        commands::Reply refused = failing.call("remove_watched_folder", removal_args(other, remove_items));
        ASSERT_EQ(fault.left(), 0);
        EXPECT_TRUE(refused.is_error());
        EXPECT_TRUE(refused.body().starts_with("Failed to record the folder clean-up: Cannot read "))
            << refused.body();
        EXPECT_EQ(query_count(failing.state(), "SELECT COUNT(*) FROM watched_folders"), 1);
      }

      std::promise<void> reached;
      folder_cleanup_queue().submit(Task([&] { reached.set_value(); }));
      reached.get_future().wait();
      EXPECT_EQ(query_count(failing.state(), "SELECT COUNT(*) FROM items"), 6);
      EXPECT_TRUE(folder_events(failing.events().take()).empty());
      EXPECT_EQ(test::read_file(data / name), record);
      EXPECT_TRUE(named_like(data, name + ".damaged-").empty());
    }
    RunningBackEnd next(data, test::fake_watcher_factory(std::make_shared<test::FakeWatcherLog>()));
    ASSERT_EQ(next.call("start_background_workers", "{}").body(), "null");
    EXPECT_EQ(folder_events(next.events().take_after("folder-cleanup-complete")),
              (Events{{"folder-cleanup-complete", complete(media, 5)}}));
    EXPECT_EQ(test::catalogued_names(next.state()), std::vector<std::string>{"f.png"});
    EXPECT_TRUE(load_pending_cleanups(data)->empty());
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    take(failure);
  }
}

// A record that stays unreadable refuses every removal, and this is written to the error log once a run,
// whether the start or a removal is the first to meet it.
TEST(FolderCleanUpRecord, ARecordThatStaysUnreadableIsToldOnceARun) {
  for (const bool from_the_start : {true, false}) {
    SCOPED_TRACE(from_the_start ? "unreadable from the start" : "unreadable once the run has started");
    TempDir scratch;
    const fs::path data = scratch / "data";
    const fs::path media = scratch / "media";
    put(media / "a.png");
    fs::create_directories(data);
    ASSERT_TRUE(record_pending_cleanup(data, (scratch / "gone").string()).value_or(false));
    RecordReadFault fault(files::ReadStep::kOpen, EACCES);
    FailureRecords told;
    if (from_the_start) fault.fail_next(1000);
    RunningBackEnd back_end(data, test::fake_watcher_factory(std::make_shared<test::FakeWatcherLog>()));
    ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
    if (!from_the_start) {
      // The start's own clean-up of the recorded folder drops it from the record in the background;
      // once it has, the folder is recorded again, so that the removals below are the first to meet the
      // unreadable record.
      wait_for_cleanups(data);
      ASSERT_TRUE(record_pending_cleanup(data, (scratch / "gone").string()).value_or(false));
      fault.fail_next(1000);
    }
    for (const std::string remove_items : {"", "false", ""}) {
      commands::Reply refused = back_end.call("remove_watched_folder", removal_args(media, remove_items));
      EXPECT_TRUE(refused.body().starts_with("Failed to record the folder clean-up: Cannot read "))
          << refused.body();
    }
    const std::vector<std::string> records = told.of("folder_cleanup");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records.front().find(files::os_error_text(EACCES)), std::string::npos) << records.front();
  }
}

// Counts the statements a connection starts whose text begins with one of the given texts, while it lives.
class StatementCounter {
 public:
  StatementCounter(sqlite3* connection, std::vector<std::string> starts)
      : connection_(connection), starts_(std::move(starts)), counts_(starts_.size()) {
    sqlite3_trace_v2(
        connection_, SQLITE_TRACE_STMT,
        [](unsigned, void* self, void*, void* sql) {
          auto* counter = static_cast<StatementCounter*>(self);
          const std::string_view text(static_cast<const char*>(sql));
          for (std::size_t i = 0; i < counter->starts_.size(); ++i) {
            if (text.starts_with(counter->starts_[i])) ++counter->counts_[i];
          }
          return 0;
        },
        this);
  }
  ~StatementCounter() { sqlite3_trace_v2(connection_, 0, nullptr, nullptr); }
  StatementCounter(const StatementCounter&) = delete;
  StatementCounter& operator=(const StatementCounter&) = delete;
  // Read once the connection is idle.
  const std::vector<int>& counts() const { return counts_; }

 private:
  sqlite3* connection_;
  std::vector<std::string> starts_;
  std::vector<int> counts_;
};

// Counts the whole writes of one file that replace_file keeps while it lives: the renames of its temporary
// files, whose names are each their own (the kernel merges like events of one name).
class ReplacementCounter {
 public:
  ReplacementCounter(const fs::path& folder, const std::string& name)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), temporary_prefix_(name + ".tmp-") {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM), 0);
  }
  ~ReplacementCounter() { ::close(fd_); }
  ReplacementCounter(const ReplacementCounter&) = delete;
  ReplacementCounter& operator=(const ReplacementCounter&) = delete;
  // The count so far; a queue that overflowed counts as more than any handful.
  int take() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return count_;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_Q_OVERFLOW) count_ += 1'000'000;
        if (event->len > 0 && std::string_view(event->name).starts_with(temporary_prefix_)) ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
  std::string temporary_prefix_;
  int count_ = 0;
};

// A record of many folders that no catalog row lies in, as a long series of removals whose runs ended
// before their clean-ups leaves it: finished with a handful of record writes and no write transaction.
TEST(FolderCleanUpAcrossRuns, AGreatRecordOfAbsentFoldersIsFinishedInAFewWrites) {
  constexpr std::size_t kFolders = 100'000;
  TempDir scratch;
  const fs::path data = scratch / "data";
  const fs::path kept = scratch / "kept";
  const fs::path removed = scratch / "removed";
  put(kept / "a.png");
  put(removed / "b.png");
  {
    RunningBackEnd first(data, test::fake_watcher_factory(std::make_shared<test::FakeWatcherLog>()));
    ASSERT_EQ(first.call("start_background_workers", "{}").body(), "null");
    ASSERT_EQ(first.call("scan_folder", folder_args(kept)).body(), "1");
    ASSERT_EQ(first.call("scan_folder", folder_args(removed)).body(), "1");
    ASSERT_EQ(first.call("remove_watched_folder", removal_args(removed, "false")).body(), "null");
  }
  // One recorded folder, last, does have its items in the catalog still.
  std::string record = "[";
  for (std::size_t i = 0; i < kFolders; ++i) {
    json::append_string(record, (scratch / ("gone-" + std::to_string(i))).string());
    record += ",";
  }
  json::append_string(record, removed.string());
  write_file(data / kPendingCleanupsFile, record + "]");

  RunningBackEnd back_end(data, test::fake_watcher_factory(std::make_shared<test::FakeWatcherLog>()));
  ReplacementCounter writes(data, std::string(kPendingCleanupsFile));
  std::optional<StatementCounter> statements;
  {
    auto conn = back_end.state().db->conn().lock();
    statements.emplace(conn->handle(), std::vector<std::string>{"BEGIN", "PRAGMA wal_checkpoint"});
  }
  ASSERT_EQ(back_end.call("start_background_workers", "{}").body(), "null");
  wait_for_cleanups(data);
  {
    // Idle now: the counter may be read.
    auto conn = back_end.state().db->conn().lock();
    EXPECT_EQ(statements->counts(), (std::vector<int>{1, 1}));  // the one folder with items
  }
  EXPECT_TRUE(load_pending_cleanups(data)->empty());
  // One a batch.
  EXPECT_LE(writes.take(), 12);
  EXPECT_EQ(test::catalogued_names(back_end.state()), std::vector<std::string>{"a.png"});
  const Events events = back_end.events().take();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const auto& event) { return event.first == "folder-cleanup-complete"; }),
            static_cast<std::ptrdiff_t>(kFolders + 1));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(),
            (std::pair<std::string, std::string>{"folder-cleanup-complete", complete(removed, 1)}));
  // Every mark went with its clean-up.
  fs::create_directories(scratch / "gone-7");
  EXPECT_EQ(back_end.call("scan_folder", folder_args(scratch / "gone-7")).body(), "0");
}

}  // namespace
}  // namespace lorvane::folder_tracking
