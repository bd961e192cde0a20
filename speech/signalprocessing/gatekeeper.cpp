/*
 * Three stages that act on a frame's position or its digital-silence flag. Two of them withhold
 * frames, those before a chosen sample or those that are silent, and still emit a "frameEnd" event
 * for each one withheld. The third publishes every frame and counts silent ones through a delay
 * window, which a client property can empty.
 */
#include "ravix/signalprocessing/gatekeeper.h"

#include <boost/make_shared.hpp>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

// An unset flag counts as not silent.
bool IsDigitalSilence(const FramePayload& frame) { return frame.digitalSilence() && *frame.digitalSilence(); }

}  // namespace

UtteranceGatekeeper::UtteranceGatekeeper(ContextPtr context, const std::string& name)
    : FrontendProcessor(name, std::move(context)) {}

void UtteranceGatekeeper::dropSamplesBefore(int64_t sampleIndex) {
  // Tested before the cast, since -1 would become the largest uint64_t and practically every frame
  // would then be dropped.
  if (sampleIndex < 0) {
    const std::string text = "Expected dropSamplesBefore to be non-negative but it was actually " +
                             std::to_string(sampleIndex) + " at " + __FILE__ + ":" + std::to_string(__LINE__);
    util::logMessage(util::LOG_FATAL, text);
    throw std::runtime_error(text);
  }
  dropSamplesBefore_ = static_cast<uint64_t>(sampleIndex);
  util::logMessage(util::LOG_INFO, "Search will ignore audio before sample #" + std::to_string(dropSamplesBefore_));
}

void UtteranceGatekeeper::processPayloadImpl(const FramePayloadPtr& payload) {
  // The first sample alone decides: with a limit of 1000, a frame starting at 990 is dropped
  // whole, even if it runs past 1000. Payloads without original audio pass.
  if (payload->originalAudio() &&
      static_cast<uint64_t>(payload->getSampleRange().start()) < dropSamplesBefore_) {
    emitStageMetricsEvent(getContext(), static_cast<uint64_t>(payload->frameIndex()), 0, "frameEnd");
    return;
  }
  publish(payload);
}

DigitalSilenceGatekeeper::DigitalSilenceGatekeeper(ContextPtr context, const std::string& name)
    : FrontendProcessor(name, std::move(context)) {}

void DigitalSilenceGatekeeper::processPayloadImpl(const FramePayloadPtr& payload) {
  if (!IsDigitalSilence(*payload)) {
    publish(payload);
    inSilence_ = false;
    return;
  }
  // The start of a silence ends the session downstream.
  if (!inSilence_) receiveSessionEnd();
  inSilence_ = true;
  emitStageMetricsEvent(getContext(), static_cast<uint64_t>(payload->frameIndex()), 0, "frameEnd");
}

DigitalSilenceNotifier::DigitalSilenceNotifier(ContextPtr context)
    : FrontendProcessor("DigitalSilenceNotifier", std::move(context)),
      mBufferNumFrames(static_cast<int32_t>(getContext()->getRecognizerConfig().muteStateDigitalSilenceBufferNumFrames)),
      muteProperty_(getContext()->getRecognizerConfig().muteStateClientPropertyName) {
  // A length of 0 would match the empty window below and call front() on it.
  RAVIX_ASSERT(mBufferNumFrames >= 1);
}

void DigitalSilenceNotifier::logRun() {
  if (runLength_ == 0) return;
  const int level = runLength_ < static_cast<uint32_t>(mBufferNumFrames) ? util::LOG_DEBUG : util::LOG_INFO;
  util::logMessage(level, "Observed consecutive frames of digital silence: " + std::to_string(runLength_));
}

void DigitalSilenceNotifier::processPayloadImpl(const FramePayloadPtr& payload) {
  // A frame is counted only when it leaves the full window: with a length of 3, frame 1 is judged
  // when frame 4 arrives.
  if (window_.size() == static_cast<size_t>(mBufferNumFrames)) {
    const bool silent = window_.front();
    window_.pop_front();
    if (silent) {
      getContext()->add(boost::make_shared<const DigitalSilenceMetricsEvent>());
      ++runLength_;
    } else {
      logRun();
      runLength_ = 0;
    }
  }
  window_.push_back(IsDigitalSilence(*payload));
  if (payload->originalAudio()) {
    const auto properties = getClientProperties(*payload->originalAudio()->bufferInfo());
    if (properties) {
      const auto found = properties->find(muteProperty_);
      // A value of 0 discards the undecided frames, including the one just pushed, and closes the
      // current run, so they are never counted as silence.
      if (found != properties->end() && found->second == 0) {
        window_.clear();
        logRun();
        runLength_ = 0;
      }
    }
  }
  publish(payload);
}

}  // namespace ravix
