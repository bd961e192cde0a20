#include "ravix/utterance_detection/vad_annotation.h"

#include <boost/make_shared.hpp>
#include <string>

#include "ravix/util/located_error.h"

namespace ravix {

VadAnnotationProcessor::VadAnnotationProcessor(boost::shared_ptr<Vad> inUttVad, boost::shared_ptr<Vad> outUttVad,
                                               ContextPtr context, int32_t delay)
    : FrontendProcessor("vad_annotator", std::move(context)),
      inUttVad_(std::move(inUttVad)),
      outUttVad_(std::move(outUttVad)),
      delay_(delay) {
  RAVIX_ASSERT(inUttVad_ && outUttVad_);
  RAVIX_ASSERT(delay_ >= 0);
}

void VadAnnotationProcessor::annotate(const FramePayloadPtr& payload) {
  const size_t held = delayLine_.size();
  delayLine_.push_back(payload);
  if (held != static_cast<size_t>(delay_)) return;
  const FramePayloadPtr delayed = delayLine_.front();
  delayLine_.pop_front();
  const bool inUtt = inUttVad_->isSpeech(delayed);
  const bool outUtt = outUttVad_->isSpeech(delayed);
  const auto index = static_cast<uint64_t>(delayed->frameIndex());
  // One allocation each: the verdict and its count share a block.
  getContext()->add(boost::shared_ptr<const FrameLevelMetaDataEvent>(
      boost::make_shared<const VadDecisionForInUttFrames>(index, inUtt)));
  getContext()->add(boost::shared_ptr<const FrameLevelMetaDataEvent>(
      boost::make_shared<const VadDecisionForOutUttFrames>(index, outUtt)));
}

void VadAnnotationProcessor::processPayloadImpl(const FramePayloadPtr& payload) {
  annotate(payload);
  publish(payload);
}

void VadAnnotationProcessor::onSessionEnd() {
  if (delayLine_.empty()) return;
  const FramePayloadPtr last = delayLine_.back();
  for (int32_t i = 0; i < delay_; ++i) annotate(last);
  delayLine_.clear();
}

boost::shared_ptr<VadAnnotationProcessor> buildVadAnnotationProcessor(
    const VadSpec& inUtt, const VadSpec& outUtt, const boost::shared_ptr<VadEventProvider>& eventProvider,
    ContextPtr context, int32_t delay) {
  const bool inNone = inUtt.mode == kVadModeNone;
  const bool outNone = outUtt.mode == kVadModeNone;
  if (inNone && outNone) return {};
  if (inNone != outNone)
    RAVIX_THROW_AT(std::string("VAD annotation needs both detectors: the ") + (inNone ? "in" : "out") +
                   "-utterance VAD mode is none");
  if (delay < 0) RAVIX_THROW_AT("VAD annotation delay must not be negative: " + std::to_string(delay));
  return boost::shared_ptr<VadAnnotationProcessor>(new VadAnnotationProcessor(
      makeVad(inUtt.mode, eventProvider, false), makeVad(outUtt.mode, eventProvider, true), std::move(context), delay));
}

}  // namespace ravix
