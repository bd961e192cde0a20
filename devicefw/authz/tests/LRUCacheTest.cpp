#include "../src/LRUCache.h"

#include <gtest/gtest.h>

#include <string>

#include "port/testing/log_capture.h"

namespace devicefw {
namespace dreml {
namespace {

TEST(LRUCacheTest, TheLeastRecentlyUsedGoesWhenFull) {
    LRUCache<std::string, bool> cache(3, 1);
    EXPECT_FALSE(cache.use("a", true, true));
    EXPECT_FALSE(cache.use("b", true, true));
    EXPECT_FALSE(cache.use("c", true, true));
    // Using "a" again puts it first (displacing its own instance).
    auto displaced = cache.use("a", true, true);
    ASSERT_TRUE(displaced);
    EXPECT_EQ("a", displaced->first);
    displaced = cache.use("d", true, true);
    ASSERT_TRUE(displaced);
    EXPECT_EQ("b", displaced->first);
    EXPECT_EQ(3u, cache.size());
    EXPECT_TRUE(cache.holds("a", true));
    EXPECT_FALSE(cache.holds("b", true));
    EXPECT_FALSE(cache.holds("a", false));
    // Looking does not reorder: "c" is still the oldest.
    EXPECT_TRUE(cache.holds("c", true));
    displaced = cache.use("e", true, true);
    ASSERT_TRUE(displaced);
    EXPECT_EQ("c", displaced->first);
}

TEST(LRUCacheTest, EvictionAndInstancesOfOneKey) {
    LRUCache<std::string, bool> cache(10, 2);
    cache.use("t", true, false);
    EXPECT_FALSE(cache.use("t", false, false));  // a second instance is allowed
    EXPECT_EQ(2u, cache.size());
    // A third is not: the oldest instance makes way.
    auto displaced = cache.use("t", true, false);
    ASSERT_TRUE(displaced);
    EXPECT_TRUE(displaced->second);
    EXPECT_EQ(2u, cache.size());
    EXPECT_FALSE(cache.evict("t"));
    EXPECT_EQ(1u, cache.size());
    EXPECT_TRUE(cache.evict("t"));
    EXPECT_EQ(0u, cache.size());
    EXPECT_FALSE(cache.evict("t"));
    EXPECT_FALSE(cache.cleanASlot());
}

TEST(LRUCacheTest, TenTokensThenTheFirstIsForgotten) {
    port::testing::LogCapture log;
    LRUCache<std::string, bool> cache(10, 1);
    cache.use("first", true, true);
    for (int i = 0; i < 9; ++i) cache.use("other" + std::to_string(i), true, true);
    EXPECT_TRUE(cache.holds("first", true));
    cache.use("other9", true, true);
    EXPECT_FALSE(cache.holds("first", true));
    EXPECT_EQ(10u, cache.size());
    cache.evict("other9");
    // The lines tell values and sizes; the keys (tokens) never appear.
    EXPECT_TRUE(log.contains("use:value=true, listSize=10, mapSize=10")) << log.dump();
    EXPECT_TRUE(log.contains("cleanASlot:value=true, listSize=9, mapSize=9")) << log.dump();
    EXPECT_TRUE(log.contains("evict:value=true, listSize=9, mapSize=9")) << log.dump();
    EXPECT_EQ(0u, log.count("first"));
    EXPECT_EQ(0u, log.count("other"));
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
