/* Decides when a lost Wi-Fi network starts a setup run in which the user
 * can give the speaker new credentials. Follows the platform's unified
 * network events, publishes the last Wi-Fi event's SSID, authentication
 * type and event id as socket-IPC properties of the voice client for the
 * setup daemon, and asks the setup manager for a run with the reason
 * "on_network_disconnect" when new credentials could help. */
#ifndef VANTOR_CONNECTIVITY_AUTO_WIFI_UPDATE_MANAGER_H
#define VANTOR_CONNECTIVITY_AUTO_WIFI_UPDATE_MANAGER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantorutil/ScheduledExecutor.h"
#include "vantorutil/VipcWrapper.h"

struct ujoEventMgr_eventParams_s;

namespace corvane {
namespace util {
class EventManagerWrapper;
}  // namespace util

namespace vantorApp {

class SetupManager;

// What a unified network event says of its network.
struct UnifiedNetworkEvent {
    int32_t interfaceType = -1;
    std::string ssid;  // at most 32 bytes
    int32_t authType = 0;
};

class AutoWifiUpdateManager : public SetupStateObserverInterface,
                              public DemoModeObserverInterface,
                              public std::enable_shared_from_this<AutoWifiUpdateManager> {
public:
    static constexpr int NETWORK_DISCONNECT_REASON = 3;
    static constexpr std::chrono::milliseconds DELAYED_START{30000};
    static constexpr const char* AUTH_TYPE_PROPERTY = "OOBE_authType";
    static constexpr const char* NETWORK_STATE_PROPERTY = "OOBE_networkState";
    static constexpr const char* SSID_PROPERTY = "OOBE_SSID";

    // Empty (logged and counted) at the first missing collaborator or when
    // the events or the properties cannot be had.
    static std::shared_ptr<AutoWifiUpdateManager> create(std::shared_ptr<SetupManager> setupManager,
                                                         std::shared_ptr<util::ScheduledExecutor> executor,
                                                         std::shared_ptr<AuthInfoRetriever> authInfoRetriever,
                                                         std::shared_ptr<util::VipcWrapper> vipcWrapper);
    ~AutoWifiUpdateManager() override;

    void onSetupStateChange(int state) override;
    void onNewAccountRegistered() override {}
    void setDemoMode(demo::DemoConstants::DemoStatus status) override;

    // The event manager's callback; the user data is the manager.
    static void networkEventCB(ujoEventMgr_eventParams_s* params, void* userData);
    // One event's 92 bytes (any other size is refused by the callback).
    void handleNetworkEvent(const uint8_t* data, size_t size, uint32_t eventId);
    // The record of an event: false for a size other than 92 bytes.
    static bool decodeNetworkEvent(const uint8_t* data, size_t size, uint32_t eventId, UnifiedNetworkEvent* out);

private:
    AutoWifiUpdateManager(std::shared_ptr<SetupManager> setupManager, std::shared_ptr<util::ScheduledExecutor> executor,
                          std::shared_ptr<AuthInfoRetriever> authInfoRetriever,
                          std::shared_ptr<util::VipcWrapper> vipcWrapper);
    bool initialize();
    bool registerWifiPropertyForOOBE();
    bool canStartOOBEInNetworkDisconnectMode(uint32_t eventId);
    void startOOBEForNetworkDisconnect();
    void cancelPendingTaskLocked();

    const std::shared_ptr<SetupManager> m_setupManager;
    const std::shared_ptr<util::ScheduledExecutor> m_executor;
    const std::shared_ptr<AuthInfoRetriever> m_authInfoRetriever;
    std::shared_ptr<util::VipcWrapper> m_vipcWrapper;
    std::mutex m_mutex;
    std::shared_ptr<util::ScheduledExecutor::Task> m_pendingTask;
    std::shared_ptr<util::VipcWrapper::Property<int>> m_authType;
    std::shared_ptr<util::VipcWrapper::Property<int>> m_networkState;
    std::shared_ptr<util::VipcWrapper::Property<std::string>> m_ssid;
    std::shared_ptr<util::EventManagerWrapper> m_eventManager;
    std::atomic<bool> m_demoMode{false};
};

}  // namespace vantorApp
}  // namespace corvane

#endif
