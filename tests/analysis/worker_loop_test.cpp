// Tests of the worker loop with its real thread on a catalog seeded by the scan writer: a requested
// analysis brings every kind of file to level 2 or 3 with one phase-0 event at its end; a paused worker
// holds, still hears queued items, and continues when resumed. Waits are bounded, never timed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis/support/analysis_fixture.h"
#include "shell/data_dir.h"
#include "shell/logs.h"
#include "shell/settings.h"
#include "shell/settings_file.h"
#include "shell/unreadable_log.h"
#include "support/media_fixtures.h"

namespace lorvane::analysis {
namespace {

using lorvane::test::field_bool;
using lorvane::test::field_u64;
using lorvane::test::RecordedEvent;

class WorkerLoop : public lorvane::test::AnalysisCatalogTest {
 protected:
  void TearDown() override { worker_.reset(); }

  void seed() {
    comfy_ = add_file("comfy.png", fixtures::comfyui_png(640, 480, 4000), 6);
    webui_ = add_file("webui.png", lorvane::test::sd_webui_png(512, 768), 5);
    jpeg_ = add_file("photo.jpg", fixtures::exif_jpeg(64, 48, 200), 4);
    webp_ = add_file("plain.webp", lorvane::test::plain_webp(30, 20), 3);
    broken_ = add_file("broken.png", lorvane::test::truncated_png(), 2);
    video_ = add_file("clip.mp4", lorvane::test::small_mp4(320, 240), 1);
    commit();
  }
  static bool phase_zero_count_is(const std::vector<RecordedEvent>& events, std::size_t n) {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const RecordedEvent& e) {
             return e.name == kScanProgressEvent && field_u64(e.payload, "phase") == 0;
           })) == n;
  }

  std::string comfy_, webui_, jpeg_, webp_, broken_, video_;
};

TEST_F(WorkerLoop, ARequestedAnalysisEndsWithEveryItemAnalysedAndOnePhaseZero) {
  seed();
  worker_->start(commands::AppHandle(&state_), db_);
  worker_->request_analysis();
  ASSERT_TRUE(recorder_.wait_until([](const auto& events) { return phase_zero_count_is(events, 1); }));

  EXPECT_EQ(level(comfy_), 3);
  EXPECT_EQ(level(webui_), 3);
  EXPECT_EQ(level(webp_), 2);
  EXPECT_EQ(level(broken_), 2);
  EXPECT_EQ(level(video_), 2);
  EXPECT_GE(level(jpeg_), 2);
  EXPECT_EQ(width(comfy_), 640);
  EXPECT_EQ(width(webp_), 30);
  EXPECT_EQ(width(video_), 320);
  EXPECT_EQ(width(broken_), std::nullopt);

  // Cycle start (phase 2: all six unclassified), the basic pass, the AI pass, the end.
  std::vector<json::Value> progress = recorder_.progress();
  ASSERT_GE(progress.size(), 4u);
  EXPECT_EQ(field_u64(progress.front(), "phase"), 2u);
  EXPECT_EQ(field_u64(progress.front(), "total"), 6u);
  EXPECT_EQ(field_u64(progress.back(), "phase"), 0u);
  std::vector<std::uint64_t> phases;
  for (const json::Value& p : progress) {
    if (phases.empty() || phases.back() != field_u64(p, "phase")) phases.push_back(field_u64(p, "phase"));
  }
  EXPECT_EQ(phases, (std::vector<std::uint64_t>{2, 3, 0}));
  EXPECT_FALSE(worker_->analysis_requested());

  // A second request on an analysed catalog: its cycle start and its end, nothing between.
  const std::size_t before = recorder_.events().size();
  worker_->request_analysis();
  ASSERT_TRUE(recorder_.wait_until([](const auto& events) { return phase_zero_count_is(events, 2); }));
  EXPECT_EQ(recorder_.events().size(), before + 2);
}

// A cycle that meets more unreadable files than it logs: each of the first ones once, with its path, and at
// the cycle's end one record that counts the rest.
TEST_F(WorkerLoop, ACycleLogsItsUnreadableFilesOnceEachAndCountsThoseLeftOut) {
  const std::size_t gone = shell::UnreadableLog::kMaxUnreadableRecords + 3;
  for (std::size_t n = 0; n < gone; ++n) add_file("gone" + std::to_string(n) + ".png", "x");
  commit();
  for (std::size_t n = 0; n < gone; ++n)
    std::filesystem::remove(media_ / ("gone" + std::to_string(n) + ".png"));
  worker_->start(commands::AppHandle(&state_), db_);
  worker_->request_analysis();
  ASSERT_TRUE(recorder_.wait_until([](const auto& events) { return phase_zero_count_is(events, 1); }));

  const auto analysis_records = [&] {
    std::vector<json::Value> records;
    Result<std::string> log = shell::read_log(state_.data_dir, shell::kErrorLogName);
    if (!log) return records;
    std::size_t at = 0;
    while (at < log->size()) {
      const std::size_t end = std::min(log->find('\n', at), log->size());
      Result<json::Value> record = json::parse(log->substr(at, end - at));
      if (record && record->find("details") != nullptr &&
          record->find("details")->as_string() == std::optional<std::string_view>(R"({"run":"analysis"})"))
        records.push_back(std::move(*record));
      at = end + 1;
    }
    return records;
  };
  // The count is written as the cycle ends, just after its last event.
  std::vector<json::Value> records;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    records = analysis_records();
    if (records.size() > shell::UnreadableLog::kMaxUnreadableRecords) break;
  }
  ASSERT_EQ(records.size(), shell::UnreadableLog::kMaxUnreadableRecords + 1);
  std::set<std::string> paths;
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    ASSERT_NE(records[i].find("path"), nullptr);
    paths.emplace(*records[i].find("path")->as_string());
    EXPECT_NE(std::string(*records[i].find("reason")->as_string()).find("No such file or directory"),
              std::string::npos);
  }
  EXPECT_EQ(paths.size(), shell::UnreadableLog::kMaxUnreadableRecords);
  EXPECT_EQ(*records.back().find("reason")->as_string(), "3 more unreadable files were not logged");
}

TEST_F(WorkerLoop, APausedWorkerHoldsHearsNewItemsAndResumes) {
  seed();
  worker_->paused() = true;
  worker_->start(commands::AppHandle(&state_), db_);
  worker_->request_analysis();
  ASSERT_TRUE(recorder_.wait_until([](const auto& events) { return !events.empty(); }));
  // Queued items while paused are announced as the catalog counts them, paused.
  std::string late = add_file("late.png", fixtures::PngBuilder().ihdr(2, 2).iend().bytes());
  commit();
  worker_->enqueue_scanned_items(std::vector<MediaItem>{});
  ASSERT_TRUE(recorder_.wait_until([](const auto& events) {
    return events.size() >= 2 && field_bool(events.back().payload, "is_paused") &&
           field_u64(events.back().payload, "total") == 7;
  }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE has_metadata > 0"), 0);

  worker_->paused() = false;
  ASSERT_TRUE(recorder_.wait_until([](const auto& events) { return phase_zero_count_is(events, 1); }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE has_metadata < 2"), 0);
  EXPECT_EQ(level(late), 2);
}

// A write of parse results that fails pauses the worker, says so in the progress and leaves the record in
// the error log; once the write can succeed, resuming finishes the analysis.
TEST_F(WorkerLoop, AFailedWritePausesUntilResumed) {
  seed();
  exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF has_metadata ON items WHEN NEW.has_metadata >= 2 "
      "BEGIN SELECT RAISE(ABORT, 'disk refused'); END;");
  worker_->start(commands::AppHandle(&state_), db_);
  worker_->request_analysis();
  ASSERT_TRUE(recorder_.wait_until([](const auto& events) {
    return !events.empty() && events.back().name == kScanProgressEvent &&
           field_bool(events.back().payload, "is_paused") && field_u64(events.back().payload, "phase") == 3;
  }));
  EXPECT_TRUE(worker_->paused());
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE has_metadata = 1"), 6);
  Result<std::string> log = shell::read_log(state_.data_dir, shell::kErrorLogName);
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("\"event_type\":\"metadata_bucket_write_failed\""), std::string::npos) << *log;

  exec("DROP TRIGGER refuse");
  // Resumed as the pause switch does it: the failure ended the cycle, so the worker is woken.
  worker_->paused() = false;
  worker_->wake();
  worker_->request_analysis();
  ASSERT_TRUE(recorder_.wait_until([](const auto& events) { return phase_zero_count_is(events, 1); }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE has_metadata < 2"), 0);
}

// A cycle over more items than one run takes, in directories of uneven size: each phase's figures move
// only forwards, never count an item twice, and end at their total.
TEST_F(WorkerLoop, ProgressOfACycleOnlyMovesForwardAndEndsAtItsTotal) {
  const std::string png = lorvane::test::sd_webui_png(8, 8);
  const std::vector<std::pair<std::string, int>> directories = {{"a", 1500}, {"b/c", 900}, {"d", 301}};
  std::uint64_t items = 0;
  for (const auto& [directory, n] : directories) {
    std::filesystem::create_directories(media_ / directory);
    for (int i = 0; i < n; ++i) add_file(directory + "/f" + std::to_string(i) + ".png", png, i);
    items += n;
  }
  commit();
  worker_->start(commands::AppHandle(&state_), db_);
  worker_->request_analysis();
  ASSERT_TRUE(recorder_.wait_until([](const auto& events) { return phase_zero_count_is(events, 1); },
                                   std::chrono::seconds(300)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE has_metadata = 3"), static_cast<std::int64_t>(items));

  std::vector<json::Value> progress = recorder_.progress();
  ASSERT_FALSE(progress.empty());
  ASSERT_EQ(field_u64(progress.back(), "phase"), 0u);
  progress.pop_back();
  std::vector<std::uint64_t> phases;
  for (std::size_t i = 0; i < progress.size(); ++i) {
    const std::uint64_t phase = field_u64(progress[i], "phase");
    const std::uint64_t current = field_u64(progress[i], "current");
    const std::uint64_t total = field_u64(progress[i], "total");
    const std::string at = "event " + std::to_string(i) + " (phase " + std::to_string(phase) + ", " +
                           std::to_string(current) + "/" + std::to_string(total) + ")";
    EXPECT_LE(current, total) << at;
    EXPECT_LE(total, items) << at;
    const bool same_phase = i > 0 && field_u64(progress[i - 1], "phase") == phase;
    if (same_phase) {
      // current / total never falls: cross-multiplied, so that no rounding hides a step back.
      const std::uint64_t before_current = field_u64(progress[i - 1], "current");
      const std::uint64_t before_total = field_u64(progress[i - 1], "total");
      EXPECT_GE(current * before_total, before_current * total) << at;
    } else {
      phases.push_back(phase);
    }
    const bool last_of_phase = i + 1 == progress.size() || field_u64(progress[i + 1], "phase") != phase;
    if (last_of_phase) {
      EXPECT_EQ(current, total) << at;
      EXPECT_EQ(total, items) << at;
    }
  }
  EXPECT_EQ(phases, (std::vector<std::uint64_t>{2, 3}));
}

TEST_F(WorkerLoop, UnclassifiedItemsWithoutARequestEndAtOnce) {
  seed();
  worker_->start(commands::AppHandle(&state_), db_);
  worker_->wake();
  ASSERT_TRUE(recorder_.wait_until([](const auto& events) { return phase_zero_count_is(events, 1); }));
  EXPECT_EQ(recorder_.progress().size(), 2u);  // the cycle start and the end
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE has_metadata > 0"), 0);
}

// A scan job whose routine runs `body` on the worker thread; its answer arrives on the receiver.
std::pair<ScanFolder, ReplyReceiver<std::uint64_t>> recording_job(std::function<void()> body) {
  auto [reply, answer] = reply_channel<std::uint64_t>();
  ScanFolder job;
  job.reply = std::move(reply);
  job.folder_path = "/x";
  job.routine = [body = std::move(body)](const std::string&, const AppHandle&, const FolderJobState&) {
    body();
    return Result<std::uint64_t>(std::uint64_t{0});
  };
  return {std::move(job), std::move(answer)};
}

// Jobs run in batches of 64, and a requested analysis gets its turn between two batches: a long queue of
// jobs never holds the analysis off until it is empty.
TEST_F(WorkerLoop, AnalysisRunsBetweenBatchesOfSixtyFourJobs) {
  seed();
  constexpr int kJobs = 140;
  std::vector<std::size_t> events_seen(kJobs);
  std::vector<ReplyReceiver<std::uint64_t>> answers;
  for (int n = 0; n < kJobs; ++n) {
    auto [job, answer] =
        recording_job([this, &events_seen, n] { events_seen[n] = recorder_.events().size(); });
    worker_->submit_job(std::move(job));
    answers.push_back(std::move(answer));
  }
  worker_->request_analysis();
  worker_->start(commands::AppHandle(&state_), db_);
  for (ReplyReceiver<std::uint64_t>& answer : answers) ASSERT_TRUE(wait_worker_reply(answer));
  // Each batch boundary is where the analysis cycle announced itself; within a batch nothing comes between.
  std::vector<int> boundaries;
  for (int n = 1; n < kJobs; ++n) {
    if (events_seen[n] != events_seen[n - 1]) boundaries.push_back(n);
  }
  EXPECT_EQ(boundaries, (std::vector<int>{64, 128}));
  EXPECT_EQ(events_seen[0], 0u);
}

// Io threads of this process, by thread id.
std::set<std::string> io_thread_ids() {
  std::set<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with("lorvane-io"))
      ids.insert(task.path().filename().string());
  }
  return ids;
}

// A saved change of the read load builds a new read scheduler (a new pool of read threads) at the worker's
// next wake.
TEST_F(WorkerLoop, AChangedReadLoadReplacesTheReadSchedulerAtTheNextWake) {
  shell::AppSettings settings = shell::default_app_settings();
  settings.analysis_io_profile = "high";
  ASSERT_TRUE(shell::write_settings_file(shell::settings_path(state_.data_dir), settings));
  worker_->start(commands::AppHandle(&state_), db_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::set<std::string> first = io_thread_ids();
  while (first.empty() && std::chrono::steady_clock::now() < deadline) first = io_thread_ids();
  ASSERT_FALSE(first.empty());

  settings.analysis_io_profile = "single";
  ASSERT_TRUE(shell::write_settings_file(shell::settings_path(state_.data_dir), settings));
  auto [job, answer] = recording_job([] {});
  worker_->submit_job(std::move(job));
  ASSERT_TRUE(wait_worker_reply(answer));
  bool replaced = false;
  while (!replaced && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& id : io_thread_ids()) replaced = replaced || !first.contains(id);
  }
  EXPECT_TRUE(replaced);
}

}  // namespace
}  // namespace lorvane::analysis
