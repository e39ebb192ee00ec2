// Tests of the basic and AI passes on a real catalog of generated files: levels, sizes and metadata
// written, the throttled progress, the sync items, pause and write failure, and ids that can never load.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "analysis/analysis_steps.h"
#include "analysis/support/analysis_fixture.h"
#include "catalog/database.h"
#include "shell/logs.h"
#include "shell/unreadable_log.h"
#include "support/media_fixtures.h"

namespace lorvane::analysis {
namespace {

using namespace std::chrono_literals;
using lorvane::test::FakeTiming;
using lorvane::test::field_bool;
using lorvane::test::field_u64;

class AnalysisPasses : public lorvane::test::AnalysisCatalogTest {
 protected:
  // Runs the step on another thread and gives up on it (ending the test program) when it does not return:
  // a step that loops forever must fail the test, not hang it.
  StepResult bounded(const std::function<StepResult()>& step) {
    std::packaged_task<StepResult()> task(step);
    std::future<StepResult> result = task.get_future();
    std::thread runner(std::move(task));
    if (result.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the step did not return";
      std::_Exit(1);
    }
    runner.join();
    return result.get();
  }
  // Level-1 files with metadata whose parse results the catalog refuses to store.
  // Only the files created at `refused_from` or later are refused, when it is given.
  void add_refused_files(int files, std::size_t text_bytes, int refused_from = 0) {
    for (int n = 0; n < files; ++n)
      add_file("w" + std::to_string(n) + ".png", fixtures::comfyui_png(8, 8, text_bytes), n);
    commit();
    exec(
        "UPDATE items SET has_metadata = 1;"
        "CREATE TRIGGER refuse BEFORE UPDATE OF has_metadata ON items WHEN NEW.has_metadata >= 2 AND "
        "NEW.created_at >= " +
        std::to_string(refused_from) + " BEGIN SELECT RAISE(ABORT, 'disk refused'); END;");
  }
  std::vector<std::uint64_t> phases() {
    std::vector<std::uint64_t> list;
    for (const json::Value& p : recorder_.progress()) list.push_back(field_u64(p, "phase"));
    return list;
  }
};

TEST_F(AnalysisPasses, BasicRunRaisesItemsToLevelOneAndThrottlesItsProgress) {
  struct Case {
    std::chrono::milliseconds per_read;
    std::size_t progress_events;  // the run's start, then the chunks that fell due
  };
  // 300 files are three chunks: with a still clock only the last chunk is due; when every reading of the
  // clock moves it a second, every chunk is.
  for (const Case& c : {Case{0ms, 2}, Case{1000ms, 4}}) {
    SCOPED_TRACE(c.per_read.count());
    worker_->queue().lock()->reset();
    exec("DELETE FROM items");
    recorder_.clear();
    std::vector<std::string> ids;
    for (int n = 0; n < 300; ++n) {
      ids.push_back(add_file("p" + std::to_string(n) + ".png",
                             fixtures::PngBuilder().ihdr(10 + n, 7).iend().bytes(), n));
    }
    ids.push_back(add_file("broken.png", lorvane::test::truncated_png(), 5000));
    commit();
    FakeTiming timing;
    timing.per_read = c.per_read;
    StepContext step = context(timing);
    ASSERT_EQ(run_basic_pass(step), StepResult::kRan);
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE has_metadata = 1"), 301);
    EXPECT_EQ(width(ids[299]), 309);
    EXPECT_EQ(width(ids.back()), std::nullopt);  // unreadable: level 1 all the same, no size

    std::vector<json::Value> progress = recorder_.progress();
    ASSERT_EQ(progress.size(), c.progress_events);
    EXPECT_EQ(field_u64(progress.front(), "total"), 301u);
    EXPECT_EQ(field_u64(progress.back(), "current"), 301u);
    EXPECT_EQ(field_u64(progress.back(), "phase"), 2u);
    std::vector<json::Value> synced = recorder_.synced_items();
    ASSERT_EQ(synced.size(), 301u);
    EXPECT_EQ(synced[0].find("height")->kind(), json::Kind::kNull);  // the newest: the broken file
    EXPECT_EQ(field_u64(synced[1], "has_metadata"), 1u);
    EXPECT_EQ(timing.sleeps_of(30ms), 1);
    // Nothing is left: the next run has nothing to do and asks no more of the catalog for a second.
    EXPECT_EQ(run_basic_pass(step), StepResult::kNothing);
  }
}

// An item whose directory row is gone is fetched as pending but never loads. Each step refills its queue
// once and gives up, instead of fetching the same ids again while holding the queue lock.
TEST_F(AnalysisPasses, IdsThatCanNeverLoadDoNotHoldTheStep) {
  std::string fine = add_file("fine.png", fixtures::PngBuilder().ihdr(3, 4).iend().bytes());
  commit();
  exec(
      "PRAGMA foreign_keys = OFF;"
      "INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, "
      "modified_at, "
      "has_metadata) VALUES ('orphan0', 999, 'a.png', 'png', 'image', 1, 9, 9, 0),"
      "('orphan1', 999, 'b.png', 'png', 'image', 1, 9, 9, 1);"
      "PRAGMA foreign_keys = ON;");
  FakeTiming timing;
  StepContext step = context(timing);
  EXPECT_EQ(bounded([&] { return run_basic_pass(step); }), StepResult::kRan);
  EXPECT_EQ(level(fine), 1);
  EXPECT_EQ(bounded([&] { return run_basic_pass(step); }), StepResult::kNothing);
  // Within the second in which level 0 counts as done, the AI pass runs: its own orphan is dropped too.
  EXPECT_EQ(bounded([&] { return run_ai_pass(step); }), StepResult::kRan);
  EXPECT_EQ(level(fine), 2);
  EXPECT_EQ(bounded([&] { return run_ai_pass(step); }), StepResult::kNothing);
}

TEST_F(AnalysisPasses, AiRunStoresMetadataAndAnnouncesLevelsWithoutIt) {
  const std::string comfy = add_file("comfy.png", fixtures::comfyui_png(512, 512, 2000), 4);
  const std::string webui = add_file("webui.png", lorvane::test::sd_webui_png(512, 768), 3);
  const std::string jpeg = add_file("photo.jpg", fixtures::exif_jpeg(64, 48, 200), 2);
  const std::string webp = add_file("plain.webp", lorvane::test::plain_webp(30, 20), 1);
  const std::string broken = add_file("broken.png", lorvane::test::truncated_png(), 0);
  commit();
  exec("UPDATE items SET has_metadata = 1");
  FakeTiming timing;
  StepContext step = context(timing);
  ASSERT_EQ(run_ai_pass(step), StepResult::kRan);
  EXPECT_EQ(level(comfy), 3);
  EXPECT_EQ(level(webui), 3);
  EXPECT_EQ(level(webp), 2);
  EXPECT_EQ(level(broken), 2);
  EXPECT_EQ(width(webui), 512);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM metadata WHERE item_id = '" + webui + "' AND model_name = 'dreamshaper'"),
      1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH 'lighthouse'"), 1);

  std::vector<json::Value> synced = recorder_.synced_items();
  ASSERT_EQ(synced.size(), 5u);
  for (const json::Value& item : synced) EXPECT_EQ(item.find("metadata"), nullptr);
  EXPECT_EQ(field_u64(synced[0], "has_metadata"), 3u);  // scan order: newest first
  EXPECT_EQ(field_u64(synced[4], "has_metadata"), 2u);
  EXPECT_EQ(synced[4].find("width")->kind(), json::Kind::kNull);
  std::vector<json::Value> progress = recorder_.progress();
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(field_u64(progress.back(), "current"), 5u);
  EXPECT_EQ(field_u64(progress.back(), "total"), 5u);
  EXPECT_EQ(run_ai_pass(step), StepResult::kNothing);
  EXPECT_EQ(step.progress.ai_done, 5u);
}

// The pending counts are a snapshot taken at the cycle's first run; a run that finds more rows than were
// counted announces no more done than its total.
TEST_F(AnalysisPasses, AnnouncedAiProgressStaysWithinItsTotal) {
  for (int n = 0; n < 3; ++n) add_file("s" + std::to_string(n) + ".png", fixtures::comfyui_png(8, 8, 100), n);
  commit();
  exec("UPDATE items SET has_metadata = 1");
  FakeTiming timing;
  StepContext step = context(timing);
  step.progress.ai_pending_by_directory = {{count("SELECT directory_id FROM items LIMIT 1"), 1}};
  ASSERT_EQ(run_ai_pass(step), StepResult::kRan);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE has_metadata = 3"), 3);
  std::vector<json::Value> progress = recorder_.progress();
  ASSERT_EQ(progress.size(), 2u);  // the run's start and its end
  for (const json::Value& event : progress) {
    EXPECT_LE(field_u64(event, "current"), field_u64(event, "total"));
  }
  EXPECT_EQ(field_u64(progress.back(), "current"), 1u);
  EXPECT_EQ(field_u64(progress.back(), "total"), 1u);
}

// A failed write pauses the run, stores nothing and is logged once. With 600 files the 512th record makes
// a write due in the middle of the run, and its failure is found only once the run has gone on behind
// it: all the same, what counts as done for the folders is what a write that failed in place leaves.
TEST_F(AnalysisPasses, AFailedWriteOfParseResultsPausesAndIsLogged) {
  struct Case {
    int files;
    std::size_t text_bytes;
    std::uint64_t counted;  // rows done for their folders when the write fails
    std::chrono::milliseconds per_read{0};
    int refused_from = 0;
  };
  // 20 files: the write of the last sub-batch comes after its rows are counted. 600 files: the sub-batch
  // whose 512th record made the write due is not counted, nor are those after it. 48 files with a clock
  // that makes every sub-batch's write due: only the first write is refused, and the ones queued behind it
  // are not made, as they would not have been after a write that failed in place.
  for (const Case& c : {Case{20, 300, 20}, Case{600, 50, 31 * 16}, Case{48, 300, 0, 2000ms, 32}}) {
    SCOPED_TRACE(c.files);
    exec("DROP TRIGGER IF EXISTS refuse; DELETE FROM items");
    shell::clear_error_log(state_.data_dir);
    worker_->paused() = false;
    worker_->queue().lock()->reset();
    recorder_.clear();
    add_refused_files(c.files, c.text_bytes, c.refused_from);
    FakeTiming timing;
    timing.per_read = c.per_read;
    StepContext step = context(timing);
    EXPECT_EQ(run_ai_pass(step), StepResult::kEndCycle);
    EXPECT_TRUE(worker_->paused());
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE has_metadata = 1"), c.files);
    EXPECT_TRUE(worker_->queue().lock()->ai_ids.empty());
    EXPECT_EQ(step.progress.ai_done, 0u);
    std::uint64_t counted = 0;
    for (const auto& [directory, done] : step.progress.ai_done_by_directory) counted += done;
    EXPECT_EQ(counted, c.counted);
    EXPECT_TRUE(recorder_.synced_items().empty());
    std::vector<json::Value> progress = recorder_.progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(field_bool(progress.back(), "is_paused"));
    EXPECT_EQ(field_u64(progress.back(), "current"), 0u);

    Result<std::string> log = shell::read_log(state_.data_dir, shell::kErrorLogName);
    ASSERT_TRUE(log) << log.error();
    EXPECT_EQ(std::count(log->begin(), log->end(), '\n'), 1);
    Result<json::Value> record = json::parse(log->substr(0, log->find('\n')));
    ASSERT_TRUE(record) << *log;
    EXPECT_EQ(*record->find("event_type")->as_string(), "metadata_bucket_write_failed");
    EXPECT_NE(std::string(*record->find("error")->as_string()).find("disk refused"), std::string::npos);
  }
}

// Sub-batches after the first are read while the one before is written and slept over. Their results
// still pair with their own rows in the run's order, and a file that cannot be read is recorded as such
// wherever it falls.
TEST_F(AnalysisPasses, ReadAheadKeepsEachResultWithItsRow) {
  for (std::size_t broken_at : {0u, 20u, 39u}) {
    SCOPED_TRACE(broken_at);
    worker_->queue().lock()->reset();
    exec("DELETE FROM items");
    recorder_.clear();
    std::vector<std::string> ids;  // newest first, the run's order
    std::map<std::string, std::int64_t> widths;
    for (int n = 39; n >= 0; --n) {
      const bool broken = static_cast<std::size_t>(39 - n) == broken_at;
      const std::string name = "o" + std::to_string(n) + ".png";
      ids.push_back(
          add_file(name, broken ? lorvane::test::truncated_png() : fixtures::comfyui_png(100 + n, 8, 50), n));
      if (!broken) widths[ids.back()] = 100 + n;
    }
    commit();
    exec("UPDATE items SET has_metadata = 1");
    FakeTiming timing;
    StepContext step = context(timing);
    ASSERT_EQ(run_ai_pass(step), StepResult::kRan);
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE has_metadata = 3"), 39);
    EXPECT_EQ(level(ids[broken_at]), 2);
    std::vector<json::Value> synced = recorder_.synced_items();
    ASSERT_EQ(synced.size(), ids.size());
    for (std::size_t i = 0; i < synced.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(*synced[i].find("id")->as_string(), ids[i]);
      if (i == broken_at) {
        EXPECT_EQ(synced[i].find("width")->kind(), json::Kind::kNull);
        EXPECT_EQ(field_u64(synced[i], "has_metadata"), 2u);
      } else {
        EXPECT_EQ(field_u64(synced[i], "width"), static_cast<std::uint64_t>(widths[ids[i]]));
        EXPECT_EQ(width(ids[i]), widths[ids[i]]);
      }
    }
  }
}

// A normal run's writes go on behind the worker: a flush that falls due while a write is in flight does
// not wait for it, nor does the last sub-batch's. Here every sub-batch makes a flush due (each read moves
// the clock by two seconds), and the writes are held by a lock that the test holds on a database they
// must also write to, until the sleep after the second sub-batch: a worker that waited for a write before
// then would wait out the catalog's busy timeout, and the write would fail. With three sub-batches the
// second write is queued behind the first; with two, the last one is.
TEST_F(AnalysisPasses, WritesBehindTheWorkerDoNotHoldItUp) {
  for (int files : {48, 32}) {
    SCOPED_TRACE(files);
    exec("DELETE FROM items");
    worker_->queue().lock()->reset();
    recorder_.clear();
    std::vector<std::string> ids;  // newest first, the run's order
    for (int n = files - 1; n >= 0; --n) {
      ids.push_back(add_file("b" + std::to_string(n) + ".png", fixtures::comfyui_png(8, 8, 300), n));
    }
    commit();
    const std::filesystem::path gate_path = dir_ / ("gate" + std::to_string(files) + ".db");
    Result<catalog::Connection> gate = catalog::Connection::open(gate_path.string());
    ASSERT_TRUE(gate) << gate.error();
    // In WAL mode the lock holds back writers only, so the catalog can attach the file meanwhile.
    ASSERT_TRUE(gate->execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE gate(x); BEGIN EXCLUSIVE"));
    // A trigger names tables without their database: the gate's table has a name of its own.
    exec("UPDATE items SET has_metadata = 1; ATTACH '" + gate_path.string() +
         "' AS gate_db;"
         "CREATE TEMP TRIGGER held AFTER UPDATE OF has_metadata ON main.items WHEN NEW.has_metadata >= 2 "
         "BEGIN INSERT INTO gate VALUES (1); END;");
    FakeTiming timing;
    timing.per_read = 2s;
    bool held = true;
    timing.on_sleep = [&] {
      if (held && timing.sleeps_of(10ms) == 2) {
        EXPECT_TRUE(gate->execute_batch("COMMIT"));
        held = false;
      }
    };
    StepContext step = context(timing);
    EXPECT_EQ(bounded([&] { return run_ai_pass(step); }), StepResult::kRan);
    EXPECT_FALSE(held);
    EXPECT_FALSE(worker_->paused());
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE has_metadata = 3"), files);
    std::vector<json::Value> synced = recorder_.synced_items();
    ASSERT_EQ(synced.size(), ids.size());
    for (std::size_t i = 0; i < synced.size(); ++i)
      EXPECT_EQ(*synced[i].find("id")->as_string(), ids[i]) << i;
    ASSERT_FALSE(recorder_.progress().empty());
    EXPECT_EQ(field_u64(recorder_.progress().back(), "current"), static_cast<std::uint64_t>(files));
    exec("DROP TRIGGER held; DETACH gate_db");
  }
}

// Catalogued files that can no longer be read, each made so after the scan: both passes and the focus
// target still take them as read (level 1, then 2), and the cycle's log holds each once with its path and
// the system's reason; a readable file is not logged. Without read permission only when the permission
// holds (as root it does not, and the other kinds still count).
TEST_F(AnalysisPasses, UnreadableFilesAreLoggedOncePerCycleWithPathAndReason) {
  struct Case {
    const char* name;
    std::function<bool(const std::filesystem::path&)> make_unreadable;  // false: the kind cannot be made here
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"denied.png",
       [](const std::filesystem::path& path) {
         return ::chmod(path.c_str(), 0) == 0 && ::access(path.c_str(), R_OK) != 0;
       },
       "Permission denied"},
      {"vanished.png", [](const std::filesystem::path& path) { return std::filesystem::remove(path); },
       "No such file or directory"},
      {"fifo.png",
       [](const std::filesystem::path& path) {
         return std::filesystem::remove(path) && ::mkfifo(path.c_str(), 0644) == 0;
       },
       "Not a regular file (a FIFO)"},
      {"dangling.txt",
       [](const std::filesystem::path& path) {
         std::filesystem::remove(path);
         std::filesystem::create_symlink("nowhere.txt", path);
         return true;
       },
       "No such file or directory"},
  };
  const std::string readable = add_file("plain.webp", lorvane::test::plain_webp(30, 20));
  for (const Case& c : cases) add_file(c.name, "not read before the passes");
  commit();
  std::map<std::string, std::string> expected;  // path to reason
  for (const Case& c : cases) {
    const std::filesystem::path path = media_ / c.name;
    if (c.make_unreadable(path)) expected[path.string()] = c.reason;
  }
  ASSERT_GE(expected.size(), 3u);

  std::vector<std::string> records;
  {
    shell::UnreadableLog unreadable([&](std::string_view record) { records.emplace_back(record); },
                                    "analysis");
    FakeTiming timing;
    StepContext step = context(timing);
    step.unreadable = &unreadable;
    ASSERT_EQ(run_basic_pass(step), StepResult::kRan);
    ASSERT_EQ(run_ai_pass(step), StepResult::kRan);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE has_metadata = 2"), 5);
  EXPECT_EQ(level(readable), 2);
  std::map<std::string, std::string> logged;
  for (const std::string& record : records) {
    Result<json::Value> parsed = json::parse(record);
    ASSERT_TRUE(parsed && parsed->is_object()) << record;
    const json::Value* path = parsed->find("path");
    const json::Value* reason = parsed->find("reason");
    ASSERT_TRUE(path != nullptr && reason != nullptr) << record;
    EXPECT_EQ(*parsed->find("details")->as_string(), R"({"run":"analysis"})") << record;
    EXPECT_TRUE(logged.emplace(std::string(*path->as_string()), std::string(*reason->as_string())).second)
        << "logged twice: " << record;
  }
  ASSERT_EQ(logged.size(), expected.size());
  for (const auto& [path, reason] : expected) {
    ASSERT_TRUE(logged.contains(path)) << path;
    EXPECT_NE(logged[path].find(reason), std::string::npos) << path << ": " << logged[path];
  }
}

// A pause between two sub-batches writes what is pending, says so once and holds the run; resuming lets it
// finish, and a stop while paused ends it without writing.
TEST_F(AnalysisPasses, APauseHoldsTheAiRunUntilResumed) {
  for (int n = 0; n < 40; ++n)
    add_file("q" + std::to_string(n) + ".png", fixtures::comfyui_png(8, 8, 300), n);
  commit();
  exec("UPDATE items SET has_metadata = 1");
  FakeTiming timing;
  int polls = 0;
  timing.on_sleep = [&] {
    // The 10 ms sleep follows the first sub-batch: pause there; resume after three polls.
    if (timing.sleeps.back() == 10ms && polls == 0) worker_->paused() = true;
    if (timing.sleeps.back() == 150ms && ++polls == 3) worker_->paused() = false;
  };
  StepContext step = context(timing);
  ASSERT_EQ(run_ai_pass(step), StepResult::kRan);
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE has_metadata = 3"), 40);
  std::vector<json::Value> progress = recorder_.progress();
  ASSERT_EQ(std::count_if(progress.begin(), progress.end(),
                          [](const json::Value& p) { return field_bool(p, "is_paused"); }),
            1);
  for (const json::Value& p : progress) {
    if (field_bool(p, "is_paused")) {
      EXPECT_EQ(field_u64(p, "current"), 16u);  // the first sub-batch, flushed
    }
  }

  exec("UPDATE items SET has_metadata = 1");
  worker_->queue().lock()->reset();
  timing.on_sleep = [&] {
    if (timing.sleeps.back() == 10ms) worker_->paused() = true;
    if (timing.sleeps.back() == 150ms) worker_->stop_requested() = true;
  };
  ASSERT_EQ(run_ai_pass(step), StepResult::kRan);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE has_metadata = 3"), 16);
}

// The next sub-batch is read while the worker sleeps; when a pause comes first, what was read before it is
// old news by the resume, so the files are read again.
TEST_F(AnalysisPasses, WhatWasReadBeforeAPauseIsReadAgainAfterIt) {
  auto picture = [](const std::string& prompt) {
    return fixtures::PngBuilder().ihdr(8, 8).text("prompt", fixtures::api_prompt_json(prompt)).iend().bytes();
  };
  std::vector<std::string> names;
  for (int n = 0; n < 40; ++n) {
    names.push_back("r" + std::to_string(n) + ".png");
    add_file(names.back(), picture("before the pause"), n);
  }
  commit();
  exec("UPDATE items SET has_metadata = 1");
  FakeTiming timing;
  int polls = 0;
  timing.on_sleep = [&] {
    if (timing.sleeps.back() == 10ms && polls == 0) worker_->paused() = true;
    if (timing.sleeps.back() != 150ms) return;
    if (++polls == 1) {
      // Long enough for the read of the next sub-batch, started before the pause, to be done.
      std::this_thread::sleep_for(200ms);
      for (const std::string& name : names) dir_.write("media/" + name, picture("after the pause"));
    } else {
      worker_->paused() = false;
    }
  };
  StepContext step = context(timing);
  ASSERT_EQ(run_ai_pass(step), StepResult::kRan);
  EXPECT_EQ(count("SELECT COUNT(*) FROM metadata WHERE positive_prompt = 'before the pause'"), 16);
  EXPECT_EQ(count("SELECT COUNT(*) FROM metadata WHERE positive_prompt = 'after the pause'"), 24);
}

TEST_F(AnalysisPasses, AnAiRunGivesWayToUnclassifiedWorkAndAChangedSort) {
  for (int n = 0; n < 40; ++n)
    add_file("s" + std::to_string(n) + ".png", fixtures::comfyui_png(8, 8, 300), n);
  commit();
  exec("UPDATE items SET has_metadata = 1");
  FakeTiming timing;
  StepContext step = context(timing);
  timing.on_sleep = [&] { worker_->set_scan_sort("name_asc"); };
  ASSERT_EQ(run_ai_pass(step), StepResult::kRan);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE has_metadata = 3"), 16);
  timing.on_sleep = [&] {
    MediaItem fresh;
    fresh.id = "fresh";
    worker_->enqueue_scanned_items(std::span<const MediaItem>(&fresh, 1));
  };
  ASSERT_EQ(run_ai_pass(step), StepResult::kRan);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE has_metadata = 3"), 32);
  EXPECT_EQ(run_ai_pass(step), StepResult::kNothing);  // basic_ids holds an id: the basic pass goes first
}

TEST(AnalysisEstimate, CountsCapacitiesOfEveryCarriedText) {
  catalog::ParsedItem bare{"abc", {}, std::nullopt};
  EXPECT_EQ(estimated_bytes(bare), 288 + bare.id.capacity());
  catalog::ParsedItem full = bare;
  full.metadata.emplace();
  full.metadata->positive_prompt = std::string(1000, 'p');
  full.metadata->loras.resize(2);
  full.metadata->tags = {"a", "b", "c"};
  const AiMetadata& m = *full.metadata;
  std::uint64_t expected = 288 + full.id.capacity() + m.tool_type.capacity() + m.positive_prompt->capacity() +
                           32 * m.loras.capacity() + m.loras[0].name.capacity() + m.loras[1].name.capacity() +
                           24 * m.tags.capacity();
  for (const std::string& tag : m.tags) expected += tag.capacity();
  EXPECT_EQ(estimated_bytes(full), expected);
  EXPECT_EQ(write_failure_record("x \"y\""),
            R"({"event_type":"metadata_bucket_write_failed","error":"x \"y\""})");
}

}  // namespace
}  // namespace lorvane::analysis
