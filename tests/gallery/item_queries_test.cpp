// Tests of the filtered item list, the favourite switch, the extension counts and the folder count rows;
// items by id where they meet the list (their chunks are the catalog suite's).
#include "gallery/item_queries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/item_queries.h"
#include "common/heap.h"
#include "gallery/support/gallery_fixture.h"

namespace lorvane::gallery {
namespace {

// Exercises the queries that return whole items or counts: the filtered list, lookup by ids, the
// favourite switch, extension counts and folder count rows. Tests fill the catalog through the
// fixture, change columns with raw SQL where a value must be odd, and compare ids or sorted
// counts. Rows that cannot be read are left out here without failing the query, which differs from
// the binary grid.
class ItemQueriesTest : public test::GalleryTest {
 protected:
  // Accepts a failed result: the error is reported and an empty list returned, so the caller's
  // comparison still runs.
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
  for (int n = 0; n < 200; ++n)
    ids.push_back(add({.name = "f" + std::to_string(n) + ".png", .created_at = n}));
  // Limit 0 asks for no rows here; the binary grid reads the same limit as no limit.
  EXPECT_TRUE(ids_of(query_media_items(db(), test::all_items("date_asc", 0, 0))).empty());
  std::vector<std::string> page = ids_of(query_media_items(db(), test::all_items("date_asc", 50, 100)));
  EXPECT_EQ(page, std::vector<std::string>(ids.begin() + 100, ids.begin() + 150));
  // Name sorts here are SQL's byte order, not the natural one.
  std::vector<std::string> by_name = ids_of(query_media_items(db(), test::all_items("name_asc", 3, 0)));
  // By bytes "." sorts before the digits, so f1.png precedes f10.png, and f10.png precedes f2.png.
  EXPECT_EQ(by_name, (std::vector<std::string>{ids[0], ids[1], ids[10]}));
  EXPECT_TRUE(
      ids_of(query_media_items(db(), test::all_items("date_asc", ~std::uint64_t{0}, ~std::uint64_t{0})))
          .empty());
}

TEST_F(ItemQueriesTest, ItemsCarryTheirRowsAndPaths) {
  // The type words "ZIP" and, below, "Image" are read in any letter case, unlike the grid record's
  // media index.
  const std::string zip = add({.name = "set.zip", .media_type = "ZIP", .width = 640, .height = 480});
  const std::string root = add({.name = "top.txt", .folder = "/", .media_type = "text"});
  exec(
      "UPDATE items SET archive_cover_type = 'Image', item_count = 12, duration_seconds = 2.5, rating = 5, "
      "is_favorite = 1, has_metadata = 3 WHERE file_name = 'set.zip'");
  Result<std::vector<MediaItem>> items = catalog::query_items_by_ids(db(), {zip, root});
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 2u);
  // The lookup's order is not relied on, so the two items are told apart by id.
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
  // An absent optional value is left out of the JSON entirely.
  EXPECT_EQ(media_item_json(text).find("archive_cover_type"), std::string::npos);
}

TEST_F(ItemQueriesTest, UnreadableRowsAreLeftOutOfBothLists) {
  const std::string good = add({.name = "good.png"});
  // 300 does not fit the item's rating and drops the row; the grid record would keep its low 8
  // bits, 44.
  const std::string loud = add({.name = "loud.png", .rating = 300});
  const std::string late = add({.name = "late.png"});
  const std::string wide = add({.name = "wide.png", .width = -1});
  const std::string bytes = add({.name = "bytes.png"});
  exec("UPDATE items SET created_at = 'later' WHERE file_name = 'late.png'");
  // The byte 0xFF is never valid UTF-8, so this name cannot be read as text.
  exec("UPDATE items SET file_name = CAST(x'ff' AS TEXT) WHERE file_name = 'bytes.png'");
  EXPECT_EQ(ids_of(query_media_items(db(), test::all_items("date_desc", 100))),
            std::vector<std::string>{good});
  EXPECT_EQ(ids_of(catalog::query_items_by_ids(db(), {loud, good, late, wide, bytes})),
            std::vector<std::string>{good});
}

TEST_F(ItemQueriesTest, FavouriteSwitchWritesOnlyThatColumn) {
  const std::string id = add({.name = "a.png", .rating = 4});
  SearchFilter favourites = test::all_items("date_desc", 10);
  favourites.only_favorites = true;
  ASSERT_TRUE(set_item_favorite(db(), id, true));
  EXPECT_EQ(ids_of(query_media_items(db(), favourites)), std::vector<std::string>{id});
  // The rating set at creation must survive the switch.
  EXPECT_EQ(row(id)->rating, "4");
  ASSERT_TRUE(set_item_favorite(db(), id, false));
  EXPECT_EQ(row(id)->is_favorite, "0");
  // An unknown id counts as success and changes nothing.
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
  // Extensions are grouped by their stored spelling but answered in lower case, so jpg appears
  // twice: 2 for .jpg and 1 for .JPG. Lowering covers letters beyond ASCII, and the name without
  // an extension adds nothing.
  const V everything{{"jpg", 1}, {"jpg", 2}, {"png", 3}, {"äbc", 1}};
  EXPECT_EQ(counts(std::nullopt), everything);
  EXPECT_EQ(counts(""), everything);
  // The folder matches in any letter case and includes its subfolders, so /Photos/sub counts and
  // png gives 2. /photos2 only shares the beginning of the name and stays out.
  EXPECT_EQ(counts("/photos"), (V{{"jpg", 1}, {"jpg", 2}, {"png", 2}}));
  EXPECT_EQ(counts("/photos/2024/"), (V{{"png", 1}}));
  EXPECT_EQ(counts("/nowhere"), V{});
}

// Counting a large catalog's extensions sorts a block per item; what that leaves freed goes back to the
// system. A small count, or one whose folder holds few of the items, leaves the heap alone.
TEST_F(ItemQueriesTest, ExtensionCountsOverManyItemsHandTheFreedHeapBack) {
  // One item short of the threshold; few.jpg brings the catalog to exactly kHeapReleaseMinItems,
  // so the full count also checks that the threshold itself triggers the release.
  add_numbered(static_cast<int>(kHeapReleaseMinItems) - 1);
  add({.name = "few.jpg", .folder = "/few"});
  const std::uint64_t before = free_heap_releases();
  ASSERT_TRUE(query_extension_counts(db(), std::string("/few")));
  // The decision follows the number of items counted, here one, and not the size of the catalog.
  EXPECT_EQ(free_heap_releases(), before);
  ASSERT_TRUE(query_extension_counts(db(), std::nullopt));
  EXPECT_EQ(free_heap_releases(), before + 1);
}

TEST_F(ItemQueriesTest, FolderCountRowsSkipRowsOfTheWrongShape) {
  auto c = conn();
  // Only /a and /d have a text path and a whole count of zero or more. The others have a numeric
  // or NULL path, or a negative, text or fractional count.
  Result<catalog::Statement> stmt = c->prepare(
      "SELECT * FROM (VALUES ('/a', 3), (5, 1), ('/b', -1), ('/c', 'x'), (NULL, 2), ('/d', 0), ('/e', 1.5))");
  ASSERT_TRUE(stmt) << stmt.error();
  std::vector<std::string> rows;
  for (;;) {
    Result<std::optional<FolderCount>> next = folder_count_rows(*stmt);
    ASSERT_TRUE(next) << next.error();
    // An empty optional means the statement is finished. A skipped row must not produce one, or
    // the loop would stop before reaching /d.
    if (!*next) break;
    rows.push_back((*next)->path + "=" + std::to_string((*next)->count));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"/a=3", "/d=0"}));
}

}  // namespace
}  // namespace lorvane::gallery
