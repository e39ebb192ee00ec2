// Tests of run_worker_job: the answers of the request jobs, and the folder registration's refusals in
// their order, on a real catalog and real folders.
#include "analysis/job_execution.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/watched_folders.h"
#include "common/path_keys.h"
#include "folders/folder_sets.h"
#include "support/poison.h"
#include "support/temp_dir.h"

namespace lorvane::analysis {
namespace {

namespace fs = std::filesystem;

// Runs single worker jobs on the test's own thread against a real catalog and a temporary folder
// tree. SetUp builds the tree, with "linked" pointing at media/photos, and opens the database that
// the registration jobs share with sets_ and removing_. A registration test changes those two sets
// directly, sends folders through register_folder_job and then reads the stored list back with
// rows(). The scan and rescan tests leave the sets alone and plug their own routines into the
// jobs.
class JobExecutionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "media" / "photos" / "2024");
    std::ofstream(root_ / "media" / "a.png") << "x";
    fs::create_directory_symlink(root_ / "media" / "photos", root_ / "linked");
    Result<std::shared_ptr<catalog::Database>> db = catalog::open_catalog_db(root_ / "lorvane.db");
    ASSERT_TRUE(db) << db.error();
    db_ = *db;
  }
  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  // Runs a RegisterFolder job and answers what its command would receive; its own result must agree.
  Status register_folder_job(const std::string& folder) {
    // Each call needs a fresh channel: the sending end moves into the job, and the receiving end
    // stays here to be read after the job has run.
    auto [reply, answer] = reply_channel<void>();
    Status result = run_worker_job(RegisterFolder{std::move(reply), folder, db_, sets_, removing_});
    Status received = wait_worker_reply(answer);
    EXPECT_EQ(result.ok(), received.ok());
    // The texts are compared only when both sides failed; a mismatch of outcome has already been
    // reported by the check above.
    if (!result.ok() && !received.ok()) {
      EXPECT_EQ(result.error(), received.error());
    }
    return received;
  }

  // ASSERT macros need a function returning void, so a failed load is recorded with EXPECT and
  // answered as an empty list. An empty result therefore means "nothing stored" only while that
  // check passes.
  std::vector<std::string> rows() {
    Result<std::vector<std::string>> stored = catalog::load_watched_folders(*db_);
    EXPECT_TRUE(stored) << stored.error();
    return stored ? *stored : std::vector<std::string>{};
  }

  lorvane::test::TempDir scratch_;
  // Bound to scratch_'s path, so it must stay declared after scratch_: members are initialized in
  // declaration order.
  const fs::path& root_ = scratch_.path();
  std::shared_ptr<catalog::Database> db_;
  std::shared_ptr<folders::WatchedFolderSets> sets_ = std::make_shared<folders::WatchedFolderSets>();
  std::shared_ptr<folders::RemovingFolders> removing_ = std::make_shared<folders::RemovingFolders>();
};

TEST_F(JobExecutionTest, RegistrationRefusalsInTheirOrder) {
  struct Case {
    std::string removing;   // a folder being removed, or none
    std::string temporary;  // a temporary folder, or none
    std::string folder;
    std::string answer;  // empty for success
  };
  // The cases run in this order against one catalog, so a success leaves its row for the cases
  // after it. "media2" beside "media" checks that a shared run of characters is no overlap: only
  // whole path components count.
  const std::vector<Case> cases = {
      // Being removed and temporary at once: the removal is tested first.
      {"media", "media/photos", "media/photos", std::string(kFolderBeingRemoved)},
      {"media/photos/2024", "", "media/photos", std::string(kFolderBeingRemoved)},  // contains one
      {"MEDIA", "", "media", std::string(kFolderBeingRemoved)},                     // ASCII case folded
      // Temporary comes before existence: neither of these exists.
      {"", "tmp/preview", "tmp/preview/inner", std::string(kFolderIsTemporary)},
      {"", "tmp/preview/inner", "tmp", std::string(kFolderIsTemporary)},
      {"", "", "media/a.png", std::string(kFolderNotFound)},
      {"", "", "missing", std::string(kFolderNotFound)},
      {"", "media2", "media", ""},
      {"", "", "linked", ""},  // a link to a folder counts as the folder
  };
  // Both sets are emptied for each case, so a refusal can only come from the case's own entries.
  // The sets start out empty too, which makes the first pass no different from the rest.
  for (const Case& c : cases) {
    removing_->keys.lock()->clear();
    sets_->keys().lock()->temporary.clear();
    // The key has to go in normalized, since the set is filled here directly and not through a
    // function that would do it.
    if (!c.removing.empty()) removing_->keys.lock()->insert(normalize_removal_path(path(c.removing)));
    if (!c.temporary.empty()) folders::add_temporary_folder_key(*sets_, path(c.temporary));
    Status answer = register_folder_job(path(c.folder));
    if (c.answer.empty()) {
      EXPECT_TRUE(answer) << c.folder << ": " << answer.error();
    } else {
      // An unexpected success ends the whole test here, because there would be no error text to
      // compare on the next line.
      ASSERT_FALSE(answer) << c.folder;
      EXPECT_EQ(answer.error(), c.answer) << c.folder;
    }
  }
  // Only the two successful cases left rows, in the order they ran. "linked" keeps a row of its
  // own although its target media/photos lies inside the stored "media": the path is stored as
  // given, not resolved.
  EXPECT_EQ(rows(), (std::vector<std::string>{path("media"), path("linked")}));
}

TEST_F(JobExecutionTest, RegistrationCoversAndAbsorbsStoredFolders) {
  ASSERT_TRUE(register_folder_job(path("media/photos/2024")));
  ASSERT_TRUE(register_folder_job(path("media/photos")));  // absorbs its subfolder
  EXPECT_EQ(rows(), std::vector<std::string>{path("media/photos")});
  // The trailing slash is part of the input: path() keeps it, so the covering test has to see past
  // it.
  ASSERT_TRUE(register_folder_job(path("media/photos/2024/")));  // covered: nothing changes
  EXPECT_EQ(rows(), std::vector<std::string>{path("media/photos")});
  // A refused registration does not touch the store.
  removing_->keys.lock()->insert(normalize_removal_path(path("media")));
  // If accepted, "media" would have absorbed the stored media/photos, so the unchanged row below
  // shows that the refusal came before any change to the list.
  EXPECT_FALSE(register_folder_job(path("media")));
  EXPECT_EQ(rows(), std::vector<std::string>{path("media/photos")});
}

TEST_F(JobExecutionTest, PoisonedLocksAnswerThePoisonText) {
  test::poison(folders::folder_operation_lock());
  Status answer = register_folder_job(path("media"));
  // This lock is reached through a free function and outlives the test, so the poison is cleared
  // before the first ASSERT. An early return with it still set would make later registrations in
  // this process fail.
  folders::folder_operation_lock().clear_poison();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside");

  // No clearing is needed here: removing_ belongs to the fixture, and the next test gets a new
  // one.
  test::poison(removing_->keys);
  answer = register_folder_job(path("media"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(rows().empty());
  // The operation lock is free again for whoever comes next.
  EXPECT_TRUE(folders::folder_operation_lock().try_lock().has_value());
}

TEST_F(JobExecutionTest, ScanAndRescanAnswersGoToTheirReplyAndTheJobResult) {
  auto [scan_reply, scan_answer] = reply_channel<std::uint64_t>();
  ScanFolder scan;
  scan.reply = std::move(scan_reply);
  scan.folder_path = "/given/as/is";
  std::string seen_folder;
  // The routine stands in for a real scan. It notes the folder it was handed and fails with a
  // known text, which must then turn up both in the job's result and in the reply. Capturing a
  // local by reference works because the job runs before this function goes on.
  scan.routine = [&seen_folder](const std::string& folder, const AppHandle&, const FolderJobState&) {
    seen_folder = folder;
    return Result<std::uint64_t>(make_error("scan refused"));
  };
  Status result = run_worker_job(std::move(scan));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "scan refused");
  EXPECT_EQ(seen_folder, "/given/as/is");
  Result<std::uint64_t> scan_received = wait_worker_reply(scan_answer);
  ASSERT_FALSE(scan_received);
  EXPECT_EQ(scan_received.error(), "scan refused");

  auto [rescan_reply, rescan_answer] = reply_channel<QuickRescanStats>();
  QuickRescan rescan;
  rescan.reply = std::move(rescan_reply);
  rescan.defer_analysis = true;
  rescan.routine = [](const AppHandle&, const FolderJobState&, bool defer) {
    // The flag is turned into the first number, so the expected {1, 2, 3, 4} also proves that
    // defer_analysis reached the routine; a lost flag would give {0, 2, 3, 4}.
    return Result<QuickRescanStats>(QuickRescanStats{defer ? 1u : 0u, 2, 3, 4});
  };
  EXPECT_TRUE(run_worker_job(std::move(rescan)));
  Result<QuickRescanStats> stats = wait_worker_reply(rescan_answer);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(*stats, (QuickRescanStats{1, 2, 3, 4}));
}

TEST_F(JobExecutionTest, AnAnswerNobodyWaitsForIsDropped) {
  // The receiver is moved in here so that it can be destroyed at a chosen moment, before the job
  // runs; a structured binding would live to the end of the test.
  std::optional<ReplyReceiver<std::uint64_t>> gone;
  auto [reply, answer] = reply_channel<std::uint64_t>();
  gone.emplace(std::move(answer));
  gone.reset();  // the command stopped waiting
  bool ran = false;
  ScanFolder scan;
  scan.reply = std::move(reply);
  scan.routine = [&ran](const std::string&, const AppHandle&, const FolderJobState&) {
    ran = true;
    return Result<std::uint64_t>(std::uint64_t{5});
  };
  EXPECT_TRUE(run_worker_job(std::move(scan)));
  EXPECT_TRUE(ran);  // the scan still ran to its end
}

}  // namespace
}  // namespace lorvane::analysis
