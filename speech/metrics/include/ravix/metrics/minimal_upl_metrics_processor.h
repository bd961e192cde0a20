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

#include "ravix/metrics/latency_event_stores.h"
#include "ravix/metrics/metrics_timeline.h"
#include "ravix/results/large_vocab_result_payload.h"
#include "ravix/primitives/audio_payload.h"
#include "ravix/processing/processor.h"
#include "ravix/util/ravix_frame_model.h"
#include "ravix_export.h"

namespace ravix {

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
