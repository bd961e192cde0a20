/*
 * Watches feature levels with two processors that pass each frame on. EnergyThresholdProcessor
 * follows a low and a high bound of the frame energy, derives two thresholds from them and stores
 * the comparisons as flags on the payload. LfbeOutOfRangeNotifier compares features with per-bin
 * limits from a JSON file and adds an event to the context when one lies outside. Both keep state
 * between frames, so the order of frames matters.
 */
#include "ravix/signalprocessing/range_tracker.h"

#include <boost/make_shared.hpp>
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "ravix/config/json_config_parser.h"
#include "ravix/node/channel_norm_events.h"
#include "ravix/system/json_files.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr float kPerMil = 1000.0f;
constexpr int64_t kNsPerSecond = 1000000000;

}  // namespace

EnergyThresholdProcessor::EnergyThresholdProcessor(ContextPtr context, const EnergyVadConfig& config)
    : FrontendProcessor("energy-threshold", std::move(context)),
      minHunt_(config.minHunt),
      maxHunt_(config.maxHunt),
      minHysteresis_(config.minHysteresis),
      maxHysteresis_(config.maxHysteresis),
      mRange(std::numeric_limits<float>::max(), std::numeric_limits<float>::min()),
      minRange_(config.minRange),
      lowFraction_(config.lowPerMil / kPerMil),
      highFraction_(config.highPerMil / kPerMil),
      aggregation_(boost::make_shared<const MaxEnergyAggregationStrategy>()) {}

// Setting the counters one short of the hysteresis lets the very next frame at or beyond a bound
// move it without waiting. Both hysteresis values must be at least 1 for this, which the builder
// checks.
void EnergyThresholdProcessor::resetRange(float energy) {
  mRange.first = energy;
  mRange.second = energy;
  minCounter_ = minHysteresis_ - 1;
  maxCounter_ = maxHysteresis_ - 1;
}

void EnergyThresholdProcessor::track(float value) {
  // The bounds drift towards each other, since the builder demands a positive minHunt and a
  // negative maxHunt; std::max keeps them from crossing. With 0.5 and -0.5, a range of 10 to 20
  // becomes 10.5 to 19.5.
  mRange.first += minHunt_;
  mRange.second = std::max(mRange.first, mRange.second + maxHunt_);
  if (value >= mRange.second) {
    // The bound moves once maxHysteresis_ frames in a row reach it; one frame below starts the
    // count again.
    if (++maxCounter_ >= maxHysteresis_) mRange.second = value;
  } else {
    maxCounter_ = 0;
  }
  RAVIX_ASSERT(value > 0);
  if (value <= mRange.first) {
    if (++minCounter_ >= minHysteresis_) mRange.first = value;
  } else {
    minCounter_ = 0;
  }
  RAVIX_ASSERT(mRange.first <= mRange.second);
}

void EnergyThresholdProcessor::processPayloadImpl(const FramePayloadPtr& payload) {
  const float energy = aggregation_->aggregate(payload->energyFromBandPassFilter());
  if (energy <= 0.0f) {
    reset_ = true;
    resetRange(energy);
  } else if (reset_) {
    // The first positive frame after a non-positive one still sees the old bound, so reset_ stays
    // set and the second frame restarts the range too. With energies 0, 4, 6, 5 the range is set
    // to 0, 4 and 6, and 5 is the first one tracked.
    reset_ = mRange.first <= 0.0f;
    resetRange(energy);
  } else {
    track(energy);
  }
  const float lo = mRange.first;
  const float hi = mRange.second;
  // A high setting of 1000 per mil takes the tracked maximum out of play: both thresholds then
  // rest on minRange_ above the low bound.
  const bool minRangeOnly = highFraction_ == 1.0f;
  // With bounds 10 and 30, minRange_ 5 and fractions 0.5 and 0.2, upper is 20 and lower is 14; an
  // energy above 14 and up to 20 sets neither flag.
  const float upper = minRangeOnly ? lo + minRange_ : lo + highFraction_ * (std::max(hi, lo + minRange_) - lo);
  const float lower = minRangeOnly ? lo + lowFraction_ * minRange_ : lo + lowFraction_ * (hi - lo);
  payload->setEnergyVadFlags(energy > upper, energy <= lower);
  publish(payload);
}

boost::shared_ptr<EnergyThresholdProcessor> EnergyThresholdProcessorBuilder::build() const {
  if (config_.minHunt <= 0.0f) RAVIX_THROW_AT("Expected minHunt to be positive, got a non-positive value");
  if (config_.maxHunt >= 0.0f) RAVIX_THROW_AT("Expected maxHunt to be negative, got a non-negative value");
  if (config_.minHysteresis < 2) RAVIX_THROW_AT("Expected minHysteresis to be greater than or equal to 2");
  if (config_.maxHysteresis == 0) RAVIX_THROW_AT("Expected maxHysteresis to be greater than or equal to 1");
  return boost::make_shared<EnergyThresholdProcessor>(context_, config_);
}

LfbeOutOfRangeNotifier::LfbeOutOfRangeNotifier(ContextPtr context, std::shared_ptr<const std::vector<float>> lower,
                                               std::shared_ptr<const std::vector<float>> upper,
                                               uint32_t timeoutSeconds, std::shared_ptr<const util::SteadyClock> clock)
    : FrontendProcessor("LfbeOutOfRangeNotifier", std::move(context)),
      lower_(std::move(lower)),
      upper_(std::move(upper)),
      timeoutSeconds_(timeoutSeconds),
      clock_(std::move(clock)) {}

// Counts a frame once, at its first value outside the limits, then publishes it and returns. The
// next frame within the limits logs the count and clears it. NaN compares false with both limits
// and passes as within them.
void LfbeOutOfRangeNotifier::processPayloadImpl(const FramePayloadPtr& payload) {
  for (int32_t c = 0; c < payload->channelCount(); ++c) {
    const primitives::FeatureVector features = payload->channelFeature(getFeatureType(), c);
    if (!features) RAVIX_THROW_AT("frame " + std::to_string(payload->frameIndex()) + " has no features to check");
    for (int32_t j = 0; j < features->Dim(); ++j) {
      const float value = (*features)(j);
      // Here at() throws if a frame has more features than there are limits.
      if (!(value < lower_->at(static_cast<size_t>(j)) || value > upper_->at(static_cast<size_t>(j)))) continue;
      ++count_;
      auto event = boost::make_shared<FeatureOutOfBoundsEvent>();
      const int64_t now = clock_->nowNsec();
      // Details go out on the first hit and then only when more than timeoutSeconds_ have passed
      // since the last full report. With 60, a hit after exactly 60 seconds still adds an event
      // without details.
      if (!lastReportNs_ ||
          static_cast<double>(now - *lastReportNs_) / kNsPerSecond > static_cast<double>(timeoutSeconds_)) {
        event->frameIndex = static_cast<uint64_t>(payload->frameIndex());
        event->sampleIndex = payload->contextSampleIndex();
        event->kind = OutOfBoundsFeatureType::LFBE;
        event->data = std::make_shared<FeatureOutOfBoundsEvent::Data>();
        (*event->data)["lfbeFeatures"] = std::vector<float>(features->Data(), features->Data() + features->Dim());
        event->clientProperties = payload->contextClientProperties();
        event->report = true;
        lastReportNs_ = now;
      }
      getContext()->add(boost::shared_ptr<const FrameLevelMetaDataEvent>(event));
      publish(payload);
      return;
    }
  }
  if (count_ > 0) {
    util::logMessage(util::LOG_INFO, std::string("FeatureMakerLfber: Out of bounds Lfbe. ") + " Saw: " +
                                         std::to_string(count_) + " frames out of bounds" + "with final frame " +
                                         std::to_string(payload->frameIndex()));
    count_ = 0;
  }
  publish(payload);
}

LfbeOutOfRangeNotifierBuilder::LfbeOutOfRangeNotifierBuilder(const LfbeRangeConfig& config, ContextPtr context,
                                                             std::shared_ptr<const util::SteadyClock> clock)
    : config_(config), mContext(std::move(context)), clock_(std::move(clock)) {
  RAVIX_ASSERT(mContext);
}

boost::shared_ptr<LfbeOutOfRangeNotifier> LfbeOutOfRangeNotifierBuilder::build() const {
  const JsonPtr json = readJson(boost::filesystem::path(config_.rangeFilePath));
  verifyJsonObjectType(*json, "out-of-bounds-lfbe-ranges", 1);
  auto lower = std::make_shared<const std::vector<float>>(JsonConfigParser::getArray<float>(*json, "lower-lfbe-limit"));
  auto upper = std::make_shared<const std::vector<float>>(JsonConfigParser::getArray<float>(*json, "upper-lfbe-limit"));
  return boost::make_shared<LfbeOutOfRangeNotifier>(mContext, lower, upper, config_.outOfBoundsTimeoutSeconds, clock_);
}

}  // namespace ravix
