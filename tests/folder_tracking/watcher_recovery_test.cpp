// The watcher's recovery thread, stepped by hand on its own clock: when batches are flushed and what they
// hold, the delayed retries with their delays, capacities and refusals, and when a resync runs and what it
// submits.
#include "folder_tracking/watcher_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "analysis/file_change_job.h"
#include "common/path_keys.h"
#include "folders/folder_sets.h"
#include "support/temp_dir.h"

namespace lorvane::folder_tracking {
namespace {

using analysis::CatalogBatch;
using analysis::DirectoryChanged;
using analysis::FileChanged;
using analysis::WorkerJob;
using std::chrono::milliseconds;

// The id comes from the path through item_id_for_path, so a test can work out the id of an item
// again from its path alone. The session is left unset; a test about previews fills in
// temp_session itself.
folders::ChangedMessage changed(const std::string& path, bool in_persistent = true) {
  MediaItem item;
  item.id = item_id_for_path(path);
  item.path = path;
  return folders::ChangedMessage{std::move(item), std::nullopt, in_persistent};
}

// A retry after a failure: no file stamp and zero stability checks, which is how the `send` lambda
// further down tells it from a stability retry. The attempt number picks the delay, and only 1 to
// 3 are accepted.
folders::RetryMessage backoff(const std::string& path, std::uint8_t attempt) {
  return folders::RetryMessage{folders::RetryState{std::nullopt, "os:Modify(Any)", std::nullopt, 0}, path,
                               true, false, attempt};
}

// A retry that waits for a file to stop changing. It carries a stamp and a count of checks above
// zero, and its attempt stays 0, a number that gets a back-off retry refused but is fine here.
folders::RetryMessage stability(const std::string& path, std::uint8_t checks = 1) {
  return folders::RetryMessage{
      folders::RetryState{folders::FileStamp{1, 2}, "os:Create(Any)", std::nullopt, checks}, path, true,
      false, 0};
}

// Runs the recovery state without its thread: each link either records its call in a vector or
// answers from a field the test sets, and time is whatever now_ says. Jobs pile up in jobs_ until
// a test takes them, so a test that leaves jobs there sees them again at its next look.
class WatcherRecoveryTest : public ::testing::Test {
 protected:
  // One folder of each kind, so a resync of everything submits exactly two DirectoryChanged jobs.
  void SetUp() override {
    folders::add_persistent_folder_key(*sets_, "/Lib/Photos");
    folders::add_temporary_folder_key(*sets_, "/Preview");
  }

  // Each turn of the loop: the clock moves on `by`, the message (if any) is handled, then the tick.
  void step(std::optional<folders::WatcherMessage> message = std::nullopt,
            milliseconds by = milliseconds(100)) {
    // The clock moves before the message is handled, so the message is stamped with the same
    // instant the tick sees: a message has age 0 in its own turn, and n further default steps make
    // it n * 100 ms old.
    now_ += by;
    if (message) state_.handle(std::move(*message), now_);
    state_.tick(now_);
  }
  // Handles the message without moving the clock or ticking (several messages in one instant).
  void receive(folders::WatcherMessage message) { state_.handle(std::move(message), now_); }

  // Takes the jobs of one type out of jobs_ and leaves the others in their order, so batches,
  // retries and resync jobs can be checked apart from each other.
  template <typename Job>
  std::vector<Job> taken() {
    std::vector<Job> out;
    for (WorkerJob& job : jobs_) {
      if (auto* found = std::get_if<Job>(&job)) out.push_back(std::move(*found));
    }
    // Moving the content out through get_if leaves the variant holding the same alternative, so
    // the emptied jobs are still found here and removed.
    std::erase_if(jobs_, [](const WorkerJob& job) { return std::holds_alternative<Job>(job); });
    return out;
  }

  // Shared with state_, so a folder a test removes from the sets later is gone for the state as
  // well.
  std::shared_ptr<folders::WatchedFolderSets> sets_ = std::make_shared<folders::WatchedFolderSets>();
  std::vector<WorkerJob> jobs_;
  std::vector<std::string> lines_;
  std::vector<std::string> invalidated_;
  std::vector<std::string> forgotten_;
  std::vector<std::string> evicted_;
  std::vector<std::string> temp_paths_added_;
  std::unordered_map<std::string, folders::TempSession> open_previews_;  // folder prefix -> session
  // Read each time the state asks, not copied. Setting it to false keeps a requested resync
  // pending for as long as a test needs.
  bool worker_idle_ = true;
  // As many places as the queue holds stability retries. Nothing in the fixture takes a place; a
  // test that counts places has to call take() itself, as the worker would.
  std::shared_ptr<folders::StabilityRetryRoom> room_ =
      std::make_shared<folders::StabilityRetryRoom>(kStabilityRetryCapacity);
  // Declared after the members it uses, and it must stay so: its initializer copies sets_ and
  // room_, which have to be constructed by then, and its callbacks reach the vectors through
  // `this`.
  WatcherRecoveryState state_{WatcherRecoveryLinks{
      .app = {},
      .event_sender = {},
      .sets = sets_,
      .recovery = std::make_shared<Mutex<Sender<folders::WatcherMessage>>>(),
      .store = nullptr,
      .submit = [this](WorkerJob job) { jobs_.push_back(std::move(job)); },
      .worker_queue_empty = [this] { return worker_idle_; },
      .temp =
          TempFolderCalls{
              .find_temp_folder = [this](std::string_view path) -> std::optional<folders::TempSession> {
                // The first prefix that matches wins and the map has no fixed order, so a test
                // should not open previews nested in each other.
                for (const auto& [prefix, session] : open_previews_) {
                  if (path.starts_with(prefix)) return session;
                }
                return std::nullopt;
              },
              .add_temp_item_path = [this](const std::string&,
                                           const std::string& path) { temp_paths_added_.push_back(path); },
              .forget_temp_item = [this](const std::string& id) { forgotten_.push_back(id); },
          },
      .evict_asset_path = [this](std::string_view id) { evicted_.emplace_back(id); },
      .invalidate_archive_cache = [this](const std::string& path) { invalidated_.push_back(path); },
      .is_file = [](const std::string& path) { return !path.ends_with("gone.png"); },
      .diagnostics = [this](std::string_view line) { lines_.emplace_back(line); },
      .queue_quick_rescan = nullptr,
      .retry_room = room_,
      .log_error = nullptr,
  }};
  WatcherInstant now_{};
};

// ---- Batches

TEST_F(WatcherRecoveryTest, OneChangeIsFlushedAfter600MsOfQuiet) {
  // The message and its tick share one instant, so the quiet time counts from this turn: 500 ms
  // after five more turns, 600 ms after the sixth.
  step(changed("/Lib/Photos/a.png"));
  int turns = 0;
  // The cap ends the loop when no batch ever comes; the turn count below then fails instead of the
  // test hanging.
  while (jobs_.empty() && turns < 20) {
    step();
    ++turns;
  }
  EXPECT_EQ(turns, 6);
  std::vector<CatalogBatch> batches = taken<CatalogBatch>();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].created.size(), 1u);
  EXPECT_EQ(batches[0].created[0].path, "/Lib/Photos/a.png");
  // An item of a persistent folder is in both lists, created and upserts. An item of a preview is
  // only in created, as the test of the reopened preview shows.
  EXPECT_EQ(batches[0].upserts.size(), 1u);
  EXPECT_TRUE(batches[0].deleted.empty());
  EXPECT_FALSE(batches[0].resubmitted);
  EXPECT_EQ(state_.batch_paths(), 0u);
}

TEST_F(WatcherRecoveryTest, ASteadyStreamIsFlushedEvery1500MsAndOnceMoreAfterItEnds) {
  std::vector<int> flushed_at;  // turn numbers, one turn per 100 ms
  for (int turn = 1; turn <= 130; ++turn) {
    std::optional<folders::WatcherMessage> message;
    // Messages 100 ms apart never leave 600 ms of quiet, so up to turn 100 only the batch's age
    // can flush it. The message of a flushing turn is handled before the tick and goes with that
    // batch, so the next one starts a turn later: flushed at 16, started at 17, 1500 ms old at 32.
    // That makes the spacing 16 turns and not 15.
    if (turn <= 100) message = changed("/Lib/Photos/" + std::to_string(turn) + ".png");
    step(std::move(message));
    if (!taken<CatalogBatch>().empty()) flushed_at.push_back(turn);
  }
  // First message at turn 1, so the first batch goes at turn 16; each batch's age counts from the first
  // message after it. The last message came at turn 100; 600 ms later the rest goes.
  EXPECT_EQ(flushed_at, (std::vector<int>{16, 32, 48, 64, 80, 96, 106}));
}

TEST_F(WatcherRecoveryTest, The250thPathFlushesInTheTurnThatBringsIt) {
  // The clock stands still throughout, so neither the quiet time nor the age can flush the batch;
  // only the number of paths is left to do it.
  for (int i = 0; i < 249; ++i) {
    receive(changed("/Lib/Photos/" + std::to_string(i) + ".png"));
    state_.tick(now_);
  }
  EXPECT_TRUE(jobs_.empty());
  // A removal counts as a path just as a change does: 249 changes and this one make 250.
  receive(folders::RemovedMessage{"/Lib/Photos/last.png", true});
  state_.tick(now_);
  std::vector<CatalogBatch> batches = taken<CatalogBatch>();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].created.size() + batches[0].deleted.size(), 250u);
}

TEST_F(WatcherRecoveryTest, TheLaterMessageOfAPathDecidesWhatTheBatchSays) {
  // All seven messages come in one instant and land in one batch. They name five files, since
  // X.PNG and x.png differ only in letter case and count as one path, whose later spelling is
  // kept.
  receive(changed("/Lib/Photos/gone-again.png"));
  receive(folders::RemovedMessage{"/Lib/Photos/gone-again.png", true});
  receive(folders::RemovedMessage{"/Lib/Photos/back.png", true});
  receive(changed("/Lib/Photos/back.png"));
  receive(changed("/Lib/Photos/X.PNG"));
  receive(changed("/lib/photos/x.png"));
  receive(folders::RemovedMessage{"/Preview/p.png", false});
  step(std::nullopt, milliseconds(600));
  std::vector<CatalogBatch> batches = taken<CatalogBatch>();
  ASSERT_EQ(batches.size(), 1u);
  const CatalogBatch& batch = batches[0];
  std::vector<std::string> created;
  for (const MediaItem& item : batch.created) created.push_back(item.path);
  std::sort(created.begin(), created.end());
  EXPECT_EQ(created, (std::vector<std::string>{"/Lib/Photos/back.png", "/lib/photos/x.png"}));
  // Sorted as a copy: deleted_ids runs parallel to batch.deleted, and sorting the original would
  // break the pairing checked below.
  std::vector<std::string> deleted = batch.deleted;
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::string>{"/Lib/Photos/gone-again.png", "/Preview/p.png"}));
  // The preview's file leaves the page and the registry, never the catalog.
  EXPECT_EQ(batch.store_removals, std::vector<std::string>{"/Lib/Photos/gone-again.png"});
  EXPECT_EQ(batch.deleted_ids.size(), 2u);
  for (std::size_t i = 0; i < batch.deleted.size(); ++i) {
    EXPECT_EQ(batch.deleted_ids[i], item_id_for_path(batch.deleted[i]));
  }
  // Three removals came in, but back.png was changed again after its own. Two calls here show that
  // forgetting and evicting follow what the batch ends up saying, not each message. In the same
  // way, four changes came in and only two paths are added.
  EXPECT_EQ(forgotten_.size(), 2u);
  EXPECT_EQ(evicted_.size(), 2u);
  EXPECT_EQ(temp_paths_added_.size(), 2u);
}

TEST_F(WatcherRecoveryTest, ZipArchivesLeaveTheArchiveCachesWhenTheyChangeOrGo) {
  receive(changed("/Lib/Photos/book.zip"));
  receive(folders::RemovedMessage{"/Lib/Photos/OLD.ZIP", true});
  receive(changed("/Lib/Photos/zip.png"));
  step(std::nullopt, milliseconds(600));
  // Only which archives are named matters, not their order. Sorting is by byte, so the capital O
  // comes before the small b.
  std::sort(invalidated_.begin(), invalidated_.end());
  EXPECT_EQ(invalidated_, (std::vector<std::string>{"/Lib/Photos/OLD.ZIP", "/Lib/Photos/book.zip"}));
}

TEST_F(WatcherRecoveryTest, ARecordOfAPreviewThatWasReopenedIsDroppedButTheBatchStillGoes) {
  // The preview is now open under number 2. A message is kept only if its session equals the one
  // open for its path, so the record carrying number 1 is dropped.
  open_previews_["/Preview/"] = folders::TempSession{"/preview", 2};
  folders::ChangedMessage stale = changed("/Preview/a.png", false);
  stale.temp_session = folders::TempSession{"/preview", 1};
  folders::ChangedMessage current = changed("/Preview/b.png", false);
  current.temp_session = folders::TempSession{"/preview", 2};
  receive(std::move(stale));
  receive(std::move(current));
  step(std::nullopt, milliseconds(600));
  std::vector<CatalogBatch> batches = taken<CatalogBatch>();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].created.size(), 1u);
  EXPECT_EQ(batches[0].created[0].path, "/Preview/b.png");
  EXPECT_TRUE(batches[0].upserts.empty());
  EXPECT_EQ(batches[0].temp_sessions.at(item_id_for_path("/Preview/b.png")),
            (folders::TempSession{"/preview", 2}));

  // With no preview open the lookup finds no session, which matches no record either. The record
  // is dropped, yet a batch is still submitted, with nothing created in it.
  open_previews_.clear();
  folders::ChangedMessage closed = changed("/Preview/c.png", false);
  closed.temp_session = folders::TempSession{"/preview", 2};
  receive(std::move(closed));
  step(std::nullopt, milliseconds(600));
  batches = taken<CatalogBatch>();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_TRUE(batches[0].created.empty());
}

// ---- Delayed retries

TEST_F(WatcherRecoveryTest, RetriesComeDueAfterTheirDelay) {
  struct Case {
    folders::RetryMessage retry;
    int due_after_ms;
  };
  // A stability retry waits 250 ms however many checks it has behind it. A back-off retry waits
  // twice as long with each attempt: 1, 2, then 4 seconds.
  const Case cases[] = {
      {stability("/Lib/Photos/s.png", 1), 250}, {stability("/Lib/Photos/s.png", 7), 250},
      {backoff("/Lib/Photos/a1.png", 1), 1000}, {backoff("/Lib/Photos/a2.png", 2), 2000},
      {backoff("/Lib/Photos/a3.png", 3), 4000},
  };
  for (const Case& c : cases) {
    // A step of 0 ms, so that `waited` counts from the very instant the retry is taken in. The 50
    // ms steps below divide each of the delays, so the count comes out exact.
    step(c.retry, milliseconds(0));
    int waited = 0;
    while (jobs_.empty() && waited < 10'000) {
      step(std::nullopt, milliseconds(50));
      waited += 50;
    }
    EXPECT_EQ(waited, c.due_after_ms) << c.retry.path;
    std::vector<FileChanged> due = taken<FileChanged>();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].path, c.retry.path);
    EXPECT_EQ(due[0].attempt, c.retry.attempt);
    EXPECT_EQ(due[0].label, c.retry.state.label);
    ASSERT_TRUE(due[0].retry_state);
    EXPECT_EQ(due[0].retry_state->stability_checks, c.retry.state.stability_checks);
    EXPECT_EQ(state_.retry_count(), 0u);
  }
  EXPECT_TRUE(lines_.empty());
}

TEST_F(WatcherRecoveryTest, RetriesBeyondTheLimitOrWithoutAFailureAreRefused) {
  step(backoff("/Lib/Photos/a.png", 4));
  step(backoff("/Lib/Photos/a.png", 0));
  EXPECT_EQ(state_.retry_count(), 0u);
  // One line for each refusal: attempt 4 is past the limit, and attempt 0 without stability checks
  // stands for no failure at all.
  EXPECT_EQ(lines_, std::vector<std::string>(
                        2, "[Watcher] Delayed retry queue is full or request exceeded retry limit\n"));
  // Only FileChanged jobs are looked for, because a refusal also asks for a resync, which may have
  // left DirectoryChanged jobs in the list.
  EXPECT_TRUE(taken<FileChanged>().empty());
}

TEST_F(WatcherRecoveryTest, EachClassHasItsOwnCapacityAndAHeldPathIsStillReplaced) {
  worker_idle_ = false;  // keeps the resync away: only the queue is looked at here
  for (std::size_t i = 0; i < kBackoffRetryCapacity; ++i)
    receive(backoff("/Lib/Photos/a" + std::to_string(i), 1));
  EXPECT_EQ(state_.retry_count(), 256u);
  EXPECT_TRUE(lines_.empty());
  receive(backoff("/Lib/Photos/one-too-many", 1));
  EXPECT_EQ(lines_.size(), 1u);
  // A refused retry would otherwise be lost, so the refusal asks for a resync to catch up on its
  // file.
  EXPECT_TRUE(state_.resync_requested());
  receive(backoff("/Lib/Photos/a7", 2));  // replaces its entry
  EXPECT_EQ(lines_.size(), 1u);
  EXPECT_EQ(state_.retry_count(), 256u);

  // The back-off retries are at their limit here, and still all 4096 stability retries are
  // accepted: neither class uses up the other's capacity.
  for (std::size_t i = 0; i < kStabilityRetryCapacity; ++i)
    receive(stability("/Lib/Photos/s" + std::to_string(i)));
  EXPECT_EQ(state_.retry_count(), 256u + 4096u);
  EXPECT_EQ(lines_.size(), 1u);
  receive(stability("/Lib/Photos/s-too-many"));
  EXPECT_EQ(lines_.size(), 2u);
  receive(stability("/Lib/Photos/s9", 2));
  EXPECT_EQ(lines_.size(), 2u);
  EXPECT_EQ(state_.retry_count(), 256u + 4096u);

  // The replaced entry has the new delay: a7's second attempt waits 2 s, not 1.
  step(std::nullopt, milliseconds(1000));
  std::vector<FileChanged> due = taken<FileChanged>();
  // All were received in the same instant, so after 1000 ms the stability retries (250 ms) and the
  // first attempts (1000 ms) are all due: 4096 + 256, less a7.
  EXPECT_EQ(due.size(), 4096u + 255u);
  EXPECT_EQ(std::count_if(due.begin(), due.end(),
                          [](const FileChanged& job) { return job.path == "/Lib/Photos/a7"; }),
            0);
  step(std::nullopt, milliseconds(1000));
  due = taken<FileChanged>();
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].path, "/Lib/Photos/a7");
  EXPECT_EQ(due[0].attempt, 2);
}

// The worker takes a place for every stability retry it sends; each way a retry leaves the queue, or never
// enters it, gives that place back, so the room cannot fill with retries that are gone.
TEST_F(WatcherRecoveryTest, EveryStabilityRetryGivesItsPlaceBackWhenItLeaves) {
  // Plays the worker's part: a place is taken before a stability retry is sent, and none for a
  // back-off retry.
  auto send = [&](folders::RetryMessage retry) {
    if (retry.state.stability_checks > 0) room_->take(milliseconds(0));
    receive(std::move(retry));
  };
  send(stability("/Lib/Photos/due.png"));
  send(stability("/Lib/Photos/twice.png"));
  send(stability("/Lib/Photos/twice.png", 2));  // replaces the first
  send(stability("/Lib/Photos/changed.png"));
  send(stability("/Lib/Photos/removed.png"));
  send(stability("/Lib/Photos/gone.png"));
  send(stability("/Lib/Photos/later.png"));
  folders::RetryMessage beyond_limit = stability("/Lib/Photos/limit.png");
  beyond_limit.attempt = 4;
  send(beyond_limit);  // refused
  send(backoff("/Lib/Photos/backoff.png", 1));
  // Eight places were taken. The replaced entry of twice.png and the refused limit.png each gave
  // one back, which leaves six.
  EXPECT_EQ(room_->taken(), 6u);
  EXPECT_EQ(lines_.size(), 1u);

  receive(changed("/Lib/Photos/changed.png"));
  receive(folders::RemovedMessage{"/Lib/Photos/removed.png", true});
  EXPECT_EQ(room_->taken(), 4u);
  step(std::nullopt, milliseconds(300));
  // Due: due.png, twice.png and later.png go to the worker, gone.png is dropped.
  EXPECT_EQ(taken<FileChanged>().size(), 3u);
  EXPECT_EQ(room_->taken(), 0u);
  step(std::nullopt, milliseconds(1000));
  EXPECT_EQ(taken<FileChanged>().size(), 1u);  // the back-off retry, which held no place
  EXPECT_EQ(room_->taken(), 0u);

  // A full queue refuses a retry and gives its place back all the same.
  worker_idle_ = false;
  // The loop runs one past the capacity: 4097 places are taken and the last retry is refused. Had
  // its place not come back, the count would be 4097.
  for (std::size_t i = 0; i <= kStabilityRetryCapacity; ++i)
    send(stability("/Lib/Photos/s" + std::to_string(i)));
  EXPECT_EQ(room_->taken(), kStabilityRetryCapacity);
  EXPECT_EQ(lines_.size(), 2u);
  // The folder is no longer watched: its held retries are dropped at the next scan.
  folders::remove_persistent_folder_key(*sets_, "/Lib/Photos");
  // Only 100 ms have passed and the retries are due after 250, so it is the check of their folder
  // that drops them, not their delay.
  step(std::nullopt, milliseconds(100));
  EXPECT_EQ(room_->taken(), 0u);
}

TEST_F(WatcherRecoveryTest, AnyMessageOfThePathEndsItsRetry) {
  receive(backoff("/Lib/Photos/a.png", 1));
  receive(backoff("/Lib/Photos/b.png", 1));
  receive(changed("/Lib/Photos/a.png"));
  receive(folders::RemovedMessage{"/Lib/Photos/b.png", true});
  // No tick has run: handling the message itself takes the retry out.
  EXPECT_EQ(state_.retry_count(), 0u);
}

TEST_F(WatcherRecoveryTest, RetriesWhoseFolderOrPreviewWentOrWhoseFileIsGoneAreDropped) {
  open_previews_["/Preview/"] = folders::TempSession{"/preview", 1};
  folders::RetryMessage preview = stability("/Preview/p.png");
  preview.in_persistent = false;
  preview.in_temporary = true;
  preview.state.temp_session = folders::TempSession{"/preview", 1};
  receive(preview);
  receive(backoff("/Lib/Photos/gone.png", 1));
  receive(backoff("/Lib/Photos/kept.png", 1));
  step(std::nullopt, milliseconds(100));
  // gone.png is still held although is_file already denies it. The file is looked at only when its
  // retry comes due, while folder and session are checked at each scan.
  EXPECT_EQ(state_.retry_count(), 3u);

  // The preview opened again: its retry goes at the next scan, long before it is due.
  open_previews_["/Preview/"] = folders::TempSession{"/preview", 2};
  step(std::nullopt, milliseconds(100));
  EXPECT_EQ(state_.retry_count(), 2u);
  step(std::nullopt, milliseconds(1000));
  std::vector<FileChanged> due = taken<FileChanged>();
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].path, "/Lib/Photos/kept.png");

  receive(backoff("/Lib/Photos/later.png", 1));
  folders::remove_persistent_folder_key(*sets_, "/Lib/Photos");
  step(std::nullopt, milliseconds(1000));
  EXPECT_TRUE(taken<FileChanged>().empty());
  EXPECT_EQ(state_.retry_count(), 0u);
}

// ---- Resync

TEST_F(WatcherRecoveryTest, ARefusedRetryResyncsEveryFolderByItsStoredPathOnceTheWorkerIsIdle) {
  worker_idle_ = false;
  step(backoff("/Lib/Photos/a.png", 4));
  // The request outlasts ticks with a busy worker; it is neither dropped nor carried out early.
  step();
  EXPECT_TRUE(taken<DirectoryChanged>().empty());
  EXPECT_TRUE(state_.resync_requested());

  // Nothing changed since the refusal, and still the catch-up runs.
  worker_idle_ = true;
  step();
  std::vector<DirectoryChanged> resync = taken<DirectoryChanged>();
  std::vector<std::string> paths;
  for (const DirectoryChanged& job : resync) paths.push_back(job.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/Lib/Photos", "/Preview"}));
  EXPECT_FALSE(state_.resync_requested());
  // Submitting the jobs clears the request, so another tick submits nothing more.
  step();
  EXPECT_TRUE(taken<DirectoryChanged>().empty());
}

TEST_F(WatcherRecoveryTest, AFullRetryQueueHoldsTheResyncOff) {
  // The limit is 2047, so these 2048 held retries are one too many. The clock stays still, so none
  // of them comes due and makes room by itself.
  for (std::size_t i = 0; i < kMaxRetriesForResync + 1; ++i)
    receive(stability("/Lib/Photos/s" + std::to_string(i)));
  // Attempt 9 is refused, which asks for the resync without adding to the held retries.
  receive(backoff("/Lib/Photos/a.png", 9));
  state_.tick(now_);
  EXPECT_TRUE(taken<DirectoryChanged>().empty());
  receive(changed("/Lib/Photos/s0"));  // one fewer: 2047 left
  state_.tick(now_);
  EXPECT_EQ(taken<DirectoryChanged>().size(), 2u);
}

TEST_F(WatcherRecoveryTest, ABatchThatCouldNotBeWrittenAsksForAResync) {
  step(folders::ResyncRequest{"database is locked"});
  EXPECT_EQ(taken<DirectoryChanged>().size(), 2u);
  EXPECT_TRUE(lines_.empty());
}

// A storm of new files, more than the recovery thread may hold stability retries for: the worker's first
// looks wait for places rather than have their retries refused (each refusal would cost a resync of every
// watched folder), so every file's retry is held and comes due. The recovery thread runs on a clock of its
// own here, moved on only while the worker waits.
TEST(AStormOfFirstLooks, WaitsForPlacesInsteadOfHavingItsRetriesRefused) {
  test::TempDir scratch;
  // 300 files more than there are places, so the worker cannot get through them until held retries
  // have come due and freed some.
  constexpr std::size_t kFiles = kStabilityRetryCapacity + 300;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < kFiles; ++i) {
    paths.push_back((scratch / ("f" + std::to_string(i) + ".png")).string());
    test::write_file(paths.back(), "png");
  }
  auto sets = std::make_shared<folders::WatchedFolderSets>();
  folders::add_persistent_folder_key(*sets, folder_set_key(scratch.path().string()));
  auto [to_recovery, from_workers] = channel<folders::WatcherMessage>();
  auto recovery = std::make_shared<Mutex<Sender<folders::WatcherMessage>>>(std::move(to_recovery));
  auto room = std::make_shared<folders::StabilityRetryRoom>(kStabilityRetryCapacity);
  std::vector<std::string> lines;
  std::size_t second_looks = 0;
  // The worker's queue is reported as never empty, so a resync, once requested, would stay
  // requested and be seen by the check at the end. The state is used by this thread alone, so the
  // counters its callbacks change need no lock.
  WatcherRecoveryState state(WatcherRecoveryLinks{
      .app = {},
      .event_sender = {},
      .sets = sets,
      .recovery = recovery,
      .store = nullptr,
      .submit = [&](WorkerJob job) { second_looks += std::holds_alternative<FileChanged>(job) ? 1 : 0; },
      .worker_queue_empty = [] { return false; },
      .temp = {},
      .evict_asset_path = {},
      .invalidate_archive_cache = {},
      .is_file = {},
      .diagnostics = [&](std::string_view line) { lines.emplace_back(line); },
      .queue_quick_rescan = {},
      .retry_room = room,
      .log_error = {},
  });

  std::atomic<bool> worker_done = false;
  std::thread worker([&] {
    for (const std::string& path : paths) {
      FileChanged job{.retry_state = std::nullopt,
                      .path = path,
                      .label = "os:Create(File)",
                      .folder_sets = sets,
                      .recovery = recovery,
                      .in_persistent = true,
                      .in_temporary = false,
                      .attempt = 0,
                      .retry_room = room};
      EXPECT_TRUE(analysis::run_file_changed(job)) << path;
    }
    worker_done = true;
  });
  WatcherInstant now{};
  std::size_t retries = 0;
  while (retries < kFiles) {
    // The timeout is real time, unlike `now`. When nothing arrives for 100 ms and the worker is
    // not done, it is taken to be waiting for a place, and moving `now` by the stability delay
    // makes the held retries due in the tick below.
    RecvResult<folders::WatcherMessage> next = from_workers.recv_timeout(milliseconds(100));
    if (next.value) {
      // Counted before the message is moved into the state.
      retries += std::holds_alternative<folders::RetryMessage>(*next.value) ? 1 : 0;
      state.handle(std::move(*next.value), now);
    } else if (!worker_done) {
      now += milliseconds(250);  // the worker waits: the held retries come due
    } else {
      // The worker is done and nothing more arrives, so waiting on would never end. The count of
      // retries then fails below.
      break;
    }
    state.tick(now);
  }
  worker.join();
  EXPECT_EQ(retries, kFiles);
  EXPECT_TRUE(lines.empty()) << lines.size() << " retries refused";
  EXPECT_FALSE(state.resync_requested());
  // The retries received last may not be due yet. One more delay brings them out, and by then
  // every file must have had its second look and every place must be free.
  state.tick(now + milliseconds(250));
  EXPECT_EQ(second_looks, kFiles);
  EXPECT_EQ(room->taken(), 0u);
}

}  // namespace
}  // namespace lorvane::folder_tracking
