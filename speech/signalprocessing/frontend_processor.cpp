/*
 * Gives front-end stages their shared base: a context that falls back to a default when null, a
 * feature type, and one way of passing payloads on. A stage sends its output through publish,
 * which can note the time first. The free functions let stages record frame history and check a
 * payload's channels against the context.
 */
#include "ravix/signalprocessing/frontend_processor.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/metrics/metrics_event.h"
#include "ravix/util/clocks.h"
#include "ravix/system/system_utils.h"
#include "ravix/util/located_error.h"

namespace ravix {

// The tests run left to right, so a null context returns before it is dereferenced, and no event
// is built unless the sink takes it.
void emitStageMetricsEvent(const ContextPtr& context, uint64_t frameIndex, int flag, const std::string& stage,
                           int32_t counterIndex) {
  if (!context || !context->metricsEnabled() || !context->getMetricsSink()->takesFrameHistory()) return;
  context->add(boost::make_shared<const FrameHistoryMetricsEvent>(frameIndex, flag, stage, counterIndex));
}

ContextPtr contextOrDefault(ContextPtr context) { return context ? std::move(context) : makeDefaultRecognitionContext(); }

void checkChannelCountMatchesContext(const RecognitionContext& context, const FramePayload& payload) {
  if (static_cast<size_t>(payload.channelCount()) != context.getChannelTypeList().types.size()) {
    RAVIX_THROW_AT("There is mismatch in channel count between recognition context and payload.");
  }
}

FeatureTypeBase::~FeatureTypeBase() = default;

FrontendProcessor::FrontendProcessor(const std::string& name, ContextPtr context, const primitives::FeatureTypeT& type,
                                     int instrumentation)
    : Processor(name, contextOrDefault(std::move(context))), FeatureTypeBase(type), instrumentation_(instrumentation) {}

FrontendProcessor::~FrontendProcessor() = default;

void FrontendProcessor::publish(FramePayloadPtr payload) const {
  // The clock is read before the hand-over, so the time excludes work done inside publishToAll.
  if (instrumentation_ != 0 && context_->instrumentationLoggingEnabled()) lastPublishNs_ = util::realtimeNowNsec();
  publishToAll(std::move(payload));
}

// Returning the output dimension lets checks be chained: a stage from 40 to 13 answers 13 for 40
// and throws for 39.
int32_t FeatureTransformProcessor::checkInputDimension(int32_t dimension) const {
  if (dimension != getInputDimension()) {
    throw std::logic_error(format("%s input dimension mismatch, expected %d, received %d", getName().c_str(),
                                  getInputDimension(), dimension));
  }
  return getOutputDimension();
}

}  // namespace ravix
