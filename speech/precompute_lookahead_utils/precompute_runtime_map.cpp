/*
 * Sets up the hash map that precompute files load into and builds the flat index that decoding
 * searches. The index is filled once, in its constructor, and keeps the map alive, because keys or
 * entries that do not fit a slot are still answered from the map through findInMap. The counting
 * wrapper takes either form and ends up holding an index.
 */
#include "ravix/precompute_lookahead_utils/precompute_runtime_map.h"

#include <limits>

#include <boost/make_shared.hpp>

#include "ravix/util/located_error.h"

namespace ravix {

namespace {
constexpr float kMaxLoadFactor = 0.3f;
constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();
// The index's table: a power of two of slots, at least this many, at most
// this full.
constexpr uint64_t kMinSlots = 16;
constexpr double kMaxIndexLoad = 0.6;
}  // namespace

boost::shared_ptr<PrecomputeRuntimeMap> newPrecomputeRuntimeMap() {
  auto map = boost::make_shared<PrecomputeRuntimeMap>();
  map->max_load_factor(kMaxLoadFactor);
  map->set_empty_key(PrecomputeKey(kAllOnes, kAllOnes));
  return map;
}

PrecomputeRuntimeIndex::PrecomputeRuntimeIndex(boost::shared_ptr<const PrecomputeRuntimeMap> map)
    : mMap(std::move(map)) {
  RAVIX_ASSERT(mMap);
  // Staying at or below the load limit leaves empty slots, which end the probe loops here and in
  // find. 9 entries fit 16 slots (the limit is 9.6), 10 need 32.
  uint64_t slots = kMinSlots;
  while (static_cast<double>(mMap->size()) > kMaxIndexLoad * static_cast<double>(slots)) slots *= 2;
  mSlots.assign(slots, Slot{kEmptySlot, 0.0f, 0});
  // For 16 slots the mask is 15 and mShift ends at 60, so slotOf yields the top 4 bits of the
  // product.
  mMask = slots - 1;
  while ((uint64_t(1) << (64 - mShift)) < slots) --mShift;
  for (const auto& entry : *mMap) {
    uint64_t packed = 0;
    // Such a key needs no slot: find packs the key first too and goes straight to the map when
    // that fails.
    if (!packKey(entry.first, packed)) {
      ++mUnpacked;
      continue;
    }
    const PrecomputeRuntimeData& data = entry.second;
    const int64_t arc = static_cast<int64_t>(data.firstArc) + 1;
    const bool packs = data.numberOfReachedPaths < kUnpackedKind && arc >= 0 && arc <= kArcMask;
    if (!packs) ++mUnpacked;
    // An entry that does not pack still takes a slot, with the marker kind; without it find would
    // stop at an empty slot and report a miss.
    const uint32_t kindAndArc = packs ? (data.numberOfReachedPaths << kArcBits) | static_cast<uint32_t>(arc)
                                      : kUnpackedKind << kArcBits;
    uint64_t i = slotOf(packed);
    while (mSlots[i].key != kEmptySlot) i = (i + 1) & mMask;
    mSlots[i] = Slot{packed, data.weight, kindAndArc};
  }
}

bool PrecomputeRuntimeIndex::findInMap(const PrecomputeKey& key, PrecomputeRuntimeData& out) const {
  // The empty key itself may not be searched for in a dense hash map.
  if (key.first == kAllOnes && key.second == kAllOnes) return false;
  const auto found = mMap->find(key);
  if (found == mMap->end()) return false;
  out = found->second;
  return true;
}

// A null map is passed on as a null index, which the assertion in the other constructor then
// meets.
PreComputeRuntimeMapWithMetrics::PreComputeRuntimeMapWithMetrics(boost::shared_ptr<const PrecomputeRuntimeMap> map,
                                                                 int version)
    : PreComputeRuntimeMapWithMetrics(
          map ? boost::make_shared<const PrecomputeRuntimeIndex>(std::move(map)) : nullptr, version) {}

PreComputeRuntimeMapWithMetrics::PreComputeRuntimeMapWithMetrics(boost::shared_ptr<const PrecomputeRuntimeIndex> index,
                                                                 int version)
    : mIndex(std::move(index)), mVersion(version) {
  RAVIX_ASSERT(mVersion == 1 || mVersion == 2);
  RAVIX_ASSERT(mIndex);
}

}  // namespace ravix
