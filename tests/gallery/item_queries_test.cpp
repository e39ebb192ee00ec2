// Tests of the item list queries, the favourite switch, the extension counts and the folder count rows.
#include "gallery/item_queries.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "gallery/support/gallery_fixture.h"

namespace lorvane::gallery {
namespace {

class ItemQueriesTest : public test::GalleryTest {
 protected:
  std::vector<std::string> ids_of(const Result<std::vector<MediaItem>>& items) {
    EXPECT_TRUE(items) << items.error();
    std::vector<std::string> out;
    if (items) {
      for (const MediaItem& item : *items) out.push_back(item.id);
    }
    return out;
  }
};

TEST_F(ItemQueriesTest, FilteredListPagesExactlyAsAsked) {
  std::vector<std::string> ids;
  for (int n = 0; n < 200; ++n) ids.push_back(add({.name = "f" + std::to_string(n) + ".png", .created_at = n}));
  EXPECT_TRUE(ids_of(query_media_items(db(), test::all_items("date_asc", 0, 0))).empty());
  std::vector<std::string> page = ids_of(query_media_items(db(), test::all_items("date_asc", 50, 100)));
  EXPECT_EQ(page, std::vector<std::string>(ids.begin() + 100, ids.begin() + 150));
  // Name sorts here are SQL's byte order, not the natural one.
  std::vector<std::string> by_name = ids_of(query_media_items(db(), test::all_items("name_asc", 3, 0)));
  EXPECT_EQ(by_name, (std::vector<std::string>{ids[0], ids[1], ids[10]}));
  EXPECT_TRUE(ids_of(query_media_items(db(), test::all_items("date_asc", ~std::uint64_t{0}, ~std::uint64_t{0})))
                  .empty());
}

TEST_F(ItemQueriesTest, ItemsCarryTheirRowsAndPaths) {
  const std::string zip = add({.name = "set.zip", .media_type = "ZIP", .width = 640, .height = 480});
  const std::string root = add({.name = "top.txt", .folder = "/", .media_type = "text"});
  exec("UPDATE items SET archive_cover_type = 'Image', item_count = 12, duration_seconds = 2.5, rating = 5, "
       "is_favorite = 1, has_metadata = 3 WHERE file_name = 'set.zip'");
  Result<std::vector<MediaItem>> items = query_items_by_ids(db(), {zip, root});
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 2u);
  const MediaItem& archive = (*items)[0].id == zip ? (*items)[0] : (*items)[1];
  const MediaItem& text = (*items)[0].id == zip ? (*items)[1] : (*items)[0];
  EXPECT_EQ(archive.path, "/photos/set.zip");
  EXPECT_EQ(archive.media_type, MediaType::Archive);
  EXPECT_EQ(archive.archive_cover_type, MediaType::Image);
  EXPECT_EQ(archive.item_count, 12u);
  EXPECT_EQ(archive.duration_seconds, 2.5);
  EXPECT_EQ(archive.width, 640u);
  EXPECT_EQ(archive.rating, 5);
  EXPECT_TRUE(archive.is_favorite);
  EXPECT_EQ(archive.has_metadata, 3);
  EXPECT_TRUE(archive.directory_id.has_value());
  EXPECT_EQ(text.path, "/top.txt");  // the root keeps its one separator
  EXPECT_EQ(text.archive_cover_type, std::nullopt);
  EXPECT_EQ(text.width, std::nullopt);
  EXPECT_EQ(media_item_json(text).find("archive_cover_type"), std::string::npos);
}

TEST_F(ItemQueriesTest, UnreadableRowsAreLeftOutOfBothLists) {
  const std::string good = add({.name = "good.png"});
  const std::string loud = add({.name = "loud.png", .rating = 300});
  const std::string late = add({.name = "late.png"});
  const std::string wide = add({.name = "wide.png", .width = -1});
  const std::string bytes = add({.name = "bytes.png"});
  exec("UPDATE items SET created_at = 'later' WHERE file_name = 'late.png'");
  exec("UPDATE items SET file_name = CAST(x'ff' AS TEXT) WHERE file_name = 'bytes.png'");
  EXPECT_EQ(ids_of(query_media_items(db(), test::all_items("date_desc", 100))), std::vector<std::string>{good});
  EXPECT_EQ(ids_of(query_items_by_ids(db(), {loud, good, late, wide, bytes})), std::vector<std::string>{good});
}

// The statements a connection runs, with their number of parameters.
std::vector<int> parameter_counts_while(catalog::Database& db, auto&& run) {
  static thread_local std::vector<int>* counts = nullptr;
  std::vector<int> seen;
  sqlite3* handle = db.conn().lock()->handle();
  counts = &seen;
  sqlite3_trace_v2(
      handle, SQLITE_TRACE_STMT,
      [](unsigned, void*, void* stmt, void*) {
        if (counts) counts->push_back(sqlite3_bind_parameter_count(static_cast<sqlite3_stmt*>(stmt)));
        return 0;
      },
      nullptr);
  run();
  sqlite3_trace_v2(handle, 0, nullptr, nullptr);
  counts = nullptr;
  return seen;
}

TEST_F(ItemQueriesTest, IdsGoInChunksOf500InInputOrder) {
  std::vector<std::string> ids;
  for (int n = 0; n < 501; ++n) ids.push_back(add({.name = "i" + std::to_string(n) + ".png"}));
  // A first chunk of 500 known ids, the same again, then 200 unknown ids and the last known one.
  std::vector<std::string> asked(ids.begin(), ids.begin() + 500);
  asked.insert(asked.end(), ids.begin(), ids.begin() + 500);
  for (int n = 0; n < 200; ++n) asked.push_back("missing-" + std::to_string(n));
  asked.push_back(ids[500]);
  ASSERT_EQ(asked.size(), 1201u);

  Result<std::vector<MediaItem>> items = std::vector<MediaItem>{};
  std::vector<int> statements =
      parameter_counts_while(db(), [&] { items = query_items_by_ids(db(), asked); });
  EXPECT_EQ(statements, (std::vector<int>{500, 500, 201}));
  std::vector<std::string> found = ids_of(items);
  ASSERT_EQ(found.size(), 1001u);
  EXPECT_EQ(found.back(), ids[500]);
  std::vector<std::string> first(found.begin(), found.begin() + 500);
  std::vector<std::string> second(found.begin() + 500, found.begin() + 1000);
  std::sort(first.begin(), first.end());
  std::sort(second.begin(), second.end());
  EXPECT_EQ(first, second);
}

TEST_F(ItemQueriesTest, AnEmptyIdListTouchesNothing) {
  test::poison(db().conn());
  Result<std::vector<MediaItem>> items = query_items_by_ids(db(), {});
  ASSERT_TRUE(items) << items.error();
  EXPECT_TRUE(items->empty());
  Result<std::vector<MediaItem>> locked_out = query_items_by_ids(db(), {"x"});
  ASSERT_FALSE(locked_out);
  EXPECT_EQ(locked_out.error(), kPoisonedLockMessage);
  db().conn().clear_poison();
}

TEST_F(ItemQueriesTest, FavouriteSwitchWritesOnlyThatColumn) {
  const std::string id = add({.name = "a.png", .rating = 4});
  SearchFilter favourites = test::all_items("date_desc", 10);
  favourites.only_favorites = true;
  ASSERT_TRUE(set_item_favorite(db(), id, true));
  EXPECT_EQ(ids_of(query_media_items(db(), favourites)), std::vector<std::string>{id});
  EXPECT_EQ(row(id)->rating, "4");
  ASSERT_TRUE(set_item_favorite(db(), id, false));
  EXPECT_EQ(row(id)->is_favorite, "0");
  ASSERT_TRUE(set_item_favorite(db(), "not-catalogued", true));
  EXPECT_TRUE(ids_of(query_media_items(db(), favourites)).empty());
}

TEST_F(ItemQueriesTest, ExtensionCountsPerStoredSpelling) {
  add({.name = "a.jpg"});
  add({.name = "b.jpg"});
  add({.name = "c.JPG"});
  add({.name = "d.png", .folder = "/photos/2024"});
  add({.name = "e.png", .folder = "/Photos/sub"});
  add({.name = "f.png", .folder = "/photos2"});
  add({.name = "noext"});
  add({.name = "g.ÄBC", .folder = "/photos2"});
  auto counts = [&](std::optional<std::string> folder) {
    Result<std::vector<ExtensionCount>> found = query_extension_counts(db(), folder);
    EXPECT_TRUE(found) << found.error();
    std::vector<ExtensionCount> sorted = found ? *found : std::vector<ExtensionCount>{};
    // Ties come in the database's order; the largest count first is the only order promised.
    for (std::size_t i = 1; i < sorted.size(); ++i) EXPECT_GE(sorted[i - 1].second, sorted[i].second);
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  };
  using V = std::vector<ExtensionCount>;
  const V everything{{"jpg", 1}, {"jpg", 2}, {"png", 3}, {"äbc", 1}};
  EXPECT_EQ(counts(std::nullopt), everything);
  EXPECT_EQ(counts(""), everything);
  EXPECT_EQ(counts("/photos"), (V{{"jpg", 1}, {"jpg", 2}, {"png", 2}}));
  EXPECT_EQ(counts("/photos/2024/"), (V{{"png", 1}}));
  EXPECT_EQ(counts("/nowhere"), V{});
}

TEST_F(ItemQueriesTest, FolderCountRowsSkipRowsOfTheWrongShape) {
  auto c = conn();
  Result<catalog::Statement> stmt = c->prepare(
      "SELECT * FROM (VALUES ('/a', 3), (5, 1), ('/b', -1), ('/c', 'x'), (NULL, 2), ('/d', 0), ('/e', 1.5))");
  ASSERT_TRUE(stmt) << stmt.error();
  std::vector<std::string> rows;
  for (;;) {
    Result<std::optional<FolderCount>> next = folder_count_rows(*stmt);
    ASSERT_TRUE(next) << next.error();
    if (!*next) break;
    rows.push_back((*next)->path + "=" + std::to_string((*next)->count));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"/a=3", "/d=0"}));
}

}  // namespace
}  // namespace lorvane::gallery
