/* Two small helpers of the UX event arbitrator:
 * - StateMetrics publishes every two minutes one record of the call state,
 *   whether the content player plays and the audio volume;
 * - DeviceAnimationVerifier expects each LED animation it is told of to be
 *   confirmed within a time-out, counts the failures in a row and, past a
 *   threshold that doubles (plus one) at each restart, restarts the LED
 *   controller through the "glowctl.restart" property. */
#ifndef VANTOR_INTERACTION_STATE_METRICS_H
#define VANTOR_INTERACTION_STATE_METRICS_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "vantor/statepublishing/StateObserverInterface.h"
#include "vantorutil/ScheduledExecutor.h"

namespace corvane {
namespace vantorApp {

class StateMetrics : public StateObserverInterface, public std::enable_shared_from_this<StateMetrics> {
public:
    static constexpr std::chrono::milliseconds PERIOD{120000};

    // Empty (logged) without an executor.
    static std::shared_ptr<StateMetrics> create(std::shared_ptr<util::ScheduledExecutor> executor);
    ~StateMetrics() override;

    // 0 or 1; anything else is logged and not stored.
    void setCallState(int callState);
    void setVolume(int volume) { m_volume = volume; }
    // The content player's state: playing is 1.
    void onAudioPlayerStateChange(int state, bool forAlert) override;
    // The first record two minutes from now, then every two minutes.
    void start();

private:
    explicit StateMetrics(std::shared_ptr<util::ScheduledExecutor> executor);
    void publish();

    std::atomic<int> m_callState{0};
    std::atomic<int> m_volume{0};
    std::atomic<int> m_contentPlaying{0};
    std::shared_ptr<util::ScheduledExecutor> m_executor;
    std::mutex m_taskMutex;
    std::shared_ptr<util::ScheduledExecutor::Task> m_task;
};

class DeviceAnimationVerifier : public std::enable_shared_from_this<DeviceAnimationVerifier> {
public:
    static constexpr uint8_t INITIAL_THRESHOLD = 4;
    static constexpr const char* RESTART_PROPERTY = "glowctl.restart";

    // Empty (logged) without an executor.
    static std::shared_ptr<DeviceAnimationVerifier> create(std::shared_ptr<util::ScheduledExecutor> executor);

    // True when the animation is (now) awaited; false when no time-out task
    // could be made (a time-out of 0, an executor shutting down).
    bool startAnimationVerificationWithTimeout(uint64_t timeoutMs, const std::string& animation);
    void markAnimationVerificationSuccess(const std::string& animation);
    uint8_t threshold();

private:
    explicit DeviceAnimationVerifier(std::shared_ptr<util::ScheduledExecutor> executor);
    void verificationTimedOut(const std::string& animation);

    std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<util::ScheduledExecutor::Task>> m_pending;
    uint8_t m_failures = 0;
    uint8_t m_threshold = INITIAL_THRESHOLD;
    std::shared_ptr<util::ScheduledExecutor> m_executor;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
