// Tests of the catalog batch job: which records are written and which reported, the event's payload, the
// user's marks surviving a rewrite, and a batch whose write fails (tried once more, then a resync).
#include "analysis/catalog_batch_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/file_change_job.h"
#include "analysis/support/watcher_jobs_fixture.h"
#include "catalog/item_queries.h"
#include "common/path_keys.h"
#include "folders/temp_folders.h"
#include "metadata/parse_cache.h"
#include "support/recorded_events.h"

namespace lorvane::test {
namespace {

using folders::TempSession;

using analysis::CatalogBatch;

// The job runs on the test's own thread here, except in the test that starts the worker. What a
// run leaves behind can be read in four places: the catalog in db_, the recorded events in raw_,
// the batches handed back in resubmitted_, and the watcher messages of the base fixture.
class CatalogBatchJobTest : public WatcherJobTest {
 protected:
  void SetUp() override {
    WatcherJobTest::SetUp();
    // The batch emits through the handle that batch() makes from state_, so the recorder has to be
    // in place before a run for sync_payload to find anything.
    state_.events = &raw_;
  }

  // The record the file change job would send for a file written now.
  MediaItem changed_file(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_.write(name, bytes);
    // The record describes the file as it is at this moment. After a rewrite it has to be built
    // again, which keeps the id, since that follows from the path.
    std::optional<MediaItem> record = analysis::build_item_with_metadata(path.string());
    EXPECT_TRUE(record) << name;
    return record.value_or(MediaItem{});
  }

  // Gives a batch with empty lists that is tied to the fixture's catalog, folder sets and recovery
  // channel; a test fills in just the lists it is about.
  CatalogBatch batch() {
    CatalogBatch made;
    made.app = commands::AppHandle(&state_);
    made.store = db_;
    made.folder_sets = sets_;
    made.recovery = recovery_;
    return made;
  }

  // Runs the batch, keeping what it re-submits.
  Status run(CatalogBatch job) {
    // The callback takes the place of the worker's queue: a batch handed back is kept and not run,
    // so a test decides when the second try happens. std::get throws if the job handed back is of
    // another kind.
    return analysis::run_catalog_batch(std::move(job), [this](analysis::WorkerJob again) {
      resubmitted_.push_back(std::get<CatalogBatch>(std::move(again)));
    });
  }

  std::vector<std::string> catalogued_paths() {
    std::vector<std::string> paths;
    auto conn = db_->conn().lock();
    // Directory and file name are stored apart and joined here to a full path. Sorting by that
    // path makes the comparison independent of the order in which rows were written.
    Result<catalog::Statement> stmt = conn->prepare(
        "SELECT d.path || '/' || i.file_name FROM items i JOIN directories d ON d.id = i.directory_id "
        "ORDER BY 1");
    EXPECT_TRUE(stmt);
    while (stmt && stmt->step().value_or(false)) paths.push_back(stmt->get<std::string>(0).value());
    return paths;
  }

  // The payload of the one batch event emitted since the last call; empty when there was none.
  std::string sync_payload() {
    std::vector<std::pair<std::string, std::string>> events = raw_.take();
    // An empty text can only mean that no event was sent, since even a batch with nothing in it
    // has a payload with its three keys.
    if (events.empty()) return "";
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().first, "media-items-batch-sync");
    return events.front().second;
  }

  std::vector<std::string> created_paths(const std::string& payload) {
    Result<json::Value> parsed = json::parse(payload);
    EXPECT_TRUE(parsed);
    std::vector<std::string> paths;
    // The payload has to come from an event that was sent; the empty text for no event has no
    // "created" to look up. The order of the array is kept, so tests check the order of reporting
    // too.
    for (const json::Value& item : *parsed->find("created")->as_array()) {
      paths.push_back(std::string(*item.find("path")->as_string()));
    }
    return paths;
  }

  // A batch writing and reporting the record.
  CatalogBatch batch_of(const MediaItem& record) {
    CatalogBatch made = batch();
    // The two lists have separate uses: upserts go to the catalog, created goes into the event. A
    // record in one of them is not implied in the other.
    made.upserts = {record};
    made.created = {record};
    return made;
  }

  // A changed file of a watched folder whose catalog cannot be written.
  MediaItem changed_file_of_failing_catalog() {
    // The folder has to be watched first. A record outside a persistent folder is left out of the
    // write, so the triggers would never fire and the batch would succeed.
    watch_media();
    MediaItem record = changed_file("media/a.png", sd_webui_png(8, 8));
    fail_item_writes();
    return record;
  }

  // An insert or update of any item fails as a full disk would.
  void fail_item_writes() {
    // An upsert inserts an unknown item and updates a known one, so both ways need a trigger.
    // RAISE(ABORT) undoes the statement and makes its text the error message, which the tests look
    // for in the returned error, the log and the resync reason.
    exec(
        "CREATE TRIGGER fail_insert BEFORE INSERT ON items BEGIN SELECT RAISE(ABORT, 'database or disk is "
        "full'); END; CREATE TRIGGER fail_update BEFORE UPDATE ON items BEGIN SELECT RAISE(ABORT, 'database "
        "or disk is full'); END;");
  }
  void heal_item_writes() { exec("DROP TRIGGER fail_insert; DROP TRIGGER fail_update;"); }

  RecordedEvents raw_;
  // Filled by run() in the order of the calls. Tests move the batch out and clear the list before
  // the second run, so that anything found afterwards was put there by that run.
  std::vector<CatalogBatch> resubmitted_;
};

TEST_F(CatalogBatchJobTest, WritesOnlyRecordsOfPersistentFoldersAndReportsWhatIsStillWatched) {
  watch_media();
  // Three kinds of folder take part: media is persistent, preview is opened as temporary, and
  // removed exists on disk but is not watched at all.
  std::filesystem::create_directories(dir_ / "preview");
  std::filesystem::create_directories(dir_ / "removed");
  open_temporary(dir_ / "preview");
  const MediaItem persistent = changed_file("media/a.png", sd_webui_png(8, 8));
  const MediaItem temporary = changed_file("preview/b.png", sd_webui_png(8, 8));
  const MediaItem unwatched = changed_file("removed/c.png", sd_webui_png(8, 8));

  CatalogBatch job = batch();
  job.upserts = {persistent, temporary, unwatched};
  // The reverse of the order in upserts. The payload is expected to hold the temporary record
  // before the persistent one, so it follows this list, with the unwatched record dropped.
  job.created = {unwatched, temporary, persistent};
  job.deleted = {(dir_ / "removed/gone.png").string()};
  job.deleted_ids = {item_id_for_path(job.deleted.front())};
  ASSERT_TRUE(run(std::move(job)));

  // All three records were asked to be written, so it is the job that holds back the temporary and
  // the unwatched one.
  EXPECT_EQ(catalogued_paths(), std::vector<std::string>{persistent.path});
  const std::string payload = sync_payload();
  EXPECT_EQ(created_paths(payload), (std::vector<std::string>{temporary.path, persistent.path}));
  // Removals are reported whatever their folder.
  Result<json::Value> parsed = json::parse(payload);
  EXPECT_EQ(*parsed->find("deleted")->as_array()->at(0).as_string(), (dir_ / "removed/gone.png").string());
  EXPECT_EQ(parsed->find("deleted_ids")->as_array()->size(), 1u);
}

TEST_F(CatalogBatchJobTest, TemporaryRecordsAreReportedOnlyForTheirOwnPreviewSession) {
  const std::filesystem::path preview = dir_ / "preview";
  std::filesystem::create_directory(preview);
  const std::uint64_t generation = open_temporary(preview);
  const MediaItem current = changed_file("preview/current.png", "x");
  const MediaItem stale = changed_file("preview/stale.png", "x");
  const MediaItem sessionless = changed_file("preview/sessionless.png", "x");
  const std::string key = normalize_path_key(preview.string());
  // The entries tie a change to the session it was seen in. If the folder was opened with
  // generation 7, current carries 7 and passes, while stale carries 6 and is dropped though its
  // folder is open. The third record gets no entry on purpose.
  std::unordered_map<std::string, TempSession> sessions = {{current.id, {key, generation}},
                                                           {stale.id, {key, generation - 1}}};
  EXPECT_TRUE(analysis::watched_record_filter(*sets_, sessions, current));
  EXPECT_FALSE(analysis::watched_record_filter(*sets_, sessions, stale));
  // With no session to compare, it is enough that the folder is open now.
  EXPECT_TRUE(analysis::watched_record_filter(*sets_, sessions, sessionless));

  CatalogBatch job = batch();
  job.created = {current, stale, sessionless};
  job.temp_sessions = sessions;
  ASSERT_TRUE(run(std::move(job)));
  EXPECT_EQ(created_paths(sync_payload()), (std::vector<std::string>{current.path, sessionless.path}));
  EXPECT_TRUE(catalogued_paths().empty());

  // Closed and opened again: the session seen with the change is gone.
  folders::temp_folder_registry().begin_temp_folder_session(preview.string());
  // The same entry that let this record through above now names an ended session, so the record is
  // dropped. The event is still sent, with an empty "created".
  CatalogBatch reopened = batch();
  reopened.created = {current};
  reopened.temp_sessions = sessions;
  ASSERT_TRUE(run(std::move(reopened)));
  EXPECT_TRUE(created_paths(sync_payload()).empty());
}

TEST_F(CatalogBatchJobTest, AnEmptyBatchStillEmitsThePayloadWithItsKeysInOrder) {
  ASSERT_TRUE(run(batch()));
  EXPECT_EQ(sync_payload(), R"({"created":[],"deleted":[],"deleted_ids":[]})");

  watch_media();
  const MediaItem record = changed_file("media/a.txt", "words");
  CatalogBatch job = batch();
  job.upserts = {record};
  job.created = {record};
  job.deleted = {"/x/y.png"};
  // Not the id that would follow from the path: the ids are passed on as given and not worked out
  // again by the job.
  job.deleted_ids = {"abc"};
  ASSERT_TRUE(run(std::move(job)));
  const std::string payload = sync_payload();
  // Compares positions to prove the order of the keys. A missing "deleted" would give npos, which
  // is also greater, so the next check is needed to prove that it is there.
  EXPECT_LT(payload.find("\"created\":[{\"id\":"), payload.find("\"deleted\":[\"/x/y.png\"]"));
  EXPECT_NE(payload.find(R"("deleted":["/x/y.png"],"deleted_ids":["abc"]})"), std::string::npos) << payload;
  // A field without a value is written as null and not left out.
  EXPECT_NE(payload.find("\"directory_id\":null"), std::string::npos);
}

TEST_F(CatalogBatchJobTest, TheUsersMarksSurviveARewriteOfTheFile) {
  watch_media();
  const MediaItem first = changed_file("media/fav.png", sd_webui_png(8, 8));
  CatalogBatch job = batch();
  job.upserts = {first};
  job.created = {first};
  ASSERT_TRUE(run(std::move(job)));
  (void)sync_payload();
  exec("UPDATE items SET is_favorite = 1, rating = 4 WHERE id = '" + first.id + "'");
  // Puts an entry for the old 8 by 8 content under the item's id. Without it the last check of
  // this test would pass even if the write dropped nothing from the cache.
  metadata::parse_cache().put(first.id, std::nullopt, MediaDimensions::of(8, 8),
                              metadata::parse_cache_generation());

  const MediaItem rewritten = changed_file("media/fav.png", sd_webui_png(16, 16));
  CatalogBatch again = batch();
  again.upserts = {rewritten};
  again.created = {rewritten};
  ASSERT_TRUE(run(std::move(again)));

  Result<json::Value> parsed = json::parse(sync_payload());
  // The rewritten record was built from the file alone, so the favourite mark and the rating of 4
  // can only have come from the catalog row, while the width of 16 comes from the new file.
  const json::Value& reported = parsed->find("created")->as_array()->at(0);
  EXPECT_TRUE(field_bool(reported, "is_favorite"));
  EXPECT_EQ(field_u64(reported, "rating"), 4u);
  EXPECT_EQ(field_u64(reported, "width"), 16u);
  // Asking by the first record's id also shows that the rewrite updated the same item.
  Result<std::vector<MediaItem>> rows = catalog::query_items_by_ids(*db_, {first.id});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE(rows->front().is_favorite);
  EXPECT_EQ(rows->front().rating, 4);
  EXPECT_EQ(rows->front().width, 16u);
  EXPECT_FALSE(metadata::parse_cache_get(first.id));  // parsed again on the next request
}

TEST_F(CatalogBatchJobTest, RemovalsDeleteTheirItems) {
  watch_media();
  const MediaItem kept = changed_file("media/kept.png", "x");
  const MediaItem gone = changed_file("media/gone.png", "x");
  CatalogBatch job = batch();
  job.upserts = {kept, gone};
  ASSERT_TRUE(run(std::move(job)));
  std::filesystem::remove(gone.path);
  CatalogBatch removal = batch();
  // This list is what deletes rows; the two below only tell the event what is gone.
  removal.store_removals = {gone.path};
  removal.deleted = {gone.path};
  removal.deleted_ids = {gone.id};
  ASSERT_TRUE(run(std::move(removal)));
  EXPECT_EQ(catalogued_paths(), std::vector<std::string>{kept.path});
}

TEST_F(CatalogBatchJobTest, AnArchiveThatCannotBeRegisteredIsStillWrittenAndReported) {
  watch_media();
  // The extension makes it an archive while the content cannot be read as one, so registering its
  // identity fails.
  const MediaItem zip = changed_file("media/broken.zip", "not a zip");
  CatalogBatch job = batch();
  job.upserts = {zip};
  job.created = {zip};
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run(std::move(job)));
  const std::string err = testing::internal::GetCapturedStderr();
  // rfind with position 0 matches only at the very start, so this checks that the log begins with
  // the text and the path; the reason after the colon is left open.
  EXPECT_EQ(err.rfind("ZIP identity registration deferred: " + zip.path + ": ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(catalogued_paths(), std::vector<std::string>{zip.path});
  EXPECT_EQ(created_paths(sync_payload()), std::vector<std::string>{zip.path});
}

TEST_F(CatalogBatchJobTest, AFailedWriteIsTriedOnceMoreAndThenWritten) {
  const MediaItem record = changed_file_of_failing_catalog();
  testing::internal::CaptureStderr();
  Status first = run(batch_of(record));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(first.error().find("database or disk is full"), std::string::npos) << first.error();
  EXPECT_NE(err.find("database or disk is full"), std::string::npos) << err;  // logged
  // Nothing may be reported that the catalog does not hold, so a failed write sends no event.
  EXPECT_EQ(sync_payload(), "");
  EXPECT_TRUE(catalogued_paths().empty());
  EXPECT_TRUE(messages().empty());
  ASSERT_EQ(resubmitted_.size(), 1u);
  // The flag tells the next run that it is the second try; on another failure that run asks for a
  // resync and does not submit the batch again.
  EXPECT_TRUE(resubmitted_.front().resubmitted);

  heal_item_writes();
  CatalogBatch second = std::move(resubmitted_.front());
  resubmitted_.clear();
  ASSERT_TRUE(run(std::move(second)));
  EXPECT_EQ(catalogued_paths(), std::vector<std::string>{record.path});
  EXPECT_EQ(created_paths(sync_payload()), std::vector<std::string>{record.path});
  EXPECT_TRUE(resubmitted_.empty());
  EXPECT_TRUE(messages().empty());
}

TEST_F(CatalogBatchJobTest, ABatchFailingTwiceAsksForAResync) {
  const MediaItem record = changed_file_of_failing_catalog();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(run(batch_of(record)));
  ASSERT_EQ(resubmitted_.size(), 1u);
  CatalogBatch second = std::move(resubmitted_.front());
  resubmitted_.clear();
  EXPECT_FALSE(run(std::move(second)));
  (void)testing::internal::GetCapturedStderr();

  EXPECT_TRUE(resubmitted_.empty());  // never a third try
  std::vector<folders::WatcherMessage> sent = messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(std::get<folders::ResyncRequest>(sent.front()).reason.find("database or disk is full"),
            std::string::npos);
  EXPECT_EQ(sync_payload(), "");
  EXPECT_TRUE(catalogued_paths().empty());
}

TEST_F(CatalogBatchJobTest, TheWorkerGivesAFailedBatchItsSecondTry) {
  const MediaItem record = changed_file_of_failing_catalog();
  testing::internal::CaptureStderr();
  worker_->start(commands::AppHandle(&state_), db_);
  worker_->submit_job(batch_of(record));
  // Both tries have run once the resync request arrives.
  std::optional<folders::WatcherMessage> sent =
      recovery_receiver_->recv_timeout(std::chrono::seconds(60)).value;
  // The worker's thread writes to stderr, so it has to be finished before the capture is read.
  worker_->stop_and_wait();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(std::holds_alternative<folders::ResyncRequest>(*sent));
  EXPECT_NE(err.find("trying once more"), std::string::npos) << err;
  EXPECT_NE(err.find("failed again"), std::string::npos) << err;
  // The one request was already taken from the channel above, so an empty list means that the two
  // failures led to a single resync.
  EXPECT_TRUE(messages().empty());
}

TEST_F(CatalogBatchJobTest, ASecondTryLeavesNewerNewsOfItsFilesToLaterBatches) {
  watch_media();
  const MediaItem changed = changed_file("media/changed.png", sd_webui_png(8, 8));
  const MediaItem steady = changed_file("media/steady.png", sd_webui_png(8, 8));
  // The file is on disk although the batch lists it as removed, as with a path that came back
  // after the first try.
  const std::string returned = dir_.write("media/returned.png", "x").string();
  CatalogBatch job = batch();
  job.upserts = {changed, steady};
  job.created = {changed, steady};
  job.store_removals = {returned};
  job.deleted = {returned};
  job.deleted_ids = {item_id_for_path(returned)};
  // Set by hand, so the run counts as a second try without a failed first one.
  job.resubmitted = true;
  // Since the first try the file changed again, and the removed path exists again.
  set_mtime(changed.path, changed.modified_at + 5);
  ASSERT_TRUE(run(std::move(job)));
  // The record of the changed file is 5 seconds behind the file on disk, so it is left out; the
  // steady one still matches and is written.
  EXPECT_EQ(catalogued_paths(), std::vector<std::string>{steady.path});
  // Comparing the whole payload shows that the returned path is missing from "deleted" and its id
  // from "deleted_ids" as well.
  EXPECT_EQ(sync_payload(), analysis::batch_sync_json({steady}, {}, {}));
}

}  // namespace
}  // namespace lorvane::test
