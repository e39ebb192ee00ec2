// Tests of the analysis queue queries: the orders of each sort key, the level and archive filters, the
// chunked row loads and the matching of directories with watched folders.
#include "catalog/analysis_queue_queries.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "catalog/support/writer_fixture.h"

namespace lorvane::catalog {
namespace {

using namespace lorvane::test;

// Fills a small catalog through raw SQL and compares what the queue queries return with
// hand-worked answers. The helpers write directories, items and watched folders straight into the
// tables, so a test sets the exact level, date, size and media type a query filters or sorts on.
// Items refer to directories by number, and a full path is the directory's path joined with the
// file name. Expected sizes are exact, so a stray row from elsewhere would break them. The later
// tests leave single items and check how directories are matched with watched folders and how
// pending items are counted for each.
class QueueQueries : public CatalogTest {
 protected:
  void directory(std::int64_t id, const std::string& path) {
    exec_sql(db(), "INSERT INTO directories (id, path) VALUES (" + std::to_string(id) + ", '" + path + "')");
  }
  // The level is stored in has_metadata. The extension is 'png' even for the .zip rows, so the
  // archive expectations can be met through media_type or the file name, but not through the
  // extension.
  void item(const std::string& id, std::int64_t directory_id, const std::string& name, int level,
            std::int64_t created_at = 100, std::int64_t size = 10, const std::string& type = "image") {
    exec_sql(db(),
             "INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, "
             "modified_at, has_metadata) VALUES ('" +
                 id + "', " + std::to_string(directory_id) + ", '" + name + "', 'png', '" + type + "', " +
                 std::to_string(size) + ", " + std::to_string(created_at) + ", 1, " + std::to_string(level) +
                 ")");
  }
  void watched(const std::string& path, std::int64_t added_at) {
    exec_sql(db(), "INSERT INTO watched_folders (path, is_recursive, added_at) VALUES ('" + path + "', 1, " +
                       std::to_string(added_at) + ")");
  }
  std::vector<std::string> ids(std::uint8_t level, const std::string& sort) {
    Result<std::vector<std::string>> got = fetch_pending_item_ids(db(), level, sort);
    EXPECT_TRUE(got) << got.error();
    // EXPECT_TRUE lets the helper go on, so a failed fetch yields an empty list here and the
    // caller's comparison fails too.
    return std::move(got).value_or({});
  }
};

TEST_F(QueueQueries, EachSortKeyOrdersThePendingIds) {
  directory(1, "/pics");
  // id, name, created, size
  item("a", 1, "b.png", 1, 300, 5);
  item("b", 1, "a.png", 1, 300, 50);
  item("c", 1, "c.png", 1, 100, 20);
  item("d", 1, "d.png", 1, 200, 50);
  // This archive has the latest date, the largest size and the last name, so it would come first
  // in each descending order if the filter let it in.
  item("zip", 1, "z.zip", 1, 900, 90, "archive");
  item("other-level", 1, "e.png", 0, 900);
  struct Case {
    std::string sort;
    std::vector<std::string> expected;
  };
  // Worked example for size_desc: b and d both have size 50, b is newer (300 against 200) and
  // leads, then c with 20 and a with 5. The keys "random", "Date_Asc" and the empty one all give
  // the date_desc order.
  const std::vector<Case> cases = {
      {"date_desc", {"a", "b", "d", "c"}},  // equal dates: name descending
      {"date_asc", {"c", "d", "b", "a"}},   // equal dates: name ascending
      {"name_asc", {"b", "a", "c", "d"}},  {"name_desc", {"d", "c", "a", "b"}},
      {"size_desc", {"b", "d", "c", "a"}},                                      // equal sizes: newest first
      {"random", {"a", "b", "d", "c"}},    {"Date_Asc", {"a", "b", "d", "c"}},  // keys compare exactly
      {"", {"a", "b", "d", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(1, c.sort), c.expected) << c.sort;
  EXPECT_EQ(ids(0, "date_desc"), std::vector<std::string>{"other-level"});
}

TEST_F(QueueQueries, AFetchStopsAtItsLimit) {
  directory(1, "/pics");
  // The recursive query yields x from 1 to 5000, one level 0 image each. The size check below
  // holds only while kPendingFetchLimit is at most 5000, so raising the limit beyond that needs
  // more rows here.
  exec_sql(db(),
           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 5000) "
           "INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, "
           "modified_at, has_metadata) SELECT 'id' || x, 1, 'f' || x || '.png', 'png', 'image', 1, x, 1, 0 "
           "FROM n");
  EXPECT_EQ(ids(0, "date_desc").size(), kPendingFetchLimit);
  Result<bool> unclassified = has_unclassified_items(db());
  ASSERT_TRUE(unclassified);
  EXPECT_TRUE(*unclassified);
}

TEST_F(QueueQueries, QueueRowsFollowTheGivenIdsAcrossChunks) {
  directory(1, "/pics");
  directory(2, "/");
  std::vector<std::string> requested;
  exec_sql(db(),
           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1201) "
           "INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, "
           "modified_at, has_metadata) SELECT 'id' || x, 1, 'f' || x || '.png', 'png', 'image', 1, x, 1, 0 "
           "FROM n");
  // Reverse order, so that the answer's order can only come from the given list.
  for (int x = 1201; x >= 1; --x) requested.push_back("id" + std::to_string(x));
  item("root", 2, "a.png", 0);
  item("wrong-level", 1, "w.png", 1);
  item("archive", 1, "z.zip", 0, 100, 10, "archive");
  requested.insert(requested.begin() + 3, "id1");  // a repeat, before its own place
  // The next three ids must drop out without an error: one has another level, one is an archive
  // and one has no row. The last id, root, must still be found after them.
  requested.push_back("wrong-level");
  requested.push_back("archive");
  requested.push_back("missing");
  requested.push_back("root");

  Result<std::vector<QueueRow>> rows = load_queue_rows(db(), requested, 0);
  ASSERT_TRUE(rows) << rows.error();
  // 1201 numbered items plus root; the second id1 adds nothing.
  ASSERT_EQ(rows->size(), 1202u);
  EXPECT_EQ((*rows)[0], (QueueRow{"id1201", "/pics/f1201.png", 1}));
  EXPECT_EQ((*rows)[3].id, "id1");  // at its first place, and only there
  EXPECT_EQ(std::count_if(rows->begin(), rows->end(), [](const QueueRow& r) { return r.id == "id1"; }), 1);
  // The directory "/" already ends in a separator, so the joined path is "/a.png" and not
  // "//a.png".
  EXPECT_EQ(rows->back(), (QueueRow{"root", "/a.png", 2}));

  Result<std::vector<QueueRow>> none = load_queue_rows(db(), {}, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(QueueQueries, SingleLoadsDifferInLevelAndArchiveRules) {
  directory(1, "/pics");
  item("zip0", 1, "a.zip", 0, 100, 10, "archive");
  item("done", 1, "b.png", 3);
  item("zip3", 1, "c.zip", 3, 100, 10, "archive");
  // A load that finds nothing is still a success holding an empty optional, hence value() first
  // and has_value() after it.
  auto pending = [&](const std::string& id) { return load_pending_item(db(), id).value().has_value(); };
  auto any = [&](const std::string& id) { return load_item_for_analysis(db(), id).value().has_value(); };
  // The pending load accepts an archive at level 0 but no finished item. The analysis load is the
  // other way round: it takes a level 3 image and refuses archives at level 0 and level 3 alike.
  EXPECT_TRUE(pending("zip0"));
  EXPECT_FALSE(pending("done"));
  EXPECT_TRUE(any("done"));
  EXPECT_FALSE(any("zip0"));
  EXPECT_FALSE(any("zip3"));
  EXPECT_FALSE(any("missing"));
  EXPECT_EQ(load_item_for_analysis(db(), "done").value()->path, "/pics/b.png");
}

TEST_F(QueueQueries, PendingListsLeaveArchivesOutAndGoNewestFirst) {
  directory(1, "/pics");
  item("zip", 1, "a.zip", 0, 900, 10, "archive");
  Result<std::vector<PendingItem>> only_archives = list_pending_items(db(), 1);
  ASSERT_TRUE(only_archives);
  EXPECT_TRUE(only_archives->empty());
  // The only item is an archive at level 0, and it does not count as unclassified.
  EXPECT_FALSE(has_unclassified_items(db()).value());

  item("old", 1, "o.png", 1, 100);
  item("new", 1, "n.png", 0, 500);
  item("done", 1, "d.png", 2, 800);
  // Without a level the list covers levels 0 and 1: "new" (500) comes before "old" (100), while
  // "done" at level 2 stays out despite its later date.
  Result<std::vector<PendingItem>> all = list_pending_items(db(), std::nullopt);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, "new");
  EXPECT_EQ((*all)[0].path, "/pics/n.png");
  EXPECT_EQ(list_pending_items(db(), 1).value().size(), 1u);

  Result<DirectoryCounts> level1 = count_pending_by_directory(db(), 1);
  ASSERT_TRUE(level1);
  EXPECT_EQ(*level1, (DirectoryCounts{{1, 1}}));
}

TEST_F(QueueQueries, DirectoriesMapToTheirInnermostWatchedFolder) {
  watched("/Pics", 1);
  watched("/Pics/Old", 2);
  watched("/data/", 3);
  struct Case {
    std::int64_t id;
    std::string directory;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {1, "/pics/old/2024", "/Pics/Old"},  // the longer of two matching keys
      {2, "/PICS/a", "/Pics"},             // letter case does not count
      {3, "/Picsum", ""},                  // a prefix that is no folder boundary
      {4, "/Pics", "/Pics"},
      {5, "/data", "/data/"},  // the folder's trailing separator is not part of its key
      {6, "/elsewhere", ""},
  };
  DirectoryCounts counts;
  for (const Case& c : cases) {
    directory(c.id, c.directory);
    counts[c.id] = 1;
  }
  // A count whose directory is unknown is skipped, whereas a known directory outside all folders
  // stays in the answer with an empty folder path.
  counts[99] = 1;  // no directory row: not in the answer
  DirectoryFolders folders = folder_paths_by_directory(db(), counts);
  // The size is checked before the lookups below, because operator[] on a map adds an absent key
  // with an empty value, which is just what cases 3 and 6 expect.
  EXPECT_EQ(folders.size(), cases.size());
  for (const Case& c : cases) EXPECT_EQ(folders[c.id], c.folder) << c.directory;
}

TEST_F(QueueQueries, TheRootFolderHoldsEveryDirectory) {
  watched("/", 1);
  directory(1, "/");
  directory(2, "/x");
  item("a", 1, "a.png", 0);
  item("b", 2, "b.png", 1);
  DirectoryFolders folders = folder_paths_by_directory(db(), {{1, 1}, {2, 1}});
  EXPECT_EQ(folders[1], "/");
  EXPECT_EQ(folders[2], "/");
  Result<std::vector<FolderAnalysisStatus>> status = folder_scan_status(db());
  ASSERT_TRUE(status);
  ASSERT_EQ(status->size(), 1u);
  // Level 0 and level 1 items both count as pending.
  EXPECT_EQ((*status)[0].pending, 2u);
}

TEST_F(QueueQueries, FolderStatusCountsNestedFoldersEachAndListsIdleOnes) {
  watched("/Pics", 1);
  watched("/Pics/Old", 2);
  watched("/idle", 3);
  directory(1, "/pics/old/2024");
  directory(2, "/pics");
  directory(3, "/picsum");
  item("a", 1, "a.png", 0);
  item("b", 1, "b.png", 1);
  item("c", 2, "c.png", 0);
  item("d", 2, "d.png", 2);
  item("z", 2, "z.zip", 0, 100, 10, "archive");
  item("e", 3, "e.png", 0);
  Result<std::vector<FolderAnalysisStatus>> status = folder_scan_status(db());
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(status->size(), 3u);
  EXPECT_EQ((*status)[0].folder_path, "/Pics");
  // Items a, b and c count here. d is at level 2, z is an archive, and e lies in /picsum, which
  // only shares a prefix with the folder.
  EXPECT_EQ((*status)[0].pending, 3u);
  EXPECT_EQ((*status)[1].folder_path, "/Pics/Old");
  // Items a and b are counted again for the inner folder, unlike the directory mapping, which
  // picks one folder for each directory.
  EXPECT_EQ((*status)[1].pending, 2u);
  EXPECT_EQ((*status)[2].folder_path, "/idle");
  EXPECT_EQ((*status)[2].pending, 0u);
}

}  // namespace
}  // namespace lorvane::catalog
