/*
 * Builds ChannelNormProcessor objects in two variants, one driven by its settings and one with
 * adaptation fixed off. Both take feature dimension and type from a feature generator when there
 * is one, and otherwise the dimension from the settings. The dimension is needed for construction;
 * the type is set on the finished processor before it is returned.
 */
#include "ravix/signalprocessing/channel_norm_processor_builder.h"

#include <boost/make_shared.hpp>

#include "ravix/util/located_error.h"

namespace ravix {
namespace {

// The generator wins over the settings, so the dimension follows the features actually produced.
// Zero in the settings counts as not specified and throws.
int32_t Dimension(const boost::shared_ptr<FeatureGeneratorProcessor>& generator, int32_t fromSettings) {
  if (generator) return generator->getFeatureDimension();
  if (fromSettings == 0) {
    RAVIX_THROW_AT(
        "Recognizer does not have a feature generation processor. The model must specify a positive value for the "
        "feature dimensions it's expecting.");
  }
  return fromSettings;
}

// Without a generator the processor keeps the feature type it was constructed with.
void TakeFeatureType(const boost::shared_ptr<FeatureGeneratorProcessor>& generator, ChannelNormProcessor& processor) {
  if (generator) processor.setFeatureType(generator->getFeatureType());
}

}  // namespace

ChannelNormProcessorBuilder::ChannelNormProcessorBuilder(const ChannelNormSettings& settings, ContextPtr context,
                                                         std::string name)
    : settings_(settings), mContext(std::move(context)), name_(std::move(name)) {
  RAVIX_ASSERT(mContext);
}

boost::shared_ptr<FeatureTransformProcessor> ChannelNormProcessorBuilder::build() const {
  const ChannelNormSettings& s = settings_;
  auto processor = boost::make_shared<ChannelNormProcessor>(
      mContext, Dimension(generator_, s.featureDimension), s.doMeanNorm, static_cast<double>(s.minFrames),
      s.decayWeight, s.decayMinFrames, s.statsTrimFrames, s.doVarianceNorm, s.normWindowSize,
      s.continuousNormEstimation, s.statisticsPath, s.cmsRanges, s.outOfBoundsTimeoutMins, s.adaptNormStats,
      s.minVariance, s.maxVariance, s.requireMinFramesToNorm, true, name_, s.dynamicCmvnResetEnabled);
  TakeFeatureType(generator_, *processor);
  return processor;
}

GlobalChannelNormProcessorBuilder::GlobalChannelNormProcessorBuilder(const GlobalChannelNormSettings& settings,
                                                                     ContextPtr context, std::string name)
    : settings_(settings), mContext(std::move(context)), name_(std::move(name)) {
  RAVIX_ASSERT(mContext);
}

boost::shared_ptr<FeatureTransformProcessor> GlobalChannelNormProcessorBuilder::build() const {
  const GlobalChannelNormSettings& s = settings_;
  // Arguments are matched by position. With adaptation off the processor accepts the window of 0
  // and the minimum of 0.0 and publishes each frame as it comes. The -1.0f values leave decay and
  // trimming off, and the null pointer means no limits on the means.
  auto processor = boost::make_shared<ChannelNormProcessor>(
      mContext, Dimension(generator_, s.featureDimension), true, 0.0, -1.0f, -1.0f, -1.0f, true, 0, false,
      s.statisticsPath, nullptr, 0, false, s.minVariance, s.maxVariance, false, false, name_, false);
  TakeFeatureType(generator_, *processor);
  return processor;
}

}  // namespace ravix
