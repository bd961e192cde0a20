// Precomputed label lookaheads: the key of an (HCL state, G state) pair, the
// lookahead a decoder would otherwise compute for it, the read-only map a
// precompute file loads into, and one decoding graph's counted view of it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <google/dense_hash_map>
#include <sparsehash/internal/libc_allocator_with_realloc.h>

#include "ravix_export.h"

namespace ravix {

// first: the HCL state; second: the G key (the G state, in version 2 with the
// G FST index in bits 56 to 63).
using PrecomputeKey = std::pair<uint64_t, uint64_t>;

struct PrecomputeRuntimeData {
  float weight = 0.0f;
  // 0: no G arc is reachable, 1: exactly one, 2: two or more.
  uint32_t numberOfReachedPaths = 0;
  // Position of the first reached arc in the G state's arc list, -1 when none.
  int32_t firstArc = -1;
};

struct PrecomputeHash {
  size_t operator()(const PrecomputeKey& key) const {
    const uint32_t first = static_cast<uint32_t>(key.first);
    const uint32_t second = static_cast<uint32_t>(key.second);
    return static_cast<uint32_t>(second * 433494437u - first * 1323752223u);
  }
};

struct PrecomputeKeyEqual {
  bool operator()(const PrecomputeKey& a, const PrecomputeKey& b) const {
    return a.first == b.first && a.second == b.second;
  }
};

using PrecomputeRuntimeMap =
    google::dense_hash_map<PrecomputeKey, PrecomputeRuntimeData, PrecomputeHash, PrecomputeKeyEqual,
                           google::libc_allocator_with_realloc<std::pair<const PrecomputeKey, PrecomputeRuntimeData>>>;

// The memory one bucket of a runtime map is accounted with.
constexpr uint64_t kPrecomputeBucketBytes = 32;
constexpr int kPrecomputeGFstIndexShift = 56;

// A new empty map set up for loading: load factor at most 0.3, the all-ones
// key reserved as the empty key. Entries are never erased.
RAVIX_API boost::shared_ptr<PrecomputeRuntimeMap> newPrecomputeRuntimeMap();

// The G key of version 2 files and of recording: (index << 56) + state.
inline uint64_t precomputeGKey(int64_t gState, int gFstIndex) {
  return (static_cast<uint64_t>(gFstIndex) << kPrecomputeGFstIndexShift) + static_cast<uint64_t>(gState);
}

// One entry of the static model's G list: "g_root" with index 1, then the
// static LM sub-FSTs from 2.
struct LmSubfstInfo {
  std::string name;
  std::string checksum;
  uint64_t replaceFstIndex = 0;
};

// A decoding graph's lookups into the shared map, with its own counters (one
// decoding thread at a time, so plain counters).
class RAVIX_API PreComputeRuntimeMapWithMetrics {
 public:
  PreComputeRuntimeMapWithMetrics(boost::shared_ptr<const PrecomputeRuntimeMap> map, int version);

  bool lookup(int64_t hclState, int64_t gState, int gFstIndex, PrecomputeRuntimeData& out);

  uint64_t lookups() const { return mLookups; }
  uint64_t hits() const { return mHits; }
  int version() const { return mVersion; }

 private:
  uint64_t mLookups = 0;
  uint64_t mHits = 0;
  boost::shared_ptr<const PrecomputeRuntimeMap> mMap;
  int mVersion;
};

// What a precompute file loads into: the shared map and its format version.
class PrecomputeData {
 public:
  boost::shared_ptr<const PrecomputeRuntimeMap> map;
  int version = 0;
};

}  // namespace ravix
