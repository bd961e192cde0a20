/* Keeps the device awake while a spoken request is captured: when the
 * audio input processor enters one of its two capturing states, a power
 * resource is acquired for 12 s, 250 ms later, on a timer queue. The
 * resource is never released here; the power resource manager gives it up
 * when the duration has passed. */
#ifndef VANTOR_CONNECTIVITY_AUDIO_INPUT_POWER_MANAGER_H
#define VANTOR_CONNECTIVITY_AUDIO_INPUT_POWER_MANAGER_H

#include <chrono>
#include <memory>

#include "clientsdk/Power.h"
#include "clientsdk/TimingUtils.h"
#include "clientsdk/core/Observers.h"

namespace corvane {
namespace vantorApp {

class AudioInputPowerManager : public orlinClientSDK::qvxCommon::sdkInterfaces::AudioInputProcessorObserverInterface {
public:
    using PowerResourceManager = orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface;
    using TimerQueue = orlinClientSDK::qvxCommon::utils::timing::MultiTimer;

    static constexpr const char* RESOURCE_ID = "vantor.aipObserver";
    static constexpr std::chrono::milliseconds ACQUIRE_DELAY{250};
    static constexpr std::chrono::milliseconds HOLD_TIME{12000};

    // Empty (logged) without a manager or when it refuses the resource.
    // `timerQueue` is the clock seam; a fresh MultiTimer when empty.
    static std::shared_ptr<AudioInputPowerManager> create(std::shared_ptr<PowerResourceManager> powerResourceManager,
                                                          std::unique_ptr<TimerQueue> timerQueue = nullptr);
    ~AudioInputPowerManager() override;

    void onStateChanged(State state) override;
    void onStateChanged(int state);

private:
    AudioInputPowerManager(std::shared_ptr<PowerResourceManager> manager, std::unique_ptr<TimerQueue> timerQueue);
    bool initialize();

    std::shared_ptr<PowerResourceManager> m_manager;
    std::shared_ptr<PowerResourceManager::PowerResourceId> m_resource;
    std::unique_ptr<TimerQueue> m_timerQueue;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
