/* Tells the asset downloaders how hard they may use the network: from what
 * the speaker is doing (playback, calls, alerts, multi-room playback, a
 * locale change, a software update) one of "NoLimit", "Limited" and
 * "Paused", published as the string property
 * "AssetsThrottleDownloadsLevel" of the voice client's IPC service. */
#ifndef VANTOR_CONNECTIVITY_THROTTLE_DOWNLOADS_INDICATOR_H
#define VANTOR_CONNECTIVITY_THROTTLE_DOWNLOADS_INDICATOR_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "clientsdk/agents/Calling.h"
#include "vantor/statepublishing/StateObserverInterface.h"
#include "vantorutil/EventManagerWrapper.h"
#include "vantorutil/MipcWrapper.h"

namespace corvane {
namespace vantorApp {

class ThrottleDownloadsIndicator : public StateObserverInterface,
                                   public orlinClientSDK::qvxCommon::sdkInterfaces::CallStateObserverInterface {
public:
    static constexpr const char* PROPERTY = "AssetsThrottleDownloadsLevel";
    static constexpr const char* NO_LIMIT = "NoLimit";
    static constexpr const char* LIMITED = "Limited";
    static constexpr const char* PAUSED = "Paused";
    static constexpr uint32_t OTA_MODULE = 7;
    static constexpr uint8_t OTA_GROUP = 1;
    static constexpr uint32_t OTA_STATUS_CHANGED = 1;

    // Empty (logged) without the wrapper or its property.
    static std::shared_ptr<ThrottleDownloadsIndicator> create(std::shared_ptr<util::MipcWrapper> mipcWrapper);

    // The state observer adapter's notifications (1 playing; an alert's
    // first value 1: started or in focus).
    void onAudioPlayerStateChange(int state, bool flag) override;
    void onExternalPlayerStateChange(int state) override;
    void onAlertStateChange(int activity, int detail) override;
    // The client's call state; the adapter's call notification is not used.
    using StateObserverInterface::onCallStateChange;
    void onCallStateChange(CallState state) override;
    // The multi-room playing state (its observer interface comes with the
    // multi-room state observer's library).
    void onOxaPlayingStateChanged(bool playing);
    // The locale assets manager's settings: kind 0 alone, value 0 a change
    // under way, 1-4 none.
    void onSettingsChanged(int value, int ignored, int kind);

    // The software update's status events.
    static void onOtaEvent(ujoEventMgr_eventParams_t* params, void* context);
    static const char* otaStatusName(int32_t status);
    std::string level();

private:
    ThrottleDownloadsIndicator() = default;
    void initializeUjoEventCallbacks();
    void handleOtaStatus(int32_t status);
    void publishLocked();

    std::mutex m_mutex;
    std::shared_ptr<util::MipcWrapper::Property<std::string>> m_property;
    bool m_contentPlaying = false;
    bool m_externalPlaying = false;
    bool m_alertActive = false;
    bool m_callActive = false;
    bool m_multiRoomPlaying = false;
    bool m_paused = false;
    bool m_localeChange = false;
    std::shared_ptr<util::MipcWrapper> m_mipcWrapper;
    // Last: it goes first, before anything its callback touches.
    std::shared_ptr<util::EventManagerWrapper> m_eventManager;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
