// The two ends of a front end: raw samples as a frame's features (the
// AUDIO feature type), and the emitter that hands every frame's feature
// vector leaving a pipeline to the client.
#pragma once

#include <cstdint>

#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix/util/frame_extractor_config.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API FeatureMakerOriginalAudio : public FeatureGeneratorProcessor {
 public:
  FeatureMakerOriginalAudio(ContextPtr context, int32_t windowLength);
  int32_t getFeatureDimension() const override { return mWindowLen; }

 protected:
  // Every channel's frame must hold mWindowLen samples of the processor's
  // type ("assertion \"payload->getNumSamples(getFeatureType(), channel) ==
  // mWindowLen\" failed"); the window's raw samples become its features.
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  int32_t mWindowLen;
};

class RAVIX_API FeatureMakerOriginalAudioBuilder {
 public:
  FeatureMakerOriginalAudioBuilder(const FrameExtractorConfig& settings, ContextPtr context)
      : settings_(settings), context_(std::move(context)) {}
  // Frames of frame length x sample rate / 1000 samples (in float, truncated).
  boost::shared_ptr<FeatureMakerOriginalAudio> build() const;

 private:
  FrameExtractorConfig settings_;
  ContextPtr context_;
};

class RAVIX_API PerFrameFeatureVectorEmitter : public ProcessorObserver<FramePayloadPtr> {
 public:
  explicit PerFrameFeatureVectorEmitter(ContextPtr context) : context_(std::move(context)) {}
  uint32_t nextFrameIndex() const { return mFrameIndex; }

 protected:
  // One channel only; frames must come without gaps from 0
  // ("assertion \"mFrameIndex == payload->getFrameIndex()\" failed").
  void process(FramePayloadPtr payload) override;

 private:
  ContextPtr context_;
  uint32_t mFrameIndex = 0;
};

RAVIX_API boost::shared_ptr<PerFrameFeatureVectorEmitter> createPerFrameFeatureVectorEmitter(ContextPtr context);

}  // namespace ravix
