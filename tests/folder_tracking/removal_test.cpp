// Folder removal through its command on real catalogs, with the clean-ups on their one queue.
#include "folder_tracking/removal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analysis/job_execution.h"
#include "catalog/database.h"
#include "folder_tracking/removal_records.h"
#include "folder_tracking/support/tracking_fixture.h"
#include "folders/folder_sets.h"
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

TEST(SerialTaskQueue, RunsInOrderOneAtATimeAndOutlivesAThrowingTask) {
  SerialTaskQueue queue;
  std::promise<void> opened;
  std::shared_future<void> gate = opened.get_future().share();
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  std::vector<int> order;
  std::promise<void> done;
  queue.submit(Task([gate] { gate.wait(); }));
  for (int i = 0; i < 5; ++i) {
    queue.submit(Task([&, i] {
      const int now = ++running;
      most = std::max(most.load(), now);
      order.push_back(i);
      --running;
      if (i == 2) throw std::runtime_error("task failed");
    }));
  }
  queue.submit(Task([&] { done.set_value(); }));
  opened.set_value();
  done.get_future().wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(most.load(), 1);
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

}  // namespace
}  // namespace lorvane::folder_tracking
