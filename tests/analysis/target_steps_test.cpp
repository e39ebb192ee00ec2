// Tests of the focus-target and priority batches: batch sizes and their progress, priority requests
// served from inside the target, cached ids dropped, a cleared cache refusing a batch, and the forced and
// unforced priority rows.
#include <gtest/gtest.h>

#include "analysis/analysis_steps.h"
#include "analysis/support/analysis_fixture.h"
#include "common/path_keys.h"
#include "metadata/parse_cache.h"
#include "support/media_fixtures.h"

namespace lorvane::analysis {
namespace {

using namespace std::chrono_literals;
using lorvane::test::FakeTiming;
using lorvane::test::field_u64;

class TargetSteps : public lorvane::test::AnalysisCatalogTest {
 protected:
  void SetUp() override {
    AnalysisCatalogTest::SetUp();
    metadata::parse_cache_clear();
  }
  // n plain files of a preview folder, named t000..., created in name order.
  std::vector<std::string> target_files(int n) {
    std::vector<std::string> paths;
    std::filesystem::create_directories(dir_ / "preview");
    for (int i = 0; i < n; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "t%03d.png", i);
      paths.push_back(dir_.write(std::string("preview/") + name, fixtures::comfyui_png(4, 4, 200)).string());
    }
    return paths;
  }
  std::vector<std::string> synced_ids() {
    std::vector<std::string> ids;
    for (const json::Value& item : recorder_.synced_items()) ids.emplace_back(*item.find("id")->as_string());
    return ids;
  }
};

TEST_F(TargetSteps, ATargetIsAnalysedInBatchesOfFiftyThenClosed) {
  std::vector<std::string> paths = target_files(120);
  worker_->set_scan_sort("name_asc");
  worker_->set_scan_target("/preview", plain_target_items(paths));
  FakeTiming timing;
  StepContext step = context(timing);
  for (int batch = 0; batch < 3; ++batch) ASSERT_EQ(run_target_step(step), StepResult::kRan);
  std::vector<json::Value> progress = recorder_.progress();
  ASSERT_EQ(progress.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(field_u64(progress[i], "current"), std::vector<std::uint64_t>({50, 100, 120})[i]);
    EXPECT_EQ(field_u64(progress[i], "total"), 120u);
    EXPECT_TRUE(progress[i].find("folders")->as_array()->empty());
  }
  EXPECT_EQ(timing.sleeps_of(50ms), 1);
  EXPECT_EQ(timing.sleeps_of(25ms), 3);
  std::vector<json::Value> synced = recorder_.synced_items();
  ASSERT_EQ(synced.size(), 120u);
  EXPECT_EQ(field_u64(synced[0], "has_metadata"), 3u);
  EXPECT_NE(synced[0].find("metadata"), nullptr);  // target items carry their metadata
  EXPECT_EQ(*synced[0].find("id")->as_string(), item_id_for_path(paths[0]));
  EXPECT_TRUE(metadata::parse_cache_get(item_id_for_path(paths[119])).has_value());
  EXPECT_EQ(worker_->scan_target().lock()->value().with_metadata, 120u);

  ASSERT_EQ(run_target_step(step), StepResult::kRan);  // empty: dropped with its closing event
  EXPECT_FALSE(worker_->scan_target().lock()->has_value());
  progress = recorder_.progress();
  EXPECT_EQ(field_u64(progress.back(), "phase"), 3u);
  EXPECT_EQ(field_u64(progress.back(), "total"), 0u);
  EXPECT_EQ(run_target_step(step), StepResult::kNothing);
}

TEST_F(TargetSteps, PriorityRequestsInsideTheTargetLeadTheNextBatch) {
  std::vector<std::string> paths = target_files(100);
  worker_->set_scan_sort("name_asc");
  worker_->set_scan_target("/preview", plain_target_items(paths));
  // Requests for the last 60 items, newest request first; plus an id outside the target, one cached.
  std::vector<std::string> wanted;
  for (int i = 99; i >= 40; --i) wanted.push_back(item_id_for_path(paths[i]));
  ASSERT_TRUE(metadata::parse_cache_put("cached", std::nullopt, {}, metadata::parse_cache_generation()));
  worker_->prioritize({"elsewhere", "cached"}, false);
  worker_->prioritize(wanted, false);
  FakeTiming timing;
  StepContext step = context(timing);
  ASSERT_EQ(run_target_step(step), StepResult::kRan);
  std::vector<std::string> first = synced_ids();
  ASSERT_EQ(first.size(), 50u);
  EXPECT_EQ(std::vector<std::string>(first.begin(), first.end()),
            std::vector<std::string>(wanted.begin(), wanted.begin() + 50));
  {
    auto priority = worker_->priority().lock();
    ASSERT_EQ(priority->size(), 12u);  // ten still wanted, then the two requests not yet looked at
    EXPECT_EQ(priority->front().id, wanted[50]);
  }
  recorder_.clear();
  ASSERT_EQ(run_target_step(step), StepResult::kRan);
  std::vector<std::string> second = synced_ids();
  ASSERT_EQ(second.size(), 50u);
  EXPECT_EQ(std::vector<std::string>(second.begin(), second.begin() + 10),
            std::vector<std::string>(wanted.begin() + 50, wanted.end()));
  EXPECT_EQ(second[10], item_id_for_path(paths[0]));  // then the target's own order
  auto priority = worker_->priority().lock();
  ASSERT_EQ(priority->size(), 1u);  // "cached" is dropped; "elsewhere" waits for the priority step
  EXPECT_EQ(priority->front().id, "elsewhere");
}

// A request for an id outside the target is looked at again by every batch while the target lasts; each
// batch still costs its own items, however many the target holds.
TEST_F(TargetSteps, ABatchCostsItsOwnItemsWhileARequestWaits) {
  auto steps_of_batches = [&](int size) {
    std::vector<TargetItem> items;
    std::string last_id;
    for (int i = 0; i < size; ++i) {
      PlainFile file;
      file.file_name = "f" + std::to_string(i) + ".png";
      file.path = (dir_ / "absent" / file.file_name).string();  // unreadable: analysed without metadata
      file.id = item_id_for_path(file.path);
      file.created_at = size - i;
      last_id = file.id;
      items.emplace_back(std::move(file));
    }
    worker_->set_scan_target("/absent", std::move(items));
    worker_->prioritize({"elsewhere", last_id}, false);
    recorder_.clear();
    FakeTiming timing;
    StepContext step = context(timing);
    std::vector<std::uint64_t> steps;
    for (int batch = 0; batch < 3; ++batch) {
      const std::uint64_t before = worker_->scan_target().lock()->value().items.steps();
      EXPECT_EQ(run_target_step(step), StepResult::kRan);
      steps.push_back(worker_->scan_target().lock()->value().items.steps() - before);
    }
    std::vector<std::string> synced = synced_ids();
    EXPECT_EQ(synced.size(), 150u);
    EXPECT_EQ(synced.front(), last_id);  // the request from the back of the target leads the first batch
    auto priority = worker_->priority().lock();
    EXPECT_EQ(priority->size(), 1u);
    EXPECT_EQ(priority->front().id, "elsewhere");
    return steps;
  };
  const std::vector<std::uint64_t> small = steps_of_batches(200);
  const std::vector<std::uint64_t> large = steps_of_batches(20'000);
  EXPECT_EQ(large, small);
  // A lookup per request; a lookup and a slot per item taken from the front.
  for (std::uint64_t steps : large) EXPECT_LE(steps, 2 * kTargetBatch + 2);
}

// The batch's progress event goes out after the cache generation was read and before the batch is parsed;
// a clearing there stands for clear_database or a forced reparse during the parse.
TEST_F(TargetSteps, ABatchParsedAcrossAClearingIsNeitherCachedNorAnnounced) {
  std::vector<std::string> paths = target_files(3);
  worker_->set_scan_target("/preview", plain_target_items(paths));
  struct ClearingSink : platform::EventSink {
    std::vector<std::string> names;
    void emit(std::string_view name, std::string_view) override {
      names.emplace_back(name);
      if (name == kScanProgressEvent) metadata::parse_cache_clear();
    }
  } sink;
  state_.events = &sink;
  FakeTiming timing;
  StepContext step = context(timing);
  ASSERT_EQ(run_target_step(step), StepResult::kRan);
  EXPECT_EQ(sink.names, std::vector<std::string>{std::string(kScanProgressEvent)});  // no sync event
  for (const std::string& path : paths) EXPECT_FALSE(metadata::parse_cache_get(item_id_for_path(path)));
  state_.events = &recorder_;
}

TEST_F(TargetSteps, PriorityRowsFollowTheirForce) {
  const std::string done = add_file("done.webp", lorvane::test::plain_webp(5, 5));
  const std::string fresh = add_file("fresh.png", fixtures::comfyui_png(8, 8, 300));
  commit();
  exec("UPDATE items SET has_metadata = 3 WHERE id = '" + done + "'");
  FakeTiming timing;
  StepContext step = context(timing);

  worker_->prioritize({done, "missing"}, false);  // level 3 and no row: consumed, nothing written
  ASSERT_EQ(run_priority_step(step), StepResult::kRan);
  EXPECT_TRUE(worker_->priority().lock()->empty());
  EXPECT_EQ(level(done), 3);
  EXPECT_TRUE(recorder_.synced_items().empty());

  worker_->prioritize({done}, true);    // forced: analysed again, and without metadata it ends at 2
  worker_->prioritize({fresh}, false);  // level 0 goes straight to 3
  ASSERT_EQ(run_priority_step(step), StepResult::kRan);
  EXPECT_EQ(level(done), 2);
  EXPECT_EQ(level(fresh), 3);
  EXPECT_EQ(recorder_.synced_items().size(), 2u);
  EXPECT_EQ(timing.sleeps_of(10ms), 0);  // priority runs do not sleep between sub-batches
  EXPECT_EQ(run_priority_step(step), StepResult::kNothing);
}

}  // namespace
}  // namespace lorvane::analysis
