/*
 * Checks the holder counting of CountingMap and the eviction and size accounting of LruCache,
 * using small sizes that can be added up by hand.
 */
#include <gtest/gtest.h>

#include "ravix/sm_store/counting_map.h"
#include "ravix/sm_store/lru_cache.h"

namespace srgs {
namespace {

std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(CountingMapTest, SharedKeysGoWithTheirLastHolder) {
  CountingMap<int> map;
  map.add("contacts", 1);
  map.add("contacts", 2);  // a second model stores the same key
  // Swaps the value for both holders and leaves the count at 2.
  map.replace("contacts", 3);
  EXPECT_EQ(*map.find("contacts"), 3);
  EXPECT_EQ(map.count("contacts"), 2u);
  // Only the release that takes the count to zero returns true.
  EXPECT_FALSE(map.release("contacts"));
  EXPECT_TRUE(map.release("contacts"));
  EXPECT_EQ(map.find("contacts"), nullptr);
  EXPECT_FALSE(map.release("contacts")) << "an absent key is ignored";
  map.replace("absent", 1);
  EXPECT_EQ(map.size(), 0u);
}

TEST(LruCacheTest, EvictsLeastRecentlyUsed) {
  EXPECT_NE(errorOf([] { LruCache<int>(10, 11); }).find("assertion \"mMaxItemSize <= mCapacity\" failed"),
            std::string::npos);
  LruCache<int> cache(10, 6);
  cache.put("a", 1, 4);
  cache.put("b", 2, 4);
  ASSERT_NE(cache.get("a"), nullptr);  // b is now the oldest
  // 8 units are held and 4 more would make 12, above the capacity of 10, so b goes and 8 remain.
  cache.put("c", 3, 4);
  EXPECT_EQ(cache.get("b"), nullptr);
  EXPECT_EQ(*cache.get("a"), 1);
  EXPECT_EQ(cache.size(), 8u);
  cache.put("big", 4, 7);  // above the item limit: not kept, nothing evicted
  EXPECT_EQ(cache.get("big"), nullptr);
  EXPECT_EQ(cache.count(), 2u);
  // The old 4 units are given back before 2 are added: 8 - 4 + 2 = 6.
  cache.put("a", 5, 2);  // replacing re-accounts the size
  EXPECT_EQ(cache.size(), 6u);
  EXPECT_EQ(*cache.get("a"), 5);

  LruCache<int> none(0, 0);
  none.put("x", 1, 1);
  EXPECT_EQ(none.get("x"), nullptr);
  // Size zero fits even a capacity of zero.
  none.put("empty", 1, 0);
  EXPECT_NE(none.get("empty"), nullptr);
}

}  // namespace
}  // namespace srgs
