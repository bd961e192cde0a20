/*
 * Cuts a stream of frame payloads into utterances, switching between looking for a start and
 * looking for an end according to mInUtt. Until a start is found payloads stay in the start
 * detector's backlog; then the backlog is replayed downstream, an end detector is built, and later
 * payloads are published as they arrive and evaluated for an end. An end may be speculative, which
 * leaves the utterance open, or final, which closes it and brings back a start detector. The
 * session end forces a final result on an utterance that is still open. Along the way the context
 * receives metrics and metadata about the boundaries.
 */
#include <boost/any.hpp>
#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/scorer/downsampler_processor.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/utterance_detection/external_utterance_detection.h"
#include "ravix/utterance_detection/utterance_detection_controller.h"

namespace ravix {
namespace {

const char* const kName = "utt-det";
constexpr int kPassedOn = 1;
constexpr int kStoppedHere = 0;
constexpr int32_t kSpeculativeResult = 1;
constexpr int32_t kFinishedResult = 2;

// Forwards the logic's metadata elements to the recognition context.
class ContextMetadata : public MetaStreamSink {
 public:
  explicit ContextMetadata(ContextPtr context) : context_(std::move(context)) {}
  void add(const boost::shared_ptr<const MetaDataElement>& event) override { context_->add(event); }

 private:
  ContextPtr context_;
};

}  // namespace

UtteranceDetectorControllerProcessor::UtteranceDetectorControllerProcessor(const UtteranceDetectionParams& params)
    : FrontendProcessor(kName, params.context), params_(params) {
  RAVIX_ASSERT(params_.context);
  RAVIX_ASSERT(params_.endpointConfig);
  // The frame model has to be fetched before the detectors are built, because the VAD queue start
  // detector dereferences it.
  frameModel_ = params_.context->getFrameModelPtr();
  resetDetectors(0, boost::none);
}

void UtteranceDetectorControllerProcessor::report(const FramePayloadPtr& payload, int flag) const {
  emitStageMetricsEvent(getContext(), static_cast<uint64_t>(payload->frameIndex()), flag, kName);
}

// Builds the detector for the current state, so mInUtt must already hold its new value when this
// is called. Outside an utterance both arguments are ignored.
void UtteranceDetectorControllerProcessor::resetDetectors(uint64_t startFrame, const boost::optional<Range>& range) {
  if (mInUtt) {
    EndOfUtteranceLogicInputs in;
    in.collector = params_.endpointFeaturesCollector;
    in.extractor = params_.vadFeatex;
    in.frameModel = frameModel_;
    in.metadata = boost::make_shared<ContextMetadata>(getContext());
    in.utteranceStartFrame = startFrame;
    in.determinedRange = range;
    in.network = params_.endpointNetwork;
    in.vadDnnEpEmbeddingOutputDim = params_.vadDnnEpEmbeddingOutputDim;
    in.context = getContext();
    // The replayed count seeds the detector's length counter, so payloads published from the
    // backlog count towards the minimum and maximum length.
    endDetector_.reset(new EndOfUtteranceDetector(params_.minUttLengthSeconds, params_.maxUttLengthSeconds,
                                                  replayedFrameCount, frameModel_,
                                                  createEndOfUtteranceDetectionLogic(*params_.endpointConfig, in)));
    return;
  }
  const UtteranceDetectionSpec& spec = params_.spec;
  const int32_t mode = spec.startOfSpeechMode;
  // Tested first, so the first-utterance option wins over the configured mode until one utterance
  // has started.
  if (mode == kModeAllSpeech || (spec.allspeechStartpointerFirstUtt && isFirstUtterance)) {
    // This is a range test, so it relies on the numeric order of the mode constants.
    startDetector_.reset(new AllSpeechStartOfUtteranceDetector());
  } else if (mode >= kModeVadQueue && mode <= kModeDynamic) {
    const auto& vadFeatex = params_.vadFeatex;
    RAVIX_ASSERT(vadFeatex);
    RAVIX_ASSERT(spec.detectionSpec);
    startDetector_.reset(
        new VadQueueStartOfUtteranceDetector(vadFeatex, *spec.detectionSpec, voteFrameModel(*frameModel_)));
  } else if (mode == kModeDetermined || mode == kModeLooselyDetermined) {
    const auto& mUttBoundsCollector = params_.uttBoundsCollector;
    RAVIX_ASSERT(mUttBoundsCollector);
    startDetector_.reset(new DeterminedStartOfUtteranceDetector(mUttBoundsCollector));
  } else {
    RAVIX_THROW_AT("unsupported start of speech mode");
  }
}

void UtteranceDetectorControllerProcessor::processPayloadImpl(const FramePayloadPtr& payload) {
  // Keeps the payload with the highest frame index, so a late one does not move the end position
  // back: 12 arriving after 15 leaves 15 in place.
  if (!latestPayload_ || latestPayload_->frameIndex() < payload->frameIndex()) latestPayload_ = payload;
  latestEndSample_ = static_cast<uint64_t>(latestPayload_->getSampleRange().end());
  latestFrameIndex_ = static_cast<uint64_t>(latestPayload_->frameIndex());
  if (mInUtt) {
    followUtterance(payload);
  } else {
    detectStart(payload);
  }
}

void UtteranceDetectorControllerProcessor::processEvent(boost::any event) {
  // Given a pointer, any_cast yields null for another type, and such events pass through unchanged
  // in either state.
  const auto* downsampled = boost::any_cast<std::shared_ptr<DownsampledFramePayload>>(&event);
  if (!downsampled) {
    publishEvent(std::move(event));
    return;
  }
  // Downsampled frames that arrive outside an utterance are dropped rather than held, so they are
  // not part of the later replay.
  if (!mInUtt || !params_.vadSpec.forwardDownsampled || !*downsampled || !(*downsampled)->frame) return;
  // The report comes before publishing, because the move would take away the content that
  // downsampled points into.
  report((*downsampled)->frame, kPassedOn);
  publishEvent(std::move(event));
}

void UtteranceDetectorControllerProcessor::followUtterance(const FramePayloadPtr& payload) {
  const auto frame = static_cast<uint64_t>(payload->frameIndex());
  // The logic must have its inputs for this frame before evaluate may ask it for a decision.
  endDetector_->logic()->collectRequiredInputs(frame, payload->requiredInputs());
  publish(payload);
  report(payload, kPassedOn);
  const EpResult result = endDetector_->evaluate(payload, endOfUttIndex);
  // Sent for each outcome, and ahead of any result building that the outcome triggers.
  publishEvent(boost::any(EpPromoterPayload{frame, result.type, result.bypassArbitrator}));
  switch (result.type) {
    // A speculative end builds a result but keeps mInUtt and the end detector, so later payloads
    // continue the same utterance.
    case 2:
      startResultBuilding(false, true);
      break;
    case 1: {
      // Recorded before startResultBuilding, which increments endOfUttIndex.
      KeyValueMetricsEvent<IntMetricValue>::Entries entries;
      for (const auto& decision : getContext()->endpointDecisions(frame))
        entries.emplace_back(decision.first, decision.second ? 1 : 0);
      getContext()->add(boost::make_shared<const KeyValueMetricsEvent<IntMetricValue>>(
          static_cast<int32_t>(endOfUttIndex), std::move(entries)));
      startResultBuilding(false, false);
      // By now startResultBuilding has cleared mInUtt, so this installs a fresh start detector.
      resetDetectors(0, boost::none);
      break;
    }
    case 0:
      report(payload, kStoppedHere);
      break;
    default:
      RAVIX_THROW_AT("Unrecognized EP result type: " + std::to_string(result.type));
  }
}

void UtteranceDetectorControllerProcessor::detectStart(const FramePayloadPtr& payload) {
  const boost::optional<Range> range = startDetector_->detect(payload);
  emitStageMetricsEvent(getContext(), latestFrameIndex_, kStoppedHere, kName);
  if (!range) return;
  replayedFrameCount = 0;
  isFirstUtterance = false;
  auto& backlog = startDetector_->backlog();
  RAVIX_ASSERT(!backlog.empty());
  // The utterance starts at the oldest held payload, not at the one that triggered the detection.
  // With payloads 41 to 50 held, the start frame is 41 and replayedFrameCount ends at 10.
  const FramePayloadPtr first = backlog.front();
  startOfUttFrame_ = static_cast<uint64_t>(first->frameIndex());
  const auto s = static_cast<uint64_t>(first->getSampleRange().start());
  const ContextPtr& context = getContext();
  context->fireStartOfUttDetected(s);
  context->fireStartOfSpeechDetected(s);
  context->add(boost::make_shared<const StartOfUtteranceDiscoveryMetricsEvent>(
      context->getUtteranceCount(false), static_cast<int64_t>(startOfUttFrame_), static_cast<int64_t>(s)));
  // Must be set before resetDetectors, which chooses the detector by this flag. The replay also
  // has to finish first, since its count is handed to the new end detector.
  mInUtt = true;
  while (!backlog.empty()) {
    ++replayedFrameCount;
    const FramePayloadPtr held = backlog.front();
    report(held, kPassedOn);
    publish(held);
    backlog.pop_front();
  }
  resetDetectors(static_cast<uint64_t>(payload->frameIndex()), range);
  // The reset above creates a new logic object, so the start frame has to be set after it.
  endDetector_->logic()->setUtteranceStartFrame(startOfUttFrame_);
}

// Each call uses up one endOfUttIndex, speculative or not, while the utterance count moves on for
// final ends alone. The forced flag marks an end caused by the session closing. It needs
// latestPayload_, which is set before mInUtt can become true.
void UtteranceDetectorControllerProcessor::startResultBuilding(bool forced, bool speculative) {
  const ContextPtr& context = getContext();
  const uint64_t n = context->getUtteranceCount(false);
  // Failing to clear the backlog is logged and does not stop the result from being built.
  if (params_.endpointFeaturesCollector && !params_.endpointFeaturesCollector->clearDecoderBacklog())
    util::logMessage(util::LOG_WARN, "Failed to clear downstream backlog before starting result building.");
  const int32_t kind = speculative ? kSpeculativeResult : kFinishedResult;
  // The end frame is exclusive: start 41 and latest frame 120 give 41 to 121, which is 80 frames.
  context->add(boost::make_shared<const ResultEndpointMetaDataEvent>(n, endOfUttIndex, startOfUttFrame_,
                                                                      latestFrameIndex_ + 1, kind));
  if (latestPayload_->acousticEmbedding())
    context->add(boost::make_shared<const AcousticEmbeddingMetaDataEvent>(
        n, endOfUttIndex, startOfUttFrame_, latestFrameIndex_ + 1, latestPayload_->acousticEmbedding()));
  if (params_.flushDirectedness) {
    if (!forced && !speculative)
      publishEvent(boost::any(DirectednessPayload{latestFrameIndex_, latestPayload_->acousticEmbedding()}));
    if (forced) util::logMessage(util::LOG_DEBUG, "Skipping directedness flushing on forcedEndPointing.");
  }
  // Speculative and forced ends report a delay of 0, because the detector marks the end as
  // detected on a final outcome.
  const float expectedDelay =
      endDetector_ && endDetector_->endDetected() ? endDetector_->logic()->getExpectedDelay() : 0.0f;
  context->add(boost::make_shared<const ResultEndpointMetricsEvent>(endOfUttIndex, n, kind));
  // The floor of 1 avoids dividing by zero below. At 16 samples per ms, end sample 32000 is
  // reported as 2000 ms.
  const uint32_t samplesPerMs = std::max<uint32_t>(1, frameModel_->audioSamplesPerMsec());
  context->add(boost::make_shared<const EndOfUtteranceDiscoveryFrameMetricsEvent>(
      n, endOfUttIndex, kind, static_cast<int64_t>(latestFrameIndex_),
      static_cast<int64_t>(latestEndSample_ / samplesPerMs), expectedDelay));
  ++endOfUttIndex;
  context->fireEndOfUttDetected(latestEndSample_, forced, kind);
  // Set before the payload is published as an event below, so that receivers can tell a
  // speculative end from a final one.
  latestPayload_->setSpeculative(speculative);
  if (speculative) {
    ++speculativeEndCount;
  } else {
    if (params_.endpointConfig->emitSpeculativeEndMetric)
      context->add(boost::make_shared<const KeyValueMetricsEvent<IntMetricValue>>(
          static_cast<int32_t>(n), "num_speculative_endpoints", speculativeEndCount));
    speculativeEndCount = 0;
    context->incrementEndUtteranceCount();
    mInUtt = false;
  }
  publishEvent(boost::any(latestPayload_));
  // A forced end comes from onSessionEnd, where the session is already closing, and a speculative
  // one leaves the utterance open, so neither announces a session end here.
  if (!forced && !speculative) publishSessionEnd();
}

// An open utterance is first closed with a forced final result. That clears mInUtt, which the
// reset below needs in order to install a start detector for the next session.
void UtteranceDetectorControllerProcessor::onSessionEnd() {
  if (mInUtt) {
    if (latestPayload_) report(latestPayload_, kPassedOn);
    startResultBuilding(true, false);
    RAVIX_ASSERT(mInUtt == false);
  }
  replayedFrameCount = 0;
  latestEndSample_ = 0;
  resetDetectors(0, boost::none);
}

boost::shared_ptr<FrontendProcessor> makeUtteranceDetectionProcessor(const UtteranceDetectionParams& params) {
  if (params.useExternalUtteranceDetection)
    return boost::make_shared<ExternalUtteranceDetectionProcessor>(params.context);
  return boost::make_shared<UtteranceDetectorControllerProcessor>(params);
}

}  // namespace ravix
