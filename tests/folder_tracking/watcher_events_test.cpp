// The watcher's event thread, stepped by hand on its own clock: the debounce, the labels, vanished paths
// and the answer to lost changes. Each step is one turn of the thread's loop: an optional event, then the
// sweep, 100 ms after the previous turn.
#include "folder_tracking/watcher_events.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "folders/folder_sets.h"
#include "support/temp_dir.h"

namespace lorvane::folders {
namespace {

namespace fs = std::filesystem;
using analysis::DirectoryChanged;
using analysis::FileChanged;
using analysis::WorkerJob;
using platform::RenameMode;
using platform::WatchEvent;
using platform::WatchKind;
using std::chrono::milliseconds;
using test::TempDir;
using test::write_file;

WatchEvent event_for(WatchKind kind, const fs::path& path) {
  return WatchEvent{kind, {path}, std::nullopt};
}

class WatcherEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(watched_);
    fs::create_directories(preview_);
    add_persistent_folder_key(*sets_, watched_.string());
    add_temporary_folder_key(*sets_, preview_.string());
  }

  // One turn of the loop: the clock moves on 100 ms, the event (if any) is handled, then the sweep.
  void step(const std::optional<WatchEvent>& event = std::nullopt) {
    now_ += milliseconds(100);
    ++steps_;
    if (event) state_.handle(*event, now_);
    state_.sweep(now_);
  }
  // Turns until some job was submitted, at most `limit`; answers how many it took (limit + 1: none).
  int steps_until_job(int limit = 20) {
    for (int taken = 1; taken <= limit; ++taken) {
      step();
      if (!jobs_.empty()) return taken;
    }
    return limit + 1;
  }
  std::vector<RemovedMessage> removed_messages() {
    std::vector<RemovedMessage> out;
    for (auto next = messages_.try_recv(); next.value; next = messages_.try_recv()) {
      out.push_back(std::get<RemovedMessage>(*next.value));
    }
    return out;
  }

  TempDir scratch_;
  const fs::path watched_ = scratch_ / "Watched";
  const fs::path preview_ = scratch_ / "preview";
  const fs::path outside_ = scratch_.path();
  std::shared_ptr<WatchedFolderSets> sets_ = std::make_shared<WatchedFolderSets>();
  std::pair<Sender<WatcherMessage>, Receiver<WatcherMessage>> recovery_channel_ = channel<WatcherMessage>();
  Receiver<WatcherMessage>& messages_ = recovery_channel_.second;
  std::vector<WorkerJob> jobs_;
  std::vector<std::string> lines_;
  int quick_rescans_ = 0;
  WatcherEventState state_{WatcherEventLinks{
      .event_sender = {},
      .sets = sets_,
      .recovery = std::make_shared<Mutex<Sender<WatcherMessage>>>(recovery_channel_.first),
      .store = nullptr,
      .submit = [this](WorkerJob job) { jobs_.push_back(std::move(job)); },
      .queue_quick_rescan = [this] { ++quick_rescans_; },
      .diagnostics = [this](std::string_view line) { lines_.emplace_back(line); },
  }};
  WatcherInstant now_{};
  int steps_ = 0;
};

TEST_F(WatcherEventsTest, ABurstForOneFileBecomesOneJobAfterItsLastEventWasQuietFor300Ms) {
  const fs::path file = watched_ / "a.png";
  write_file(file, "x");
  step(event_for(WatchKind::create(), file));
  step(event_for(WatchKind::modify(), file));
  step(event_for(WatchKind::renamed(RenameMode::kTo), file));
  // The third event came at 300 ms; its entry is due at 600 ms, the third turn after it.
  EXPECT_EQ(steps_until_job(), 3);
  ASSERT_EQ(jobs_.size(), 1u);
  const auto& job = std::get<FileChanged>(jobs_[0]);
  EXPECT_EQ(job.path, file.string());
  EXPECT_EQ(job.label, "os:Modify(Name(To))");
  EXPECT_TRUE(job.in_persistent);
  EXPECT_FALSE(job.in_temporary);
  EXPECT_FALSE(job.retry_state);
  EXPECT_EQ(job.attempt, 0);
  EXPECT_EQ(state_.pending_count(), 0u);
  step();
  EXPECT_EQ(jobs_.size(), 1u);
}

TEST_F(WatcherEventsTest, PathsThatDifferOnlyInLetterCaseShareOneEntryAndTheLaterPathWins) {
  const fs::path lower = watched_ / "x.png";
  const fs::path upper = watched_ / "X.PNG";
  write_file(lower, "x");
  write_file(upper, "X");
  step(event_for(WatchKind::modify(), lower));
  step(event_for(WatchKind::modify(), upper));
  EXPECT_EQ(state_.pending_count(), 1u);
  EXPECT_EQ(steps_until_job(), 3);
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(std::get<FileChanged>(jobs_[0]).path, upper.string());
}

TEST_F(WatcherEventsTest, AFileGoneAtItsEventIsReportedAtOnceAndNeverBecomesAFileJob) {
  const fs::path file = watched_ / "brief.png";
  write_file(file, "x");
  step(event_for(WatchKind::create(), file));
  fs::remove(file);
  step(event_for(WatchKind::remove(), file));
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(std::get<DirectoryChanged>(jobs_[0]).path, file.string());
  std::vector<RemovedMessage> removed = removed_messages();
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].path, file.string());
  EXPECT_TRUE(removed[0].in_persistent);
  for (int i = 0; i < 6; ++i) step();
  EXPECT_EQ(jobs_.size(), 1u);
}

TEST_F(WatcherEventsTest, ARenameReportsTheOldNameGoneAndTheNewOneChanged) {
  const fs::path from = watched_ / "old.png";
  const fs::path to = watched_ / "new.png";
  write_file(to, "x");
  step(event_for(WatchKind::renamed(RenameMode::kFrom), from));
  step(event_for(WatchKind::renamed(RenameMode::kTo), to));
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(std::get<DirectoryChanged>(jobs_[0]).path, from.string());
  EXPECT_EQ(removed_messages().size(), 1u);
  for (int i = 0; i < 2; ++i) step();
  EXPECT_EQ(jobs_.size(), 1u);
  step();  // 300 ms after the new name's event
  ASSERT_EQ(jobs_.size(), 2u);
  EXPECT_EQ(std::get<FileChanged>(jobs_[1]).label, "os:Modify(Name(To))");
  EXPECT_EQ(std::get<FileChanged>(jobs_[1]).path, to.string());
}

TEST_F(WatcherEventsTest, ADirectoryBecomesADirectoryJobAndAPendingPathThatVanishedIsDropped) {
  const fs::path folder = watched_ / "new folder";
  fs::create_directories(folder);
  const fs::path fleeting = preview_ / "fleeting.png";
  write_file(fleeting, "x");
  step(event_for(WatchKind::create(), folder));
  step(event_for(WatchKind::create(), fleeting));
  fs::remove(fleeting);
  for (int i = 0; i < 5; ++i) step();
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(std::get<DirectoryChanged>(jobs_[0]).path, folder.string());
  EXPECT_TRUE(removed_messages().empty());
  EXPECT_EQ(state_.pending_count(), 0u);
}

TEST_F(WatcherEventsTest, APreviewFileCarriesOnlyTheTemporaryFlag) {
  const fs::path file = preview_ / "p.webp";
  write_file(file, "x");
  step(event_for(WatchKind::modify(), file));
  steps_until_job();
  ASSERT_EQ(jobs_.size(), 1u);
  const auto& job = std::get<FileChanged>(jobs_[0]);
  EXPECT_FALSE(job.in_persistent);
  EXPECT_TRUE(job.in_temporary);
}

TEST_F(WatcherEventsTest, EventsThatAreDroppedWhole) {
  const fs::path file = watched_ / "a.png";
  write_file(file, "x");
  write_file(outside_ / "elsewhere.png", "x");
  const WatchEvent dropped[] = {
      {WatchKind::any(), {file}, std::nullopt},
      {WatchKind::access_of(platform::AccessKind::kOpen), {file}, std::string(platform::kDirectoryDiscoveryInfo)},
      {WatchKind::modify(), {}, std::nullopt},
      {WatchKind::modify(), {outside_ / "elsewhere.png"}, std::nullopt},
      {WatchKind::remove(), {outside_ / "never-there.png"}, std::nullopt},
      {WatchKind::modify(), {watched_ / "vanished.png"}, std::nullopt},  // missing at the event
  };
  for (std::size_t i = 0; i + 1 < std::size(dropped); ++i) step(dropped[i]);
  for (int i = 0; i < 5; ++i) step();
  EXPECT_TRUE(jobs_.empty());
  EXPECT_TRUE(removed_messages().empty());
  // The last one is not dropped: inside a watched folder, a missing path is reported.
  step(dropped[std::size(dropped) - 1]);
  EXPECT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(removed_messages().size(), 1u);
}

TEST(WatcherEventLabel, NamesTheKindOrTheDiscovery) {
  struct Case {
    WatchEvent event;
    const char* label;
  };
  const Case cases[] = {
      {{WatchKind::create(), {"/a"}, std::nullopt}, "os:Create(Any)"},
      {{WatchKind::remove(), {"/a"}, std::nullopt}, "os:Remove(Any)"},
      {{WatchKind::modify(), {"/a"}, std::nullopt}, "os:Modify(Any)"},
      {{WatchKind::renamed(RenameMode::kFrom), {"/a"}, std::nullopt}, "os:Modify(Name(From))"},
      {{WatchKind::other(), {"/a"}, std::nullopt}, "os:Other"},
      {{WatchKind::create(platform::EntryKind::kFile), {"/a"}, std::string(platform::kDirectoryDiscoveryInfo)},
       "directory_discovery"},
      {{WatchKind::create(platform::EntryKind::kFile), {"/a"}, std::string("other info")}, "os:Create(File)"},
  };
  for (const Case& c : cases) EXPECT_EQ(event_label(c.event), c.label);
}

TEST_F(WatcherEventsTest, LostChangesQueueOneQuickRescanAndOneLineOnceTheyAreQuiet) {
  const WatchEvent overflow{WatchKind::other(), {}, std::string(platform::kQueueOverflowInfo)};
  step(overflow);
  step(overflow);  // a second report within the quiet time belongs to the same burst
  // What the watcher sends after the report: each root by the path it was watched with.
  step(event_for(WatchKind::modify(), watched_));
  step();
  EXPECT_EQ(quick_rescans_, 0);
  step();  // 300 ms after the second report
  EXPECT_EQ(quick_rescans_, 1);
  EXPECT_EQ(lines_, std::vector<std::string>{std::string(kQueueOverflowLine)});
  step();
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(std::get<DirectoryChanged>(jobs_[0]).path, watched_.string());
  for (int i = 0; i < 5; ++i) step();
  EXPECT_EQ(quick_rescans_, 1);
  EXPECT_EQ(lines_.size(), 1u);
}

}  // namespace
}  // namespace lorvane::folders
