#include "ravix/signalprocessing/femaker_mlp.h"

#include <boost/make_shared.hpp>

#include "ravix/primitives/channel_type.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

constexpr int32_t DEFAULT_AUDIO_CHANNEL_INDEX = 0;

}  // namespace

FeatureMakerMlp::FeatureMakerMlp(boost::shared_ptr<const inference::Network> network, ContextPtr context)
    : FeatureGeneratorProcessor("FeatureMakerMlp", std::move(context)), network_(std::move(network)) {
  context_ = inference::mapRecurrentComponents(*network_, "FeatureMakerMlp", true, {}, {}, 1, true);
  const std::string input = inference::getSingleInputName(network_->dnnRt);
  mInputFeature.Resize(1, network_->dnnRt.InputDim(input));
  outputDimension_ = network_->dnnRt.OutputDim(inference::getSingleOutputName(network_->dnnRt));
}

void FeatureMakerMlp::processPayloadImpl(const FramePayloadPtr& payload) {
  RAVIX_ASSERT(payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS);
  RAVIX_ASSERT(payload->getNumSamples(getFeatureType(), DEFAULT_AUDIO_CHANNEL_INDEX) == mInputFeature.NumCols());
  const primitives::FeatureVector samples = payload->channelFrameData(getFeatureType(), DEFAULT_AUDIO_CHANNEL_INDEX);
  for (int32_t i = 0; i < mInputFeature.NumCols(); ++i) mInputFeature(0, i) = (*samples)(i);
  const std::string input = inference::getSingleInputName(network_->dnnRt);
  const std::string output = inference::getSingleOutputName(network_->dnnRt);
  context_->setInputCopy(input, mInputFeature);
  context_->propagate();
  const kaldi::Matrix<float> result = copyModelMatrix(*context_, output);
  auto features = boost::make_shared<kaldi::Vector<float>>(result.NumCols());
  for (int32_t i = 0; i < result.NumCols(); ++i) (*features)(i) = result(0, i);
  payload->setChannelFeature(features, getFeatureType(), DEFAULT_AUDIO_CHANNEL_INDEX);
  publish(payload);
}

}  // namespace ravix
