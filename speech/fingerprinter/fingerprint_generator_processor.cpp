/*
 * Derives one bitmask per frame from how the differences between neighbouring feature bins change
 * over time, and appends it to the sink shared with the matcher. Each frame passes through a
 * window generator, an optional logarithm, a difference step across bins and a comparison with the
 * previous window. The payload is published whether or not a bitmask came out, so later processors
 * still see the frame.
 */
#include <boost/make_shared.hpp>
#include <cmath>
#include <limits>

#include "ravix/fingerprinter/fingerprint_generator.h"
#include "ravix/primitives/channel_type.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

// A missing config or kind 0 selects the plain sum, and kind 1 the weighted window. Kind 1 must
// come with the matching config class, since the cast is asserted.
std::unique_ptr<FingerprintFeatureGenerator> makeGenerator(const ContextPtr& context, uint32_t bins, int32_t size) {
  const auto& config = context->getRecognizerConfig().fingerprinterWindowConfig;
  if (!config || config->kind() == 0) return std::unique_ptr<FingerprintFeatureGenerator>(
      new UniformWindowFeatureGenerator(bins, size));
  if (config->kind() == 1) {
    const auto poveyWindowConfig = boost::dynamic_pointer_cast<const PoveyWindowConfig>(config);
    RAVIX_ASSERT(poveyWindowConfig);
    return std::unique_ptr<FingerprintFeatureGenerator>(
        new PoveyWindowFeatureGenerator(bins, size, poveyWindowConfig->poveyExponent));
  }
  RAVIX_ASSERT(false);
  return {};
}

// Gives silent bins minus infinity. Two such neighbours differ by NaN, which fails the later
// comparison and leaves the bit clear.
float logOf(float x) {
  if (x == 0.0f) return -std::numeric_limits<float>::infinity();
  if (x < 0.0f) return std::numeric_limits<float>::quiet_NaN();
  return std::log(x);
}

}  // namespace

FingerprintGeneratorProcessor::FingerprintGeneratorProcessor(ContextPtr context, boost::shared_ptr<FingerprintSink> sink,
                                                             uint32_t numFeatureBins, int32_t frameBufferSize,
                                                             bool takeLog)
    : FrontendProcessor("FingerprintGenerator", context),
      sink_(std::move(sink)),
      mFrameBufferSize(frameBufferSize),
      mNumFeatureBins(static_cast<int32_t>(numFeatureBins)),
      takeLog_(takeLog) {
  RAVIX_ASSERT(context);
  RAVIX_ASSERT(sink_);
  RAVIX_ASSERT(mFrameBufferSize > 0);
  RAVIX_ASSERT(numFeatureBins >= 2);
  // N bins give N - 1 differences, one bit each, so 33 bins are the most a 32-bit mask can hold.
  RAVIX_ASSERT(numFeatureBins <= 33);
  generator_ = makeGenerator(context, mNumFeatureBins, mFrameBufferSize);
  currentDiffs_.resize(static_cast<size_t>(mNumFeatureBins - 1));
  previousDiffs_.resize(static_cast<size_t>(mNumFeatureBins - 1));
}

void FingerprintGeneratorProcessor::processPayloadImpl(const FramePayloadPtr& payload) {
  RAVIX_ASSERT(payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS);
  BandVector frameFeatures = payload->channelInputFeature(getFeatureType(), 0);
  // The channel's input feature is preferred; its other feature of the same type is the fallback.
  if (!frameFeatures) frameFeatures = payload->channelFeature(getFeatureType(), 0);
  if (!frameFeatures)
    RAVIX_THROW_AT("Missing required FeatureType: " + primitives::featureTypeToString(getFeatureType()) +
                   " for the fingerprinter.");
  RAVIX_ASSERT(frameFeatures->Dim() == mNumFeatureBins);
  const BandVector window = generator_->generate(frameFeatures);
  if (window) {
    if (takeLog_)
      for (int32_t b = 0; b < window->Dim(); ++b) (*window)(b) = logOf((*window)(b));
    for (int32_t j = 0; j + 1 < mNumFeatureBins; ++j)
      currentDiffs_[static_cast<size_t>(j)] = (*window)(j + 1) - (*window)(j);
    if (havePrevious_) {
      uint32_t bitmask = 0;
      for (int32_t j = 0; j + 1 < mNumFeatureBins; ++j)
        if (currentDiffs_[static_cast<size_t>(j)] > previousDiffs_[static_cast<size_t>(j)]) bitmask |= 1u << j;
      sink_->bitmasks.push_back(bitmask);
    } else {
      // The first full window has nothing to be compared with, so it only supplies the differences
      // for the next one.
      havePrevious_ = true;
    }
    // Swapping avoids a copy; the old values left in currentDiffs_ are all overwritten before they
    // are read again.
    currentDiffs_.swap(previousDiffs_);
  }
  publish(payload);
}

// Makes the next session refill the window and skip its first comparison, so no bit mixes audio of
// two sessions. Bitmasks already in the sink are not touched.
void FingerprintGeneratorProcessor::onSessionEnd() {
  generator_->reset();
  havePrevious_ = false;
}

int32_t fingerprintFrameBufferSize(const RavixRecognitionFrameModel& frameModel, uint32_t sumLengthMsec) {
  bool inside = false;
  const uint64_t index = frameModel.frameIndexForTimeMsec(sumLengthMsec, inside);
  if (inside)
    RAVIX_THROW_AT("fingerprinter.feature_sum_length_msec value does not result in an even number of summed frames: " +
                   std::to_string(sumLengthMsec));
  // The index is zero-based, so the number of frames is one more.
  return static_cast<int32_t>(index + 1);
}

}  // namespace ravix
