/*
 * Estimates when an audio sample was spoken from the times at which audio chunks arrived, and
 * answers latency questions from stored recognition events. Arrival events reach the estimators
 * through visit; each estimator reduces them to an anchor, the projected time of the lowest sample
 * seen, and measures other samples from it. The remaining visit methods store events under an
 * utterance or result index for later lookup. Events must therefore be visited before a query: a
 * missing one gives an exception, an empty optional or zero, depending on the method.
 */
#include "ravix/metrics/latency_event_stores.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr int64_t kNsPerMsec = 1000000;
constexpr int64_t kStoreNsPerUsec = 1000;
constexpr int32_t kUtteranceEndpointKind = 1;
constexpr int32_t kUtteranceResultType = 1;

// Subtracts the smaller from the larger because the operands are unsigned: 3 and 5 give 2, where a
// plain 3 - 5 would wrap to a huge number.
uint64_t absDiff(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// Refuses values above the signed maximum, since a cast would make them negative and such a value
// would then win the std::min over start samples.
int64_t toSigned(uint64_t value) {
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    throw std::runtime_error(std::to_string(value) + " cannot be converted to a signed 64-bit value");
  }
  return static_cast<int64_t>(value);
}

}  // namespace

// Takes nanoseconds and returns whole microseconds, dropping the remainder: 1999 ns gives 1.
// Events out of order give 0 and a warning, so callers that sum durations never subtract.
int64_t durationUsec(int64_t from, int64_t to) {
  if (to < from) {
    util::logMessage(util::LOG_WARN, "Negative duration from " + std::to_string(from) + " ns to " + std::to_string(to) +
                                         " ns reported as 0");
    return 0;
  }
  return (to - from) / kStoreNsPerUsec;
}

// The ratio converts audio-rate sample indexes to the model rate: 8 audio and 16 model samples per
// millisecond give 2. An audio rate of zero is taken to equal the model rate, giving 1. Frame
// sizes are held in model samples, so 25000 usec at 16 samples per millisecond is 400.
SampleRates::SampleRates(const RavixRecognitionFrameModel& model)
    : ratio(model.modelSamplesPerMsec() / (model.audioSamplesPerMsec() != 0 ? model.audioSamplesPerMsec()
                                                                             : model.modelSamplesPerMsec())),
      samplesPerMsec(model.modelSamplesPerMsec()),
      frameLength(model.frameLengthUsec() / 1000 * model.modelSamplesPerMsec()),
      frameShift(model.frameShiftUsec() / 1000 * model.modelSamplesPerMsec()) {
  // Both values must be positive later on: samplesPerMsec is a divisor in anchor and estimateAt,
  // and a zero frameShift would keep the frame loops from ever draining pending_.
  if (samplesPerMsec == 0 || frameShift == 0) throw std::invalid_argument("Frame model without samples or frame shift");
}

SampleSpokenTimeEstimator::~SampleSpokenTimeEstimator() = default;

// Projects arrival time t of a chunk ending at sample e back to sample m. With a scaled end of
// 1599, m at 0 and 16 samples per millisecond, (1599 + 1) / 16 puts the anchor 100 ms before t;
// the + 1 counts both end samples.
int64_t DeliveryAdjustmentMetricsCalculator::anchor(int64_t t, uint64_t m, uint64_t e) const {
  const uint64_t msec = (absDiff(rates_.scaledEnd(e), m) + 1) / rates_.samplesPerMsec;
  return t - static_cast<int64_t>(msec) * kNsPerMsec;
}

// Reverses anchor with the same rounding: sample 1599 with m at 0 and 16 samples per millisecond
// lies 100 ms after a. A sample below m is placed before the anchor, which is why the sign is
// chosen separately from the unsigned distance.
int64_t DeliveryAdjustmentMetricsCalculator::estimateAt(uint64_t s, uint64_t m, int64_t a) const {
  const int64_t msec = static_cast<int64_t>((absDiff(s, m) + 1) / rates_.samplesPerMsec);
  return a + (s < m ? -msec : msec) * kNsPerMsec;
}

void IncrementalDeliveryAdjustmentMetricsCalculator::visit(const AudioArrivalMetricsEvent& e) {
  const uint64_t s = e.getStartSampleIndex(), c = e.getSampleCount();
  const int64_t t = e.timestampNs();
  const uint64_t last = s + c - 1;
  minStart_ = arrivals_ == 0 ? s * rates_.ratio : std::min(minStart_, s * rates_.ratio);
  if (arrivals_ == 0) {
    // The first chunk has no prediction to be compared with, so it sets the anchor outright.
    anchor_ = anchor(t, minStart_, last);
  } else if (t < estimateAt(rates_.scaledEnd(last), minStart_, anchor_)) {
    // A chunk predicted for 200 ms that arrives at 180 ms shows that earlier chunks were delayed,
    // so for an unchanged minStart_ the anchor moves back by 20 ms. Late chunks leave it alone,
    // which keeps delivery delay out of the estimate.
    anchor_ = anchor(t, minStart_, last);  // the chunk came earlier than predicted
  }
  // Samples left from earlier chunks must be read before this chunk is added, because the first
  // new frame began that far before the chunk's start.
  const uint64_t before = pending_;
  pending_ += c * rates_.ratio;
  if (pending_ >= rates_.frameLength) {
    // With frames of 400 samples, a shift of 160 and chunks of 320, the second chunk starts at 320
    // with 320 left over, so its first frame ends at 320 + 400 - 320 = 400 and the next at 560.
    uint64_t frameEnd = s * rates_.ratio + rates_.frameLength - before;
    while (pending_ >= rates_.frameLength) {
      frameEnds_.push_back(frameEnd);
      // Only the shift is consumed, since the rest of the frame overlaps the next one.
      pending_ -= rates_.frameShift;
      frameEnd += rates_.frameShift;
    }
  }
  ++arrivals_;
}

void IncrementalDeliveryAdjustmentMetricsCalculator::requireArrivals() const {
  if (arrivals_ == 0) throw std::runtime_error("Cannot get spoken time estimate; no audio arrival events in timeline");
}

// Scales the audio-rate index to the model rate first, because minStart_ is kept in that rate.
int64_t IncrementalDeliveryAdjustmentMetricsCalculator::estimate(uint64_t sample) {
  requireArrivals();
  return estimateAt(sample * rates_.ratio, minStart_, anchor_);
}

// Looks up the frame's stored end, which is already in the model rate and so is not scaled again.
// A frame exists only once enough audio has arrived to fill it; asking earlier throws.
int64_t IncrementalDeliveryAdjustmentMetricsCalculator::frameSpokenTime(uint64_t frame) {
  requireArrivals();
  if (frame >= frameEnds_.size() || frame > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error("Cannot get spoken time estimate; frame index " + std::to_string(frame) +
                             " has not arrived yet");
  }
  return estimateAt(frameEnds_[frame], minStart_, anchor_);
}

WindowedDeliveryAdjustmentMetricsCalculator::WindowedDeliveryAdjustmentMetricsCalculator(
    const RavixRecognitionFrameModel& model, size_t window)
    : DeliveryAdjustmentMetricsCalculator(model), window_(window) {}

// Only records the chunk; the anchor is worked out afresh in estimate. The lock lets arrivals and
// queries come from different threads.
void WindowedDeliveryAdjustmentMetricsCalculator::visit(const AudioArrivalMetricsEvent& e) {
  std::lock_guard<std::mutex> lock(mutex_);
  window_.push_back({e.getStartSampleIndex(), e.getSampleCount(), e.timestampNs()});
}

int64_t WindowedDeliveryAdjustmentMetricsCalculator::estimate(uint64_t sample) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (window_.empty()) {
    throw std::runtime_error("Cannot get spoken time estimate; no audio arrival events in arrival buffer");
  }
  uint64_t m = window_.front().start;
  // The lowest start has to be known before any anchor is computed, as all the anchors compared
  // below must refer to the same sample.
  for (const auto& arrival : window_) m = std::min(m, arrival.start);
  auto lastOf = [](const Arrival& arrival) { return arrival.start + arrival.count - 1; };
  int64_t a = anchor(window_.front().time, m, lastOf(window_.front()));
  for (size_t i = 1; i < window_.size(); ++i) {
    // Keeps the earliest anchor that the chunks in the window imply, as the incremental estimator
    // does for a fixed lowest start.
    if (window_[i].time < estimateAt(lastOf(window_[i]), m, a)) a = anchor(window_[i].time, m, lastOf(window_[i]));
  }
  return estimateAt(sample, m, a);
}

AudioArrivalMetricsEventStore::AudioArrivalMetricsEventStore(const RavixRecognitionFrameModel& model,
                                                             uint32_t capacity)
    : capacity_(capacity), rates_(model) {}

void AudioArrivalMetricsEventStore::visit(const AudioArrivalMetricsEvent& e) {
  const uint64_t start = e.getStartSampleIndex(), count = e.getSampleCount();
  // An empty chunk covers no sample, so it gets no range.
  if (count > 0) {
    ranges_.emplace(std::make_pair(start, start + count), e.timestampNs());
    // Over capacity, the range with the lowest start goes, which need not be the one received
    // first.
    if (ranges_.size() > capacity_) ranges_.erase(ranges_.begin());
  }
  pending_ += count * rates_.ratio;
  while (pending_ >= rates_.frameLength) {
    // A frame is given the arrival time of the chunk that completed it, so several frames may
    // share one time.
    frameArrivals_.push_back(e.timestampNs());
    pending_ -= rates_.frameShift;
  }
}

// A session end that comes before any stored audio is dropped, as there is no last sample to pair
// it with.
void AudioArrivalMetricsEventStore::visit(const SessionEndArrivalMetricsEvent& e) {
  if (ranges_.empty()) return;
  const auto& highest = *ranges_.rbegin();
  // Ranges are half-open, so the last sample is one below the stored end.
  sessionEnds_.push_back({highest.first.second - 1, highest.second, e.timestampNs()});
  while (sessionEnds_.size() > capacity_) sessionEnds_.pop_front();
}

int64_t AudioArrivalMetricsEventStore::arrivalTime(uint64_t sample) const {
  // The last range starting at or before the sample.
  auto found = ranges_.upper_bound(std::make_pair(sample, std::numeric_limits<uint64_t>::max()));
  // With ranges [0, 320) and [320, 640), sample 320 steps back to the second. The range found may
  // still end before the sample, so gaps need the check on its end, and they throw just as evicted
  // samples do.
  if (found != ranges_.begin()) {
    --found;
    if (sample >= found->first.first && sample < found->first.second) return found->second;
  }
  throw std::out_of_range("Cannot retrieve audio arrival event for out of range audio sample " +
                          std::to_string(sample));
}

boost::optional<AudioArrivalMetricsEventStore::SessionEnd> AudioArrivalMetricsEventStore::sessionEnd() const {
  if (sessionEnds_.empty()) return boost::none;
  if (sessionEnds_.size() > 1) {
    util::logMessage(util::LOG_INFO,
                     "Expected a single session end event, but received " + std::to_string(sessionEnds_.size()));
  }
  // With several session ends, the oldest one still kept is returned.
  return sessionEnds_.front();
}

void ComputeLatencyPaddingCalculator::visit(const WakewordDiscoveryMetricsEvent& e) {
  wakeWordEndSample_ = e.getWakeWordEndSample();
}

void ComputeLatencyPaddingCalculator::visit(const DecoderCreationMetricsEvent& e) {
  decoderCreationTime_ = e.getDecoderCreationTime();
}

void ComputeLatencyPaddingCalculator::visit(const AudioArrivalMetricsEvent& e) {
  minStart_ = std::min(minStart_, toSigned(e.getStartSampleIndex()));
  maxLast_ = std::max(maxLast_, toSigned(e.getStartSampleIndex() + e.getSampleCount() - 1));
}

// Measures the audio from the earliest start to the wake word's end, in model samples: a start of
// 0, an end of 8000 and a ratio of 2 give 16000. The result is 0 without a wake word, until audio
// reaches its end, or when it ends before the earliest start.
int64_t ComputeLatencyPaddingCalculator::paddingSamples() const {
  if (!wakeWordEndSample_ || maxLast_ < *wakeWordEndSample_) return 0;
  return std::max<int64_t>(0, (*wakeWordEndSample_ - minStart_) * static_cast<int64_t>(rates_.ratio));
}

// The decoder creation time is added without conversion, so it has to be in milliseconds; when
// none was seen it counts as 0.
int64_t ComputeLatencyPaddingCalculator::paddingMsec() const {
  const int64_t msec = paddingSamples() * 1000 / static_cast<int64_t>(rates_.samplesPerMsec) / 1000;
  return msec + decoderCreationTime_.value_or(0);
}

template <typename E>
void RavixLatencyMsecMetricsCalculatorBasic::keep(Store<E>& store, uint64_t key, const E& event) {
  // Makes room before inserting, which holds the store to kKept entries.
  if (store.size() > kKept - 1) store.erase(store.begin());
  // The old entry has to go first because emplace would leave an existing key untouched; this way
  // the latest event for a key wins.
  store.erase(key);
  store.emplace(key, event);
}

void RavixLatencyMsecMetricsCalculatorBasic::visit(const GenericEndOfSpeechDiscoveryMetricsEvent<0>& e) {
  keep(endOfSpeechFirst_, e.getUtteranceIndex(), e);
}
void RavixLatencyMsecMetricsCalculatorBasic::visit(const GenericEndOfSpeechDiscoveryMetricsEvent<1>& e) {
  keep(endOfSpeechSecond_, e.getUtteranceIndex(), e);
}
void RavixLatencyMsecMetricsCalculatorBasic::visit(const EndOfUtteranceDiscoveryFrameMetricsEvent& e) {
  keep(endOfUtteranceByResult_, e.getResultIndex(), e);
  // Other endpoint kinds are stored by result only, so they cannot replace the utterance's own
  // entry.
  if (e.getEndpointKind() == kUtteranceEndpointKind) keep(endOfUtteranceByUtterance_, e.getUtteranceIndex(), e);
}
void RavixLatencyMsecMetricsCalculatorBasic::visit(const ResultEndpointMetricsEvent& e) {
  if (e.getResultType() == kUtteranceResultType) keep(resultEndpoints_, e.getUtteranceIndex(), e);
}
void RavixLatencyMsecMetricsCalculatorBasic::visit(const StartOfUtteranceDiscoveryMetricsEvent& e) {
  keep(startOfUtterance_, e.getUtteranceIndex(), e);
}
void RavixLatencyMsecMetricsCalculatorBasic::visit(const UttExternalBoundaryMetricsEvent& e) {
  keep(externalBoundaries_, e.getUtteranceIndex(), e);
}
void RavixLatencyMsecMetricsCalculatorBasic::visit(const RecognitionDeliveryMetricsEvent& e) {
  // Previews are skipped, so a stored time is that of a final delivery.
  if (e.isFinal()) keep(deliveries_, e.getResultIndex(), e);
}
void RavixLatencyMsecMetricsCalculatorBasic::visit(const ResultBuildingMetricsEvent& e) {
  if (e.isFinal()) keep(resultBuilding_, e.getResultIndex(), e);
}

// Uses the end-of-utterance sample when the event carries no end-of-speech sample. The two
// detectors never stand in for each other: if the chosen one has no event, this throws.
int64_t RavixLatencyMsecMetricsCalculatorBasic::endOfSpeechSample(uint64_t utterance, bool secondDetector) const {
  auto sampleOf = [](const auto& event) { return event.getEosSample().value_or(event.getEouSample()); };
  if (secondDetector) {
    const auto found = endOfSpeechSecond_.find(utterance);
    if (found != endOfSpeechSecond_.end()) return sampleOf(found->second);
  } else {
    const auto found = endOfSpeechFirst_.find(utterance);
    if (found != endOfSpeechFirst_.end()) return sampleOf(found->second);
  }
  throw std::logic_error("Insufficient data detected while calculating end of speech sample.");
}

// An event alone is not enough; it must carry an end-of-speech frame.
bool RavixLatencyMsecMetricsCalculatorBasic::firstDetectorFoundEndOfSpeech(uint64_t utterance) const {
  const auto found = endOfSpeechFirst_.find(utterance);
  return found != endOfSpeechFirst_.end() && found->second.getEosFrame().has_value();
}

int64_t RavixLatencyMsecMetricsCalculatorBasic::endOfUtteranceSampleOfResult(uint64_t result) const {
  const auto found = endOfUtteranceByResult_.find(result);
  if (found == endOfUtteranceByResult_.end()) {
    throw std::logic_error("Insufficient data detected while calculating end of utterance sample.");
  }
  return found->second.getEouSample();
}

// Returns none where the lookup by result throws, so callers can treat a missing utterance
// endpoint as ordinary.
boost::optional<int64_t> RavixLatencyMsecMetricsCalculatorBasic::endOfUtteranceSampleOfUtterance(
    uint64_t utterance) const {
  const auto found = endOfUtteranceByUtterance_.find(utterance);
  if (found == endOfUtteranceByUtterance_.end()) return boost::none;
  return found->second.getEouSample();
}

int64_t RavixLatencyMsecMetricsCalculatorBasic::deliveryTime(uint64_t result) const {
  const auto found = deliveries_.find(result);
  if (found == deliveries_.end()) {
    throw std::logic_error("Insufficient data detected while calculating reco event timestamp for result index " +
                           std::to_string(result));
  }
  return found->second.timestampNs();
}

int64_t RavixLatencyMsecMetricsCalculatorBasic::resultBuildingTime(uint64_t result) const {
  const auto found = resultBuilding_.find(result);
  if (found == resultBuilding_.end()) {
    throw std::logic_error("ResultBuildingMetricsEvent is missing for result index " + std::to_string(result));
  }
  return found->second.timestampNs();
}

// Throws if either event is missing; a delivery stamped before the building gives 0 through
// durationUsec.
int64_t RavixLatencyMsecMetricsCalculatorBasic::resultBuildingToDeliveryUsec(uint64_t result) const {
  const int64_t built = resultBuildingTime(result);
  return durationUsec(built, deliveryTime(result));
}

boost::optional<uint64_t> RavixLatencyMsecMetricsCalculatorBasic::endpointResultOf(uint64_t utterance) const {
  const auto found = resultEndpoints_.find(utterance);
  if (found == resultEndpoints_.end()) return boost::none;
  return found->second.getResultIndex();
}

// Lists utterances seen by the first detector only; those known just to the second are left out.
std::vector<uint64_t> RavixLatencyMsecMetricsCalculatorBasic::storedEndOfSpeechUtterances() const {
  std::vector<uint64_t> keys;
  for (const auto& item : endOfSpeechFirst_) keys.push_back(item.first);
  return keys;
}

}  // namespace ravix
