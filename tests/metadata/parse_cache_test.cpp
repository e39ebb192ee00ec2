// Tests of the parse cache: hits and misses, the generation rule, eviction order and the process-wide
// operations.
#include "metadata/parse_cache.h"

#include <gtest/gtest.h>

namespace lorvane::metadata {
namespace {

// Puts entries into a parse cache, reads them back and checks what a removal, a clearing and a
// full cache do to them. A put carries the generation the caller read before it started parsing,
// and the cache refuses it when a clearing has moved the generation since. The record built here
// fills text, float and list fields, so whole-record equality notices a partial copy. Tests with a
// cache of their own may start from 0; the process-wide test has to read the current generation
// first, since that cache outlives a test.
AiMetadata record(const std::string& prompt) {
  AiMetadata m;
  m.tool_type = "sdwebui";
  m.positive_prompt = prompt;
  m.loras = {LoraInfo{"style", 0.5f}};
  m.tags = {"a", "b"};
  return m;
}

TEST(ParseCache, MissesUntilThePutAndHitsWithADeepCopy) {
  ParseCache cache;
  EXPECT_FALSE(cache.get("id"));
  cache.remove("id");
  EXPECT_EQ(cache.generation(), 0u);

  ASSERT_TRUE(cache.put("id", record("cat"), MediaDimensions::of(3, 4), 0));
  std::optional<ParseCacheEntry> hit = cache.get("id");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->metadata, record("cat"));
  EXPECT_EQ(hit->dimensions, MediaDimensions::of(3, 4));
  // Writes into the returned copy; the next get still equals record("cat"), so nothing is shared
  // with the stored entry.
  hit->metadata->positive_prompt = "changed";
  EXPECT_EQ(cache.get("id")->metadata, record("cat"));

  // No metadata is a hit like any other; keys differ in letter case.
  ASSERT_TRUE(cache.put("ID", std::nullopt, MediaDimensions{}, 0));
  std::optional<ParseCacheEntry> bare = cache.get("ID");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->metadata);
  EXPECT_EQ(cache.size(), 2u);

  cache.remove("id");
  EXPECT_FALSE(cache.get("id"));
  EXPECT_TRUE(cache.get("ID"));
  EXPECT_EQ(cache.generation(), 0u) << "a removal does not move the generation";
}

TEST(ParseCache, AResultParsedBeforeAClearingIsRefused) {
  ParseCache cache;
  cache.clear();  // before any put: only the generation moves
  EXPECT_EQ(cache.generation(), 1u);
  ASSERT_TRUE(cache.put("kept", std::nullopt, {}, 1));

  // Taken before the clearing, as a parse in flight would hold it: before is 1, the clearing moves
  // the generation to 2, and the put with 1 stores nothing.
  std::uint64_t before = cache.generation();
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.put("stale", record("old"), {}, before));
  EXPECT_FALSE(cache.get("stale"));
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_TRUE(cache.put("stale", record("new"), {}, cache.generation()));
  EXPECT_EQ(cache.get("stale")->metadata, record("new"));
}

TEST(ParseCache, AFullCacheEvictsTheLeastRecentlyUsed) {
  ParseCache cache;
  for (std::size_t i = 0; i < ParseCache::kCapacity; ++i) {
    ASSERT_TRUE(cache.put("k" + std::to_string(i), std::nullopt, {}, 0));
  }
  ASSERT_TRUE(cache.get("k0"));                          // k1 is now the oldest
  ASSERT_TRUE(cache.put("k2", record("again"), {}, 0));  // replaced, made the newest
  EXPECT_EQ(cache.size(), ParseCache::kCapacity);
  // From the oldest the order is now k1, k3, k4 and on to k0, k2, so this put drops k1 and the one
  // for "newer" drops k3.
  ASSERT_TRUE(cache.put("new", std::nullopt, {}, 0));
  EXPECT_EQ(cache.size(), ParseCache::kCapacity);
  EXPECT_FALSE(cache.get("k1"));
  EXPECT_TRUE(cache.get("k0"));
  ASSERT_TRUE(cache.put("newer", std::nullopt, {}, 0));
  EXPECT_FALSE(cache.get("k3"));
  EXPECT_EQ(cache.get("k2")->metadata, record("again"));
}

TEST(ParseCache, TheProcessWideOperationsShareOneCache) {
  std::uint64_t generation = parse_cache_generation();
  ASSERT_TRUE(parse_cache_put("process-id", record("x"), MediaDimensions::of(1, 1), generation));
  EXPECT_TRUE(parse_cache().get("process-id"));
  parse_cache_remove("process-id");
  EXPECT_FALSE(parse_cache_get("process-id"));
  ASSERT_TRUE(parse_cache_put("process-id", std::nullopt, {}, generation));
  parse_cache_clear();
  // Compared with the value read at the start, because earlier tests in the process may have
  // cleared the same cache.
  EXPECT_EQ(parse_cache_generation(), generation + 1);
  EXPECT_FALSE(parse_cache_get("process-id"));
}

}  // namespace
}  // namespace lorvane::metadata
