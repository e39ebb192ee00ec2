// Tests of the item deletions: by path with its fallback by directory and name, by ids and paths in one
// transaction, folder subtrees with their directory rows and cache entries, in either connection mode.
#include "catalog/deletions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "catalog/directories.h"
#include "catalog/scan_writer.h"
#include "catalog/support/writer_fixture.h"
#include "catalog/watcher_writer.h"
#include "common/path_keys.h"

namespace lorvane::catalog {
namespace {

using namespace lorvane::test;

class Deletions : public CatalogTest {
 protected:
  // A catalogued file with metadata, raw blobs and a full-text row.
  MediaItem add(const std::string& folder, const std::string& name) {
    MediaItem record = scan_record(folder, name);
    record.has_metadata = kMetadataStored;
    record.metadata = sample_metadata(name);
    Status written = upsert_items_with_metadata(db(), {record});
    EXPECT_TRUE(written) << written.error();
    return record;
  }
  // An item whose id is not the one its path gives (as older catalogs hold them).
  void add_with_id(const std::string& id, const std::string& folder, const std::string& name) {
    auto c = conn();
    Result<std::int64_t> dir = ensure_directory_id(db(), *c, folder);
    ASSERT_TRUE(dir) << dir.error();
    Result<int> done = c->execute(
        "INSERT INTO items (id, directory_id, file_name, extension, media_type, file_size, created_at, "
        "modified_at) VALUES (?1, ?2, ?3, 'png', 'image', 1, 1, 1)",
        id, *dir, name);
    ASSERT_TRUE(done) << done.error();
  }
  std::vector<std::string> names() {
    return column_texts(*conn(),
                        "SELECT d.path || '/' || i.file_name FROM items i JOIN directories d "
                        "ON d.id = i.directory_id ORDER BY 1");
  }
  std::int64_t metadata_rows() {
    return count_of(*conn(),
                    "SELECT (SELECT count(*) FROM metadata) + (SELECT count(*) FROM metadata_raw) + "
                    "(SELECT count(*) FROM items_fts) + (SELECT count(*) FROM items_fts_map)");
  }
};

TEST_F(Deletions, APathTakesItsItemAndEveryRowBesideItInEitherMode) {
  for (bool bulk : {false, true}) {
    MediaItem gone = add("/pics", bulk ? "bulk.png" : "normal.png");
    MediaItem kept = add("/pics", "kept.png");
    if (bulk) enter_bulk_mode(db());
    ASSERT_TRUE(delete_item_by_path(db(), gone.path));
    if (bulk) end_bulk_mode(db());
    EXPECT_FALSE(row(gone.id));
    EXPECT_TRUE(row(kept.id));
    EXPECT_EQ(metadata_rows(), 4) << "only the kept item's four rows remain";
    EXPECT_EQ(orphan_rows(*conn()), std::vector<std::string>{});
  }
}

TEST_F(Deletions, AnItemUnderAnotherIdIsFoundByDirectoryAndNameIgnoringAsciiCase) {
  add_with_id("00000000000000000000000000000001", "/Pics", "Cat.PNG");
  add_with_id("00000000000000000000000000000002", "/Pics", "CAT.png");
  add_with_id("00000000000000000000000000000003", "/Pics", "dog.png");
  ASSERT_TRUE(delete_item_by_path(db(), "/pics/cat.png"));
  EXPECT_EQ(names().size(), 2u) << "only the first match goes";

  Result<std::uint64_t> count = delete_items_by_paths(db(), {"/pics/cat.png", "/PICS/DOG.PNG"});
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(names(), std::vector<std::string>{});

  // Every match goes when several spellings are catalogued.
  add_with_id("00000000000000000000000000000004", "/Pics", "a.png");
  add_with_id("00000000000000000000000000000005", "/Pics", "A.png");
  count = delete_items_by_paths(db(), {"/pics/a.png"});
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 2u);
}

// The virtual machine steps the connection's prepared statements have taken since the last call (their
// counters reset): the work of a call, whatever the catalog holds besides.
std::int64_t vm_steps(sqlite3* connection) {
  std::int64_t steps = 0;
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(connection, nullptr); stmt != nullptr;
       stmt = sqlite3_next_stmt(connection, stmt)) {
    steps += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
  }
  return steps;
}

// A path whose id finds no row is looked for by directory and name through indexes: a burst of renames
// removes tens of thousands of such paths, and a walk of the directory's items for each made the burst's
// cost grow with the square of its size.
TEST_F(Deletions, APathWithoutItsIdCostsTheSameWhateverTheCatalogHolds) {
  sqlite3* connection = conn()->handle();
  add_with_id("00000000000000000000000000000001", "/Pics", "Cat.png");
  // Missing from a catalogued directory, from one spelled in other letter case, from one not catalogued,
  // and the row under another id found in other letter case.
  const std::vector<std::string> paths = {"/Pics/missing.png", "/PICS/MISSING.PNG", "/nowhere/x.png",
                                          "/pics/CAT.PNG"};
  auto removal_steps = [&] {
    vm_steps(connection);
    Result<std::uint64_t> count = delete_items_by_paths(db(), paths);
    const std::int64_t steps = vm_steps(connection);
    EXPECT_EQ(count ? *count : 0u, 1u);
    add_with_id("00000000000000000000000000000001", "/Pics", "Cat.png");
    return steps;
  };
  // Items beside the path's name in its directory and directories beside its own, up to the counts.
  int items = 0;
  int directories = 0;
  auto grow = [&](int to_items, int to_directories) {
    test::exec_sql(db(),
                   "WITH RECURSIVE n(k) AS (SELECT " + std::to_string(items + 1) +
                       " UNION ALL SELECT k + 1 FROM n WHERE k < " + std::to_string(to_items) +
                       ") INSERT INTO items (id, directory_id, file_name, extension, media_type, "
                       "file_size, created_at, modified_at) SELECT printf('f%031d', k), (SELECT id FROM "
                       "directories WHERE path = '/Pics'), 'c' || k || '.png', 'png', 'image', 1, 1, 1 "
                       "FROM n;"
                       "WITH RECURSIVE n(k) AS (SELECT " +
                       std::to_string(directories + 1) + " UNION ALL SELECT k + 1 FROM n WHERE k < " +
                       std::to_string(to_directories) +
                       ") INSERT INTO directories (path) SELECT '/Pics' || k FROM n;");
    items = to_items;
    directories = to_directories;
  };
  grow(50, 5);
  const std::int64_t small = removal_steps();
  grow(5000, 500);
  EXPECT_EQ(removal_steps(), small)
      << "5,000 items in the directory and 500 directories beside it, not 50 and 5";
}

TEST_F(Deletions, NothingMatchedIsNoError) {
  add("/pics", "stays.png");
  for (const char* path : {"/", "", "stays.png", "/pics/other.png"}) {
    EXPECT_TRUE(delete_item_by_path(db(), path)) << path;
  }
  Result<std::uint64_t> by_ids = delete_items_by_ids(db(), {"ffffffffffffffffffffffffffffffff"});
  ASSERT_TRUE(by_ids);
  EXPECT_EQ(*by_ids, 0u);
  Result<std::uint64_t> by_paths = delete_items_by_paths(db(), {"/", "/pics/other.png", "/nowhere/x.png"});
  ASSERT_TRUE(by_paths);
  EXPECT_EQ(*by_paths, 0u);
  EXPECT_FALSE(conn()->in_transaction());
  EXPECT_EQ(names(), std::vector<std::string>{"/pics/stays.png"});

  test::poison(db().conn());
  // An empty list takes no lock, so the poisoned one cannot fail the call.
  EXPECT_EQ(*delete_items_by_ids(db(), {}), 0u);
  EXPECT_EQ(*delete_items_by_paths(db(), {}), 0u);
  db().conn().clear_poison();
}

TEST_F(Deletions, IdsAndPathsAreCountedAndTakeTheirRowsInEitherMode) {
  for (bool bulk : {false, true}) {
    MediaItem a = add("/pics", "a.png");
    MediaItem b = add("/pics", "b.png");
    MediaItem c = add("/pics/sub", "c.png");
    if (bulk) enter_bulk_mode(db());
    Result<std::uint64_t> by_ids = delete_items_by_ids(db(), {a.id, a.id, b.id});
    Result<std::uint64_t> by_paths = delete_items_by_paths(db(), {c.path});
    if (bulk) end_bulk_mode(db());
    ASSERT_TRUE(by_ids) << by_ids.error();
    ASSERT_TRUE(by_paths) << by_paths.error();
    EXPECT_EQ(*by_ids, 2u);
    EXPECT_EQ(*by_paths, 1u);
    EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM items"), 0);
    EXPECT_EQ(metadata_rows(), 0);
  }
}

TEST_F(Deletions, ASubtreeIsTheFolderExactlyAndEverythingBelowItsPrefixIgnoringAsciiCase) {
  for (bool bulk : {false, true}) {
    std::string root = bulk ? "/bulk" : "/normal";
    int n = 0;
    // Distinct names: Pics/x.png and pics/x.png would share an id.
    for (const char* folder : {"/Pics", "/pics/sub", "/Pics/sub/deeper", "/Pictures", "/pics"}) {
      add(root + folder, std::to_string(n++) + ".png");
    }
    if (bulk) enter_bulk_mode(db());
    Result<std::int64_t> count = remove_folder_subtree(db(), root + (bulk ? "/Pics" : "/Pics/"));
    if (bulk) end_bulk_mode(db());
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 3);
    EXPECT_EQ(
        column_texts(*conn(), "SELECT path FROM directories WHERE path LIKE '" + root + "%' ORDER BY path"),
        (std::vector<std::string>{root + "/Pictures", root + "/pics"}));
    EXPECT_EQ(column_texts(*conn(),
                           "SELECT count(*) FROM items i JOIN directories d ON d.id = i.directory_id "
                           "WHERE d.path LIKE '" +
                               root + "%'"),
              std::vector<std::string>{"2"});
    EXPECT_EQ(orphan_rows(*conn()), std::vector<std::string>{});
  }
  EXPECT_EQ(metadata_rows(), 16) << "the four rows of each of the four kept items";
}

// A folder is skipped as empty only where the subtree's own condition finds no directory row: the folder
// itself in its own case only, everything below its prefix in any ASCII case, and nothing of a sibling
// whose name goes on.
TEST_F(Deletions, AFolderHasDirectoriesWhereItsSubtreeFindsThem) {
  for (const char* folder : {"/Pics", "/pics/sub", "/Pictures", "/x/y/z", "/pics0"}) add(folder, "a.png");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/Pics", true},        {"/Pics/", true}, {"/pics", true},    {"/PICS", true},  {"/pics/SUB", false},
      {"/pics/sub/x", false}, {"/Pic", false},  {"/x", true},       {"/x/y", true},   {"/x/y/z/w", false},
      {"/pics.", false},      {"/", true},      {"/absent", false}, {"/pics0", true}, {"/pics/", true},
  };
  std::vector<std::string> folders;
  for (const auto& [folder, present] : cases) folders.push_back(folder);
  Result<std::vector<bool>> found = folders_with_directories(db(), folders);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    EXPECT_EQ((*found)[i], cases[i].second);
    // The subtree's own condition, counted without deleting.
    const std::string key = directory_key(cases[i].first);
    const std::string prefix = folder_subtree_prefix(cases[i].first);
    EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM directories WHERE path = '" + key +
                                    "' OR substr(lower(path), 1, length('" + prefix + "')) = lower('" +
                                    prefix + "')") > 0,
              cases[i].second);
  }
}

TEST_F(Deletions, NoCacheEntryOutlivesItsDirectoryRow) {
  // Deleted through the prefix although its key differs in case from the folder's.
  MediaItem below = add("/data/pics/sub", "x.png");
  add("/data/Pics", "y.png");
  ASSERT_TRUE(remove_folder_subtree(db(), "/data/Pics"));
  {
    auto cache = db().dir_cache().lock();
    EXPECT_EQ(cache->id_by_path.size(), 0u);
    EXPECT_EQ(cache->path_by_id.size(), 0u);
  }
  // Written again, the folder gets a directory row of its own and its item is reachable.
  ASSERT_TRUE(bulk_upsert_items(db(), {scan_record("/data/pics/sub", "x.png")}));
  EXPECT_EQ(names(), std::vector<std::string>{"/data/pics/sub/x.png"});
  EXPECT_EQ(orphan_rows(*conn()), std::vector<std::string>{});
  EXPECT_TRUE(row(below.id));
}

TEST_F(Deletions, TheRootTakesEverythingAndAnEmptyFolderOnlyItsDirectories) {
  ASSERT_TRUE(bulk_upsert_items(db(), {scan_record("/empty/a", "x.png")}));
  ASSERT_TRUE(delete_items_by_paths(db(), {"/empty/a/x.png"}));
  Result<std::int64_t> empty = remove_folder_subtree(db(), "/empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0);
  EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM directories"), 0);

  add("/a", "1.png");
  add("/b/c", "2.png");
  Result<std::int64_t> all = remove_folder_subtree(db(), "/");
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, 2);
  EXPECT_EQ(count_of(*conn(), "SELECT count(*) FROM directories"), 0);
  EXPECT_EQ(metadata_rows(), 0);
  EXPECT_TRUE(db().dir_cache().lock()->id_by_path.empty());
}

}  // namespace
}  // namespace lorvane::catalog
