/*
 * Judges at intervals during decoding whether speech is directed at the device. evaluationStep
 * drives it: when an evaluation is due, the frame's features are filed, the stored events of that
 * frame become a feature vector, and the estimator's score is held against the lower bound. The
 * outcome goes to the recognition context and, where present, to a feature dump and a metadata
 * sink. A rejection stops further evaluations. Frame counts and CPU time add up over the
 * utterances, and reportSessionEnd turns them into metrics.
 */
#include "ravix/confidence/device_directedness_verifier.h"

#include <boost/make_shared.hpp>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "ravix/confidence/confidence_estimator.h"
#include "ravix/confidence/directedness_feature_json_serializer.h"
#include "ravix/confidence/directedness_metadata_event.h"
#include "ravix/decoder/kaldi_decoder.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/util/json.h"
#include "ravix/util/located_error.h"
#include "ravix/util/ravix_frame_model.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

constexpr const char* kDeviceDirectednessVerifierSource = "confidence/device_directedness_verifier";
constexpr uint64_t kUsecPerMsec = 1000;
constexpr int64_t kNsecPerUsec = 1000;
// Indexed by the value of the decision, so the order must match that enumeration.
constexpr const char* kDecisionTexts[] = {"ACCEPT", "DEFER", "REJECT"};

uint64_t frameShiftMsec(const RavixRecognitionFrameModel& frameModel) {
  // Whole milliseconds only: a shift of 12500 microseconds counts as 12, and one below 1000 as 0,
  // which makes every length derived from it 0.
  return frameModel.frameShiftUsec() / kUsecPerMsec;
}

// A non-negative float as an unsigned integer, truncated; values beyond the
// type's range saturate instead of being undefined.
uint64_t truncateToUnsigned(double value) {
  // Written as a negation so that NaN, for which every comparison is false, gives 0 as well.
  if (!(value > 0.0)) return 0;
  constexpr double kLimit = 18446744073709551616.0;  // 2^64
  // The limit is exact as a double, whereas the largest 64-bit integer is not. Converting this
  // value or a larger one would be undefined.
  if (value >= kLimit) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

// The audio length up to a frame, multiplied in single precision.
uint64_t audioLengthMsec(const RavixRecognitionFrameModel& frameModel, uint64_t frameIndex) {
  // A shift of 10 ms and frame 150 give 1500. A float holds whole numbers exactly only up to 2^24,
  // so long lengths may come out rounded.
  return truncateToUnsigned(static_cast<float>(frameShiftMsec(frameModel)) * static_cast<float>(frameIndex));
}

// The client's sample index of a frame: divided by the ratio of the
// engine's to the audio's sample rate. A ratio of 0 (audio faster than the
// engine) leaves the index as it is, as the context's other sample-index
// conversions do.
uint64_t clientSampleIndex(const RavixRecognitionFrameModel& frameModel, uint64_t frameIndex) {
  const uint64_t engineRate = frameModel.modelSamplesPerMsec();
  const uint64_t audioRate = frameModel.audioSamplesPerMsec();
  const uint64_t divisor = audioRate == 0 ? 1 : engineRate / audioRate;
  // With an engine rate of 16 and an audio rate of 8 the divisor is 2, and index 320 becomes 160.
  // With the rates exchanged the quotient is 0 and the index stays 320.
  return divisor == 0 ? frameIndex : frameIndex / divisor;
}

boost::shared_ptr<Json> dumpRecord(uint64_t utteranceId, uint64_t frameIndex, uint64_t sampleIndex, uint64_t audioMsec,
                                   float score, float stable, const char* decision, double lowerBound,
                                   double upperBound, const std::vector<double>& features) {
  auto record = Json::newObject();
  record->addUInt64("utteranceId", utteranceId);
  record->addUInt64("frameIndex", frameIndex);
  record->addUInt64("sampleIndex", sampleIndex);
  record->addUInt64("audioLengthMsec", audioMsec);
  record->addDouble("directednessConfidence", score);
  record->addDouble("directednessConfidenceStable", stable);
  record->addString("decision", decision);
  record->addDouble("scoreLowerBound", lowerBound);
  record->addDouble("scoreUpperBound", upperBound);
  const auto values = record->addArray("feature");
  for (double value : features) values->appendDouble(value);
  return record;
}

}  // namespace

DirectednessFrameEventSource::~DirectednessFrameEventSource() = default;

// One decoded frame stands for several input frames. With a frame count of 3, a reduction factor
// of 2 and a shift of 10 ms, 50 decoded frames are 50 * 3 * 2 * 10 = 3000 ms.
uint64_t decodedFramesToMsec(const RavixRecognitionFrameModel& frameModel, uint64_t frames) {
  return frames * frameModel.lfrFrameCount() * frameModel.timeReductionFactor() * frameShiftMsec(frameModel);
}

// Supplies the thread's CPU clock, so work that other threads do for an evaluation is not in the
// measured time.
DeviceDirectednessVerifier::DeviceDirectednessVerifier(uint64_t decodeBaseFrameRate, uint64_t directednessFrameInterval,
                                                       double scoreLowerBound, double scoreUpperBound,
                                                       std::shared_ptr<DirectednessFrameEventSource> metaDataStore,
                                                       const boost::shared_ptr<ConfidenceEstimator>& estimator,
                                                       const boost::optional<ScoreMapping>& stableMapping,
                                                       const std::shared_ptr<MetaStreamSink>& directednessMetaDataSink,
                                                       const std::shared_ptr<RecognitionContext>& recognitionContext)
    : DeviceDirectednessVerifier(decodeBaseFrameRate, directednessFrameInterval, scoreLowerBound, scoreUpperBound,
                                 std::move(metaDataStore), estimator, stableMapping, directednessMetaDataSink,
                                 recognitionContext, threadCpuClock()) {}

DeviceDirectednessVerifier::DeviceDirectednessVerifier(uint64_t decodeBaseFrameRate, uint64_t directednessFrameInterval,
                                                       double scoreLowerBound, double scoreUpperBound,
                                                       std::shared_ptr<DirectednessFrameEventSource> metaDataStore,
                                                       const boost::shared_ptr<ConfidenceEstimator>& estimator,
                                                       const boost::optional<ScoreMapping>& stableMapping,
                                                       const std::shared_ptr<MetaStreamSink>& directednessMetaDataSink,
                                                       const std::shared_ptr<RecognitionContext>& recognitionContext,
                                                       std::shared_ptr<const util::SteadyClock> cpuClock)
    : mDecodeBaseFrameRate(decodeBaseFrameRate),
      mDirectednessFrameInterval(directednessFrameInterval),
      mScoreLowerBound(scoreLowerBound),
      mScoreUpperBound(scoreUpperBound),
      mMetaDataStore(std::move(metaDataStore)),
      mEstimator(estimator),
      mStableMapping(stableMapping),
      mDirectednessMetaDataSink(directednessMetaDataSink),
      mRecognitionContext(recognitionContext),
      mCpuClock(std::move(cpuClock)) {
  // The interval is the divisor of the remainder in evaluationDue, where 0 would be undefined.
  if (mDirectednessFrameInterval == 0) {
    throwRuntimeErrorAt("assertion \"mDirectednessFrameInterval > 0\" failed", kDeviceDirectednessVerifierSource,
                        __LINE__);
  }
  // The sink, the stable mapping and the feature serializer are absent from this check because
  // they are optional and tested where they are used.
  if (!mMetaDataStore || !mEstimator || !mRecognitionContext || !mCpuClock) {
    throw std::invalid_argument(
        "The device-directedness verifier needs a meta-data store, an estimator, a recognition context and a CPU "
        "clock.");
  }
}

void DeviceDirectednessVerifier::setFeatureSerializer(boost::shared_ptr<DirectednessFeatureJsonSerializer> serializer) {
  mFeatureSerializer = std::move(serializer);
}

// A base rate of 3 and an interval of 30 make an evaluation due whenever 3 * (n - 1) is divisible
// by 30, so after 1, 11, 21 decoded frames and so on. Having no decoded frames is excluded first,
// since the unsigned subtraction would wrap around.
bool DeviceDirectednessVerifier::evaluationDue(uint64_t frameIndex, uint64_t decodedFrames) const {
  if (mRejected || decodedFrames == 0) return false;
  // Prevents a second evaluation of the same frame. The stored index is signed and widened with
  // its sign, so a negative one becomes a huge number that no ordinary frame index equals.
  if (frameIndex == static_cast<uint64_t>(static_cast<int64_t>(mLastEvaluatedFrameIndex))) return false;
  return (mDecodeBaseFrameRate * (decodedFrames - 1)) % mDirectednessFrameInterval == 0;
}

void DeviceDirectednessVerifier::evaluationStep(uint64_t frameIndex, uint64_t utteranceId, uint64_t decodedFrames,
                                                bool endOfUtterance, const FrameFeatureFiling& fileFrameFeatures) {
  if (evaluationDue(frameIndex, decodedFrames)) {
    const int64_t cpuStartNsec = mCpuClock->nowNsec();
    // Has to come before evaluate, which reads this frame's events back from the store. The time
    // it takes is part of the measurement.
    if (fileFrameFeatures) fileFrameFeatures();
    evaluate(frameIndex, utteranceId, decodedFrames);
    const int64_t cpuNsec = mCpuClock->nowNsec() - cpuStartNsec;
    // A clock difference of 2500700 ns counts as 2500 microseconds in the total and as 2 ms for
    // the last evaluation. A negative difference counts as 0.
    const uint64_t cpuUsec = cpuNsec > 0 ? static_cast<uint64_t>(cpuNsec / kNsecPerUsec) : 0;
    mLastEvaluationCpuMsec = cpuUsec / kUsecPerMsec;
    mTotalEvaluationCpuUsec += cpuUsec;
  }
  // Comes last so that an evaluation on the final frame still enters the utterance's figures. It
  // runs even when no evaluation was due.
  if (endOfUtterance) endUtterance();
}

void DeviceDirectednessVerifier::evaluate(uint64_t frameIndex, uint64_t utteranceId, uint64_t decodedFrames) {
  const RavixRecognitionFrameModel& frameModel = mRecognitionContext->getFrameModel();
  const uint64_t audioMsec = audioLengthMsec(frameModel, frameIndex);
  // Recorded before the estimator runs, so a frame whose evaluation throws is not tried again.
  mLastEvaluatedFrameIndex = static_cast<int32_t>(static_cast<uint32_t>(frameIndex));
  const uint64_t sampleIndex = clientSampleIndex(frameModel, frameIndex);

  const std::vector<double> features = extractFeatures(frameIndex);
  const float score = static_cast<float>(mEstimator->estimate(features));
  const float stable = stableScore(score);
  // NaN compares false: a score that is not a number defers.
  const Decision decision = score < mScoreLowerBound ? REJECT : DEFER;
  mRecognitionContext->makeDirectednessDecisionCallback(
      DirectednessDecisionData{decision, static_cast<int64_t>(sampleIndex)}, "{}");
  const char* decisionText = kDecisionTexts[decision];

  if (mFeatureSerializer) {
    mFeatureSerializer->write(dumpRecord(utteranceId, frameIndex, sampleIndex, audioMsec, score, stable, decisionText,
                                         mScoreLowerBound, mScoreUpperBound, features));
  }
  // Taken even without a sink, so the index counts evaluations and not the events written.
  const int64_t evaluationIndex = nextEvaluationIndex(utteranceId);
  if (mDirectednessMetaDataSink) {
    mDirectednessMetaDataSink->add(boost::make_shared<const DirectednessMetadataEvent>(
        static_cast<int64_t>(utteranceId), static_cast<int64_t>(frameIndex), static_cast<int64_t>(audioMsec), score,
        stable, decisionText, mScoreLowerBound, mScoreUpperBound, evaluationIndex));
  }
  // Replaced, not added, because decodedFrames is already a running count; endUtterance moves it
  // to the total. Setting it before the return below covers rejected and deferred evaluations
  // alike.
  mUtteranceDecodedFrames = decodedFrames;
  if (decision != REJECT) return;
  mRejected = true;
  postMetric("ddv_spoken_time_to_reject_msec", decodedFramesToMsec(frameModel, decodedFrames));
  const util::TimevalPair now = util::monotonicRawNow();
  // Seconds and microseconds are joined to milliseconds: 12 s and 345678 microseconds give 12345.
  postMetric("ddv_rejection_timestamp",
             static_cast<uint64_t>(now.first) * kUsecPerMsec + static_cast<uint64_t>(now.second) / kUsecPerMsec);
}

std::vector<double> DeviceDirectednessVerifier::extractFeatures(uint64_t frameIndex) const {
  // A new extractor for each evaluation keeps the events of earlier frames out of the vector. Each
  // event picks the matching visit itself through accept.
  const boost::shared_ptr<ConfidenceFeatureExtractor> extractor = mEstimator->createFeatureExtractor();
  for (const MetaDataElement* event : mMetaDataStore->directednessFrameFeatureEvents(frameIndex)) {
    event->accept(*extractor);
  }
  std::vector<double> features;
  extractor->extractFeatures(features);
  return features;
}

// Without a mapping the result is 0, which cannot be told from the result for a score of exactly
// 0, as that skips the mapping too.
float DeviceDirectednessVerifier::stableScore(float score) const {
  if (score == 0.0F || !mStableMapping) return 0.0F;
  return mapScore(score, *mStableMapping, false);
}

// Counts from 0 separately for each utterance. The id is used as an index, so a first call with id
// 3 makes four counters, and memory grows with the largest id.
int64_t DeviceDirectednessVerifier::nextEvaluationIndex(uint64_t utteranceId) {
  if (mEvaluationCounts.size() <= utteranceId) mEvaluationCounts.resize(utteranceId + 1, 0);
  return static_cast<int64_t>(mEvaluationCounts[utteranceId]++);
}

void DeviceDirectednessVerifier::endUtterance() {
  mUtteranceEnded = true;
  // Keeps the cost of the latest evaluation as the latency at the endpoint.
  mLatencyOnEndpointMsec = mLastEvaluationCpuMsec;
  mTotalDecodedFrames += mUtteranceDecodedFrames;
  // Cleared once it is in the total, so that reportSessionEnd does not count the utterance a
  // second time.
  mUtteranceDecodedFrames = 0;
}

void DeviceDirectednessVerifier::reportSessionEnd() {
  // Adds the frames of an utterance that has not ended; after endUtterance this is 0.
  mTotalDecodedFrames += mUtteranceDecodedFrames;
  // Without an evaluated frame there is nothing to relate the CPU time to, and no metric is
  // posted.
  if (mTotalDecodedFrames == 0) return;
  // The endpoint latency is posted only if an utterance ended and nothing was rejected.
  if (!mRejected && mUtteranceEnded) postMetric("ddv_latency_on_endpoint_msec", mLatencyOnEndpointMsec);
  // Frames too short to count whole milliseconds give no rate but 0.
  const uint64_t decodedMsec = decodedFramesToMsec(mRecognitionContext->getFrameModel(), mTotalDecodedFrames);
  const double perMsec =
      decodedMsec == 0 ? 0.0 : static_cast<double>(mTotalEvaluationCpuUsec) / static_cast<double>(decodedMsec);
  // The fraction is cut off: 5000 microseconds over 2000 ms give 2.5 and are posted as 2.
  postMetric("ddv_cputime_microseconds_per_decoded_audio_msec", truncateToUnsigned(perMsec));
}

void DeviceDirectednessVerifier::postMetric(const char* key, uint64_t value) const {
  mRecognitionContext->add(makeKeyValueMetricsEvent(key, value));
}

}  // namespace ravix
