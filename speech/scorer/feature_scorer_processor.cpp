/*
 * Supplies what feature scorer processors share: optional timing around receive and publish, and
 * the sorting of incoming events. An event holding a frame payload acts as a flush, one holding a
 * session end payload goes to its own hook, and other events are passed on unchanged.
 */
#include "ravix/scorer/feature_scorer_processor.h"

#include <string>

#include "ravix/primitives/frame_payload.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

constexpr int kLogDebug = 5;

// Runs while the base class arguments are being built, so a null context fails before any member
// uses it; instrumentationOn relies on that.
std::shared_ptr<RecognitionContext> checkedContext(std::shared_ptr<RecognitionContext> context) {
  RAVIX_ASSERT(context);
  return context;
}

}  // namespace

ScorerContext::~ScorerContext() = default;
ScorerAbc::~ScorerAbc() = default;
LookAheadScorerAbc::~LookAheadScorerAbc() = default;
FinalScoresProvider::~FinalScoresProvider() = default;

FeatureScorerProcessorAbc::FeatureScorerProcessorAbc(const std::string& name,
                                                     std::shared_ptr<RecognitionContext> context,
                                                     bool instrumentation)
    : Processor(name, checkedContext(std::move(context))), instrumentation_(instrumentation) {}

FeatureScorerProcessorAbc::~FeatureScorerProcessorAbc() = default;

bool FeatureScorerProcessorAbc::instrumentationOn() const {
  return instrumentation_ && context_->instrumentationLoggingEnabled();
}

void FeatureScorerProcessorAbc::receive(PayloadPtr payload) {
  // The answer is read once, so the start time and the log line agree even if the setting changes
  // during the call.
  const bool timed = instrumentationOn();
  const int64_t start = timed ? util::monotonicNowNsec() : 0;
  // The index is taken before the payload is moved away; -1 stands for a null payload.
  const int64_t frame = payload ? payload->frameIndex() : -1;
  Processor::receive(std::move(payload));
  if (timed) {
    util::logMessage(kLogDebug, getName() + "_instrumentation frame " + std::to_string(frame) + " " +
                                    std::to_string(util::monotonicNowNsec() - start) + " ns");
  }
}

void FeatureScorerProcessorAbc::publish(PayloadPtr payload) const {
  if (instrumentationOn()) lastPublishNs_ = util::realtimeNowNsec();
  publishToAll(std::move(payload));
}

// boost::any_cast matches the exact type held, so a frame wrapped in another pointer type, such as
// the downsampler's std::shared_ptr event, falls through and is forwarded.
void FeatureScorerProcessorAbc::processEvent(boost::any event) {
  if (const auto* frame = boost::any_cast<PayloadPtr>(&event)) {
    onFlushFrameEvent(*frame);
    return;
  }
  if (const auto* sessionEnd = boost::any_cast<boost::shared_ptr<SessionEndPayload>>(&event)) {
    onSessionEndPayload(*sessionEnd);
    return;
  }
  publishEvent(std::move(event));
}

void FeatureScorerProcessorAbc::onSessionEndPayload(const boost::shared_ptr<SessionEndPayload>& sessionEnd) {
  publishEvent(boost::any(sessionEnd));
}

void FeatureScorerProcessorAbc::onFlushFrameEvent(const PayloadPtr& payload) {
  // Frames still held are finished first, so their scores go out ahead of the flush event.
  onSessionEnd();
  publishEvent(boost::any(payload));
}

void recordScoredFeatures(FramePayload& payload, const FeatureRowView& features, int32_t channel) {
  payload.recordScoredFeatures(features.data, features.size, channel);
}

}  // namespace ravix
