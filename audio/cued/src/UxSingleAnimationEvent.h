// The UX event that only drives an LED animation: it sets, clears or clears
// the group of one animation and is done as soon as that is asked.
#ifndef CUED_UX_SINGLE_ANIMATION_EVENT_H
#define CUED_UX_SINGLE_ANIMATION_EVENT_H

#include "Clock.h"
#include "Glowctl.h"
#include "UxEvent.h"

namespace cued {

class UxSingleAnimationEvent : public UxEventInterface {
public:
    // The timer recorded when "listening" starts its "active-start" animation.
    static constexpr const char* LATENCY_METRIC =
        "UserPerceivedLatency.WakeWordToBar.Cued.PlayUxEventToPlayAnimation";

    // Null (logged) without a controller, an animation name or an event name.
    static std::shared_ptr<UxSingleAnimationEvent> create(std::shared_ptr<AttentionSystemController> controller,
                                                          const corvane::util::Animation& animation,
                                                          const std::string& eventName, bool preemptive,
                                                          SteadyNow now = steadyNowNanoseconds);

    bool hasAnimation() override { return true; }
    bool isTTS() override { return false; }
    bool hasEarcon() override { return false; }
    bool isPreemptive() override { return m_preemptive; }
    // Asks the controller what the intent says; always done at once.
    int startEvent() override;
    // Sends the removal of the animation; 1 when it went out.
    int stopEvent() override;
    void setAnimationIntent(AttentionSystemAnimationIntent intent) override;
    AttentionSystemAnimationIntent getAnimationIntent() override;
    void submitMetric();

private:
    UxSingleAnimationEvent(std::shared_ptr<AttentionSystemController> controller,
                           const corvane::util::Animation& animation, const std::string& eventName, bool preemptive,
                           SteadyNow now);
    const std::shared_ptr<AttentionSystemController> m_controller;
    const corvane::util::Animation m_animation;
    const bool m_preemptive;
    const SteadyNow m_now;
    std::mutex m_intentLock;
    AttentionSystemAnimationIntent m_intent = AttentionSystemAnimationIntent::SET;
};

}  // namespace cued

#endif
