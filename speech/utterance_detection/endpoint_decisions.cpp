#include <boost/make_shared.hpp>
#include <cmath>
#include <stdexcept>
#include <string>

#include "ravix/util/located_error.h"
#include "ravix/utterance_detection/endpoint_decisions.h"

namespace ravix {

DecisionFrameModel decisionFrameModel(const RavixFrameModel& model) {
  return DecisionFrameModel{model.lfrFrameCount(), model.timeReductionFactor()};
}

EndpointDecision::~EndpointDecision() = default;

FeatureEndpointDecision::FeatureEndpointDecision(bool bypassArbitrator,
                                                 boost::shared_ptr<EndpointFeaturesCollector> collector,
                                                 boost::shared_ptr<EndPointFeaturesCalculator> calculator)
    : EndpointDecision(bypassArbitrator),
      mEndpointFeaturesCollector(std::move(collector)),
      mFeaturesCalculator(std::move(calculator)) {
  RAVIX_ASSERT(mEndpointFeaturesCollector);
  RAVIX_ASSERT(mFeaturesCalculator);
}

EndpointFeatures FeatureEndpointDecision::features(const FramePayloadPtr& payload) const {
  return mFeaturesCalculator->calculate(
      mEndpointFeaturesCollector->getEndpointFeatures(static_cast<uint64_t>(payload->frameIndex())));
}

UnderMinEndpointDecision::UnderMinEndpointDecision(const EndpointDynamicConfig& config,
                                                   boost::shared_ptr<EndpointFeaturesCollector> collector,
                                                   boost::shared_ptr<EndPointFeaturesCalculator> calculator)
    : FeatureEndpointDecision(config.bypassArbitrator, std::move(collector), std::move(calculator)),
      minPause_(config.endpointMinPauseDuration),
      finalPauseThreshold_(config.expectedFinalPauseDurationThreshold),
      pseudo_(static_cast<bool>(config.pseudoFinalPauseDurationThreshold)) {}

DecisionResult UnderMinEndpointDecision::decide(const FramePayloadPtr& payload) {
  const EndpointFeatures f = features(payload);
  const float finalPause = pseudo_ ? f.expectedFinalPauseWithBestNSfinal : f.expectedFinalPauseDuration;
  return f.expectedPauseDuration >= minPause_ && finalPause >= finalPauseThreshold_ ? kDecidedEnd : kDecidedContinue;
}

PauseDurationEndpointDecision::PauseDurationEndpointDecision(const EndpointDynamicConfig& config,
                                                             boost::shared_ptr<EndpointFeaturesCollector> collector,
                                                             boost::shared_ptr<EndPointFeaturesCalculator> calculator)
    : FeatureEndpointDecision(config.bypassArbitrator, std::move(collector), std::move(calculator)),
      maxPause_(config.endpointMaxPauseDuration) {}

DecisionResult PauseDurationEndpointDecision::decide(const FramePayloadPtr& payload) {
  return features(payload).expectedPauseDuration > maxPause_ ? kDecidedEnd : kAbstain;
}

ContextualEndpointDecision::ContextualEndpointDecision(bool bypassArbitrator, float threshold,
                                                       boost::shared_ptr<EndpointFeaturesCollector> collector,
                                                       boost::shared_ptr<EndPointFeaturesCalculator> calculator)
    : FeatureEndpointDecision(bypassArbitrator, std::move(collector), std::move(calculator)), threshold_(threshold) {}

DecisionResult ContextualEndpointDecision::decide(const FramePayloadPtr& payload) {
  return features(payload).expectedFinalPauseWithContext > threshold_ ? kDecidedEnd : kAbstain;
}

OneBestFeaturesEndpointDecision::OneBestFeaturesEndpointDecision(
    bool bypassArbitrator, float minPause, int32_t nonSpeechLimit, const DecisionFrameModel& frameModel,
    uint64_t firstCheckFrame, boost::shared_ptr<EndpointFeaturesCollector> collector,
    boost::shared_ptr<EndPointFeaturesCalculator> calculator)
    : FeatureEndpointDecision(bypassArbitrator, std::move(collector), std::move(calculator)),
      minPause_(minPause),
      nonSpeechLimit_(nonSpeechLimit),
      frameModel_(frameModel),
      nextCheckFrame_(firstCheckFrame) {}

void OneBestFeaturesEndpointDecision::collectRequiredInputs(uint64_t frameIndex, std::set<int>& inputs) const {
  if (frameIndex >= nextCheckFrame_) inputs.insert(kInputEndpointFeatures);
}

DecisionResult OneBestFeaturesEndpointDecision::decide(const FramePayloadPtr& payload) {
  const auto f = static_cast<uint64_t>(payload->frameIndex());
  if (f < nextCheckFrame_) return kDecidedContinue;
  const SubunitReports reports = mEndpointFeaturesCollector->getEndpointFeatures(f);
  const SubunitEndPointFeatures best = mFeaturesCalculator->selectBest(reports);
  if (best.bestTokNonSpeechCount > nonSpeechLimit_) return kDecidedEnd;
  const EndpointFeatures features = mFeaturesCalculator->calculate(reports);
  const int32_t skip = std::max(
      1, static_cast<int32_t>((minPause_ - features.expectedPauseDuration) * frameModel_.framesPerDecoderStep()));
  nextCheckFrame_ = f + static_cast<uint64_t>(skip);
  return kAbstain;
}

VadEndpointDecision::VadEndpointDecision(bool bypassArbitrator, std::unique_ptr<VadVotingQueue> queue,
                                         float decodingRateFactor)
    : EndpointDecision(bypassArbitrator), queue_(std::move(queue)), decodingRateFactor_(decodingRateFactor) {
  RAVIX_ASSERT(queue_);
  RAVIX_ASSERT(decodingRateFactor_ > 0);
}

float VadEndpointDecision::getExpectedDelay() const {
  return static_cast<float>(queue_->query().window) / decodingRateFactor_;
}

DecisionResult VadEndpointDecision::decide(const FramePayloadPtr& payload) {
  return queue_->decide(static_cast<uint64_t>(payload->frameIndex())) ? kAbstain : kDecidedContinue;
}

DecisionResult VadTimeoutDecision::decide(const FramePayloadPtr& payload) {
  return queue_->decide(static_cast<uint64_t>(payload->frameIndex())) ? kDecidedEnd : kAbstain;
}

DecoderEndpointSignalDecision::DecoderEndpointSignalDecision(bool bypassArbitrator,
                                                             boost::shared_ptr<EndpointFeaturesCollector> collector)
    : EndpointDecision(bypassArbitrator), mEndpointFeaturesCollector(std::move(collector)) {
  RAVIX_ASSERT(mEndpointFeaturesCollector);
}

DecisionResult DecoderEndpointSignalDecision::decide(const FramePayloadPtr& payload) {
  const auto signal = mEndpointFeaturesCollector->getEndpointSignal(static_cast<uint64_t>(payload->frameIndex()));
  return signal && *signal ? kDecidedEnd : kAbstain;
}

DecisionResult SampleRangeEndpointDecision::decide(const FramePayloadPtr& payload) {
  const Range frame = payload->getSampleRange();
  const int64_t lastSample = range_.end() - 1;
  if (frame.start() <= lastSample && lastSample < frame.end()) return kDecidedEnd;
  if (loose_) return frame.start() >= range_.end() ? kDecidedEnd : kAbstain;
  if (frame.start() >= range_.end()) throw std::logic_error("Utterance detector missed end-of-utterance.");
  if (range_.start() < frame.end()) return kAbstain;
  throw std::logic_error("Utterance detector is not in utterance.");
}

DynamicThreshold::DynamicThreshold(float epThreshold, boost::optional<DynamicThresholdConfig> config,
                                   boost::shared_ptr<UttdetVadFeatureExtractor> extractor)
    : epThreshold_(epThreshold), config_(std::move(config)), extractor_(std::move(extractor)) {
  if (!config_) return;
  RAVIX_ASSERT(config_->dynamicThresholdWindowSize > 0);
  RAVIX_ASSERT(config_->gatingWindowSize > 0);
  RAVIX_ASSERT(!config_->dynamicThresholdPoints.empty());
}

float DynamicThreshold::value(uint64_t frameIndex) const {
  if (!config_ || !extractor_) return epThreshold_;
  const uint64_t gate = extractor_->countNonSpeech(config_->gatingWindowSize, frameIndex).sum;
  if (gate < config_->gatingWindowThreshold) return epThreshold_;
  const uint64_t n = extractor_->countNonSpeech(config_->dynamicThresholdWindowSize, frameIndex).sum;
  const auto& points = config_->dynamicThresholdPoints;
  const auto above = points.upper_bound(n);  // first key > n
  if (above == points.begin()) return points.begin()->second;
  const auto atOrBelow = std::prev(above);
  if (atOrBelow->first == n || above == points.end()) return atOrBelow->second;
  if (atOrBelow->first < n && n < above->first) {
    const float k1 = static_cast<float>(atOrBelow->first);
    const float k2 = static_cast<float>(above->first);
    const float t1 = atOrBelow->second;
    const float t2 = above->second;
    return t1 + (t2 - t1) / (k2 - k1) * (static_cast<float>(n) - k1);
  }
  RAVIX_THROW_AT("Unexpected case when interpolating for a non speech count of [" + std::to_string(n) + "]");
}

}  // namespace ravix
