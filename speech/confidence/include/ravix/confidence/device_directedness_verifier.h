// Decides during decoding whether speech is addressed to the device: at a
// fixed interval of decoded frames it scores the frame features the
// decoder filed for the frame, tells the client (DEFER, or REJECT below the
// lower bound), may dump the feature vector, records the evaluation on the
// directedness meta-data stream and reports its timing as metrics. A
// REJECT is final for the session. The decoder that owns the verifier runs
// all of its operations on one thread.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ravix/confidence/score_mapping.h"
#include "ravix/util/clocks.h"
#include "ravix/util/meta_data.h"
#include "ravix_export.h"

namespace ravix {

class ConfidenceEstimator;
class DirectednessFeatureJsonSerializer;
class MetaStreamSink;
class RavixRecognitionFrameModel;
class RecognitionContext;

// What the verifier reads of the recognition's meta-data store: the events
// filed under a frame index, in the store's order. The pointers are valid
// while the store keeps the events.
class RAVIX_API DirectednessFrameEventSource {
 public:
  virtual ~DirectednessFrameEventSource();
  virtual std::vector<const MetaDataElement*> directednessFrameFeatureEvents(uint64_t frameIndex) const = 0;
};

// Milliseconds of audio in `frames` decoded frames of the frame model.
RAVIX_API uint64_t decodedFramesToMsec(const RavixRecognitionFrameModel& frameModel, uint64_t frames);

class RAVIX_API DeviceDirectednessVerifier {
 public:
  // The client API's decision codes.
  enum Decision : int32_t { ACCEPT = 0, DEFER = 1, REJECT = 2 };
  // The decoder's part of an evaluation: build the frame's feature event
  // and file it in the store under the evaluated frame index.
  using FrameFeatureFiling = std::function<void()>;

  // `decodeBaseFrameRate` feature frames make one decoded frame; an
  // evaluation falls every `directednessFrameInterval` feature frames (not
  // 0: an assertion error). The sink and the mapping may be absent, the
  // other pointers not (std::invalid_argument). The
  // CPU time of evaluations is read from `cpuClock`, by default the
  // calling thread's CPU clock.
  DeviceDirectednessVerifier(uint64_t decodeBaseFrameRate, uint64_t directednessFrameInterval, double scoreLowerBound,
                             double scoreUpperBound, std::shared_ptr<DirectednessFrameEventSource> metaDataStore,
                             const boost::shared_ptr<ConfidenceEstimator>& estimator,
                             const boost::optional<ScoreMapping>& stableMapping,
                             const std::shared_ptr<MetaStreamSink>& directednessMetaDataSink,
                             const std::shared_ptr<RecognitionContext>& recognitionContext);
  DeviceDirectednessVerifier(uint64_t decodeBaseFrameRate, uint64_t directednessFrameInterval, double scoreLowerBound,
                             double scoreUpperBound, std::shared_ptr<DirectednessFrameEventSource> metaDataStore,
                             const boost::shared_ptr<ConfidenceEstimator>& estimator,
                             const boost::optional<ScoreMapping>& stableMapping,
                             const std::shared_ptr<MetaStreamSink>& directednessMetaDataSink,
                             const std::shared_ptr<RecognitionContext>& recognitionContext,
                             std::shared_ptr<const util::SteadyClock> cpuClock);

  // Where every evaluated feature vector is written; null turns it off.
  void setFeatureSerializer(boost::shared_ptr<DirectednessFeatureJsonSerializer> serializer);

  // Run by the decoder after each decoded frame (`endOfUtterance` false)
  // and when directedness is flushed (true): evaluates frame `frameIndex`
  // when it is due, `decodedFrames` being the utterance's count so far,
  // then ends the utterance when asked. Errors of the filing, the
  // extractors or the estimator propagate; the frame is then not evaluated
  // again.
  void evaluationStep(uint64_t frameIndex, uint64_t utteranceId, uint64_t decodedFrames, bool endOfUtterance,
                      const FrameFeatureFiling& fileFrameFeatures);
  void endUtterance();
  // Once, when the decoder's session ends: the latency and CPU metrics.
  void reportSessionEnd();

  bool rejected() const { return mRejected; }

 private:
  bool evaluationDue(uint64_t frameIndex, uint64_t decodedFrames) const;
  void evaluate(uint64_t frameIndex, uint64_t utteranceId, uint64_t decodedFrames);
  std::vector<double> extractFeatures(uint64_t frameIndex) const;
  float stableScore(float score) const;
  int64_t nextEvaluationIndex(uint64_t utteranceId);
  void postMetric(const char* key, uint64_t value) const;

  uint64_t mDecodeBaseFrameRate;
  uint64_t mDirectednessFrameInterval;
  double mScoreLowerBound;
  double mScoreUpperBound;
  std::shared_ptr<DirectednessFrameEventSource> mMetaDataStore;
  boost::shared_ptr<ConfidenceEstimator> mEstimator;
  boost::optional<ScoreMapping> mStableMapping;
  boost::shared_ptr<DirectednessFeatureJsonSerializer> mFeatureSerializer;
  int32_t mLastEvaluatedFrameIndex = -1;
  std::shared_ptr<MetaStreamSink> mDirectednessMetaDataSink;
  std::shared_ptr<RecognitionContext> mRecognitionContext;
  bool mUtteranceEnded = false;
  bool mRejected = false;
  uint64_t mLatencyOnEndpointMsec = 0;
  uint64_t mLastEvaluationCpuMsec = 0;
  uint64_t mTotalEvaluationCpuUsec = 0;
  uint64_t mUtteranceDecodedFrames = 0;
  uint64_t mTotalDecodedFrames = 0;
  std::vector<uint64_t> mEvaluationCounts;
  std::shared_ptr<const util::SteadyClock> mCpuClock;
};

}  // namespace ravix
