/*
 * Turns an animation intent into a single call on the LED controller and ends at once: startEvent
 * returns EVENT_DONE with FINISHED already stored, so no later callback is needed. The intent is
 * the only state that changes here, and its own mutex guards it. startEvent reads it once, so the
 * value it switches on is also the value it logs.
 */
#include "UxSingleAnimationEvent.h"

#include "clientsdk/Logger.h"
#include "vantorutil/MetricsWrapper.h"

namespace cued {

namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkWarn;

constexpr const char* kTag = "UxSingleAnimationEvent";
constexpr int64_t kNanosecondsPerMillisecond = 1000000;

}  // namespace

std::shared_ptr<UxSingleAnimationEvent> UxSingleAnimationEvent::create(
    std::shared_ptr<AttentionSystemController> controller, const corvane::util::Animation& animation,
    const std::string& eventName, bool preemptive, SteadyNow now) {
    const char* reason = nullptr;
    if (!controller)
        reason = "null attentionSystemController";
    else if (animation.name.empty())
        reason = "empty animation name";
    else if (eventName.empty())
        reason = "empty event name";
    if (reason) {
        ocsdkError(LogEntry(kTag, "create").d("reason", reason));
        return nullptr;
    }
    return std::shared_ptr<UxSingleAnimationEvent>(
        new UxSingleAnimationEvent(std::move(controller), animation, eventName, preemptive, std::move(now)));
}

// A null clock is replaced by steadyNowNanoseconds, so submitMetric can call m_now without
// checking it.
UxSingleAnimationEvent::UxSingleAnimationEvent(std::shared_ptr<AttentionSystemController> controller,
                                               const corvane::util::Animation& animation,
                                               const std::string& eventName, bool preemptive, SteadyNow now)
    : UxEventInterface(eventName),
      m_controller(std::move(controller)),
      m_animation(animation),
      m_preemptive(preemptive),
      m_now(now ? std::move(now) : SteadyNow(steadyNowNanoseconds)) {}

int UxSingleAnimationEvent::startEvent() {
    const auto intent = getAnimationIntent();
    switch (intent) {
        case AttentionSystemAnimationIntent::CLEAR_LAST: m_controller->clearGroup(m_animation); break;
        case AttentionSystemAnimationIntent::SET:
            // The metric goes first so that the time spent in the controller call is not counted.
            submitMetric();
            m_controller->playAnimation(m_animation);
            break;
        case AttentionSystemAnimationIntent::CLEAR: m_controller->clearAnimation(m_animation.name); break;
        default:
            ocsdkError(LogEntry(kTag, "startEvent").d("invalidAttentionSystemAnimationIntent", intentName(intent)));
            break;
    }
    // The controller's answers are not looked at, and an intent the switch rejects ends the same
    // way.
    storeStatus(UxEventStatus::FINISHED);
    return EVENT_DONE;
}

int UxSingleAnimationEvent::stopEvent() { return m_controller->clearAnimation(m_animation.name) ? 1 : 0; }

void UxSingleAnimationEvent::setAnimationIntent(AttentionSystemAnimationIntent intent) {
    std::lock_guard<std::mutex> lock(m_intentLock);
    m_intent = intent;
}

AttentionSystemAnimationIntent UxSingleAnimationEvent::getAnimationIntent() {
    std::lock_guard<std::mutex> lock(m_intentLock);
    return m_intent;
}

void UxSingleAnimationEvent::submitMetric() {
    const int64_t requested = getRequestTime();
    // Zero marks a request time that was never set; subtracting it would report the whole clock
    // reading as latency.
    if (requested == 0) {
        ocsdkWarn(LogEntry(kTag, "submitMetric").d("reason", "timestamp not assigned"));
        return;
    }
    if (getEventName() != "listening" || m_animation.name != "active-start") return;
    corvane::util::MetricsWrapper metrics("cued", kTag);
    // Both times are in nanoseconds and the division drops the fraction: requested at
    // 5,000,000,000 and now 5,012,700,000 gives 12,700,000, recorded as 12 ms.
    metrics.addTimer(LATENCY_METRIC, (m_now() - requested) / kNanosecondsPerMillisecond);
}

}  // namespace cued
