/*
 * Decides where an utterance starts and ends. The start detectors take payloads one by one, keep
 * those that may belong to the utterance in a backlog for the controller to replay, and return a
 * range once a start is found. One of them relies on boundaries announced in advance, which the
 * bounds collector converts to model samples, trims to the earliest decodable sample and keeps
 * sorted and free of overlap. The end detector wraps an exchangeable logic object and applies the
 * minimum and maximum utterance length around its decisions.
 */
#include "ravix/utterance_detection/utterance_detectors.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

std::string text(const Range& r) {
  std::ostringstream out;
  out << "[" << r.start() << "," << r.end() << ")";
  return out.str();
}

bool contains(const Range& outer, const Range& inner) {
  return outer.start() <= inner.start() && inner.end() <= outer.end();
}

// Ranges are half-open, so neighbours such as [0,10) and [10,20) do not intersect.
bool intersects(const Range& a, const Range& b) { return a.start() < b.end() && b.start() < a.end(); }

}  // namespace

uint64_t framesToMsec(uint32_t frameShiftUsec, uint32_t lfrFrameCount, uint32_t decodingRateFactor, uint64_t frames) {
  // Starting with frames makes the product 64 bits wide. The shift is cut to whole milliseconds
  // first: at 10000 microseconds, lfrFrameCount 3 and rate factor 1, 50 frames make 1500 ms.
  return frames * lfrFrameCount * decodingRateFactor * (frameShiftUsec / 1000);
}

StartOfUtteranceDetector::~StartOfUtteranceDetector() = default;

boost::optional<Range> AllSpeechStartOfUtteranceDetector::detect(const FramePayloadPtr& payload) {
  // Held even though it starts the utterance at once, since the controller takes the start
  // position from the backlog and asserts that it is not empty.
  backlog_.push_back(payload);
  return payload->getSampleRange();
}

VadQueueStartOfUtteranceDetector::VadQueueStartOfUtteranceDetector(
    boost::shared_ptr<UttdetVadFeatureExtractor> extractor, const VadQueueDetectionSpec& spec,
    const VoteFrameModel& frameModel)
    : queue_(std::move(extractor), makeCountingQuery(false, spec, true, true, frameModel)) {}

boost::optional<Range> VadQueueStartOfUtteranceDetector::detect(const FramePayloadPtr& payload) {
  const bool started = queue_.decide(static_cast<uint64_t>(payload->frameIndex()));
  backlog_.push_back(payload);
  // The current payload is added before trimming, so at a start the backlog holds it and up to
  // window - 1 earlier ones. The window must be at least 1, or nothing would be left to replay.
  if (backlog_.size() > queue_.query().window) backlog_.pop_front();
  if (!started) return boost::none;
  return payload->getSampleRange();
}

DeterminedStartOfUtteranceDetector::DeterminedStartOfUtteranceDetector(
    boost::shared_ptr<UtteranceBoundsCollector> collector)
    : mUttBoundsCollector(std::move(collector)) {
  RAVIX_ASSERT(mUttBoundsCollector);
}

boost::optional<Range> DeterminedStartOfUtteranceDetector::detect(const FramePayloadPtr& payload) {
  const std::vector<Range>& ranges = mUttBoundsCollector->getRanges();
  RAVIX_ASSERT(!ranges.empty());
  const Range frame = payload->getSampleRange();
  for (const Range& range : ranges) {
    // The payload must lie wholly inside a range. For [1000,5000), a payload [900,1060) is passed
    // over and [1060,1220) starts the utterance.
    if (!contains(range, frame)) continue;
    backlog_.push_back(payload);
    // Returns the whole announced range rather than the payload's own, and the controller hands it
    // to the end logic as the determined range.
    return range;
  }
  return boost::none;
}

UtteranceBoundsCollector::UtteranceBoundsCollector(std::shared_ptr<const RavixRecognitionFrameModel> frameModel)
    : frameModel_(std::move(frameModel)) {
  RAVIX_ASSERT(frameModel_);
}

void UtteranceBoundsCollector::add(const boost::shared_ptr<const MetricsEvent>& event) {
  if (event) event->accept(*this);
}

// Events count in client samples while the stored ranges use model samples: 16 against 8 samples
// per ms gives a factor of 2. A client rate of 0 falls back to a factor of 1.
uint64_t UtteranceBoundsCollector::engineSamplesPerClientSample() const {
  const uint32_t client = frameModel_->audioSamplesPerMsec();
  return client == 0 ? 1 : frameModel_->modelSamplesPerMsec() / client;
}

boost::optional<Range> UtteranceBoundsCollector::validate(const Range& r) const {
  const auto e = static_cast<int64_t>(earliest_);
  if (r.start() == r.end())
    throw std::logic_error("Utterance length must be greater than zero. Range: '" + text(r) + "'.");
  // An end equal to the earliest index is dropped too, so the trimming below cannot leave an empty
  // range. With 1000 as the earliest index, [500,900) is dropped and [500,3000) becomes
  // [1000,3000).
  if (r.end() <= e) {
    util::logMessage(util::LOG_INFO, "Utterance end index '" + std::to_string(r.end()) +
                                         "' is before the earliest decoding index '" + std::to_string(e) +
                                         "', dropping the utterance.");
    return boost::none;
  }
  if (r.start() < e) {
    util::logMessage(util::LOG_INFO, "Utterance start index '" + std::to_string(r.start()) +
                                         "' is before the earliest decoding index '" + std::to_string(e) +
                                         "', using it as utterance start index.");
    return Range(e, r.end());
  }
  return r;
}

void UtteranceBoundsCollector::visit(const WakewordDiscoveryMetricsEvent& event) {
  const int64_t sample = event.selectsEndSample() ? event.getWakeWordEndSample() : event.getAdjustedWakeWordStartSample();
  // Negative samples are raised to 0 first, as the unsigned cast would turn them into huge values.
  // The limit must be updated before the loop, because validate reads it.
  earliest_ = static_cast<uint32_t>(engineSamplesPerClientSample() * static_cast<uint64_t>(std::max<int64_t>(0, sample)));
  std::vector<Range> kept;
  for (const Range& range : ranges_)
    if (const auto valid = validate(range)) kept.push_back(*valid);
  // Trimming and dropping are permanent: a later event with a lower limit does not bring the lost
  // samples back.
  ranges_ = std::move(kept);
}

void UtteranceBoundsCollector::visit(const DeterminedUtteranceBoundariesMetricsEvent& event) {
  const uint64_t k = engineSamplesPerClientSample();
  const auto range = validate(Range(static_cast<int64_t>(k * static_cast<uint64_t>(event.getDeterminedStartSample())),
                                    static_cast<int64_t>(k * static_cast<uint64_t>(event.getDeterminedEndSample()))));
  if (!range) return;
  // The overlap test uses the trimmed range, so samples before the earliest index cannot cause a
  // conflict. It throws before the insertion, which leaves the stored ranges as they were.
  for (const Range& stored : ranges_)
    if (intersects(*range, stored)) throw std::logic_error(text(*range) + " intersected with " + text(stored));
  // Inserting by start sample keeps the list sorted even when the boundaries are announced out of
  // order.
  const auto at = std::lower_bound(ranges_.begin(), ranges_.end(), *range,
                                   [](const Range& a, const Range& b) { return a.start() < b.start(); });
  ranges_.insert(at, *range);
}

EndOfUtteranceDetector::EndOfUtteranceDetector(float minUttLengthSeconds, float maxUttLengthSeconds,
                                               int32_t replayedFrames, std::shared_ptr<const RavixFrameModel> frameModel,
                                               LogicPtr logic)
    : maxUttLengthMillis_(static_cast<int32_t>(maxUttLengthSeconds * 1000)),
      minUttLengthMillis_(static_cast<int32_t>(minUttLengthSeconds * 1000)),
      counter_(replayedFrames),
      frameModel_(std::move(frameModel)),
      logic_(std::move(logic)) {
  const int32_t minUttLengthMillis = minUttLengthMillis_;
  const int32_t maxUttLengthMillis = maxUttLengthMillis_;
  // A maximum of 0 means no upper limit; otherwise the minimum must be strictly smaller.
  RAVIX_ASSERT((minUttLengthMillis < maxUttLengthMillis) || (maxUttLengthMillis == 0));
  RAVIX_ASSERT(frameModel_ && logic_);
}

EpResult EndOfUtteranceDetector::evaluate(const FramePayloadPtr& payload, uint64_t utteranceIndex) {
  // The counter starts at the number of replayed payloads, so after a replay of 10 the first call
  // here measures 11.
  ++counter_;
  const uint64_t lengthMs = framesToMsec(frameModel_->frameShiftUsec(), frameModel_->lfrFrameCount(),
                                         std::max<uint32_t>(1, frameModel_->timeReductionFactor()),
                                         static_cast<uint64_t>(counter_));
  // The maximum is checked first and ends the utterance whatever the logic would say. At 30 ms per
  // payload and a 20 s limit, payload 667 (20010 ms) is the one that ends it.
  if (maxUttLengthMillis_ != 0 && lengthMs >= static_cast<uint64_t>(maxUttLengthMillis_)) {
    endDetected_ = true;
    return EpResult{1, false};
  }
  // Below the minimum the logic is not asked at all, so its detect does not see these payloads.
  // With 0.5 s and 30 ms per payload, 16 payloads (480 ms) are too short and the 17th reaches it.
  if (lengthMs < static_cast<uint64_t>(std::max(0, minUttLengthMillis_))) return EpResult{0, false};
  const EpResult result = logic_->detect(payload, utteranceIndex);
  // A speculative outcome does not set the flag, as the same detector goes on evaluating the
  // utterance afterwards.
  if (result.type == 1) endDetected_ = true;
  return result;
}

}  // namespace ravix
