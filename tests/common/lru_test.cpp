// Tests of the least-recently-used map.
#include "common/lru.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

// Counts the allocations this thread makes while counting is on, for the test of a full cache's puts.
namespace {
thread_local bool counting_allocations = false;
// Nothing sets this back to zero, so a second test that counts would have to reset it first.
thread_local int allocations = 0;
}  // namespace

// Replaces the global operator new for the whole test program. The standard array form forwards
// here by default, so array allocations are counted too.
void* operator new(std::size_t size) {
  if (counting_allocations) ++allocations;
  // malloc(0) may return null, which would look like a failed allocation, so a zero size asks for
  // one byte.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  std::free(block);
}
// The compiler may call this sized form instead of the plain one; both must hand the block back to
// free because it came from malloc.
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace lorvane {
namespace {

// Lists keys from most to least recently used, the order in which for_each visits them.
std::vector<std::string> keys_by_recency(const LruMap<std::string, int>& map) {
  std::vector<std::string> keys;
  map.for_each([&](const std::string& key, int) { keys.push_back(key); });
  return keys;
}

TEST(LruMap, EvictsTheLeastRecentlyUsed) {
  LruMap<std::string, int> map(3);
  map.put("a", 1);
  map.put("b", 2);
  map.put("c", 3);
  ASSERT_NE(map.get("a"), nullptr);  // a becomes the most recent; b is now the oldest
  // The order before this put is a, c, b, so b is dropped and d goes to the front.
  map.put("d", 4);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.get("b"), nullptr);
  EXPECT_EQ(keys_by_recency(map), (std::vector<std::string>{"d", "a", "c"}));
  map.put("e", 5);
  EXPECT_FALSE(map.contains("c"));
  EXPECT_EQ(*map.get("a"), 1);
  EXPECT_EQ(*map.get("d"), 4);
  EXPECT_EQ(*map.get("e"), 5);
}

TEST(LruMap, ReplacingAValueRefreshesItsEntry) {
  LruMap<std::string, int> map(2);
  map.put("a", 1);
  map.put("b", 2);
  map.put("a", 10);  // a is now the most recent; b goes first
  map.put("c", 3);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(*map.get("a"), 10);
  EXPECT_FALSE(map.contains("b"));
}

TEST(LruMap, PeekLeavesTheOrderAlone) {
  LruMap<std::string, int> map(2);
  map.put("a", 1);
  map.put("b", 2);
  ASSERT_NE(map.peek("a"), nullptr);
  // Had peek refreshed a, b would be evicted here instead.
  map.put("c", 3);  // a stayed the oldest
  EXPECT_FALSE(map.contains("a"));
  EXPECT_EQ(map.peek("zzz"), nullptr);
}

TEST(LruMap, EraseAndClear) {
  LruMap<std::string, int> map(3);
  map.put("a", 1);
  map.put("b", 2);
  EXPECT_TRUE(map.erase("a"));
  EXPECT_FALSE(map.erase("a"));
  EXPECT_EQ(map.size(), 1u);
  map.put("c", 3);
  map.put("d", 4);
  // b, c and d fill the three slots, so this put evicts b.
  map.put("e", 5);  // after an erase the map still holds exactly its capacity
  EXPECT_EQ(keys_by_recency(map), (std::vector<std::string>{"e", "d", "c"}));
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.get("e"), nullptr);
  map.put("f", 6);
  EXPECT_EQ(*map.get("f"), 6);
}

TEST(LruMap, CapacityOneAndZero) {
  LruMap<int, int> one(1);
  one.put(1, 1);
  one.put(2, 2);
  EXPECT_EQ(one.size(), 1u);
  EXPECT_FALSE(one.contains(1));
  LruMap<int, int> zero(0);
  zero.put(1, 1);
  // A requested capacity of zero is raised to one.
  EXPECT_EQ(zero.capacity(), 1u);
  EXPECT_TRUE(zero.contains(1));
}

TEST(LruMap, EvictionDestroysTheOldValue) {
  auto tracked = std::make_shared<int>(7);
  std::weak_ptr<int> watch = tracked;
  LruMap<int, std::shared_ptr<int>> map(1);
  // Moving the pointer leaves the map as sole owner, so the weak pointer expires only if eviction
  // destroys the value.
  map.put(1, std::move(tracked));
  map.put(2, std::make_shared<int>(8));
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(**map.get(2), 8);
}

TEST(LruMap, ManyEntriesKeepTheNewest) {
  LruMap<int, int> map(100);
  for (int i = 0; i < 10'000; ++i) map.put(i, i * 2);
  EXPECT_EQ(map.size(), 100u);
  // Keys 9900 to 9999 are the last 100 put, making 9899 the newest one evicted.
  EXPECT_FALSE(map.contains(9'899));
  for (int i = 9'900; i < 10'000; ++i) {
    ASSERT_NE(map.get(i), nullptr) << i;
    EXPECT_EQ(*map.get(i), i * 2);
  }
}

TEST(LruMap, AFullCacheAllocatesNothingPerPut) {
  LruMap<int, int> map(4);
  // Fills the map before counting starts, so that each of the 996 counted puts evicts an entry.
  for (int key = 0; key < 4; ++key) map.put(key, key);
  counting_allocations = true;
  for (int key = 4; key < 1000; ++key) map.put(key, key);
  // Counting stops before the checks, whose own allocations could otherwise be included.
  counting_allocations = false;
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(map.size(), 4u);
  ASSERT_NE(map.get(999), nullptr);
  EXPECT_EQ(*map.get(999), 999);
  // Only 996 to 999 remain.
  EXPECT_EQ(map.get(995), nullptr);
}

}  // namespace
}  // namespace lorvane
