// Tests of the worker handle's queues and focus target: the basic queue's bound, priority order, target
// sorting and clearing, and the items of a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/metadata_worker.h"
#include "common/path_keys.h"
#include "support/temp_dir.h"

namespace lorvane::analysis {
namespace {

MediaItem record(int n, MediaType type = MediaType::Image) {
  MediaItem item;
  item.id = "id" + std::to_string(n);
  item.media_type = type;
  return item;
}

PlainFile target_file(std::string name, std::int64_t created_at, std::uint64_t size = 0) {
  PlainFile file;
  file.id = name;
  file.file_name = std::move(name);
  file.created_at = created_at;
  file.file_size = size;
  return file;
}

std::vector<std::string> names_of(const TargetItems& items) {
  std::vector<std::string> names;
  for (const TargetItem& item : items) names.push_back(std::get<PlainFile>(item).file_name);
  return names;
}

std::vector<std::string> target_names(MetadataWorker& worker) {
  auto target = worker.scan_target().lock();
  if (!*target) return {};
  return names_of((*target)->items);
}

std::vector<std::string> priority_of(MetadataWorker& worker) {
  std::vector<std::string> order;
  for (const PriorityRequest& request : *worker.priority().lock()) {
    order.push_back(request.id + (request.force ? "!" : ""));
  }
  return order;
}

TEST(WorkerHandle, WakingBeforeTheFirstStartDoesNothing) {
  MetadataWorker worker;
  worker.wake();
  worker.stop();  // also harmless without a thread
  EXPECT_TRUE(worker.stop_requested());
  EXPECT_FALSE(worker.busy());
}

TEST(WorkerHandle, TheBasicQueueHoldsAtMost4096NewIdsAndNoArchives) {
  MetadataWorker worker;
  std::vector<MediaItem> records;
  records.push_back(record(-1, MediaType::Archive));
  for (int n = 0; n < 5000; ++n) records.push_back(record(n));
  worker.enqueue_scanned_items(records);
  {
    auto queue = worker.queue().lock();
    ASSERT_EQ(queue->basic_ids.size(), kBasicQueueCapacity);
    EXPECT_EQ(queue->basic_ids.front(), "id0");
    EXPECT_EQ(queue->basic_ids.back(), "id4095");
    EXPECT_FALSE(queue->basic_seen.contains("id-1"));
    queue->basic_ids.resize(10);  // the pass took some; their ids still count as waiting
  }
  EXPECT_TRUE(worker.queue_changed());
  EXPECT_FALSE(worker.analysis_requested());  // queueing alone does not request the passes

  worker.enqueue_scanned_items(std::vector<MediaItem>(records.begin(), records.begin() + 20));
  EXPECT_EQ(worker.queue().lock()->basic_ids.size(), 10u);  // all still marked as waiting
  worker.enqueue_scanned_items(std::vector<MediaItem>{record(9000)});
  EXPECT_EQ(worker.queue().lock()->basic_ids.back(), "id9000");
}

TEST(WorkerHandle, RequestingAnalysisKeepsTheBasicQueueAndEmptiesTheAiQueue) {
  MetadataWorker worker;
  worker.enqueue_scanned_items(std::vector<MediaItem>{record(1)});
  {
    auto queue = worker.queue().lock();
    queue->ai_ids = {"x", "y"};
    queue->last_pending_check.emplace(std::chrono::steady_clock::now(), true);
  }
  worker.request_analysis();
  auto queue = worker.queue().lock();
  EXPECT_EQ(queue->basic_ids.size(), 1u);
  EXPECT_TRUE(queue->ai_ids.empty());
  EXPECT_FALSE(queue->last_pending_check);
  EXPECT_TRUE(worker.analysis_requested());
}

TEST(WorkerHandle, StoppingResetsTheAnalysisQueueButKeepsRequestsAndJobs) {
  MetadataWorker worker;
  worker.enqueue_scanned_items(std::vector<MediaItem>{record(1)});
  worker.prioritize({"p"}, false);
  worker.submit_job(ScanFolder{});
  worker.stop();
  EXPECT_TRUE(worker.queue().lock()->basic_ids.empty());
  EXPECT_TRUE(worker.queue().lock()->basic_seen.empty());
  EXPECT_EQ(priority_of(worker), std::vector<std::string>{"p"});
  EXPECT_TRUE(worker.has_queued_jobs());
}

TEST(WorkerHandle, NewPriorityRequestsGoFirstAndOldOnesKeepTheirPlace) {
  MetadataWorker worker;
  worker.prioritize({}, true);
  EXPECT_EQ(worker.wake_requests(), 0u);
  worker.prioritize({"a", "b", "c"}, false);
  EXPECT_EQ(priority_of(worker), (std::vector<std::string>{"a", "b", "c"}));
  worker.prioritize({"d", "b"}, true);
  EXPECT_EQ(priority_of(worker), (std::vector<std::string>{"d!", "a", "b!", "c"}));
  worker.prioritize({"b", "e", "e"}, false);  // force is never taken back; a repeated id once
  EXPECT_EQ(priority_of(worker), (std::vector<std::string>{"e", "d!", "a", "b!", "c"}));
}

TEST(WorkerHandle, TheTargetFollowsTheSortKey) {
  MetadataWorker worker;
  worker.set_scan_sort("date_asc");
  worker.set_scan_target("/tmp/Preview",
                         {target_file("c", 30, 1), target_file("a", 10, 3), target_file("b", 20, 2)});
  EXPECT_EQ(target_names(worker), (std::vector<std::string>{"a", "b", "c"}));
  {
    auto target = worker.scan_target().lock();
    EXPECT_EQ((*target)->total, 3u);
    EXPECT_EQ((*target)->sort_by, "date_asc");
    EXPECT_FALSE((*target)->has_archive_entries);
  }
  worker.set_scan_sort("size_desc");  // resorts the target at once
  EXPECT_EQ(target_names(worker), (std::vector<std::string>{"a", "b", "c"}));
  worker.set_scan_sort("name_desc");
  EXPECT_EQ(target_names(worker), (std::vector<std::string>{"c", "b", "a"}));
  worker.set_scan_sort("Date_Asc");  // unknown: stored, orders like date_desc
  EXPECT_EQ(worker.scan_sort(), "Date_Asc");
  EXPECT_EQ(target_names(worker), (std::vector<std::string>{"c", "b", "a"}));
}

TEST(ResortScanTarget, OrdersWithTiesBrokenAndEqualItemsKept) {
  struct Case {
    std::string sort;
    std::vector<std::string> order;
  };
  // Equal dates under date_desc go by name descending; x1 and x2 are equal in every key.
  const std::vector<Case> cases = {
      {"date_desc", {"b", "a", "x1", "x2", "B"}}, {"date_asc", {"B", "x1", "x2", "a", "b"}},
      {"name_asc", {"B", "a", "b", "x1", "x2"}},  // bytes: upper case first
      {"name_desc", {"x1", "x2", "b", "a", "B"}}, {"size_desc", {"B", "b", "a", "x1", "x2"}},
      {"random", {"b", "a", "x1", "x2", "B"}},
  };
  for (const Case& c : cases) {
    ScanTarget target;
    PlainFile second = target_file("x1", 20, 1);
    second.id = "second";
    for (PlainFile file : {target_file("x1", 20, 1), target_file("a", 30, 5), target_file("B", 5, 9),
                           target_file("b", 30, 7), second}) {
      target.items.emplace_back(std::move(file));
    }
    resort_scan_target(target, c.sort);
    std::vector<std::string> order;
    for (const TargetItem& item : target.items) {
      const PlainFile& file = std::get<PlainFile>(item);
      order.push_back(file.id == "second" ? "x2" : file.file_name);
    }
    EXPECT_EQ(order, c.order) << c.sort;
    EXPECT_EQ(target.sort_by, c.sort);
  }
}

std::string name_of(const std::optional<TargetItem>& item) {
  return item ? std::get<PlainFile>(*item).file_name : "none";
}

// Items leave from the front or by id from wherever they stand; the rest keep their order. An id held by
// two items (two spellings of one name) finds the first of them still there.
TEST(TargetItems, ItemsLeaveByIdOrFromTheFrontAndTheRestKeepTheirOrder) {
  TargetItems items;
  for (const auto& [name, id] : std::vector<std::pair<std::string, std::string>>{
           {"a", "a"}, {"b1", "b"}, {"c", "c"}, {"b2", "b"}, {"d", "d"}, {"e", "e"}}) {
    PlainFile file = target_file(name, 0);
    file.id = id;
    items.push_back(std::move(file));
  }
  EXPECT_EQ(name_of(items.take("b")), "b1");
  EXPECT_EQ(name_of(items.take("d")), "d");
  EXPECT_EQ(names_of(items), (std::vector<std::string>{"a", "c", "b2", "e"}));
  EXPECT_EQ(items.size(), 4u);
  EXPECT_EQ(name_of(items.take("d")), "none");  // gone already
  EXPECT_EQ(name_of(items.take("zz")), "none");
  EXPECT_EQ(name_of(items.take_front()), "a");
  EXPECT_EQ(name_of(items.take_front()), "c");
  EXPECT_EQ(name_of(items.take("b")), "b2");  // the next item with the id
  EXPECT_EQ(name_of(items.take("b")), "none");
  EXPECT_EQ(name_of(items.take_front()), "e");  // past the slots left behind
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(name_of(items.take_front()), "none");

  // Emptied, it takes new items; one moved keeps its index.
  items.push_back(target_file("f", 0));
  items.push_back(target_file("g", 0));
  TargetItems moved = std::move(items);
  EXPECT_EQ(name_of(moved.take("g")), "g");
  EXPECT_EQ(names_of(moved), std::vector<std::string>{"f"});
}

TEST(WorkerHandle, ClearingTheTargetComparesItsPathByteForByte) {
  MetadataWorker worker;
  worker.set_scan_target("/tmp/Preview", {});
  EXPECT_TRUE(worker.scan_target().lock()->has_value());  // an empty list still replaces the target
  worker.clear_scan_target(std::string("/tmp/preview"));
  worker.clear_scan_target(std::string("/tmp/Preview/"));
  EXPECT_TRUE(worker.scan_target().lock()->has_value());
  worker.clear_scan_target(std::string("/tmp/Preview"));
  EXPECT_FALSE(worker.scan_target().lock()->has_value());
  worker.set_scan_target("/x", {ArchiveEntry{}});
  EXPECT_TRUE((*worker.scan_target().lock())->has_archive_entries);
  worker.clear_scan_target(std::nullopt);
  EXPECT_FALSE(worker.scan_target().lock()->has_value());
}

TEST(PlainTargetItems, IdsNamesAndSizesOfFiles) {
  lorvane::test::TempDir scratch;
  const std::filesystem::path& folder = scratch.path();
  const std::string file = (folder / "Pic.PNG").string();
  std::ofstream(file) << "12345";
  const std::string missing = (folder / "gone.png").string();

  std::vector<TargetItem> items = plain_target_items({file, missing, "/"});
  ASSERT_EQ(items.size(), 3u);
  const PlainFile& found = std::get<PlainFile>(items[0]);
  EXPECT_EQ(found.path, file);
  EXPECT_EQ(found.id, item_id_for_path(file));
  EXPECT_EQ(found.file_name, "Pic.PNG");
  EXPECT_EQ(found.file_size, 5u);
  EXPECT_GT(found.created_at, 0);
  EXPECT_EQ(found.directory_id, 0);
  const PlainFile& gone = std::get<PlainFile>(items[1]);
  EXPECT_EQ(gone.file_name, "gone.png");
  EXPECT_EQ(gone.file_size, 0u);
  EXPECT_EQ(gone.created_at, 0);
  EXPECT_EQ(std::get<PlainFile>(items[2]).file_name, "");
}

}  // namespace
}  // namespace lorvane::analysis
