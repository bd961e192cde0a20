// The runtime map's keys and counted lookups, and what recording keeps.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "ravix/precompute_lookahead_utils/precompute_runtime_map.h"
#include "ravix/precompute_lookahead_utils/precompute_serialization_map.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// A signed -1 widens to this value, so it serves as a negative HCL state in the keys below.
constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();

std::vector<LmSubfstInfo> staticList() { return {{"g_root", "c-root", 1}, {"lm_a", "c-a", 2}, {"lm_b", "c-b", 3}}; }

// The entries share two reached paths and arc 4, so the weight alone tells which one a lookup
// found. Since insert keeps the first of two equal keys, callers must pass distinct ones.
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
  // A version 2 key holds the G FST index in the top byte and the G state below it.
  const uint64_t v2Key = (uint64_t(2) << 56) + 5;
  // The first two entries share HCL state 7 and G state 5, so the version decides which is found:
  // 1.5 through the key with index 2, 2.5 through the bare state.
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
    // A new wrapper per case starts both counters at zero, which the exact counts below rely on.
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
  // 1000 distinct keys need at least 3334 buckets to stay within 0.3.
  EXPECT_LE(static_cast<double>(map->size()) / map->bucket_count(), 0.3);
  // Only the low 32 bits of each half feed the hash.
  PrecomputeHash hash;
  // Adding 1 << 32 or 7 << 40 leaves the low 32 bits at 1, so these two different keys collide and
  // equality has to separate them.
  EXPECT_EQ(hash(PrecomputeKey(1, 1)), hash(PrecomputeKey(1 + (uint64_t(1) << 32), 1 + (uint64_t(7) << 40))));
  // 2 * 433494437 is 866988874; subtracting the larger constant wraps modulo 2^32 to 3838203947.
  EXPECT_EQ(hash(PrecomputeKey(1, 2)), static_cast<uint32_t>(2u * 433494437u - 1323752223u));
}

// The index answers every key exactly as the map: each recorded entry with
// its fields, nothing for a key it lacks, whether or not key and entry fit
// its packed slots.
TEST(PrecomputeRuntimeIndexTest, FindsEveryEntryAndNothingElse) {
  auto map = newPrecomputeRuntimeMap();
  // The fixed seed makes repeated runs of one build draw the same keys, so a failure can be
  // reproduced.
  std::mt19937_64 random(5);
  // Assignment through operator[] lets a repeated random key replace the earlier entry, so the map
  // may hold fewer entries than there were calls; the checks below compare with map->size() for
  // that reason.
  const auto add = [&](uint64_t hcl, uint64_t gKey, uint32_t kind, int32_t arc, float weight) {
    PrecomputeRuntimeData data;
    data.weight = weight;
    data.numberOfReachedPaths = kind;
    data.firstArc = arc;
    (*map)[PrecomputeKey(hcl, gKey)] = data;
  };
  for (int i = 0; i < 5000; ++i) {
    // Kind 0 is stored as no reached path and goes with arc -1 and weight -1; the other weights
    // are multiples of 1/8, which a float holds exactly.
    const uint32_t kind = static_cast<uint32_t>(random() % 3);
    add(random() % 60000, precomputeGKey(static_cast<int64_t>(random() % 4000), 1 + static_cast<int>(random() % 3)),
        kind, kind == 0 ? -1 : static_cast<int32_t>(random() % 500), kind == 0 ? -1.0f : float(random() % 100) / 8);
  }
  const uint64_t largeHcl = uint64_t(1) << 32, largeGState = uint64_t(1) << 24;
  // Each row breaks one limit of the packed form, except the all-ones row: 32 HCL bits, 24 state
  // bits and 8 index bits fit there, but together they make 64 one bits, and that key is still
  // left unpacked.
  const struct Unusual {
    uint64_t hcl, gKey;
    uint32_t kind;
    int32_t arc;
  } unusual[] = {
      {largeHcl + 3, precomputeGKey(7, 1), 2, 4},                       // HCL state of 33 bits
      {kAllOnes, precomputeGKey(7, 1), 2, 4},                           // a negative HCL state
      {9, precomputeGKey(static_cast<int64_t>(largeGState), 2), 1, 0},  // G state of 25 bits
      {0xFFFFFFFFu, precomputeGKey(static_cast<int64_t>(largeGState - 1), 255), 1, 2},  // all ones when packed
      {11, precomputeGKey(3, 1), 1, std::numeric_limits<int32_t>::max()},  // arc index of 31 bits
      {12, precomputeGKey(3, 1), 1, -7},                                    // arc index below -1
      {13, precomputeGKey(3, 1), 3, 0},                                     // kind out of range
      {14, precomputeGKey(3, 1), 0xFFFFFFFFu, 0},
  };
  for (const auto& u : unusual) add(u.hcl, u.gKey, u.kind, u.arc, 0.25f);
  add(9, largeGState - 1, 2, 1, 0.5f);  // a version 1 key (no G FST index) packs
  const PrecomputeRuntimeIndex index(map);
  EXPECT_EQ(index.size(), map->size());
  // At most 5000 + 8 + 1 = 5009 entries go in, which would need at least 8349 slots.
  EXPECT_LE(static_cast<double>(map->size()), 0.6 * static_cast<double>(index.slotCount()));
  // The eight unusual rows and nothing else may stay unpacked, so a new row that fits the slots
  // breaks this count.
  EXPECT_EQ(index.unpackedCount(), sizeof unusual / sizeof unusual[0]);
  for (const auto& entry : *map) {
    PrecomputeRuntimeData out;
    ASSERT_TRUE(index.find(entry.first, out)) << entry.first.first << " " << entry.first.second;
    EXPECT_EQ(out.weight, entry.second.weight);
    EXPECT_EQ(out.numberOfReachedPaths, entry.second.numberOfReachedPaths);
    EXPECT_EQ(out.firstArc, entry.second.firstArc);
  }
  // The last three keys differ from a stored unusual key by one in the HCL state or the index.
  std::vector<PrecomputeKey> missing = {{kAllOnes, kAllOnes},
                                        {largeHcl + 4, precomputeGKey(7, 1)},
                                        {9, precomputeGKey(static_cast<int64_t>(largeGState), 3)},
                                        {0xFFFFFFFFu, precomputeGKey(static_cast<int64_t>(largeGState - 1), 254)}};
  // The ranges reach past those used for filling, so misses come both from unused combinations and
  // from values that were not drawn at all, such as index 4.
  for (int i = 0; i < 20000; ++i) {
    missing.emplace_back(random() % 70000, precomputeGKey(static_cast<int64_t>(random() % 5000), 1 + int(random() % 4)));
  }
  size_t searched = 0;
  for (const auto& key : missing) {
    if (map->count(key) != 0) continue;
    ++searched;
    PrecomputeRuntimeData out;
    EXPECT_FALSE(index.find(key, out)) << key.first << " " << key.second;
  }
  // Keeps the search from passing by skipping: more than 10000 of the 20004 candidates must be
  // real misses.
  EXPECT_GT(searched, 10000u);
}

TEST(PrecomputeRuntimeIndexTest, LoadedDataCarriesItsIndexAndViewsShareIt) {
  auto map = newPrecomputeRuntimeMap();
  (*map)[PrecomputeKey(3, precomputeGKey(4, 2))] = PrecomputeRuntimeData{0.5f, 1, 6};
  const auto index = boost::make_shared<const PrecomputeRuntimeIndex>(map);
  // Both views use one index but keep their own counters, so the hit through the first does not
  // show in the second.
  PreComputeRuntimeMapWithMetrics first(index, 2), second(index, 2);
  PrecomputeRuntimeData out;
  EXPECT_TRUE(first.lookup(3, 4, 2, out));
  EXPECT_EQ(out.firstArc, 6);
  EXPECT_FALSE(second.lookup(3, 4, 1, out));
  EXPECT_EQ(first.hits(), 1u);
  EXPECT_EQ(second.hits(), 0u);
  EXPECT_EQ(second.lookups(), 1u);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] {
                         // The typed null pointer selects the constructor that takes an index, not
                         // the one that takes a map.
                         PreComputeRuntimeMapWithMetrics(boost::shared_ptr<const PrecomputeRuntimeIndex>(), 2);
                       }),
                       "assertion \"mIndex\" failed"));
}

TEST(PrecomputeSerializationMapTest, RepeatedKeyAccumulatesAndLastObservationWins) {
  PrecomputeSerializationMapWrapper map(staticList(), "hcl");
  // Three calls share a key: the count becomes 3 and the time 10 + 20 + 30 = 60, while weight,
  // paths and arc come from the third.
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
  // Both totals count record calls, 4 here, not the 2 distinct keys; the second total also takes
  // in the calls for index 2, which is not g_root's own.
  EXPECT_EQ(map.numberObservedStates(), 4u);
  EXPECT_EQ(map.numberObservedStatesFromGRoot(), 4u);
}

TEST(PrecomputeSerializationMapTest, UnlistedIndexOnlyCountedAndPruningCounts) {
  PrecomputeSerializationMapWrapper map(staticList(), "hcl");
  map.record(1, 1, 9, 0.0f, 0, -1, 5);  // a dynamic sub-FST
  EXPECT_EQ(map.numberObservedStates(), 1u);
  EXPECT_EQ(map.numberObservedStatesFromGRoot(), 0u);
  EXPECT_TRUE(map.entries().empty());
  // The limit is in microseconds and a time equal to it is kept: 9 is pruned and counted, 10
  // stays.
  map.setPruning(true, 10);
  map.record(1, 1, 1, 0.0f, 0, -1, 9);
  map.record(1, 2, 1, 0.0f, 0, -1, 10);
  EXPECT_EQ(map.numberPrunedEntries(), 1u);
  EXPECT_EQ(map.entries().size(), 1u);
}

TEST(PrecomputeSerializationMapTest, Refusals) {
  // The constructor accepts index 300; the refusal comes from record, because a key has one byte
  // for the index.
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
    // The thread index is copied because the loop variable changes while threads run. With it as G
    // state the threads write disjoint keys, 4 * 500 = 2000, so a lost insert or count shows as a
    // smaller total.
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
