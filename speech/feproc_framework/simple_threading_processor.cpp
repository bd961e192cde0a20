/*
 * Reports a frame's way through a threaded stage as metrics events, and holds small helpers for
 * the stage's worker. A payload passes queued, then started, then finished: the first two emit
 * stage events, and the last two emit the thread events around the work. The repeat counters
 * behind the event names live in the payload, so the emitter itself changes no state.
 */
#include "ravix/feproc_framework/simple_threading_processor.h"

#include <boost/make_shared.hpp>

#include "ravix/feproc_framework/stage_metrics.h"
#include "ravix/metrics/metrics_event.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

constexpr const char kBacklogFunctionSource[] = "util/frame_payload_backlog_function";
constexpr int kFrameShiftAssertLine = 16;
// Keeps the thread event counters apart from the stage event counters, as both are held by the
// same payload under the stage name.
constexpr const char kThreadEventKeyPrefix[] = "ThreadEvent_";
using ThreadEvent = SimpleThreadMetricsEvent<PER_FRAME>;

}  // namespace

ThreadingProcessor::~ThreadingProcessor() = default;

namespace threading_detail {

// The worker's logging context holds the recognition context only while
// the processor, which shares it, lives.
boost::shared_ptr<RecognitionContext> boostContext(const std::shared_ptr<RecognitionContext>& context) {
  if (!context) return {};
  // The deleter frees nothing; the std pointer it captured keeps the context alive until the last
  // boost copy is gone.
  return boost::shared_ptr<RecognitionContext>(context.get(), [context](RecognitionContext*) {});
}

void logWorkerException(const std::string& name, const std::exception_ptr& error) {
  const std::string prefix = "SimpleThreadingProcessor::signalShutdown() on " + name + " caught an exception: ";
  try {
    // Rethrowing recovers the type behind the pointer, which must not be null.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    util::logMessage(util::LOG_ERROR, prefix + e.what());
  } catch (...) {
    util::logMessage(util::LOG_ERROR, prefix + "[unknown]");
  }
}

}  // namespace threading_detail

FramePayloadBacklogFunction::FramePayloadBacklogFunction(int32_t frameShiftMsec) : mFrameShiftMsec(frameShiftMsec) {
  if (mFrameShiftMsec <= 0) {
    throwRuntimeErrorAt("assertion \"mFrameShiftMsec > 0\" failed", kBacklogFunctionSource, kFrameShiftAssertLine);
  }
}

ThreadAndFrameHistoryEventEmitter::ThreadAndFrameHistoryEventEmitter(std::shared_ptr<RecognitionContext> context,
                                                                     std::string stageName, int32_t counterIndex)
    : mContext(std::move(context)), mStageName(std::move(stageName)), mCounterIndex(counterIndex) {}

void ThreadAndFrameHistoryEventEmitter::queued(const Payload& payload) const {
  if (!payload) return;
  // Counted and reported at index 0, whatever mCounterIndex is, while started uses mCounterIndex.
  emitRepeatedStageMetricsEvent(mContext, payload, 0, stageEventName(*this, payload->speculative()), 0);
}

void ThreadAndFrameHistoryEventEmitter::started(const Payload& payload) const {
  if (!payload) return;
  threadEvent(payload, 0);
  emitRepeatedStageMetricsEvent(mContext, payload, 1, stageEventName(*this, payload->speculative()), mCounterIndex);
}

void ThreadAndFrameHistoryEventEmitter::finished(const Payload& payload) const {
  if (payload) threadEvent(payload, 1);
}

void ThreadAndFrameHistoryEventEmitter::threadEvent(const Payload& payload, int endFlag) const {
  // Must come before threadEventName, which counts the repeat up: with metrics off the counters
  // stay untouched.
  if (!mContext || !mContext->metricsEnabled()) return;
  const auto index = static_cast<uint64_t>(payload->frameIndex());
  const std::string name = threadEventName(*this, *payload, endFlag);
  if (endFlag == 0) {
    mContext->add(boost::make_shared<Start<ThreadEvent>>(index, name));
  } else {
    mContext->add(boost::make_shared<End<ThreadEvent>>(index, name));
  }
}

std::string stageEventName(const ThreadAndFrameHistoryEventEmitter& emitter, bool speculative) {
  return speculative ? "speculative_" + emitter.stageName() : emitter.stageName();
}

// Calling this counts, so call it once per event. Starts and ends count separately, which gives
// the n-th start and the n-th end the same name: the third start of a frame on "decodethread0" is
// "decodethread0_2_", and so is its third end.
std::string threadEventName(const ThreadAndFrameHistoryEventEmitter& emitter, FramePayload& payload, int endFlag) {
  const int32_t index = emitter.counterIndex();
  const uint8_t repeat = nextStageEventRepeat(payload, kThreadEventKeyPrefix + emitter.stageName(), endFlag,
                                              static_cast<size_t>(index < 0 ? 0 : index));
  if (repeat == 0) return emitter.stageName();
  return emitter.stageName() + "_" + std::to_string(repeat) + "_";
}

}  // namespace ravix
