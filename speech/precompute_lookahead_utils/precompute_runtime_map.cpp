#include "ravix/precompute_lookahead_utils/precompute_runtime_map.h"

#include <limits>

#include <boost/make_shared.hpp>

#include "ravix/util/located_error.h"

namespace ravix {

namespace {
constexpr float kMaxLoadFactor = 0.3f;
constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();
}  // namespace

boost::shared_ptr<PrecomputeRuntimeMap> newPrecomputeRuntimeMap() {
  auto map = boost::make_shared<PrecomputeRuntimeMap>();
  map->max_load_factor(kMaxLoadFactor);
  map->set_empty_key(PrecomputeKey(kAllOnes, kAllOnes));
  return map;
}

PreComputeRuntimeMapWithMetrics::PreComputeRuntimeMapWithMetrics(boost::shared_ptr<const PrecomputeRuntimeMap> map,
                                                                 int version)
    : mMap(std::move(map)), mVersion(version) {
  RAVIX_ASSERT(mVersion == 1 || mVersion == 2);
  RAVIX_ASSERT(mMap);
}

bool PreComputeRuntimeMapWithMetrics::lookup(int64_t hclState, int64_t gState, int gFstIndex,
                                             PrecomputeRuntimeData& out) {
  ++mLookups;
  const uint64_t second = mVersion == 2 ? precomputeGKey(gState, gFstIndex) : static_cast<uint64_t>(gState);
  const PrecomputeKey key(static_cast<uint64_t>(hclState), second);
  // The empty key itself may not be searched for in a dense hash map.
  if (key.first == kAllOnes && key.second == kAllOnes) return false;
  const auto found = mMap->find(key);
  if (found == mMap->end()) return false;
  out = found->second;
  ++mHits;
  return true;
}

}  // namespace ravix
