// The lookaheads a "precompute_serialize" run records, with how often each
// key was seen and how long its computation took, for writing at the end.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/functional/hash.hpp>
#include <boost/unordered_map.hpp>

#include "ravix/precompute_lookahead_utils/precompute_runtime_map.h"
#include "ravix_export.h"

namespace ravix {

struct PrecomputeSerializationEntry {
  uint32_t count = 0;
  float weight = 0.0f;
  uint32_t numberOfReachedPaths = 0;
  int32_t firstArc = -1;
  uint64_t totalMicroseconds = 0;
};

using PrecomputeSerializationEntries =
    boost::unordered_map<PrecomputeKey, PrecomputeSerializationEntry, boost::hash<PrecomputeKey>>;

// Recording may come from several decoding threads: every call takes the lock.
class RAVIX_API PrecomputeSerializationMapWrapper {
 public:
  PrecomputeSerializationMapWrapper(const std::vector<LmSubfstInfo>& staticLmSubfsts, std::string hclChecksum);

  void record(int hclState, int gState, int gFstIndex, float weight, int numberOfReachedPaths, int firstArc,
              uint64_t elapsedMicroseconds);

  // Observations cheaper than the threshold are only counted.
  void setPruning(bool enabled, uint64_t thresholdMicroseconds);

  // Consistent copies for the writer.
  PrecomputeSerializationEntries entries() const;
  uint32_t numberObservedStates() const;
  uint32_t numberObservedStatesFromGRoot() const;
  uint32_t numberPrunedEntries() const;
  const std::vector<LmSubfstInfo>& staticLmSubfsts() const { return mStaticLmSubfsts; }
  const std::string& hclChecksum() const { return mHclChecksum; }

 private:
  mutable std::mutex mMutex;
  PrecomputeSerializationEntries mEntries;
  uint32_t mNumberObservedStates = 0;
  uint32_t mNumberObservedStatesFromGRoot = 0;
  uint32_t mNumberPrunedEntries = 0;
  const std::vector<LmSubfstInfo> mStaticLmSubfsts;
  const std::string mHclChecksum;
  std::set<uint64_t> mReplaceFstIndexSet;
  bool mPruning = false;
  uint64_t mPruningThresholdMicroseconds = 0;
};

}  // namespace ravix
