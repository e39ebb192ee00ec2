// Tests of the progress payloads: the per-folder merge and its caps, the order of folders and phases, the
// counter rules of a cycle, the catalog's view and the JSON forms of both events.
#include "analysis/analysis_progress.h"

#include <gtest/gtest.h>

#include "analysis/support/analysis_fixture.h"
#include "support/media_fixtures.h"

namespace lorvane::analysis {
namespace {

using catalog::DirectoryCounts;
using catalog::DirectoryFolders;

TEST(FolderProgressMerge, SumsCapsAndOrdersFolders) {
  struct Case {
    std::string name;
    DirectoryCounts basic_pending;
    DoneCounts basic_done;
    DirectoryCounts ai_pending;
    DoneCounts ai_done;
    std::vector<FolderProgress> expected;
  };
  const DirectoryFolders folders = {{1, "/b"}, {2, "/b"}, {3, "/a"}, {4, "/a/x"}, {5, ""}};
  const std::vector<Case> cases = {
      {"a done count beyond its directory's pending count is capped",
       {{1, 10}},
       {{1, 12}},
       {},
       {},
       {{2, "/b", 10, 10, 0}}},
      {"directories of one folder are summed", {{1, 3}, {2, 4}}, {{2, 1}}, {}, {}, {{2, "/b", 1, 7, 6}}},
      {"directories outside every folder sort first; a prefix before the longer path",
       {{4, 1}, {3, 2}, {5, 5}, {6, 1}},
       {},
       {},
       {},
       {{2, "", 0, 6, 6}, {2, "/a", 0, 2, 2}, {2, "/a/x", 0, 1, 1}}},
      {"a folder busy in both phases shows phase 2 first",
       {{3, 2}},
       {},
       {{3, 4}, {1, 1}},
       {{3, 1}},
       {{2, "/a", 0, 2, 2}, {3, "/a", 1, 4, 3}, {3, "/b", 0, 1, 1}}},
      {"done counts of directories not pending are ignored", {}, {{1, 5}}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge_folder_progress(c.basic_pending, c.basic_done, folders, c.ai_pending, c.ai_done, folders),
              c.expected)
        << c.name;
  }
}

TEST(ProgressJson, KeysInOrderAndMetadataOnlyWhereItBelongs) {
  MetadataScanProgress progress{2, 1, 5, true, {{2, "/a", 1, 5, 4}}};
  EXPECT_EQ(scan_progress_json(progress),
            R"({"phase":2,"current":1,"total":5,"is_paused":true,"folders":[{"phase":2,"folder_path":"/a",)"
            R"("current":1,"total":5,"remaining":4}]})");
  MetadataSyncItem bare = sync_item("x", 2, MediaDimensions{});
  EXPECT_EQ(sync_items_json({bare}, MetadataKey::kOmitWhenAbsent),
            R"([{"id":"x","has_metadata":2,"width":null,"height":null}])");
  EXPECT_EQ(sync_items_json({bare}, MetadataKey::kAlways),
            R"([{"id":"x","has_metadata":2,"metadata":null,"width":null,"height":null}])");
  MetadataSyncItem sized = sync_item("y", 1, MediaDimensions::of(3, 4));
  EXPECT_EQ(sync_items_json({sized}, MetadataKey::kOmitWhenAbsent),
            R"([{"id":"y","has_metadata":1,"width":3,"height":4}])");
}

class ProgressCounters : public lorvane::test::AnalysisCatalogTest {
 protected:
  void add(int n, int level) {
    for (int i = 0; i < n; ++i) {
      add_file("f" + std::to_string(next_++) + ".png", fixtures::PngBuilder().ihdr(1, 1).iend().bytes());
    }
    commit();
    if (level != 0)
      exec("UPDATE items SET has_metadata = " + std::to_string(level) + " WHERE has_metadata = 0");
  }
  int next_ = 0;
};

TEST_F(ProgressCounters, TheCatalogViewCountsBothPhases) {
  MetadataScanProgress empty = build_scan_progress(*db_, false);
  EXPECT_EQ(empty.phase, 3);
  EXPECT_EQ(empty.total, 0u);
  EXPECT_TRUE(empty.folders.empty());
  add(3, 1);
  add(2, 0);
  exec("INSERT INTO watched_folders (path, is_recursive, added_at) VALUES ('" + media_.string() + "', 1, 1)");
  MetadataScanProgress both = build_scan_progress(*db_, true);
  EXPECT_EQ(both.phase, 2);
  EXPECT_EQ(both.total, 5u);
  EXPECT_TRUE(both.is_paused);
  ASSERT_EQ(both.folders.size(), 2u);
  EXPECT_EQ(both.folders[0], (FolderProgress{2, media_.string(), 0, 2, 2}));
  EXPECT_EQ(both.folders[1], (FolderProgress{3, media_.string(), 0, 3, 3}));
}

// A continuing count only grows within a cycle; a complete one starts again from 0.
TEST_F(ProgressCounters, BasicTotalsNeverFallWithinACycle) {
  add(30, 0);
  AnalysisProgressState state;
  MetadataScanProgress first = state.start_basic_run(*db_, 30, false);
  EXPECT_EQ(first.current, 0u);
  EXPECT_EQ(first.total, 30u);
  ASSERT_EQ(state.basic_pending_by_directory.size(), 1u);
  const std::int64_t directory = state.basic_pending_by_directory.begin()->first;
  state.basic_done = 10;
  state.basic_done_by_directory[directory] = 10;
  exec("UPDATE items SET has_metadata = 1 WHERE rowid IN (SELECT rowid FROM items LIMIT 10)");
  // The cached snapshot still says 30 pending, 10 of which this cycle has done: 20 remain.
  MetadataScanProgress continuing = state.start_basic_run(*db_, 20, false);
  EXPECT_EQ(continuing.current, 10u);
  EXPECT_EQ(continuing.total, 30u);
  state.forget_counts();  // queue_changed: counted again from the catalog, the counters kept
  MetadataScanProgress recounted = state.start_basic_run(*db_, 20, false);
  EXPECT_EQ(recounted.current, 10u);
  EXPECT_EQ(recounted.total, 30u);
  state.basic_done = state.basic_total;
  state.forget_counts();
  MetadataScanProgress fresh = state.start_basic_run(*db_, 20, false);
  EXPECT_EQ(fresh.current, 0u);
  EXPECT_EQ(fresh.total, 20u);
  EXPECT_EQ(state.basic_done, 0u);
}

TEST_F(ProgressCounters, AiRunsReportTheLargerOfTotalAndRows) {
  add(4, 1);
  AnalysisProgressState state;
  MetadataScanProgress first = state.start_ai_run(*db_, 9, false);  // priority rows may be more than pending
  EXPECT_EQ(first.total, 9u);
  EXPECT_EQ(state.ai_total, 4u);
  state.ai_done = 2;
  MetadataScanProgress continuing = state.start_ai_run(*db_, 1, true);
  EXPECT_EQ(continuing.current, 2u);
  EXPECT_EQ(continuing.total, 6u);
  EXPECT_TRUE(continuing.is_paused);
  state.ai_done = 6;
  MetadataScanProgress fresh = state.start_ai_run(*db_, 1, false);
  EXPECT_EQ(fresh.current, 0u);
  EXPECT_EQ(state.ai_done, 0u);  // a fresh AI count starts from 0, or its first sub-batch would show it done
  EXPECT_EQ(fresh.total, 4u);
}

// Items leaving the catalog within a cycle (a removal the watcher saw) do not shrink the AI total
// announced so far.
TEST_F(ProgressCounters, AiTotalsNeverFallWithinACycle) {
  add(4, 1);
  AnalysisProgressState state;
  ASSERT_EQ(state.start_ai_run(*db_, 4, false).total, 4u);
  state.ai_done = 2;  // two done by this cycle, and one more removed meanwhile
  exec("UPDATE items SET has_metadata = 2 WHERE rowid IN (SELECT rowid FROM items ORDER BY rowid LIMIT 2)");
  exec("DELETE FROM items WHERE rowid = (SELECT MAX(rowid) FROM items)");
  state.recount_ai_after_basic(*db_);
  MetadataScanProgress continuing = state.start_ai_run(*db_, 1, false);
  EXPECT_EQ(continuing.current, 2u);
  EXPECT_EQ(continuing.total, 4u);
  EXPECT_EQ(state.ai_total, 4u);
}

}  // namespace
}  // namespace lorvane::analysis
