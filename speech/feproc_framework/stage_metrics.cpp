/*
 * Names and emits a frame's stage events, numbering repeats from counters kept in the payload.
 */
#include "ravix/feproc_framework/stage_metrics.h"

#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix/util/recognition_context.h"

namespace ravix {

uint8_t nextStageEventRepeat(FramePayload& payload, const std::string& name, int flag, size_t index) {
  return payload.nextStageEventRepeat(name, flag, index);
}

void emitRepeatedStageMetricsEvent(const std::shared_ptr<RecognitionContext>& context,
                                   const boost::shared_ptr<FramePayload>& payload, int start,
                                   const std::string& stage, int32_t counterIndex) {
  // Every refusal comes before the counting, so an event that is not emitted does not shift later
  // names.
  if (!context || !payload || !context->metricsEnabled() || !context->getMetricsSink()->takesFrameHistory()) return;
  const uint8_t repeat =
      nextStageEventRepeat(*payload, stage, start ? 0 : 1, static_cast<size_t>(counterIndex < 0 ? 0 : counterIndex));
  const std::string name = repeat > 0 ? stage + "_" + std::to_string(repeat) + "_" : stage;
  emitStageMetricsEvent(context, static_cast<uint64_t>(payload->frameIndex()), start, name, counterIndex);
}

}  // namespace ravix
