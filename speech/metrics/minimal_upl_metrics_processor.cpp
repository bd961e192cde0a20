/*
 * Passes recognition results through and, for those of the latency result type, first attaches a
 * map of latency metrics. process may add a delivery event to the context, then computeMetrics
 * takes one snapshot of the timeline, runs three calculators over it and combines their answers.
 * The main latencies compare the estimated time at which an audio sample was spoken with a
 * delivery time, in whole milliseconds. The stage one flag selects the metric prefix and adds the
 * time spent generating the metrics to the reported latency.
 */
#include "ravix/metrics/minimal_upl_metrics_processor.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/metrics/metric_calculators.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/recognition_context.h"

namespace ravix {

namespace {

constexpr int64_t kUsecPerMsec = 1000;
const std::string kStageOne = "stage1_";
const char* const kGcdTimeline =
    "The estimated spoken time for end of speech was greater than recognition delivery time. (The metrics timeline "
    "may have been GC'd prematurely.)";

int64_t latencyToDelivery(int64_t spokenNs, int64_t deliveryNs) {
  // Equal times are allowed and give 0. Spoken at 1000000 ns and delivered at 4500000 ns gives
  // 3500 microseconds, hence 3 milliseconds.
  if (deliveryNs < spokenNs) throw std::logic_error(kGcdTimeline);
  return durationUsec(spokenNs, deliveryNs) / kUsecPerMsec;
}

}  // namespace

int64_t RavixLatencyMsecMetricsCalculator::uplLatencyMsec(SampleSpokenTimeEstimator& estimator) const {
  const int64_t spoken = estimator.estimate(static_cast<uint64_t>(endOfSpeechSample(utterance_)));
  return latencyToDelivery(spoken, deliveryTime(result_));
}

int64_t RavixLatencyMsecMetricsCalculator::endpointingLatencyMsec(SampleSpokenTimeEstimator& estimator) const {
  const int64_t endOfSpeech = estimator.estimate(static_cast<uint64_t>(endOfSpeechSample(utterance_)));
  const int64_t endOfUtterance = estimator.estimate(static_cast<uint64_t>(endOfUtteranceSampleOfResult(result_)));
  return durationUsec(endOfSpeech, endOfUtterance) / kUsecPerMsec;
}

int64_t RavixLatencyMsecMetricsCalculator::resultBuildingMsec() const {
  return resultBuildingToDeliveryUsec(result_) / kUsecPerMsec;
}

boost::optional<int64_t> RavixLatencyMsecMetricsCalculator::speculativeResultBuildingMsec() const {
  const auto speculative = endpointResultOf(utterance_);
  // Both tests come before the duration, which needs a result that has been delivered; without one
  // the caller omits the metric.
  if (!speculative || !hasDelivery(*speculative)) return boost::none;
  return resultBuildingToDeliveryUsec(*speculative) / kUsecPerMsec;
}

const std::string MinimalUPLMetricsProcessor::NAME = "minimal_upl_metrics_processor";

// The base receives context without std::move, since the next initializer still reads the frame
// model from it.
MinimalUPLMetricsProcessor::MinimalUPLMetricsProcessor(std::shared_ptr<RecognitionContext> context,
                                                       boost::shared_ptr<MetricsTimeline> timeline, bool stageOne,
                                                       bool computeUtteranceLatencies, bool skipAbsoluteDeliveryLatency,
                                                       bool previewFlag)
    : PassThrough(NAME, context),
      frameModel_(context->getFrameModel()),
      timeline_(std::move(timeline)),
      stageOne_(stageOne),
      computeUtteranceLatencies_(computeUtteranceLatencies),
      skipAbsoluteDeliveryLatency_(skipAbsoluteDeliveryLatency),
      previewFlag_(previewFlag) {}

void MinimalUPLMetricsProcessor::process(LargeVocabResultPayloadPtr payload) {
  if (stageOne_) {
    // Built before computeMetrics runs, so its timestamp does not include the time spent on the
    // metrics.
    context_->add(boost::make_shared<RecognitionDeliveryMetricsEvent>(
        payload->resultType, payload->utteranceIndex, payload->resultIndex, payload->previewIndex,
        static_cast<int64_t>(payload->lastFrameIndex), true));
  }
  if (payload->resultType != LargeVocabResultPayload::kLatencyResultType || !timeline_) {
    publish(std::move(payload));
    return;
  }
  // Has to happen before publish, which is handed ownership of the payload.
  payload->utteranceMetrics = computeMetrics(*payload);
  publish(std::move(payload));
}

std::unordered_map<std::string, int64_t> MinimalUPLMetricsProcessor::computeMetrics(
    const LargeVocabResultPayload& payload) {
  util::Stopwatch watch(true);
  RavixLatencyMsecMetricsCalculator latency(payload.utteranceIndex, payload.resultIndex);
  IncrementalDeliveryAdjustmentMetricsCalculator incremental(frameModel_);
  PreviewResultsMetricsCalculator previews(payload.utteranceIndex, frameModel_, previewFlag_);
  const uint64_t endFrameIndex = payload.lastFrameIndex + 1;
  // With a last frame index of 99 the end is 100, so an utterance of 100 frames passes and one of
  // 101 fails.
  RAVIX_ASSERT(endFrameIndex >= payload.numAudioFramesCurrentUtterance);
  // The three calculators share one snapshot, so events added meanwhile by other threads cannot
  // make their figures disagree. The snapshot event below is added later and is not part of it.
  const MetricsTimeline::Snapshot snapshot = timeline_->visitAll(latency);
  snapshot.visitAll(incremental);
  snapshot.visitAll(previews);
  context_->add(boost::make_shared<MetricsSnapshotMetricsEvent>(payload.utteranceIndex,
                                                                incremental.minScaledStartSample(),
                                                                incremental.arrivalCount(), incremental.anchorTime()));
  const std::string prefix = stageOne_ ? kStageOne : "";
  std::unordered_map<std::string, int64_t> metrics;
  // emplace keeps the first value if a name is put twice.
  auto put = [&metrics](const std::string& name, int64_t value) { metrics.emplace(name, value); };

  if (payload.absoluteDeliveryReferenceNs && !skipAbsoluteDeliveryLatency_) {
    const int64_t spoken = incremental.frameSpokenTime(payload.lastFrameIndex);
    put(prefix + "ravix_absolute_delivery_latency_msec",
        durationUsec(spoken, *payload.absoluteDeliveryReferenceNs) / kUsecPerMsec);
  }
  // Stays 0 when the first detector found no end of speech, and then adds nothing to the sum
  // below.
  int64_t endpointing = 0;
  if (computeUtteranceLatencies_ && latency.firstDetectorFoundEndOfSpeech(payload.utteranceIndex)) {
    endpointing = latency.endpointingLatencyMsec(incremental);
    put("ravix_endpointing_latency_msec", endpointing);
  }
  // Read once so that the reported figure and the sums below use the same number.
  const int64_t generation = static_cast<int64_t>(watch.elapsedMsec());
  put("minimal_upl_metrics_generation_msec", generation);
  if (!computeUtteranceLatencies_) return metrics;

  const int64_t upl = latency.uplLatencyMsec(incremental);
  boost::optional<int64_t> secondary;
  if (latency.secondDetectorHas(payload.utteranceIndex)) {
    const int64_t spoken =
        incremental.estimate(static_cast<uint64_t>(latency.endOfSpeechSample(payload.utteranceIndex, true)));
    secondary = latencyToDelivery(spoken, latency.deliveryTime(payload.resultIndex));
  }
  if (!stageOne_) {
    put("ravix_latency_msec", upl);
    if (secondary) put("ravix_secondary_latency_msec", *secondary);
  } else {
    // The stage one delivery event is stamped before this work begins, so the generation time is
    // added: 300 ms of latency and 4 ms of generation are stored as 304.
    put(kStageOne + "ravix_latency_msec", generation + upl);
    const int64_t enginePlusDelivery = generation + upl + endpointing;
    context_->setMaxEnginePlusDeliveryLatencyPerStream(static_cast<int32_t>(enginePlusDelivery));
    put(kStageOne + "ravix_engine_plus_delivery_latency_msec", enginePlusDelivery);
    if (secondary) {
      put(kStageOne + "ravix_secondary_latency_msec", generation + *secondary);
      put("ravix_secondary_latency_msec", *secondary);
    }
  }
  put(prefix + "lc2_result_building_msec", latency.resultBuildingMsec());
  if (const auto speculative = latency.speculativeResultBuildingMsec()) {
    put(prefix + "ravix_speculative_result_building_msec", *speculative);
  }
  if (const auto preview = previews.averagePreviewLatencyMsec()) {
    put(prefix + "preview_result_building_avg_latency_msec", *preview);
  }
  return metrics;
}

}  // namespace ravix
