// The on-device latency report of a final result: user-perceived and
// endpointing latencies from the recognition's metrics timeline, set as
// the result payload's metrics.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kaldi/hmm/posterior.h"
#include "kaldi/lat/kaldi-lattice.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "ravix/metrics/latency_event_stores.h"
#include "ravix/metrics/metrics_timeline.h"
#include "ravix/metrics/result_tokens.h"
#include "ravix/primitives/audio_payload.h"
#include "ravix/processing/processor.h"
#include "ravix/util/ravix_frame_model.h"
#include "ravix_export.h"

namespace ravix {

// The result payload of the large-vocabulary pipeline, as far as the
// latency report reads it.
struct RAVIX_API LargeVocabResultPayload {
  static constexpr int32_t kLatencyResultType = 2;
  static constexpr int32_t kFinalResultType = 2;
  bool isFinal() const { return resultType == kFinalResultType; }
  uint64_t utteranceIndex = 0;
  uint64_t numAudioFramesCurrentUtterance = 0;
  uint64_t lastFrameIndex = 0;
  int32_t resultType = 0;
  uint64_t resultIndex = 0;
  uint64_t previewIndex = 0;
  boost::optional<int64_t> absoluteDeliveryReferenceNs;  // monotonic
  std::unordered_map<std::string, int64_t> metrics;
  // The n-best list; null when the result has none.
  boost::shared_ptr<std::vector<Hypothesis>> nbest;
  // Word id to its subword ids; null when not available.
  boost::shared_ptr<std::map<int32_t, std::vector<int32_t>>> subwordsByWordId;
  // The decoder's lattice of the utterance so far (frames counted from the
  // utterance's first); null when the result has none.
  boost::shared_ptr<const kaldi::CompactLattice> lattice;
  int32_t segmentStartFrame = 0;
  int32_t lastDecodedFrame = -1;
  // What speaker adaptation reads: the utterance's feature frames in frame
  // order, the best path's transition id per frame, the lattice-based frame
  // posteriors (pdf, weight) when the decoder made them, and per frame
  // whether it was foreground and whether it was digital silence.
  std::vector<boost::shared_ptr<kaldi::Vector<float>>> featureVectors;
  std::vector<int32_t> alignment;
  boost::shared_ptr<kaldi::Posterior> framePosteriors;
  std::vector<bool> isForeground;
  std::vector<bool> hasDigitalSilence;
  // The 1-best path as enrolment reads it: the phone of every aligned
  // frame, the word ids, and the path's two costs (graph, acoustic).
  std::vector<int32_t> phoneSequence;
  std::vector<int32_t> oneBestWords;
  float oneBestGraphCost = 0.0f;
  float oneBestAcousticCost = 0.0f;
  // What the stage-1 sender passes on to the second stage: the utterance's
  // two identifiers, a count it carries unchanged, an optional extra record
  // (a text and a number) and the audio the result covers.
  uint32_t utteranceIds[2] = {0, 0};
  int32_t stage1Count = 0;
  boost::optional<std::pair<std::string, int64_t>> extraRecord;
  std::shared_ptr<const AudioPayload> originalAudio;
};
using LargeVocabResultPayloadPtr = boost::shared_ptr<LargeVocabResultPayload>;

// Latencies of one result of one utterance, in milliseconds.
class RAVIX_API RavixLatencyMsecMetricsCalculator : public RavixLatencyMsecMetricsCalculatorBasic {
 public:
  RavixLatencyMsecMetricsCalculator(uint64_t utterance, uint64_t result) : utterance_(utterance), result_(result) {}
  // End of speech (first detector) to delivery; throws std::logic_error
  // when the delivery came first.
  int64_t uplLatencyMsec(SampleSpokenTimeEstimator& estimator) const;
  int64_t endpointingLatencyMsec(SampleSpokenTimeEstimator& estimator) const;
  int64_t resultBuildingMsec() const;
  boost::optional<int64_t> speculativeResultBuildingMsec() const;

 private:
  uint64_t utterance_;
  uint64_t result_;
};

class RAVIX_API MinimalUPLMetricsProcessor : public PassThrough<LargeVocabResultPayloadPtr> {
 public:
  static const std::string NAME;  // "minimal_upl_metrics_processor"
  MinimalUPLMetricsProcessor(std::shared_ptr<RecognitionContext> context, boost::shared_ptr<MetricsTimeline> timeline,
                             bool stageOne, bool computeUtteranceLatencies, bool skipAbsoluteDeliveryLatency,
                             bool previewFlag);

 protected:
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  std::unordered_map<std::string, int64_t> computeMetrics(const LargeVocabResultPayload& payload);

  RavixRecognitionFrameModel frameModel_;
  boost::shared_ptr<MetricsTimeline> timeline_;
  bool stageOne_;
  bool computeUtteranceLatencies_;
  bool skipAbsoluteDeliveryLatency_;
  bool previewFlag_;
};

}  // namespace ravix
