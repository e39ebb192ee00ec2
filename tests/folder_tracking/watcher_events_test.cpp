// The watcher's event thread, stepped by hand on its own clock: the debounce, the labels, vanished paths
// and the answer to lost changes. Each step is one turn of the thread's loop: an optional event, then the
// sweep, 100 ms after the previous turn.
#include "folder_tracking/watcher_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "folders/folder_sets.h"
#include "shell/unreadable_log.h"
#include "support/temp_dir.h"

namespace lorvane::folder_tracking {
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
    folders::add_persistent_folder_key(*sets_, watched_.string());
    folders::add_temporary_folder_key(*sets_, preview_.string());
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
  std::vector<folders::RemovedMessage> removed_messages() {
    std::vector<folders::RemovedMessage> out;
    for (auto next = messages_.try_recv(); next.value; next = messages_.try_recv()) {
      out.push_back(std::get<folders::RemovedMessage>(*next.value));
    }
    return out;
  }

  TempDir scratch_;
  const fs::path watched_ = scratch_ / "Watched";
  const fs::path preview_ = scratch_ / "preview";
  const fs::path outside_ = scratch_.path();
  std::shared_ptr<folders::WatchedFolderSets> sets_ = std::make_shared<folders::WatchedFolderSets>();
  std::pair<Sender<folders::WatcherMessage>, Receiver<folders::WatcherMessage>> recovery_channel_ =
      channel<folders::WatcherMessage>();
  Receiver<folders::WatcherMessage>& messages_ = recovery_channel_.second;
  std::vector<WorkerJob> jobs_;
  std::vector<std::string> lines_;
  int quick_rescans_ = 0;
  // The fixture's links: jobs, quick rescans and lines recorded in its members.
  WatcherEventLinks links() {
    return WatcherEventLinks{
        .event_sender = {},
        .sets = sets_,
        .recovery = std::make_shared<Mutex<Sender<folders::WatcherMessage>>>(recovery_channel_.first),
        .store = nullptr,
        .submit = [this](WorkerJob job) { jobs_.push_back(std::move(job)); },
        .queue_quick_rescan =
            [this] {
              ++quick_rescans_;
              jobs_before_rescan_ = jobs_.size();
            },
        .watch_ended = {},
        .watch_resumed = {},
        .diagnostics = [this](std::string_view line) { lines_.emplace_back(line); },
        .log_error = {},
        .retry_room = nullptr,
    };
  }
  WatcherEventState state_{links()};
  std::size_t jobs_before_rescan_ = 0;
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
  std::vector<folders::RemovedMessage> removed = removed_messages();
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

// A burst's events come faster than the clock moves, each followed by a sweep: a sweep looks at the paths
// due and the first one still waiting, never at every waiting path, and the jobs follow the events' order.
TEST_F(WatcherEventsTest, ASweepLooksOnlyAtThePathsDueWhateverTheBurstHolds) {
  for (int files : {10, 2000}) {
    SCOPED_TRACE(files);
    const fs::path folder = watched_ / ("burst" + std::to_string(files));
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
      paths.push_back((folder / ("r" + std::to_string(i) + ".png")).string());
      write_file(paths.back(), "x");
    }
    jobs_.clear();
    WatcherEventState state{links()};
    now_ += milliseconds(100);
    for (const std::string& path : paths) {
      state.handle(event_for(WatchKind::renamed(RenameMode::kTo), path), now_);
      state.sweep(now_);
    }
    EXPECT_EQ(state.sweep_steps(), static_cast<std::uint64_t>(files)) << "one look per sweep while all wait";
    now_ += kEventQuietTime;
    state.sweep(now_);
    EXPECT_EQ(state.sweep_steps(), static_cast<std::uint64_t>(2 * files)) << "then one per path due";
    std::vector<std::string> submitted;
    for (const WorkerJob& job : jobs_) submitted.push_back(std::get<FileChanged>(job).path);
    EXPECT_EQ(submitted, paths);
    EXPECT_EQ(state.pending_count(), 0u);
  }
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
      {WatchKind::access_of(platform::AccessKind::kOpen),
       {file},
       std::string(platform::kDirectoryDiscoveryInfo)},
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

// A watch that ended is passed on as it is, no removal of its own (what the folder held was reported before
// it); a watch resumed is passed on first and then a change of the folder, a directory job once it is quiet.
TEST_F(WatcherEventsTest, EndedAndResumedWatchesArePassedOnInTurn) {
  std::vector<std::string> calls;
  WatcherEventLinks with_calls = links();
  with_calls.watch_ended = [&calls](std::string_view folder) {
    calls.push_back("ended " + std::string(folder));
  };
  // Registered again as the handle does it: the folder's change that follows finds it watched.
  with_calls.watch_resumed = [&calls, this](std::string_view folder) {
    calls.push_back("resumed " + std::string(folder));
    folders::add_persistent_folder_key(*sets_, folder);
    return std::optional<folders::LinkedRoot>();
  };
  WatcherEventState state{std::move(with_calls)};
  const fs::path gone = watched_ / "gone";
  state.handle(WatchEvent{WatchKind::other(), {gone}, std::string(platform::kWatchEndedInfo)}, now_);
  state.sweep(now_ + milliseconds(400));
  EXPECT_EQ(calls, std::vector<std::string>{"ended " + gone.string()});
  EXPECT_TRUE(jobs_.empty());
  EXPECT_TRUE(removed_messages().empty());

  const fs::path back = outside_ / "back";
  fs::create_directories(back);
  state.handle(WatchEvent{WatchKind::create(), {back}, std::string(platform::kWatchResumedInfo)}, now_);
  EXPECT_EQ(calls.back(), "resumed " + back.string());
  state.sweep(now_ + milliseconds(200));
  EXPECT_TRUE(jobs_.empty());
  state.sweep(now_ + milliseconds(300));
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(std::get<DirectoryChanged>(jobs_[0]).path, back.string());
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
      {{WatchKind::create(platform::EntryKind::kFile),
        {"/a"},
        std::string(platform::kDirectoryDiscoveryInfo)},
       "directory_discovery"},
      {{WatchKind::create(platform::EntryKind::kFile), {"/a"}, std::string("other info")}, "os:Create(File)"},
  };
  for (const Case& c : cases) EXPECT_EQ(event_label(c.event), c.label);
}

// The rescan goes behind the burst's own jobs, so that it sees what they changed: a folder moved away while
// the burst went on, whose job a queued job of its parent covers, is then found by the rescan too.
TEST_F(WatcherEventsTest, LostChangesQueueOneQuickRescanAndOneLineAfterTheBurstsJobs) {
  const WatchEvent overflow{WatchKind::other(), {}, std::string(platform::kQueueOverflowInfo)};
  step(overflow);
  step(overflow);  // a second report within the quiet time belongs to the same burst
  // What the watcher sends after the report: each root by the path it was watched with.
  step(event_for(WatchKind::modify(), watched_));
  step();
  step();  // 300 ms after the second report, but the root's change is not quiet yet
  EXPECT_EQ(quick_rescans_, 0);
  EXPECT_TRUE(jobs_.empty());
  step();
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(std::get<DirectoryChanged>(jobs_[0]).path, watched_.string());
  EXPECT_EQ(quick_rescans_, 1);
  EXPECT_EQ(jobs_before_rescan_, 1u);
  EXPECT_EQ(lines_, std::vector<std::string>{std::string(kQueueOverflowLine)});
  for (int i = 0; i < 5; ++i) step();
  EXPECT_EQ(quick_rescans_, 1);
  EXPECT_EQ(lines_.size(), 1u);
}

// A path whose events never stop holds the rescan off for a while only.
TEST_F(WatcherEventsTest, AChangeThatNeverGoesQuietHoldsTheRescanOffForTenSecondsAtMost) {
  const fs::path file = watched_ / "busy.png";
  write_file(file, "x");
  step(WatchEvent{WatchKind::other(), {}, std::string(platform::kQueueOverflowInfo)});
  int turns = 0;
  while (quick_rescans_ == 0 && turns < 200) {
    step(event_for(WatchKind::modify(), file));
    ++turns;
  }
  EXPECT_EQ(quick_rescans_, 1);
  EXPECT_EQ(turns, 100);  // 10 s after the report, one turn per 100 ms
}

// The reader's failure, and a failure inside the thread itself, are reported (a line and an error-log
// record with the reason as a key of its own) and answered like lost changes: one quick rescan.
TEST_F(WatcherEventsTest, AFailureOfTheReaderIsLoggedAndQueuesAQuickRescan) {
  std::vector<std::string> records;
  WatcherEventLinks with_log = links();
  with_log.log_error = [&records](std::string_view record) { records.emplace_back(record); };
  WatcherEventState state{std::move(with_log)};
  state.handle(WatchEvent{WatchKind::other(),
                          {"reading change events failed: Input/output error"},
                          std::string(platform::kReaderFailureInfo)},
               now_);
  state.sweep(now_ + milliseconds(300));
  EXPECT_EQ(quick_rescans_, 1);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0],
            "[Watcher] The change reader stopped on an unexpected failure (reading change events failed: "
            "Input/output error): it starts again, and a quick rescan is queued\n");
  EXPECT_EQ(lines_[1], kQueueOverflowLine);
  ASSERT_EQ(records.size(), 1u);
  const std::string& record = records[0];
  EXPECT_TRUE(
      record.starts_with("{\"category\":\"watcher\",\"details\":\"{}\",\"level\":\"error\","
                         "\"message\":\"Watcher thread stopped\",\"reason\":\"change reader: reading "
                         "change events failed: Input/output error\",\"source\":\"backend\","
                         "\"timestamp\":\""))
      << record;
}

// A path with a name that is not UTF-8 becomes no job and no removal, whether it is there or gone: it is
// told once for the watcher's run, and every path below such a folder is told as that folder.
TEST_F(WatcherEventsTest, APathWithAnUnusableNameIsToldOnceAndBecomesNothingElse) {
  std::vector<std::string> records;
  WatcherEventLinks with_log = links();
  with_log.log_error = [&records](std::string_view record) { records.emplace_back(record); };
  WatcherEventState state{std::move(with_log)};
  const fs::path file = watched_ / "caf\xE9.png";
  const fs::path folder = watched_ / "sub\xFF";
  const fs::path gone = preview_ / "gone\xFF.png";
  write_file(file, "x");
  fs::create_directories(folder);
  write_file(folder / "a.png", "x");
  for (const WatchEvent& event :
       {event_for(WatchKind::create(), file), event_for(WatchKind::create(), folder),
        event_for(WatchKind::create(), folder / "a.png"), event_for(WatchKind::modify(), file),
        event_for(WatchKind::remove(), gone)}) {
    now_ += milliseconds(100);
    state.handle(event, now_);
    state.sweep(now_);
  }
  now_ += milliseconds(1000);
  state.sweep(now_);
  EXPECT_TRUE(jobs_.empty());
  EXPECT_TRUE(removed_messages().empty());
  std::vector<std::string> told;
  for (const std::string& record : records) {
    Result<json::Value> parsed = json::parse(record);
    ASSERT_TRUE(parsed) << record;
    EXPECT_EQ(parsed->find("reason")->as_string(), shell::kUnusableNameReason) << record;
    told.emplace_back(*parsed->find("path")->as_string());
  }
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(told, (std::vector<std::string>{(watched_ / ("caf" + replacement + ".png")).string(),
                                            (watched_ / ("sub" + replacement)).string(),
                                            (preview_ / ("gone" + replacement + ".png")).string()}));
}

// The thread's own loop ends on an exception: it is reported, the loop runs again no sooner than ten seconds
// after its start (on the thread's clock), and the events sent meanwhile are still handled.
TEST_F(WatcherEventsTest, TheEventThreadStartsAgainAfterAFailureAtMostOnceInTenSeconds) {
  auto [sender, receiver] = channel<WatchEvent>();
  std::mutex mutex;
  std::vector<std::string> lines;
  int rescans = 0;
  int submits = 0;
  std::atomic<std::int64_t> clock_ms{0};
  // The thread's own callbacks, guarded: the test reads what they record while the thread runs.
  WatcherEventLinks guarded = links();
  guarded.submit = [&](WorkerJob) {
    std::lock_guard lock(mutex);
    if (++submits == 1) throw std::runtime_error("worker refused the job");
  };
  guarded.queue_quick_rescan = [&] {
    std::lock_guard lock(mutex);
    ++rescans;
  };
  guarded.diagnostics = [&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  };
  WatcherEventState state{std::move(guarded)};
  std::atomic<bool> stop{false};
  WatcherClock clock = [&clock_ms] { return WatcherInstant{} + milliseconds(clock_ms.load()); };
  std::thread thread(run_watcher_event_thread, std::move(receiver), std::move(state), clock, std::cref(stop));
  auto wait_for = [&](auto condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex);
        if (condition()) return true;
      }
      clock_ms += 100;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  };
  const fs::path gone = watched_ / "gone";  // missing: its directory job goes out at once
  ASSERT_TRUE(sender.send(event_for(WatchKind::remove(), gone)));
  EXPECT_TRUE(wait_for([&] { return submits == 1 && !lines.empty(); }));
  ASSERT_TRUE(sender.send(event_for(WatchKind::remove(), gone)));
  EXPECT_TRUE(wait_for([&] { return submits == 2; }));
  EXPECT_GE(clock_ms.load(), 10'000);  // the loop started at 0
  EXPECT_TRUE(wait_for([&] { return rescans == 1; }));
  stop = true;
  thread.join();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "[Watcher] The event thread stopped on an unexpected failure (worker refused the job): it starts "
            "again, and a quick rescan is queued\n");
}

}  // namespace
}  // namespace lorvane::folder_tracking
