// Two monitors that pass frames on unchanged: the frame-energy range
// tracker, whose slowly hunting bounds with hysteresis mark each frame as
// above the upper (start) and at or below the lower (end) energy-VAD
// threshold, and the LFBE out-of-range notifier, which reports frames whose
// filter-bank values leave per-bin limits, at most once per time-out.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ravix/config/fe_config_records.h"
#include "ravix/signalprocessing/energy_aggregation_strategies.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix/util/clocks.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API EnergyThresholdProcessor : public FrontendProcessor {
 public:
  EnergyThresholdProcessor(ContextPtr context, const EnergyVadConfig& config);

  // The tracked lower and upper bounds.
  const std::pair<float, float>& range() const { return mRange; }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  void resetRange(float energy);
  void track(float energy);

  float minHunt_;
  float maxHunt_;
  uint32_t minHysteresis_;
  uint32_t maxHysteresis_;
  uint32_t minCounter_ = 0;
  uint32_t maxCounter_ = 0;
  std::pair<float, float> mRange;
  bool reset_ = true;
  float minRange_;
  float lowFraction_;
  float highFraction_;
  boost::shared_ptr<const EnergyAggregationStrategy> aggregation_;
};

class RAVIX_API EnergyThresholdProcessorBuilder {
 public:
  EnergyThresholdProcessorBuilder(const EnergyVadConfig& config, ContextPtr context)
      : config_(config), context_(std::move(context)) {}
  // "Expected minHunt to be positive, got a non-positive value", "Expected
  // maxHunt to be negative, got a non-negative value", "Expected
  // minHysteresis to be greater than or equal to 2", "Expected
  // maxHysteresis to be greater than or equal to 1".
  boost::shared_ptr<EnergyThresholdProcessor> build() const;

 private:
  EnergyVadConfig config_;
  ContextPtr context_;
};

class RAVIX_API LfbeOutOfRangeNotifier : public FrontendProcessor {
 public:
  LfbeOutOfRangeNotifier(ContextPtr context, std::shared_ptr<const std::vector<float>> lower,
                         std::shared_ptr<const std::vector<float>> upper, uint32_t timeoutSeconds,
                         std::shared_ptr<const util::SteadyClock> clock);
  uint32_t outOfRangeCount() const { return count_; }

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  std::shared_ptr<const std::vector<float>> lower_;
  std::shared_ptr<const std::vector<float>> upper_;
  uint32_t timeoutSeconds_;
  boost::optional<int64_t> lastReportNs_;
  uint32_t count_ = 0;
  std::shared_ptr<const util::SteadyClock> clock_;
};

class RAVIX_API LfbeOutOfRangeNotifierBuilder {
 public:
  // "assertion \"mContext\" failed" for a null context.
  LfbeOutOfRangeNotifierBuilder(const LfbeRangeConfig& config, ContextPtr context,
                                std::shared_ptr<const util::SteadyClock> clock = util::SteadyClock::system());
  // Reads the range file ("out-of-bounds-lfbe-ranges" version 1 with the
  // arrays "lower-lfbe-limit" and "upper-lfbe-limit").
  boost::shared_ptr<LfbeOutOfRangeNotifier> build() const;

 private:
  LfbeRangeConfig config_;
  ContextPtr mContext;
  std::shared_ptr<const util::SteadyClock> clock_;
};

}  // namespace ravix
