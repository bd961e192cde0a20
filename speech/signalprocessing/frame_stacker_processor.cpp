/*
 * Gives a frame the features of its neighbours: the payload at position leftContext of the window
 * is completed once the window is full. history_ holds the window's payloads, and ring_ their
 * feature vectors when stackingDimension is 0. processPayloadImpl() adds a payload,
 * completeCentreFrame() writes the result and drops the oldest entry, and onSessionEnd() finishes
 * the remaining frames. With waitForCompleteFrame_ a frame is published when complete; otherwise
 * it goes out on arrival and may get its stacked features later.
 */
#include "ravix/signalprocessing/frame_stacker_processor.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/util/located_error.h"

namespace ravix {
namespace {

constexpr int32_t kStackingDimensions = 3;
constexpr double kStutterThreshold = 0.5;

}  // namespace

// A Kaldi matrix has both dimensions zero or neither, hence no rows for an empty output.
FrameStacker::FrameStacker(const std::string& name, ContextPtr context, const FrameStackerConfig& config,
                           bool waitForCompleteFrame)
    : FeatureTransformProcessor(name, std::move(context), config.featureType),
      config_(config),
      outputDimension_(config.windowSize * config.inputDimension),
      ring_(outputDimension_ < 1 ? 0 : 1, std::max(outputDimension_, 0)),
      waitForCompleteFrame_(waitForCompleteFrame) {}

void FrameStacker::fixChannelCount(int32_t channels) {
  // Negative means not fixed yet: the first payload after a reset decides, and later ones must
  // match.
  if (channelCount_ < 0) {
    if (channels < 1) throw std::runtime_error("Invalid channel count of " + std::to_string(channels));
    channelCount_ = channels;
    if (ring_.NumRows() < channels) ring_.Resize(channels, outputDimension_, kaldi::kCopyData);
    return;
  }
  if (channels != channelCount_) {
    throw std::runtime_error("Differing channel counts in recognition detected in frame stacker. Initiated with " +
                             std::to_string(channelCount_) + " channels, but received payload containing " +
                             std::to_string(channels) + " channels.");
  }
}

void FrameStacker::add(const FramePayloadPtr& payload) {
  // The fraction is saved now because completeCentreFrame() overwrites the payload's own with a
  // mean; later windows would otherwise average averages.
  history_.push_back(Entry{payload, payload->stutterFraction()});
  if (config_.stackingDimension != 0) return;
  const int32_t d = config_.inputDimension;
  // Wrapping before the write leaves slot_ between 1 and windowSize after add(), just past the
  // newest vector.
  slot_ %= config_.windowSize;
  for (int32_t c = 0; c < channelCount_; ++c) {
    const primitives::FeatureVector input = payload->channelInputFeature(getFeatureType(), c);
    const int32_t length = input ? input->Dim() : 0;
    if (length != d) {
      RAVIX_THROW_AT(" Failed feature dimension matching: 1. Extracted, " + std::to_string(length) + " 2. Given, " +
                     std::to_string(d));
    }
    if (d > 0) ring_.Row(c).Range(slot_ * d, d).CopyFromVec(*input);
  }
  ++slot_;
}

void FrameStacker::processPayloadImpl(const FramePayloadPtr& payload) {
  const primitives::FeatureVector channelZeroFeatures = payload->channelFeature(getFeatureType(), 0);
  RAVIX_ASSERT(!!channelZeroFeatures);
  fixChannelCount(payload->channelCount());
  // Sets the unstacked features aside before stacking replaces them; add() and later windows read
  // them from there.
  for (int32_t c = 0; c < channelCount_; ++c) {
    payload->setChannelInputFeature(payload->channelFeature(getFeatureType(), c), getFeatureType(), c);
  }
  // The first payload stands in for the missing left context. With leftContext 2 and windowSize 5
  // it enters three times, and two more payloads complete it.
  if (history_.empty()) {
    for (int32_t i = 0; i < config_.leftContext; ++i) add(payload);
  }
  add(payload);
  const bool complete = static_cast<int32_t>(history_.size()) >= config_.windowSize;
  if (waitForCompleteFrame_) {
    emitStageMetricsEvent(context_, static_cast<uint64_t>(payload->frameIndex()), 0, getName());
    if (complete) {
      // Fetched first, since completeCentreFrame() pops the front and shifts the index.
      const FramePayloadPtr centre = history_[static_cast<size_t>(config_.leftContext)].payload;
      completeCentreFrame();
      publish(centre);
    }
    return;
  }
  if (complete) completeCentreFrame();
  publish(payload);
}

void FrameStacker::completeCentreFrame() {
  const FramePayloadPtr centre = history_[static_cast<size_t>(config_.leftContext)].payload;
  if (waitForCompleteFrame_) emitStageMetricsEvent(context_, static_cast<uint64_t>(centre->frameIndex()), 1, getName());
  const primitives::FeatureTypeT& type = getFeatureType();
  if (centre->isFeatureEnabled(type)) {
    const int32_t d = config_.inputDimension;
    const int32_t w = config_.windowSize;
    if (config_.stackingDimension == 0) {
      for (int32_t c = 0; c < channelCount_; ++c) {
        auto stacked = boost::make_shared<kaldi::Vector<float>>(outputDimension_);
        // Length of the older part, which starts at slot_. With w = 5, slot_ = 2 and d = 40,
        // columns 80 to 199 are copied first, then 0 to 79. At slot_ = 5 the ring is already in
        // order.
        const int32_t newest = (w - slot_) * d;
        if (newest > 0) stacked->Range(0, newest).CopyFromVec(ring_.Row(c).Range(slot_ * d, newest));
        if (slot_ * d > 0) stacked->Range(newest, slot_ * d).CopyFromVec(ring_.Row(c).Range(0, slot_ * d));
        centre->setChannelFeature(stacked, type, c);
      }
    } else if (config_.stackingDimension == 1) {
      for (int32_t c = 0; c < channelCount_; ++c) {
        std::vector<primitives::FeatureVector>& list = centre->channelStackedFeatures(type, c);
        for (int32_t i = 0; i < w; ++i) {
          list.push_back(history_[static_cast<size_t>(i)].payload->channelInputFeature(type, c));
        }
      }
    } else {
      throw std::runtime_error("Invalid stacking dimension: " + std::to_string(config_.stackingDimension + 1) +
                               ". Only support up to " + std::to_string(kStackingDimensions) +
                               " dimensional stacking.");
    }
  }
  // Runs for a disabled feature too, so the history keeps moving. Fractions 1, 1, 1, 0, 0 average
  // 0.6 and mark the centre.
  double sum = 0;
  for (const Entry& entry : history_) sum += entry.stutterFraction;
  const double mean = sum / static_cast<double>(history_.size());
  centre->setStutter(mean > kStutterThreshold, mean);
  history_.pop_front();
}

void FrameStacker::onSessionEnd() {
  if (history_.empty()) {
    reset();
    return;
  }
  // Counts the frames not yet completed: four entries with leftContext 2 leave two. Each round
  // refills the window by repeating the last payload.
  const int32_t remaining = static_cast<int32_t>(history_.size()) - config_.leftContext;
  for (int32_t i = 0; i < remaining; ++i) {
    while (static_cast<int32_t>(history_.size()) < config_.windowSize) add(history_.back().payload);
    const FramePayloadPtr centre = history_[static_cast<size_t>(config_.leftContext)].payload;
    completeCentreFrame();
    if (waitForCompleteFrame_) publish(centre);
  }
  reset();
}

// ring_ needs no clearing, as a full window takes windowSize adds, which overwrite every slot.
void FrameStacker::reset() {
  history_.clear();
  slot_ = 0;
  channelCount_ = -1;
}

boost::shared_ptr<FrameStacker> FrameStackerBuilder::build() const {
  // A negative leftContext would index history_ out of range.
  if (config_.leftContext < 0 || config_.rightContext < 0) {
    throw std::invalid_argument("the left/right feature vector stacking context length must be >=0");
  }
  if (config_.inputDimension < 0) throw std::invalid_argument("the feature vector input dimension must be >= 0");
  const std::string name = config_.featureType == primitives::FeatureTypeT()
                               ? std::string("FrameStacker")
                               : primitives::featureTypeToString(config_.featureType) + "_FrameStacker";
  return boost::make_shared<FrameStacker>(name, context_, config_, waitForCompleteFrame_);
}

}  // namespace ravix
