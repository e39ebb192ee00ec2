// Tests of register_watched_folder and clear_database through the dispatcher, with the worker thread
// running as in the program.
#include "analysis/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "analysis/metadata_worker.h"
#include "app/program.h"
#include "catalog/database.h"
#include "catalog/scan_writer.h"
#include "catalog/watched_folders.h"
#include "commands/dispatcher.h"
#include "folders/folder_sets.h"
#include "gallery/item_paths.h"
#include "metadata/parse_cache.h"
#include "support/call_command.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace lorvane::analysis {
namespace {

namespace fs = std::filesystem;
using lorvane::test::call_command;

// Calls go through the real command table and dispatcher to a worker on its own thread, so these
// tests also cover the hand-over between the threads and not just the result.
class WorkerCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "media" / "sub");
    Result<std::shared_ptr<catalog::Database>> db = catalog::init_database(root_ / "data");
    ASSERT_TRUE(db) << db.error();
    state_.data_dir = root_ / "data";
    state_.db = *db;
    state_.folders = std::make_shared<folders::WatchedFolderSets>();
    state_.worker = std::make_shared<MetadataWorker>();
    state_.removing_folders = std::make_shared<folders::RemovingFolders>();
    // Started last, because the thread reads state_ through the handle and needs the catalog and
    // folder sets to be there.
    state_.worker->start(AppHandle(&state_), state_.db);
  }
  // The worker's thread, which reads the state, ends before the state goes. A command's blocking task lets
  // go of its reference to the worker just after it has answered.
  void TearDown() override {
    // Waits at most 5000 times 1 ms, about 5 seconds, for the other references to go.
    for (int i = 0; i < 5000 && state_.worker.use_count() > 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // With a count of 1 the reset below drops the last reference, so the worker ends here and not
    // at some later point on another thread.
    ASSERT_EQ(state_.worker.use_count(), 1);
    state_.worker.reset();
  }

  commands::Reply call(const std::string& name, const std::string& args) {
    return call_command(dispatcher_, name, args);
  }
  // The path is put into the JSON as it is, so it must not hold characters that JSON escapes, such
  // as quotes or backslashes.
  std::string folder_args(const fs::path& folder) { return "{\"folderPath\":\"" + folder.string() + "\"}"; }
  std::int64_t count(const std::string& sql) {
    auto conn = state_.db->conn().lock();
    Result<std::int64_t> value = conn->query_value<std::int64_t>(sql);
    EXPECT_TRUE(value) << value.error();
    // No count can be -1, so a failed query cannot pass for an empty table.
    return value ? *value : -1;
  }

  lorvane::test::TempDir scratch_;
  // Refers into scratch_, as dispatcher_ refers to table_ and state_. Members are built in the
  // order they are declared, so each has to stay below what it refers to.
  const fs::path& root_ = scratch_.path();
  commands::AppState state_;
  commands::CommandTable table_ = app::build_command_table();
  commands::Dispatcher dispatcher_{table_, state_};
};

TEST_F(WorkerCommandsTest, RegisterWatchedFolderAnswersThroughTheWorker) {
  // The nested folder is registered first, so that registering its parent has a row to replace;
  // the single row expected below is the parent's.
  commands::Reply nested = call("register_watched_folder", folder_args(root_ / "media" / "sub"));
  ASSERT_FALSE(nested.is_error()) << nested.body();
  EXPECT_EQ(nested.body(), "null");
  commands::Reply parent = call("register_watched_folder", folder_args(root_ / "media"));
  ASSERT_FALSE(parent.is_error()) << parent.body();
  Result<std::vector<std::string>> rows = catalog::load_watched_folders(*state_.db);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, std::vector<std::string>{(root_ / "media").string()});

  commands::Reply missing = call("register_watched_folder", folder_args(root_ / "nope"));
  ASSERT_TRUE(missing.is_error());
  // An error's body is the bare message, without the quotes of a JSON string.
  EXPECT_EQ(missing.body(), "フォルダが見つかりません");
  // A missing argument gets its own message, different from that of a folder that does not exist.
  commands::Reply no_path = call("register_watched_folder", "{}");
  ASSERT_TRUE(no_path.is_error());
  EXPECT_EQ(
      no_path.body(),
      "invalid args `folderPath` for command `register_watched_folder`: command register_watched_folder "
      "missing required key folderPath");
}

TEST_F(WorkerCommandsTest, ClearDatabaseWhileTheWorkerRunsAJob) {
  // This row is expected to outlive the clearing, which empties items and directories but keeps
  // the watched folders.
  ASSERT_TRUE(catalog::register_watched_folder_row(*state_.db, (root_ / "media").string()));
  std::vector<MediaItem> records(2);
  for (int n = 0; n < 2; ++n) {
    records[n].file_name = "f" + std::to_string(n) + ".png";
    records[n].directory = (root_ / "media").string();
    records[n].path = records[n].directory + "/" + records[n].file_name;
    records[n].id = "id" + std::to_string(n);
    records[n].extension = "png";
  }
  ASSERT_TRUE(catalog::bulk_upsert_items(*state_.db, records));
  // Both caches are filled for an item that is about to go, so that the checks below can tell
  // whether the command emptied them.
  ASSERT_TRUE(metadata::parse_cache_put("id0", std::nullopt, MediaDimensions::of(1, 1),
                                        metadata::parse_cache_generation()));
  gallery::item_path_cache_put("id0", records[0].path);

  // A job keeps the worker thread busy while the catalog is cleared.
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  auto [reply, answer] = reply_channel<std::uint64_t>();
  ScanFolder job;
  job.reply = std::move(reply);
  // The routine uses entered and release of this test by reference, so the test must not end
  // before the job has; waiting for its answer below sees to that.
  job.routine = [&](const std::string&, const AppHandle&, const FolderJobState&) {
    entered = true;
    // Gives up after 200 times 5 ms, about 1 second, even without release. The flag is set only
    // after the command has returned, so a command that waits for the job still comes to an end.
    for (int i = 0; i < 200 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Result<std::uint64_t>(std::uint64_t{3});
  };
  state_.worker->submit_job(std::move(job));
  // Without this wait the clearing could begin before the job is running, and the test would not
  // cover the case it is named for.
  EXPECT_TRUE(test::eventually([&] { return entered.load(); }));

  commands::Reply cleared = call("clear_database", "{}");
  release = true;
  ASSERT_FALSE(cleared.is_error()) << cleared.body();
  EXPECT_EQ(cleared.body(), "null");
  // The job that was running when the clearing began still delivers its answer.
  EXPECT_TRUE(wait_worker_reply(answer));
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM directories"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM watched_folders"), 1);
  EXPECT_FALSE(metadata::parse_cache_get("id0"));
  EXPECT_FALSE(gallery::item_path_cache_get("id0"));

  // The worker was started again and runs jobs.
  commands::Reply registered = call("register_watched_folder", folder_args(root_ / "media" / "sub"));
  EXPECT_FALSE(registered.is_error()) << registered.body();
  // The cleared file opens again as a catalog.
  Result<std::shared_ptr<catalog::Database>> reopened =
      catalog::open_catalog_db(root_ / "data" / "lorvane.db");
  ASSERT_TRUE(reopened) << reopened.error();
  auto conn = (*reopened)->conn().lock();
  Result<std::string> integrity = conn->query_value<std::string>("PRAGMA integrity_check");
  ASSERT_TRUE(integrity) << integrity.error();
  EXPECT_EQ(*integrity, "ok");
}

TEST_F(WorkerCommandsTest, AFailedClearingKeepsTheCachesAndStartsTheWorkerAgain) {
  {
    // The block ends the lock on the connection before the command is called, which needs the
    // connection itself.
    auto conn = state_.db->conn().lock();
    // Takes away a table that the clearing uses, so the command fails with SQLite's own message.
    ASSERT_TRUE(conn->execute_batch("DROP TABLE items_fts_map;"));
  }
  gallery::item_path_cache_put("kept", "/k");
  commands::Reply cleared = call("clear_database", "{}");
  ASSERT_TRUE(cleared.is_error());
  EXPECT_EQ(cleared.body(), "no such table: items_fts_map");
  // The caches may be emptied only once the rows are gone; after a failure the entry has to be
  // there still.
  EXPECT_EQ(gallery::item_path_cache_get("kept"), "/k");
  EXPECT_FALSE(state_.worker->stop_requested());
  // The cache is shared by the whole process, so the entry is cleared to keep it from other tests.
  gallery::item_path_cache_clear();
  // This command is answered by the worker, so a good reply shows that its thread is running jobs
  // again after the failure.
  commands::Reply registered = call("register_watched_folder", folder_args(root_ / "media"));
  EXPECT_FALSE(registered.is_error()) << registered.body();
}

}  // namespace
}  // namespace lorvane::analysis
