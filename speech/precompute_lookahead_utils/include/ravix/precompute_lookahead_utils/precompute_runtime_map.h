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

// The loaded map as decoding searches it: the entries in one flat table of
// 16-byte slots, open addressing with linear probing, at most 60 % full.
// A slot holds the key packed into 64 bits (HCL state in the upper half, G
// FST index and a G state below 2^24 in the lower half) and the entry's
// weight, kind and arc index; a probe reads one slot, mostly one cache line,
// where the map's own buckets are twice as wide and its table more than
// three times as long. Keys and entries that do not pack stay in the map,
// searched there, so the index answers exactly as the map does. Read-only
// once built, shared by every decoding graph of the loaded data.
class RAVIX_API PrecomputeRuntimeIndex {
 public:
  explicit PrecomputeRuntimeIndex(boost::shared_ptr<const PrecomputeRuntimeMap> map);

  // The entry of `key` into `out`; false when the map has none.
  bool find(const PrecomputeKey& key, PrecomputeRuntimeData& out) const {
    uint64_t packed = 0;
    if (!packKey(key, packed)) return findInMap(key, out);
    for (uint64_t i = slotOf(packed);; i = (i + 1) & mMask) {
      const Slot& slot = mSlots[i];
      if (slot.key == packed) {
        if ((slot.kindAndArc >> kArcBits) == kUnpackedKind) return findInMap(key, out);
        out.weight = slot.weight;
        out.numberOfReachedPaths = slot.kindAndArc >> kArcBits;
        out.firstArc = static_cast<int32_t>(slot.kindAndArc & kArcMask) - 1;
        return true;
      }
      if (slot.key == kEmptySlot) return false;
    }
  }

  // Starts reading the slot where the search for `key` begins, so that the
  // caller's other work overlaps the memory access; a hint, no effect on
  // any answer.
  void prefetch(const PrecomputeKey& key) const {
#if defined(__GNUC__)
    uint64_t packed = 0;
    if (packKey(key, packed)) __builtin_prefetch(&mSlots[slotOf(packed)]);
#else
    (void)key;
#endif
  }

  size_t size() const { return mMap->size(); }
  size_t slotCount() const { return mSlots.size(); }
  // How many entries are searched in the map instead (keys or entries that
  // do not pack).
  size_t unpackedCount() const { return mUnpacked; }

 private:
  struct Slot {
    uint64_t key;
    float weight;
    // Kind in the upper 2 bits, arc index + 1 below.
    uint32_t kindAndArc;
  };
  static constexpr uint64_t kEmptySlot = ~uint64_t(0);
  static constexpr int kGStateBits = 24;
  static constexpr int kArcBits = 30;
  static constexpr uint32_t kArcMask = (uint32_t(1) << kArcBits) - 1;
  static constexpr uint32_t kUnpackedKind = 3;

  static bool packKey(const PrecomputeKey& key, uint64_t& packed) {
    const uint64_t gIndex = key.second >> kPrecomputeGFstIndexShift;
    const uint64_t gState = key.second & ((uint64_t(1) << kPrecomputeGFstIndexShift) - 1);
    if ((key.first >> 32) != 0 || (gState >> kGStateBits) != 0) return false;
    packed = (key.first << 32) | (gIndex << kGStateBits) | gState;
    return packed != kEmptySlot;
  }
  uint64_t slotOf(uint64_t packed) const { return (packed * 0x9E3779B97F4A7C15ull) >> mShift; }
  bool findInMap(const PrecomputeKey& key, PrecomputeRuntimeData& out) const;

  boost::shared_ptr<const PrecomputeRuntimeMap> mMap;
  std::vector<Slot> mSlots;
  uint64_t mMask = 0;
  int mShift = 64;
  size_t mUnpacked = 0;
};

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
  // Indexes `map` for this graph alone; graphs of loaded data share the
  // data's index instead.
  PreComputeRuntimeMapWithMetrics(boost::shared_ptr<const PrecomputeRuntimeMap> map, int version);
  PreComputeRuntimeMapWithMetrics(boost::shared_ptr<const PrecomputeRuntimeIndex> index, int version);

  bool lookup(int64_t hclState, int64_t gState, int gFstIndex, PrecomputeRuntimeData& out) {
    ++mLookups;
    if (!mIndex->find(PrecomputeKey(static_cast<uint64_t>(hclState), gKey(gState, gFstIndex)), out)) return false;
    ++mHits;
    return true;
  }

  // Starts reading what `lookup` with the same arguments reads first.
  void prefetch(int64_t hclState, int64_t gState, int gFstIndex) const {
    mIndex->prefetch(PrecomputeKey(static_cast<uint64_t>(hclState), gKey(gState, gFstIndex)));
  }

  uint64_t lookups() const { return mLookups; }
  uint64_t hits() const { return mHits; }
  int version() const { return mVersion; }

 private:
  uint64_t gKey(int64_t gState, int gFstIndex) const {
    return mVersion == 2 ? precomputeGKey(gState, gFstIndex) : static_cast<uint64_t>(gState);
  }

  uint64_t mLookups = 0;
  uint64_t mHits = 0;
  boost::shared_ptr<const PrecomputeRuntimeIndex> mIndex;
  int mVersion;
};

// What a precompute file loads into: the shared map and its format version.
class PrecomputeData {
 public:
  boost::shared_ptr<const PrecomputeRuntimeMap> map;
  // The map's lookup form, built once when the data is loaded.
  boost::shared_ptr<const PrecomputeRuntimeIndex> index;
  int version = 0;
};

}  // namespace ravix
