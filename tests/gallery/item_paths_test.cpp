// Tests of the item path cache: its capacity, recency order, replacement, eviction and clearing.
#include "gallery/item_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "gallery/media_asset.h"

namespace lorvane::gallery {
namespace {

// The cache is process-wide; each test leaves it empty for the next.
class ItemPathCacheTest : public ::testing::Test {
 protected:
  void TearDown() override { item_path_cache_clear(); }
};

TEST_F(ItemPathCacheTest, EvictionAndClearingDoNothingOnAnEmptyCache) {
  evict_asset_path("a");
  item_path_cache_clear();
  EXPECT_EQ(item_path_cache_size(), 0u);
  EXPECT_FALSE(item_path_cache_get("a"));
}

TEST_F(ItemPathCacheTest, TheLeastRecentlyUsedPathGoesWhenFull) {
  for (std::size_t i = 0; i < kItemPathCacheCapacity; ++i) {
    item_path_cache_put("id" + std::to_string(i), "/p/" + std::to_string(i));
  }
  ASSERT_EQ(item_path_cache_size(), kItemPathCacheCapacity);
  // id0 is read, so id1 is now the least recently used.
  EXPECT_EQ(item_path_cache_get("id0"), "/p/0");
  item_path_cache_put("new", "/p/new");
  EXPECT_EQ(item_path_cache_size(), kItemPathCacheCapacity);
  EXPECT_EQ(item_path_cache_get("id0"), "/p/0");
  EXPECT_FALSE(item_path_cache_get("id1"));
  EXPECT_EQ(item_path_cache_get("new"), "/p/new");
}

TEST_F(ItemPathCacheTest, PuttingACachedIdReplacesItsPathAndRefreshesIt) {
  item_path_cache_put("a", "/old");
  for (std::size_t i = 1; i < kItemPathCacheCapacity; ++i) item_path_cache_put(std::to_string(i), "/x");
  item_path_cache_put("a", "/new");  // most recently used again
  item_path_cache_put("overflow", "/x");
  EXPECT_EQ(item_path_cache_get("a"), "/new");
  EXPECT_FALSE(item_path_cache_get("1"));
}

TEST_F(ItemPathCacheTest, IdsAreExactKeysAndLeaveByEvictionOrClearing) {
  item_path_cache_put("abc", "/a");
  item_path_cache_put("def", "/d");
  EXPECT_FALSE(item_path_cache_get("ABC"));
  evict_asset_path("ABC");
  EXPECT_EQ(item_path_cache_get("abc"), "/a");
  evict_asset_path("abc");
  EXPECT_FALSE(item_path_cache_get("abc"));
  EXPECT_EQ(item_path_cache_get("def"), "/d");
  item_path_cache_clear();
  EXPECT_EQ(item_path_cache_size(), 0u);
  item_path_cache_put("g", "/g");  // the cache stays usable after a clearing
  EXPECT_EQ(item_path_cache_get("g"), "/g");
}

TEST_F(ItemPathCacheTest, TheMediaSchemeSeesTheSameCache) {
  MediaPathCache& scheme_cache = item_path_cache();
  scheme_cache.put("m", "/media/m.png");
  EXPECT_EQ(item_path_cache_get("m"), "/media/m.png");
  evict_asset_path("m");  // a file action's eviction reaches the scheme
  EXPECT_FALSE(scheme_cache.get("m"));
}

}  // namespace
}  // namespace lorvane::gallery
