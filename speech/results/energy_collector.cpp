/*
 * Stores per-frame energies in arrival order and returns copies of those in a frame range. The
 * binary searches rely on events arriving by ascending frameIndex, as nothing sorts them here.
 */
#include "ravix/results/energy_collector.h"

#include <algorithm>

namespace ravix {

void EnergyCollector::add(const boost::shared_ptr<const MetaDataElement>& event) {
  if (event) event->accept(*this);
}

void EnergyCollector::visit(const PerFrameEnergy& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  mFrameEnergies.push_back(event);
}

std::vector<PerFrameEnergy> EnergyCollector::eventsInRange(uint64_t first, uint64_t end) const {
  const auto before = [](const PerFrameEnergy& event, uint64_t frame) { return event.frameIndex < frame; };
  std::lock_guard<std::mutex> lock(mutex_);
  const auto begin = std::lower_bound(mFrameEnergies.begin(), mFrameEnergies.end(), first, before);
  // The end is exclusive: frames 3, 5, 8 queried with 5 and 8 give only 5. An end below first
  // yields an empty result.
  const auto stop = std::lower_bound(begin, mFrameEnergies.end(), std::max(first, end), before);
  return std::vector<PerFrameEnergy>(begin, stop);
}

}  // namespace ravix
