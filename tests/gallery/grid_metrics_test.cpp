// Tests of the grid metrics and the timeline samples.
#include "gallery/grid_metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/path_keys.h"
#include "gallery/support/gallery_fixture.h"

namespace lorvane::gallery {
namespace {

// Runs the timeline sampling and the per-item grid metrics against a catalog that the fixture
// fills, and compares the answers with exact lists or JSON text. A test adds rows, spoils some
// with raw SQL where needed, then queries through a SearchFilter that fixes order, folder, limit
// and offset. The two queries treat bad rows differently: metrics leave the row out, while
// sampling passes it over in a small result and fails in a large one.
class GridMetricsTest : public test::GalleryTest {
 protected:
  // A failed query is reported but does not stop the test; the empty value returned then lets the
  // later comparisons run.
  TimelineSamples samples(const SearchFilter& filter) {
    Result<TimelineSamples> found = query_timeline_samples(db(), filter);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : TimelineSamples{};
  }
};

TEST_F(GridMetricsTest, SamplesEveryRowUpTo101AndEvenlySpacedPositionsAbove) {
  add_numbered(1001);
  auto first = [](std::int64_t count) {
    SearchFilter f = test::all_items("date_asc");
    // The upper bound is inclusive and the rows are dated 0 to 1000, so count 101 gives date_to
    // 100 and matches 101 rows.
    f.date_to = count - 1;
    return f;
  };
  std::vector<std::int64_t> all_101;
  for (std::int64_t p = 0; p <= 100; ++p) all_101.push_back(p);
  TimelineSamples n101 = samples(first(101));
  EXPECT_EQ(n101.total_count, 101u);
  EXPECT_EQ(n101.sample_timestamps, all_101);

  // The expected positions are i * 101 / 100 rounded down for i from 0 to 100: 99 gives 99.99, so
  // 99, and 100 gives the last row, 101.
  std::vector<std::int64_t> of_102;
  for (std::int64_t p = 0; p <= 99; ++p) of_102.push_back(p);
  of_102.push_back(101);  // position 100 is passed over
  EXPECT_EQ(samples(first(102)).sample_timestamps, of_102);

  std::vector<std::int64_t> tenths;
  for (std::int64_t p = 0; p <= 1000; p += 10) tenths.push_back(p);
  TimelineSamples n1001 = samples(test::all_items("date_asc"));
  EXPECT_EQ(n1001.total_count, 1001u);
  EXPECT_EQ(n1001.sample_timestamps, tenths);

  // The filter's own order: newest first.
  std::vector<std::int64_t> newest(tenths.rbegin(), tenths.rend());
  EXPECT_EQ(samples(test::all_items("date_desc")).sample_timestamps, newest);
}

TEST_F(GridMetricsTest, NothingMatchingAnswersZeroAndNothing) {
  TimelineSamples none = samples(test::all_items());
  EXPECT_EQ(none.total_count, 0u);
  EXPECT_TRUE(none.sample_timestamps.empty());
  EXPECT_EQ(json::to_text(none), R"({"total_count":0,"sample_timestamps":[]})");
  Result<std::vector<GridMetric>> metrics = query_grid_metrics(db(), test::all_items("date_desc", 10));
  ASSERT_TRUE(metrics) << metrics.error();
  EXPECT_EQ(json::to_text(*metrics), "[]");
}

TEST_F(GridMetricsTest, SamplesAreRawCreationTimesAndUnreadableOnesAreHandledByCount) {
  // The sample must be the raw 0; the metrics query would date such an item by its modification
  // time.
  add({.name = "zero.png", .created_at = 0, .modified_at = 1'700'000'000'123});
  add({.name = "odd.png", .created_at = 5});
  exec("UPDATE items SET created_at = 'soon' WHERE file_name = 'odd.png'");
  TimelineSamples few = samples(test::all_items());
  EXPECT_EQ(few.total_count, 2u);  // the count is the filter's, even with a row passed over
  EXPECT_EQ(few.sample_timestamps, std::vector<std::int64_t>{0});

  add_numbered(200);
  // SQLite sorts text after integers, so this row moves to the last position, and both ends of the
  // order are sampled.
  exec("UPDATE items SET created_at = 'soon' WHERE file_name = 'f0'");
  // Above 101 items an unreadable value at a sampled position fails the call.
  SearchFilter sampled = test::all_items("date_asc");
  // Keeps out odd.png, whose own unreadable time could otherwise cause the failure.
  sampled.folder_path = "/n";
  Result<TimelineSamples> failed = query_timeline_samples(db(), sampled);
  EXPECT_FALSE(failed);
}

TEST_F(GridMetricsTest, MetricsOfOnePageInSqlOrder) {
  add({.name = "hd.png", .created_at = 50, .width = 1920, .height = 1080});
  add({.name = "写真.png", .media_type = "Image", .created_at = 40, .width = 2, .height = 1});
  // With a zero width the aspect comes from the id, and an empty name gets the prefix "#".
  add({.name = "", .id = "abc", .created_at = 30, .width = 0, .height = 4});
  // The type matches in any letter case here: 3 by 1 would be 3.0, but text is fixed at 1.0.
  add({.name = "note.txt", .media_type = "TEXT", .created_at = 20, .width = 3, .height = 1});
  add({.name = "ms.png", .created_at = 0, .modified_at = 1'700'000'000'123, .width = 1, .height = 1});
  add({.name = "broken.png", .created_at = 10, .width = -5, .height = 1});

  Result<std::vector<GridMetric>> metrics = query_grid_metrics(db(), test::all_items("date_desc", 10));
  ASSERT_TRUE(metrics) << metrics.error();
  // The broken row is left out; the item with created_at 0 sorts last but dates by its modification time.
  EXPECT_EQ(json::to_text(*metrics),
            "[{\"id\":\"" + item_id_for_path("/photos/hd.png") +
                "\",\"aspect\":1.778,\"date\":50,\"name_prefix\":\"h\"},"
                "{\"id\":\"" +
                item_id_for_path("/photos/写真.png") +
                "\",\"aspect\":2.0,\"date\":40,\"name_prefix\":\"写\"},"
                "{\"id\":\"abc\",\"aspect\":1.057,\"date\":30,\"name_prefix\":\"#\"},"
                "{\"id\":\"" +
                item_id_for_path("/photos/note.txt") +
                "\",\"aspect\":1.0,\"date\":20,\"name_prefix\":\"n\"},"
                "{\"id\":\"" +
                item_id_for_path("/photos/ms.png") +
                "\",\"aspect\":1.0,\"date\":1700000000123,\"name_prefix\":\"m\"}]");

  Result<std::vector<GridMetric>> page = query_grid_metrics(db(), test::all_items("date_desc", 2, 1));
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->size(), 2u);
  EXPECT_EQ((*page)[0].name_prefix, "写");
  // Limit 0 means no rows here, whereas the binary grid takes it as no limit.
  Result<std::vector<GridMetric>> none = query_grid_metrics(db(), test::all_items("date_desc", 0));
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace lorvane::gallery
