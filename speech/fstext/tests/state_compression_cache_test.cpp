/*
 * Checks a cache of expanded FST states. A state is built by setting its final weight, pushing
 * arcs and closing it with SetArcs; lookups, iterators and collection then work on the closed
 * states. The tests cover the mapping of large state ids to dense indices, a prefix of shared
 * static states, and how memory is limited: a zero limit reuses a single slot, otherwise states
 * are freed unless an iterator's reference count holds them.
 */
#include "ravix/fstext/state_compression_cache.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using fst::CacheOptions;
using fst::StdArc;
using Cache = fst::StateCompressionCacheImpl<fst::sccache::CacheState>;
using ReplaceCache = fst::StateCompressionCacheImpl<fst::sccache::ReplaceCacheState>;
using fst::sccache::CacheState;

// Caches state `i` complete with `arcs` arcs (labels 1.., to state i + 1).
template <class C>
void cacheState(C& cache, int i, int arcs) {
  cache.SetFinal(i, fst::TropicalWeight::One());
  for (int a = 0; a < arcs; ++a) cache.PushArc(i, StdArc(a + 1, a + 1, 0.5f, i + 1));
  // Must come last: until SetArcs the state does not count as having arcs, however many were
  // pushed.
  cache.SetArcs(i);
}

TEST(StateCompressionCacheTest, IdsAboveTheThresholdGetIndicesInFirstUseOrder) {
  Cache plain(CacheOptions(true, 10000));
  for (int s : {0, 5, 100, 2147483646}) EXPECT_EQ(plain.CacheIndex(s), s);
  EXPECT_EQ(plain.NumCompressedIds(), 0u);

  Cache cache(CacheOptions(true, 10000));
  cache.SetCompressionThreshold(100);
  // Ids below 100 map to themselves; from 100 on, each new id takes the next index. So 7000 gets
  // 101 and 150 gets 102, and id 101 gets 103 because index 101 is already taken. Ids and indices
  // must therefore not be mixed.
  const std::vector<std::pair<int, int>> seen{{100, 100}, {7000, 101}, {150, 102}, {7000, 101}, {7000, 101},
                                              {99, 99},   {150, 102},  {101, 103}};
  for (const auto& c : seen) EXPECT_EQ(cache.CacheIndex(c.first), c.second) << c.first;
  EXPECT_EQ(cache.NumCompressedIds(), 4u);
  EXPECT_EQ(cache.StateIdOf(101), 7000);
  EXPECT_EQ(cache.StateIdOf(42), 42);

  cache.SetStart(7000);
  EXPECT_TRUE(cache.HasStart());
  EXPECT_EQ(cache.StartId(), 7000);
  EXPECT_EQ(cache.StartIndex(), 101);
  // Known states are counted in indices, not ids: the start's index 101 gives 102, where the id
  // would have given 7001.
  EXPECT_EQ(cache.NumKnownStates(), 102);
}

TEST(StateCompressionCacheTest, LimitsAndTheFirstStateSlot) {
  // A small limit other than zero is raised to 8096. Zero is kept as it is and selects the
  // single-slot mode.
  EXPECT_EQ(Cache(CacheOptions(true, 1)).CacheLimit(), 8096u);
  EXPECT_EQ(Cache(CacheOptions(true, 9000)).CacheLimit(), 9000u);
  Cache cache(CacheOptions(true, 0));
  EXPECT_EQ(cache.CacheLimit(), 0u);
  cacheState(cache, 0, 2);
  EXPECT_EQ(cache.CacheSize(), 0u) << "the slot's state is not counted";
  // Unreferenced, the slot passes to the next state.
  cacheState(cache, 1, 1);
  EXPECT_EQ(cache.GetState(0), nullptr);
  ASSERT_NE(cache.GetState(1), nullptr);
  EXPECT_EQ(cache.NumArcs(1), 1u);
  EXPECT_EQ(cache.CacheLimit(), 0u);
  // Referenced by an iterator, it moves into the main cache.
  fst::ArcIteratorData<StdArc> data;
  // An open iterator points into the state's arcs, so its count of 1 must stop the slot from being
  // reused. The cache then keeps state 1, gives state 2 a place of its own and raises the limit
  // from 0 to 8096.
  cache.InitArcIterator(1, &data);
  EXPECT_EQ(data.narcs, 1u);
  EXPECT_EQ(*data.ref_count, 1);
  cacheState(cache, 2, 3);
  EXPECT_EQ(cache.CacheLimit(), 8096u);
  ASSERT_NE(cache.GetState(1), nullptr);
  EXPECT_EQ(cache.NumArcs(1), 1u);
  EXPECT_EQ(cache.NumArcs(2), 3u);
  EXPECT_TRUE(cache.HasArcs(1) && cache.HasArcs(2));
  // The test plays the iterator's part and must give back the reference that InitArcIterator took.
  --*data.ref_count;
}

TEST(StateCompressionCacheTest, ArcsCountEpsilonsAndKnownStates) {
  Cache cache(CacheOptions(false, 0));
  cache.SetFinal(3, fst::TropicalWeight(2.0f));
  cache.PushArc(3, StdArc(0, 4, 1.0f, 9));
  cache.PushArc(3, StdArc(0, 0, 1.0f, 4));
  cache.PushArc(3, StdArc(5, 0, 1.0f, 2));
  EXPECT_FALSE(cache.HasArcs(3));
  EXPECT_TRUE(cache.HasFinal(3));
  cache.SetArcs(3);
  EXPECT_TRUE(cache.HasArcs(3));
  EXPECT_EQ(cache.NumArcs(3), 3u);
  EXPECT_EQ(cache.NumInputEpsilons(3), 2u);
  EXPECT_EQ(cache.NumOutputEpsilons(3), 2u);
  EXPECT_EQ(cache.Final(3), fst::TropicalWeight(2.0f));
  // The highest target among the arcs is 9, so ten states, 0 to 9, are known although only state 3
  // is cached.
  EXPECT_EQ(cache.NumKnownStates(), 10);
  EXPECT_EQ(cache.GetState(3)->flags_ & 0x1f, 0x17u);
  EXPECT_EQ(cache.MinUnexpandedState(), 0);
  for (int i : {0, 1, 2}) cacheState(cache, i, 0);
  // State 3 was closed before 0, 1 and 2, so the mark must pass over it and stop at 4.
  EXPECT_EQ(cache.MinUnexpandedState(), 4);
  EXPECT_FALSE(cache.HasFinal(5));
  EXPECT_FALSE(cache.HasArcs(50));
}

TEST(StateCompressionCacheTest, ErrorPropertyMakesTheStartKnown) {
  Cache cache(CacheOptions(true, 0));
  EXPECT_FALSE(cache.HasStart());
  cache.SetProperties(fst::kError, fst::kError);
  // After an error the start counts as known but is kNoStateId, so a caller that computes the
  // start only while HasStart is false will not try again.
  EXPECT_TRUE(cache.HasStart());
  EXPECT_EQ(cache.StartId(), fst::kNoStateId);
}

TEST(StateCompressionCacheTest, StaticPrefixIsCompleteSharedAndNeverCounted) {
  std::vector<CacheState> stored(2);
  stored[0].arcs_.push_back(StdArc(1, 1, 0.0f, 1));
  stored[1].final_ = fst::TropicalWeight::One();
  // The cache uses these states by address, so stored must outlive it and must not grow while it
  // is in use.
  const std::vector<const CacheState*> prefix{&stored[0], &stored[1]};
  Cache cache(CacheOptions(true, 8096), &prefix);
  EXPECT_EQ(cache.StaticCount(), 2);
  EXPECT_EQ(cache.NumKnownStates(), 2);
  EXPECT_TRUE(cache.HasArcs(0));
  EXPECT_TRUE(cache.HasFinal(1));
  EXPECT_EQ(stored[0].flags_, 0u) << "static states keep no flags";
  EXPECT_EQ(cache.GetState(1), &stored[1]);
  EXPECT_EQ(cache.NumArcs(0), 1u);
  // Iterating a static state writes nothing into it: compositions on other
  // threads read it at the same time.
  fst::ArcIteratorData<StdArc> iterated;
  cache.InitArcIterator(0, &iterated);
  EXPECT_EQ(iterated.narcs, 1u);
  EXPECT_EQ(iterated.arcs, stored[0].arcs_.data());
  // Code that closes an iterator must allow for a null counter here, unlike for a cached state.
  EXPECT_EQ(iterated.ref_count, nullptr);
  EXPECT_EQ(stored[0].ref_count_, 0);
  cacheState(cache, 2, 1);
  cacheState(cache, 3, 2);
  EXPECT_EQ(cache.MinUnexpandedState(), 4);
  const size_t size = cache.CacheSize();
  EXPECT_GT(size, 0u);

  Cache copy(cache);
  // A copy shares the static states by pointer but gets its own instances of the cached ones, so
  // state 0 has the same address in both and state 3 does not.
  EXPECT_EQ(copy.GetState(0), &stored[0]);
  ASSERT_NE(copy.GetState(3), nullptr);
  EXPECT_NE(copy.GetState(3), cache.GetState(3));
  EXPECT_EQ(copy.NumArcs(3), 2u);
  EXPECT_EQ(copy.CacheSize(), size);
  copy.PushArc(3, StdArc(7, 7, 0.0f, 2));
  EXPECT_EQ(cache.NumArcs(3), 2u) << "copies are independent";
}

TEST(StateCompressionCacheTest, CollectionSparesReferencedCurrentAndRecentStates) {
  Cache cache(CacheOptions(true, 8096));
  // 40 bytes a state plus 16 per arc: 100 states of 10 arcs pass the limit.
  fst::ArcIteratorData<StdArc> held;
  for (int i = 0; i < 100; ++i) {
    cacheState(cache, i, 10);
    if (i == 3) cache.InitArcIterator(3, &held);
  }
  // At 40 + 10 * 16 = 200 bytes a state, the 100 states would need 20000 bytes, so staying within
  // the limit requires freeing some on the way.
  EXPECT_LE(cache.CacheSize(), cache.CacheLimit());
  ASSERT_NE(cache.GetState(3), nullptr) << "an open iterator keeps its state";
  EXPECT_NE(cache.GetState(99), nullptr) << "the state being cached stays";
  int freed = 0;
  for (int i = 0; i < 100; ++i) freed += cache.GetState(i) == nullptr;
  EXPECT_GT(freed, 0);
  --*held.ref_count;

  // Nothing can go: every state is under an iterator. The limit doubles.
  Cache pinned(CacheOptions(true, 8096));
  // Sized up front, because each iterator is filled in place through a pointer to its element.
  std::vector<fst::ArcIteratorData<StdArc>> iterators(100);
  for (int i = 0; i < 100; ++i) {
    cacheState(pinned, i, 10);
    pinned.InitArcIterator(i, &iterators[static_cast<size_t>(i)]);
  }
  for (int i = 0; i < 100; ++i) ASSERT_NE(pinned.GetState(i), nullptr) << i;
  // The 20000 pinned bytes do not fit 8096 or 16192, so two doublings, to 32384, are needed.
  EXPECT_GT(pinned.CacheLimit(), 8096u);
  EXPECT_LE(pinned.CacheSize(), pinned.CacheLimit());
  for (auto& data : iterators) --*data.ref_count;

  // Without collection nothing is freed.
  Cache kept(CacheOptions(false, 8096));
  for (int i = 0; i < 100; ++i) cacheState(kept, i, 10);
  for (int i = 0; i < 100; ++i) ASSERT_NE(kept.GetState(i), nullptr) << i;
  EXPECT_EQ(kept.CacheLimit(), 8096u);
}

TEST(StateCompressionCacheTest, ReplaceStatesCarryTheirValueAndSpareStatesAreReset) {
  ReplaceCache cache(CacheOptions(true, 0));
  cache.ExtendState(0)->SetExtra(42);
  EXPECT_EQ(cache.GetState(0)->extra_, 42);
  EXPECT_NE(cache.GetState(0)->flags_ & fst::sccache::kCacheModified, 0u);
  // The slot's state goes to the allocator and comes back reset.
  auto* next = cache.ExtendState(1);
  EXPECT_EQ(next->extra_, 0);
  EXPECT_EQ(next->flags_, 0u);
  EXPECT_TRUE(next->arcs_.empty());
}

}  // namespace
