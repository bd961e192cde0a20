// Per-frame VAD verdicts for utterance detection: each frame, a fixed
// number of frames late, gets the verdict of the detector used inside an
// utterance and of the one used outside, published as metadata events.
#pragma once

#include <cstdint>
#include <deque>

#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix/utterance_detection/vad_detectors.h"
#include "ravix_export.h"

namespace ravix {

struct RAVIX_API VadDecisionForInUttFrames : public FrameLevelMetaDataEvent {
  VadDecisionForInUttFrames(uint64_t index, bool speech) : frameIndex(index), isSpeech(speech) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  uint64_t frameIndex;
  bool isSpeech;
};

struct RAVIX_API VadDecisionForOutUttFrames : public FrameLevelMetaDataEvent {
  VadDecisionForOutUttFrames(uint64_t index, bool speech) : frameIndex(index), isSpeech(speech) {}
  void accept(MetaDataElementVisitor& visitor) const override { visitor.visit(*this); }
  uint64_t frameIndex;
  bool isSpeech;
};

// One side's VAD detector of the utterance-detection configuration.
struct RAVIX_API VadSpec {
  int32_t mode = kVadModeNone;
  // Frames a downsampler dropped travel on inside utterances.
  bool forwardDownsampled = false;
};

class RAVIX_API VadAnnotationProcessor : public FrontendProcessor {
 public:
  VadAnnotationProcessor(boost::shared_ptr<Vad> inUttVad, boost::shared_ptr<Vad> outUttVad, ContextPtr context,
                         int32_t delay);

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;
  // Pads the stream with its last frame so every buffered frame is judged.
  void onSessionEnd() override;

 private:
  void annotate(const FramePayloadPtr& payload);

  boost::shared_ptr<Vad> inUttVad_;
  boost::shared_ptr<Vad> outUttVad_;
  int32_t delay_;
  std::deque<FramePayloadPtr> delayLine_;
};

// Empty when both sides are "none"; one side "none" is refused (both
// verdicts are needed for every frame), as is a negative delay. Inside
// utterances an energy VAD reads the end flag, outside the start flag.
RAVIX_API boost::shared_ptr<VadAnnotationProcessor> buildVadAnnotationProcessor(
    const VadSpec& inUtt, const VadSpec& outUtt, const boost::shared_ptr<VadEventProvider>& eventProvider,
    ContextPtr context, int32_t delay);

}  // namespace ravix
