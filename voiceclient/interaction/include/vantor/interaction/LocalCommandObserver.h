/* Acts on the short words the on-device keyword engine recognises right
 * after the wake word ("stop", "cancel", "snooze"): while an alarm rings and
 * the dialogue is idle, a stop or cancel ends the ringing alert or music
 * alarm on the device, a snooze asks the alerts endpoint to snooze and then
 * silences a music alarm. The media, alert and dialogue states come from the
 * state observer adapter and the client. */
#ifndef VANTOR_INTERACTION_LOCAL_COMMAND_OBSERVER_H
#define VANTOR_INTERACTION_LOCAL_COMMAND_OBSERVER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "clientsdk/Shutdown.h"
#include "clientsdk/Threading.h"
#include "clientsdk/agents/DefaultClientInterface.h"
#include "clientsdk/core/Observers.h"
#include "vantor/interaction/InteractionManager.h"

namespace corvane {
namespace vantorApp {

namespace interaction {
// The alerts endpoint handler's snooze of the alert with `token`: 0
// snoozed, 1 the token is invalid, 2 no token or the request failed.
class AlertSnoozer {
public:
    static constexpr int SNOOZED = 0;
    static constexpr int INVALID_TOKEN = 1;
    static constexpr int FAILED = 2;
    virtual ~AlertSnoozer() = default;
    virtual int snooze(const std::string& token) = 0;
};
}  // namespace interaction

// The keyword engine's hand-over of a local command, with the stream
// indices where it was heard.
class LocalCommandObserverInterface {
public:
    virtual ~LocalCommandObserverInterface() = default;
    virtual void onLocalCommandDetected(const std::string& command, uint64_t beginIndex, uint64_t endIndex) = 0;
};

class LocalCommandObserver : public orlinClientSDK::qvxCommon::utils::RequiresShutdown,
                             public orlinClientSDK::qvxCommon::sdkInterfaces::DialogUXStateObserverInterface,
                             public LocalCommandObserverInterface {
public:
    using Client = orlinClientSDK::qvxCommon::sdkInterfaces::DefaultClientInterface;

    // Empty (logged and counted) without a live client or the endpoint
    // handler. The router, when given, takes the external player's pause.
    static std::shared_ptr<LocalCommandObserver> create(
        std::weak_ptr<Client> defaultClient, std::shared_ptr<interaction::AlertSnoozer> alertsEndpointHandler,
        std::shared_ptr<interaction::PlaybackButtons> playbackRouter = nullptr);
    ~LocalCommandObserver() override;

    // The state observer adapter's reports: the content and external
    // player states (1 playing), whether they play for an alert, and the
    // alert state pair ((1, 1) while an alert sounds).
    void setContentState(int state, bool forAlert);
    void setExternalMediaState(int state, bool forAlert);
    void setAlertState(int first, int second);
    void onDialogUXStateChanged(DialogUXState newState) override;
    // Blocks in a snooze until the endpoint answered; never on the
    // observer's own thread.
    void onLocalCommandDetected(const std::string& command, uint64_t beginIndex, uint64_t endIndex) override;

protected:
    void doShutdown() override;

private:
    LocalCommandObserver(std::weak_ptr<Client> defaultClient,
                         std::shared_ptr<interaction::AlertSnoozer> alertsEndpointHandler,
                         std::shared_ptr<interaction::PlaybackButtons> playbackRouter);
    void onStop();
    void onSnooze();
    int sendSnooze();
    void stopAlarm();
    void stopMusicAlarm();
    void stopExternalMusicAlarm();
    std::shared_ptr<Client> lockClient();

    std::mutex m_clientMutex;  // the reference, dropped at shutdown
    std::weak_ptr<Client> m_defaultClient;
    const std::shared_ptr<interaction::AlertSnoozer> m_alertsEndpointHandler;
    const std::shared_ptr<interaction::PlaybackButtons> m_playbackRouter;
    std::atomic<bool> m_musicPlaying{false};
    std::atomic<bool> m_musicAlarmActive{false};
    std::atomic<bool> m_externalPlaying{false};
    std::atomic<bool> m_externalMusicAlarmActive{false};
    std::atomic<bool> m_dialogIdle{false};
    std::atomic<bool> m_alertActive{false};
    orlinClientSDK::qvxCommon::utils::threading::Executor m_executor;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
