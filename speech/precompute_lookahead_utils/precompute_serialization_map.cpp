/*
 * Gathers per-state lookahead statistics from concurrent callers and hands out copies of them. A
 * call to record passes the set of configured G FST indexes and then the optional pruning before
 * an entry is updated, with a counter kept along the way for each stage. One mutex guards entries,
 * counters and pruning settings, so a single getter is consistent, but a record can fall between
 * two getter calls.
 */
#include "ravix/precompute_lookahead_utils/precompute_serialization_map.h"

#include "ravix/util/located_error.h"

namespace ravix {

namespace {
constexpr size_t kInitialBuckets = 11;
constexpr float kEntriesMaxLoadFactor = 1.0f;
// The G state occupies the bits below the index.
constexpr uint64_t largestState = uint64_t(1) << kPrecomputeGFstIndexShift;

// A negative state widened with its sign lands above the state bits.
uint64_t checkedStateBits(uint64_t gState) {
  // 2^56 is the first value that would spill into the index; -1 widens to 0xffffffffffffffff and
  // fails here.
  RAVIX_ASSERT(gState < largestState);
  return gState;
}
}  // namespace

PrecomputeSerializationMapWrapper::PrecomputeSerializationMapWrapper(const std::vector<LmSubfstInfo>& staticLmSubfsts,
                                                                     std::string hclChecksum)
    : mEntries(kInitialBuckets), mStaticLmSubfsts(staticLmSubfsts), mHclChecksum(std::move(hclChecksum)) {
  mEntries.max_load_factor(kEntriesMaxLoadFactor);
  for (const auto& info : mStaticLmSubfsts) {
    const uint64_t replaceFstIndex = info.replaceFstIndex;
    // Keys tell sub-FSTs apart by this index alone, so two with the same one would merge their
    // entries.
    RAVIX_ASSERT(mReplaceFstIndexSet.find(replaceFstIndex) == mReplaceFstIndexSet.end());
    mReplaceFstIndexSet.insert(replaceFstIndex);
  }
}

void PrecomputeSerializationMapWrapper::record(int hclState, int gState, int gFstIndex, float weight,
                                               int numberOfReachedPaths, int firstArc, uint64_t elapsedMicroseconds) {
  std::lock_guard<std::mutex> lock(mMutex);
  ++mNumberObservedStates;
  if (gFstIndex < 0 || mReplaceFstIndexSet.count(static_cast<uint64_t>(gFstIndex)) == 0) return;
  ++mNumberObservedStatesFromGRoot;
  // Strictly below: with a threshold of 100, a call of 99 microseconds is dropped and one of 100
  // is kept. A dropped call leaves an existing entry unchanged.
  if (mPruning && elapsedMicroseconds < mPruningThresholdMicroseconds) {
    ++mNumberPrunedEntries;
    return;
  }
  // The index occupies the key's top 8 bits.
  RAVIX_ASSERT(gFstIndex < 256);
  // Index 2 with state 5 packs to 0x0200000000000005.
  const uint64_t stateBits = checkedStateBits(static_cast<uint64_t>(static_cast<int64_t>(gState)));
  const PrecomputeKey key(static_cast<uint64_t>(static_cast<int64_t>(hclState)),
                          (static_cast<uint64_t>(gFstIndex) << kPrecomputeGFstIndexShift) + stateBits);
  // Count and time add up over the calls for a key, while weight, number of paths and first arc
  // hold the latest call's values.
  auto& entry = mEntries[key];
  entry.count += 1;
  entry.totalMicroseconds += elapsedMicroseconds;
  entry.weight = weight;
  entry.numberOfReachedPaths = static_cast<uint32_t>(numberOfReachedPaths);
  entry.firstArc = firstArc;
}

void PrecomputeSerializationMapWrapper::setPruning(bool enabled, uint64_t thresholdMicroseconds) {
  std::lock_guard<std::mutex> lock(mMutex);
  mPruning = enabled;
  mPruningThresholdMicroseconds = thresholdMicroseconds;
}

PrecomputeSerializationEntries PrecomputeSerializationMapWrapper::entries() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mEntries;
}

uint32_t PrecomputeSerializationMapWrapper::numberObservedStates() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mNumberObservedStates;
}

uint32_t PrecomputeSerializationMapWrapper::numberObservedStatesFromGRoot() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mNumberObservedStatesFromGRoot;
}

uint32_t PrecomputeSerializationMapWrapper::numberPrunedEntries() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mNumberPrunedEntries;
}

}  // namespace ravix
