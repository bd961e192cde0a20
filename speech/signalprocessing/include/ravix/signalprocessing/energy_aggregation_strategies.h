// One energy per frame from the energies of several channels: the largest,
// the mean, or the energy of one chosen channel. The beamformed channel is
// chosen when the recognition has one; otherwise channels are averaged.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

#include "ravix/primitives/channel_type.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API EnergyAggregationStrategy {
 public:
  virtual ~EnergyAggregationStrategy();
  // One energy per channel, in channel order, to one value.
  virtual float aggregate(const std::vector<float>& perChannelEnergies) const = 0;
  // Element-wise over per-channel vectors of one length: "Energy vector is
  // empty, must contain energy values per channel." for no channels,
  // "Energy vector does not have consistent number of energies per channel,
  // [0] = <n>, [<k>] = <m>." for the first channel of another length.
  std::vector<float> aggregateVectors(const std::vector<std::vector<float>>& perChannelEnergies) const;
};

// The first of the largest values.
class RAVIX_API MaxEnergyAggregationStrategy : public EnergyAggregationStrategy {
 public:
  float aggregate(const std::vector<float>& perChannelEnergies) const override;
};

// The mean, summed in float in channel order.
class RAVIX_API AverageEnergyAggregationStrategy : public EnergyAggregationStrategy {
 public:
  float aggregate(const std::vector<float>& perChannelEnergies) const override;
};

class RAVIX_API SelectEnergyAggregationStrategy : public EnergyAggregationStrategy {
 public:
  explicit SelectEnergyAggregationStrategy(uint32_t index) : index_(index) {}
  // "Energy vector is not large enough (<n>), expected to select index <i>"
  float aggregate(const std::vector<float>& perChannelEnergies) const override;
  uint32_t index() const { return index_; }

 private:
  uint32_t index_;
};

struct RAVIX_API ChannelAggregationStrategyConfig {
  // The first beamformed channel (type 0) selected, else the average.
  static boost::shared_ptr<const EnergyAggregationStrategy> create(const ChannelTypeList& channelTypes);
};

}  // namespace ravix
