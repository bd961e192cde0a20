/*
 * Reduces the energies of several audio channels to one value per position. aggregateVectors
 * checks the shape of its input, gathers the values of all channels at one position and hands them
 * to the virtual aggregate, which takes the maximum, the mean or one chosen channel.
 * ChannelAggregationStrategyConfig::create picks between the last two from the list of channel
 * types.
 */
#include "ravix/signalprocessing/energy_aggregation_strategies.h"

#include <boost/make_shared.hpp>

#include "ravix/util/located_error.h"

namespace ravix {

EnergyAggregationStrategy::~EnergyAggregationStrategy() = default;

std::vector<float> EnergyAggregationStrategy::aggregateVectors(
    const std::vector<std::vector<float>>& perChannelEnergies) const {
  if (perChannelEnergies.empty()) RAVIX_THROW_AT("Energy vector is empty, must contain energy values per channel.");
  const size_t n = perChannelEnergies.front().size();
  // Channel 0 sets the expected length. The check has to finish before the loop below, which
  // indexes every channel up to that length.
  for (size_t k = 1; k < perChannelEnergies.size(); ++k) {
    if (perChannelEnergies[k].size() != n) {
      RAVIX_THROW_AT("Energy vector does not have consistent number of energies per channel, [0] = " +
                     std::to_string(n) + ", [" + std::to_string(k) + "] = " +
                     std::to_string(perChannelEnergies[k].size()) + ".");
    }
  }
  std::vector<float> out(n);
  std::vector<float> scratch(perChannelEnergies.size());
  for (size_t i = 0; i < n; ++i) {
    // Transposes one position: averaging {1, 2} and {3, 4} passes {1, 3} and then {2, 4}, which
    // gives {2, 3}.
    for (size_t c = 0; c < perChannelEnergies.size(); ++c) scratch[c] = perChannelEnergies[c][i];
    out[i] = aggregate(scratch);
  }
  return out;
}

float MaxEnergyAggregationStrategy::aggregate(const std::vector<float>& perChannelEnergies) const {
  RAVIX_ASSERT(!perChannelEnergies.empty());
  auto maxElement = perChannelEnergies.begin();
  for (auto it = perChannelEnergies.begin() + 1; it != perChannelEnergies.end(); ++it) {
    if (*maxElement < *it) maxElement = it;
  }
  RAVIX_ASSERT(maxElement != perChannelEnergies.end());
  return *maxElement;
}

float AverageEnergyAggregationStrategy::aggregate(const std::vector<float>& perChannelEnergies) const {
  RAVIX_ASSERT(!perChannelEnergies.empty());
  float sum = 0.0f;
  for (float energy : perChannelEnergies) sum += energy;
  return sum / static_cast<float>(perChannelEnergies.size());
}

float SelectEnergyAggregationStrategy::aggregate(const std::vector<float>& perChannelEnergies) const {
  if (index_ >= perChannelEnergies.size()) {
    RAVIX_THROW_AT("Energy vector is not large enough (" + std::to_string(perChannelEnergies.size()) +
                   "), expected to select index " + std::to_string(index_));
  }
  return perChannelEnergies[index_];
}

boost::shared_ptr<const EnergyAggregationStrategy> ChannelAggregationStrategyConfig::create(
    const ChannelTypeList& channelTypes) {
  // The first channel of type 0 wins, so types {2, 0, 0} select index 1. A list without type 0, or
  // an empty one, falls through to the average. The index is a position in this list, so the
  // energies must arrive in the same order.
  for (size_t i = 0; i < channelTypes.types.size(); ++i) {
    if (channelTypes.types[i].type == 0) {
      return boost::make_shared<const SelectEnergyAggregationStrategy>(static_cast<uint32_t>(i));
    }
  }
  return boost::make_shared<const AverageEnergyAggregationStrategy>();
}

}  // namespace ravix
