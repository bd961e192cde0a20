// The runtime map's keys and counted lookups, and what recording keeps.
#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "ravix/precompute_lookahead_utils/precompute_runtime_map.h"
#include "ravix/precompute_lookahead_utils/precompute_serialization_map.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();

std::vector<LmSubfstInfo> staticList() { return {{"g_root", "c-root", 1}, {"lm_a", "c-a", 2}, {"lm_b", "c-b", 3}}; }

boost::shared_ptr<const PrecomputeRuntimeMap> mapWith(const std::vector<std::pair<PrecomputeKey, float>>& entries) {
  auto map = newPrecomputeRuntimeMap();
  for (const auto& entry : entries) {
    PrecomputeRuntimeData data;
    data.weight = entry.second;
    data.numberOfReachedPaths = 2;
    data.firstArc = 4;
    map->insert(std::make_pair(entry.first, data));
  }
  return map;
}

TEST(PrecomputeRuntimeMapTest, KeyOfEachVersionFindsOnlyItsEntry) {
  const uint64_t v2Key = (uint64_t(2) << 56) + 5;
  const auto map = mapWith({{{7, v2Key}, 1.5f}, {{7, 5}, 2.5f}, {{kAllOnes, 9}, 3.5f}});
  struct Case {
    int version;
    int64_t hcl, gState;
    int gIndex;
    bool hit;
    float weight;
  } cases[] = {
      {2, 7, 5, 2, true, 1.5f},    // (7, 2 << 56 + 5)
      {1, 7, 5, 2, true, 2.5f},    // the index is not part of a version 1 key
      {2, 7, 5, 3, false, 0.0f},   // another sub-FST
      {2, -1, 9, 0, true, 3.5f},   // a negative HCL state widens with its sign
      {1, -1, -1, 0, false, 0.0f}, // the reserved empty key is never found
  };
  for (const auto& c : cases) {
    PreComputeRuntimeMapWithMetrics metrics(map, c.version);
    PrecomputeRuntimeData out;
    EXPECT_EQ(metrics.lookup(c.hcl, c.gState, c.gIndex, out), c.hit) << c.version << " " << c.hcl << " " << c.gIndex;
    if (c.hit) {
      EXPECT_EQ(out.weight, c.weight);
      EXPECT_EQ(out.numberOfReachedPaths, 2u);
      EXPECT_EQ(out.firstArc, 4);
    }
    EXPECT_EQ(metrics.lookups(), 1u);
    EXPECT_EQ(metrics.hits(), c.hit ? 1u : 0u);
  }
}

TEST(PrecomputeRuntimeMapTest, EmptyMapCountsMissesAndBadVersionIsRefused) {
  PreComputeRuntimeMapWithMetrics metrics(newPrecomputeRuntimeMap(), 2);
  PrecomputeRuntimeData out;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(metrics.lookup(i, i, 1, out));
  EXPECT_EQ(metrics.lookups(), 3u);
  EXPECT_EQ(metrics.hits(), 0u);
  for (int version : {0, 3}) {
    EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { PreComputeRuntimeMapWithMetrics(newPrecomputeRuntimeMap(), version); }),
                         "assertion \"mVersion == 1 || mVersion == 2\" failed"));
  }
}

TEST(PrecomputeRuntimeMapTest, SetUpKeepsLoadFactorLow) {
  auto map = newPrecomputeRuntimeMap();
  for (uint64_t i = 0; i < 1000; ++i) map->insert(std::make_pair(PrecomputeKey(i, i * 3), PrecomputeRuntimeData()));
  EXPECT_LE(static_cast<double>(map->size()) / map->bucket_count(), 0.3);
  // Only the low 32 bits of each half feed the hash.
  PrecomputeHash hash;
  EXPECT_EQ(hash(PrecomputeKey(1, 1)), hash(PrecomputeKey(1 + (uint64_t(1) << 32), 1 + (uint64_t(7) << 40))));
  EXPECT_EQ(hash(PrecomputeKey(1, 2)), static_cast<uint32_t>(2u * 433494437u - 1323752223u));
}

TEST(PrecomputeSerializationMapTest, RepeatedKeyAccumulatesAndLastObservationWins) {
  PrecomputeSerializationMapWrapper map(staticList(), "hcl");
  map.record(4, 6, 2, 0.5f, 2, 3, 10);
  map.record(4, 6, 2, 0.7f, 1, 5, 20);
  map.record(4, 6, 2, 0.9f, 0, -1, 30);
  map.record(-1, 0, 1, 1.0f, 2, 0, 1);
  const auto entries = map.entries();
  ASSERT_EQ(entries.size(), 2u);
  const auto& entry = entries.at(PrecomputeKey(4, (uint64_t(2) << 56) + 6));
  EXPECT_EQ(entry.count, 3u);
  EXPECT_EQ(entry.totalMicroseconds, 60u);
  EXPECT_EQ(entry.weight, 0.9f);
  EXPECT_EQ(entry.numberOfReachedPaths, 0u);
  EXPECT_EQ(entry.firstArc, -1);
  EXPECT_EQ(entries.count(PrecomputeKey(kAllOnes, uint64_t(1) << 56)), 1u);
  EXPECT_EQ(map.numberObservedStates(), 4u);
  EXPECT_EQ(map.numberObservedStatesFromGRoot(), 4u);
}

TEST(PrecomputeSerializationMapTest, UnlistedIndexOnlyCountedAndPruningCounts) {
  PrecomputeSerializationMapWrapper map(staticList(), "hcl");
  map.record(1, 1, 9, 0.0f, 0, -1, 5);  // a dynamic sub-FST
  EXPECT_EQ(map.numberObservedStates(), 1u);
  EXPECT_EQ(map.numberObservedStatesFromGRoot(), 0u);
  EXPECT_TRUE(map.entries().empty());
  map.setPruning(true, 10);
  map.record(1, 1, 1, 0.0f, 0, -1, 9);
  map.record(1, 2, 1, 0.0f, 0, -1, 10);
  EXPECT_EQ(map.numberPrunedEntries(), 1u);
  EXPECT_EQ(map.entries().size(), 1u);
}

TEST(PrecomputeSerializationMapTest, Refusals) {
  const std::vector<LmSubfstInfo> indexTooLarge = {{"g_root", "c", 1}, {"big", "c", 300}};
  PrecomputeSerializationMapWrapper map(indexTooLarge, "hcl");
  struct Case {
    int gState, gIndex;
    const char* text;
  } cases[] = {{1, 300, "assertion \"gFstIndex < 256\" failed"}, {-1, 1, "assertion \"gState < largestState\" failed"}};
  for (const auto& c : cases) {
    EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { map.record(0, c.gState, c.gIndex, 0.0f, 0, -1, 1); }),
                         c.text));
  }
  EXPECT_TRUE(map.entries().empty());
  const std::vector<LmSubfstInfo> repeated = {{"g_root", "c", 1}, {"lm", "c", 1}};
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { PrecomputeSerializationMapWrapper(repeated, "hcl"); }),
                       "mReplaceFstIndexSet.find(replaceFstIndex) == mReplaceFstIndexSet.end()"));
}

TEST(PrecomputeSerializationMapTest, RecordsFromSeveralThreadsLoseNothing) {
  PrecomputeSerializationMapWrapper map(staticList(), "hcl");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&map, t] {
      for (int i = 0; i < 500; ++i) map.record(i, t, 1, 0.0f, 2, 0, 1);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(map.entries().size(), 2000u);
  EXPECT_EQ(map.numberObservedStates(), 2000u);
}

}  // namespace
}  // namespace ravix
