#include "ravix/signalprocessing/femaker_audio.h"

#include <boost/make_shared.hpp>

#include "ravix/primitives/channel_type.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

}  // namespace

FeatureMakerOriginalAudio::FeatureMakerOriginalAudio(ContextPtr context, int32_t windowLength)
    : FeatureGeneratorProcessor("FeatureMakerOriginalAudio", std::move(context)), mWindowLen(windowLength) {}

void FeatureMakerOriginalAudio::processPayloadImpl(const FramePayloadPtr& payload) {
  for (int32_t channel = 0; channel < payload->channelCount(); ++channel) {
    RAVIX_ASSERT(payload->getNumSamples(getFeatureType(), channel) == mWindowLen);
    auto features = boost::make_shared<kaldi::Vector<float>>(mWindowLen);
    const auto& audio = payload->originalAudio();
    if (audio && audio->size() >= mWindowLen) {
      // The window's own samples, before any windowing.
      const AudioPayload::Channel& samples = audio->getChannel(channel);
      for (int32_t i = 0; i < mWindowLen; ++i) (*features)(i) = static_cast<float>(samples[static_cast<size_t>(i)]);
    } else {
      features->CopyFromVec(*payload->channelFrameData(getFeatureType(), channel));
    }
    payload->setChannelFeature(features, getFeatureType(), channel);
  }
  publish(payload);
}

boost::shared_ptr<FeatureMakerOriginalAudio> FeatureMakerOriginalAudioBuilder::build() const {
  const float samples = settings_.mFrameLengthMilli * static_cast<float>(settings_.mSampleRate) / 1000.0f;
  return boost::make_shared<FeatureMakerOriginalAudio>(context_, static_cast<int32_t>(samples));
}

void PerFrameFeatureVectorEmitter::process(FramePayloadPtr payload) {
  RAVIX_ASSERT(payload->getChannelCount() == DEFAULT_NUM_AUDIO_CHANNELS);
  const primitives::FeatureVector features = payload->channelFeature(primitives::FeatureTypeT(), 0);
  if (!features) RAVIX_THROW_AT("frame " + std::to_string(payload->frameIndex()) + " has no features to emit");
  const int64_t frameIndex = payload->frameIndex();
  if (static_cast<int64_t>(mFrameIndex) != frameIndex) {
    RAVIX_THROW_AT("assertion \"mFrameIndex == payload->getFrameIndex()\" failed");
  }
  PerFrameFeatureRecord record;
  record.numFeatures = static_cast<uint32_t>(features->Dim());
  record.values = features->Data();
  context_->makePerFrameFeatureResultCallback(record, static_cast<int>(mFrameIndex));
  ++mFrameIndex;
}

boost::shared_ptr<PerFrameFeatureVectorEmitter> createPerFrameFeatureVectorEmitter(ContextPtr context) {
  return boost::make_shared<PerFrameFeatureVectorEmitter>(contextOrDefault(std::move(context)));
}

}  // namespace ravix
