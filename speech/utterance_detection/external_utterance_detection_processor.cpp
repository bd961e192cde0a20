/*
 * Cuts the audio stream into utterances at sample positions that arrive from outside instead of
 * being detected here. Boundary events and audio frames may come in either order, so a state
 * machine either searches the buffered frames for a boundary or waits for the frame that reaches
 * it. Starts and ends are kept in two lists indexed by utterance, and the context's utterance
 * count says which entry is current. openUtterance and closeUtterance announce the boundaries,
 * report metrics and pick the next state. Starts and ends must alternate, with indices rising by
 * one from zero.
 */
#include <boost/any.hpp>
#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/util/json.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/utterance_detection/external_utterance_detection.h"
#include "ravix/utterance_detection/utterance_detection_controller.h"

namespace ravix {
namespace {

const char* const kName = "ExternalUttDet";
constexpr int kPassedOn = 1;
constexpr int kStoppedHere = 0;
constexpr int32_t kFinishedResult = 2;

uint64_t startOf(const FramePayloadPtr& f) { return static_cast<uint64_t>(f->getSampleRange().start()); }
uint64_t endOf(const FramePayloadPtr& f) { return static_cast<uint64_t>(f->getSampleRange().end()); }

void logError(const std::string& text) { util::logMessage(util::LOG_ERROR, text); }

// Microseconds on the steady clock, which has no fixed relation to wall-clock time; only
// differences between such values have a meaning.
int64_t steadyUsec(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

}  // namespace

ExternalUtteranceDetectionProcessor::ExternalUtteranceDetectionProcessor(ContextPtr context)
    : FrontendProcessor(kName, std::move(context)) {}

uint64_t ExternalUtteranceDetectionProcessor::currentUtterance() const { return getContext()->getUtteranceCount(false); }

void ExternalUtteranceDetectionProcessor::report(const FramePayloadPtr& payload, int flag) const {
  emitStageMetricsEvent(getContext(), static_cast<uint64_t>(payload->frameIndex()), flag, kName);
}

ExternalUtteranceDetectionProcessor::BoundaryEvent ExternalUtteranceDetectionProcessor::boundary(
    uint64_t sample, int64_t clientTime) const {
  // Records how far the audio had come when the event arrived, beside the sample it names, so the
  // metrics can show how late or early it was.
  return BoundaryEvent{sample, latestEndSample_, clientTime, std::chrono::steady_clock::now()};
}

void ExternalUtteranceDetectionProcessor::onExternalStartOfUtterance(uint64_t uttIdx, uint64_t sample,
                                                                     int64_t clientTime) {
  const std::string opening = "Received external start of utterance for utterance index " + std::to_string(uttIdx);
  if (uttIdx != mSouEvents.size())
    RAVIX_THROW_AT(opening + " but expecting " + std::to_string(mSouEvents.size()));
  // The previous utterance needs its end event first. This holds even if that utterance was closed
  // by onSessionEnd: its end must still be delivered before a new start is accepted.
  if (mEouEvents.size() != mSouEvents.size())
    RAVIX_THROW_AT(opening + " but last end of utterance received was for utterance index " +
                   std::to_string(mEouEvents.size()));
  // Stored before the state is looked at, so a start that cannot be acted on yet is found later by
  // closeUtterance.
  mSouEvents.push_back(boundary(sample, clientTime));
  if (uttIdx != currentUtterance() || state_ != kWaitingForStart) return;
  // All buffered frames start before the sample, so none can open the utterance; they are dropped
  // and processPayloadImpl waits for the right one.
  if (buffer_.empty() || startOf(buffer_.back()) < sample) {
    state_ = kStartPending;
    buffer_.clear();
    return;
  }
  auto chosen = buffer_.end();
  // Searches from the newest frame for the last one that starts at or before the sample. With
  // starts 0, 160 and 320, sample 200 picks 160 and logs the mismatch.
  for (auto it = buffer_.end(); it != buffer_.begin();) {
    --it;
    if (startOf(*it) <= sample) {
      chosen = it;
      break;
    }
  }
  if (chosen == buffer_.end()) chosen = buffer_.begin();  // every frame starts after the sample
  report(*chosen, kPassedOn);
  if (startOf(*chosen) != sample)
    logError("Received external SOU sample " + std::to_string(sample) +
             " which does not match a local frame start sample, chose frame " +
             std::to_string((*chosen)->frameIndex()) + " with start sample " + std::to_string(startOf(*chosen)));
  buffer_.erase(buffer_.begin(), chosen);
  // Must come before the frames are published, so that the start is announced ahead of the
  // utterance's audio.
  openUtterance(buffer_.front());
  bool first = true;
  // The frames stay in the buffer after publishing, because an end event may later have to be
  // matched against them.
  for (const auto& frame : buffer_) {
    if (!first) report(frame, kPassedOn);
    first = false;
    publish(frame);
  }
}

void ExternalUtteranceDetectionProcessor::onExternalEndOfUtterance(uint64_t uttIdx, uint64_t sample,
                                                                   int64_t clientTime) {
  const std::string opening = "Received external end of utterance for utterance index " + std::to_string(uttIdx);
  if (uttIdx != mEouEvents.size()) RAVIX_THROW_AT(opening + " but expecting " + std::to_string(mEouEvents.size()));
  if (mSouEvents.size() != mEouEvents.size() + 1) {
    if (mSouEvents.empty()) RAVIX_THROW_AT(opening + " but no start of utterances were received yet");
    RAVIX_THROW_AT(opening + " but last start of utterance received was for utterance index " +
                   std::to_string(mSouEvents.size()));
  }
  mEouEvents.push_back(boundary(sample, clientTime));
  const uint64_t current = currentUtterance();
  // The event was still recorded above, which keeps the list index equal to the utterance index
  // for later events.
  if (uttIdx < current) {
    util::logMessage(util::LOG_WARN, "Received external EOU sample " + std::to_string(sample) + " for utterance " +
                                         std::to_string(uttIdx) +
                                         ", but that utterance was already ended by a flush call");
    return;
  }
  // An end that arrives while the start is still pending is only stored; openUtterance sees it and
  // goes straight to kEndPending.
  if (uttIdx != current || state_ != kInUtterance) return;
  if (buffer_.empty() || endOf(buffer_.back()) < sample) {
    state_ = kEndPending;
    return;
  }
  // Falls back to the oldest buffered frame if every frame ends after the sample.
  auto chosen = buffer_.begin();
  for (auto it = buffer_.end(); it != buffer_.begin();) {
    --it;
    if (endOf(*it) <= sample) {
      chosen = it;
      break;
    }
  }
  const FramePayloadPtr frame = *chosen;
  report(frame, kPassedOn);
  if (endOf(frame) != sample)
    logError("Received external EOU sample " + std::to_string(sample) +
             " which does not match a local frame end sample, chose frame " + std::to_string(frame->frameIndex()) +
             " with end sample " + std::to_string(endOf(frame)));
  // The chosen frame and those after it stay buffered, so the start of the next utterance can be
  // matched against them.
  buffer_.erase(buffer_.begin(), chosen);
  closeUtterance(frame, false);
}

void ExternalUtteranceDetectionProcessor::processPayloadImpl(const FramePayloadPtr& payload) {
  // Updated before anything else, since boundary() copies it into events as the arrival position.
  latestEndSample_ = endOf(payload);
  const uint64_t currentUttIdx = currentUtterance();
  switch (state_) {
    case kWaitingForStart:
      buffer_.push_back(payload);
      report(payload, kStoppedHere);
      break;
    case kStartPending: {
      RAVIX_ASSERT(mSouEvents.size() > currentUttIdx);
      const uint64_t sample = mSouEvents[currentUttIdx].sample;
      // Frames before the start are dropped for good. Here the first frame at or after the sample
      // opens the utterance, while the search in the buffer takes the last one at or before it.
      if (startOf(payload) < sample) {
        report(payload, kStoppedHere);
        break;
      }
      if (startOf(payload) != sample)
        logError("Processed external SOU sample " + std::to_string(sample) +
                 " which does not match a local frame start sample, chose frame " +
                 std::to_string(payload->frameIndex()) + " with start sample " + std::to_string(startOf(payload)));
      openUtterance(payload);
      publish(payload);
      break;
    }
    case kInUtterance:
      buffer_.push_back(payload);
      publish(payload);
      break;
    case kEndPending: {
      RAVIX_ASSERT(mEouEvents.size() > currentUttIdx);
      const uint64_t sample = mEouEvents[currentUttIdx].sample;
      buffer_.clear();
      // Published before closeUtterance, so the last frame goes out ahead of the end of the
      // utterance.
      publish(payload);
      report(payload, kPassedOn);
      if (endOf(payload) < sample) {
        // Only the newest frame is kept, which is what onSessionEnd needs to close the utterance
        // if the end sample is never reached. With end sample 3200, a frame ending at 3100 is kept
        // and one ending at 3260 closes.
        buffer_.push_back(payload);
        report(payload, kStoppedHere);
        break;
      }
      if (endOf(payload) != sample)
        logError("Processed external EOU sample " + std::to_string(sample) +
                 " which does not match a local frame end sample, chose frame " +
                 std::to_string(payload->frameIndex()) + " with end sample " + std::to_string(endOf(payload)));
      closeUtterance(payload, false);
      break;
    }
    default:
      RAVIX_THROW_AT("External utterance detection processor in unknown state: " + std::to_string(state_));
  }
  // Runs after the switch, so a boundary caused by this frame is announced before the callback.
  if (getContext()->testInjectionCallbackEnabled()) {
    auto json = Json::newObject();
    json->addString("type", "audio_stream_event");
    json->addUInt64("sample_index", endOf(payload));
    getContext()->makeTestInjectionCallback(json);
  }
}

void ExternalUtteranceDetectionProcessor::openUtterance(const FramePayloadPtr& frame) {
  const uint64_t n = currentUtterance();
  const uint64_t s = startOf(frame);
  firstFrame_ = static_cast<uint64_t>(frame->frameIndex());
  const ContextPtr& context = getContext();
  // No separate speech detection takes place, so start of utterance and start of speech share one
  // sample.
  context->fireStartOfUttDetected(s);
  context->fireStartOfSpeechDetected(s);
  context->add(boost::make_shared<const StartOfUtteranceDiscoveryMetricsEvent>(n, static_cast<int64_t>(firstFrame_),
                                                                               static_cast<int64_t>(s)));
  // The end event may have arrived before the frame that opens the utterance.
  state_ = mEouEvents.size() > n ? kEndPending : kInUtterance;
}

void ExternalUtteranceDetectionProcessor::closeUtterance(const FramePayloadPtr& frame, bool forced) {
  // Read once at the top because incrementEndUtteranceCount below moves the context on, while the
  // metrics and the final state choice need the index of the utterance being closed.
  const uint64_t uttIdx = currentUtterance();
  RAVIX_ASSERT(uttIdx < mSouEvents.size());
  const ContextPtr& context = getContext();
  const auto last = static_cast<uint64_t>(frame->frameIndex());
  // The end of the frame range is exclusive: first frame 10 and last frame 49 are reported as 10
  // and 50.
  context->add(boost::make_shared<const ResultEndpointMetaDataEvent>(uttIdx, uttIdx, firstFrame_, last + 1,
                                                                      kFinishedResult));
  context->add(boost::make_shared<const ResultEndpointMetricsEvent>(uttIdx, uttIdx, kFinishedResult));
  UttExternalBoundaryMetricsEvent::Fields fields;
  fields.utteranceIndex = uttIdx;
  fields.startSample = static_cast<int64_t>(mSouEvents[uttIdx].sample);
  fields.startSampleArrival = static_cast<int64_t>(mSouEvents[uttIdx].latestEndSample);
  fields.endSample = static_cast<int64_t>(endOf(frame));
  // A forced close can come before the end event, in which case these fields keep their defaults.
  if (mEouEvents.size() > uttIdx) {
    const BoundaryEvent& eou = mEouEvents[uttIdx];
    fields.endSampleReceived = static_cast<int64_t>(eou.sample);
    fields.endSampleArrival = static_cast<int64_t>(eou.latestEndSample);
    fields.endClientTime = eou.clientTime;
    fields.endReceiveTime = steadyUsec(eou.received);
  }
  context->add(boost::make_shared<const UttExternalBoundaryMetricsEvent>(fields));
  // At least 1, as it is a divisor. With 16 samples per millisecond, end sample 32000 is reported
  // as 2000 ms.
  const uint32_t samplesPerMs = std::max<uint32_t>(1, context->getFrameModel().audioSamplesPerMsec());
  context->add(boost::make_shared<const EndOfUtteranceDiscoveryFrameMetricsEvent>(
      uttIdx, uttIdx, kFinishedResult, static_cast<int64_t>(last), static_cast<int64_t>(endOf(frame) / samplesPerMs),
      0.0f));
  context->fireEndOfUttDetected(endOf(frame), forced, kFinishedResult);
  context->incrementEndUtteranceCount();
  publishEvent(boost::any(frame));
  // Forced closes come from onSessionEnd, when the session is already ending.
  if (!forced) publishSessionEnd();
  // The next start may already be stored; without this check the processor would wait for an event
  // that has come and gone.
  state_ = mSouEvents.size() > uttIdx + 1 ? kStartPending : kWaitingForStart;
}

void ExternalUtteranceDetectionProcessor::onSessionEnd() {
  // Without a buffered frame there is nothing to take the end position from, so the utterance is
  // left open.
  if ((state_ == kInUtterance || state_ == kEndPending) && !buffer_.empty()) {
    report(buffer_.back(), kPassedOn);
    closeUtterance(buffer_.back(), true);
  }
}

}  // namespace ravix
