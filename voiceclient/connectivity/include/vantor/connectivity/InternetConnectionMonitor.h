/* Turns the network manager's network-state and captive-portal events into
 * the voice client's three-valued connection state: internet observers get
 * reachability as a bool, network-connection observers the state; the
 * connectivity metrics are recorded and the device setting "network info"
 * follows the SSID of the Wi-Fi network in use. */
#ifndef VANTOR_CONNECTIVITY_INTERNET_CONNECTION_MONITOR_H
#define VANTOR_CONNECTIVITY_INTERNET_CONNECTION_MONITOR_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "clientsdk/agents/DefaultClientInterface.h"
#include "clientsdk/core/SettingManager.h"
#include "clientsdk/core/Connection.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantor/connectivity/SharedStates.h"

struct ujoEventMgr_subscriber_s;

namespace corvane {
namespace vantorApp {

class InternetConnectionMonitor : public orlinClientSDK::qvxCommon::sdkInterfaces::InternetConnectionMonitorInterface,
                                  public SetupStateObserverInterface {
public:
    using InternetObserver = orlinClientSDK::qvxCommon::sdkInterfaces::InternetConnectionObserverInterface;
    using DeviceSettingsManager = orlinClientSDK::settings::DeviceSettingsManager;

    enum CaptivePortalState : int { CAPTIVE_PORTAL_NONE = 0, CAPTIVE_PORTAL_DETECTED = 1, CAPTIVE_PORTAL_UNKNOWN = 2 };
    static constexpr uint32_t NETWORK_MODULE = 34;
    static constexpr uint8_t NETWORK_STATE_GROUP = 1;
    static constexpr uint8_t CAPTIVE_PORTAL_GROUP = 2;

    // Empty (logged) when the Wi-Fi manager, the event manager or the
    // network state cannot be had.
    static std::shared_ptr<InternetConnectionMonitor> create();
    ~InternetConnectionMonitor() override;

    bool setSettingsManager(std::shared_ptr<DeviceSettingsManager> manager);
    // The default client's device settings (refused like a missing manager
    // without the client).
    bool setSettingsManager(const std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::DefaultClientInterface>& client) {
        return setSettingsManager(client ? client->getDeviceSettingsManager() : std::shared_ptr<DeviceSettingsManager>());
    }
    void addNetworkConnectionObserver(std::shared_ptr<NetworkConnectionObserverInterface> observer);
    void addInternetConnectionObserver(std::shared_ptr<InternetObserver> observer) override;
    void removeInternetConnectionObserver(std::shared_ptr<InternetObserver> observer) override;
    // The application's short form of addInternetConnectionObserver; an
    // observer that also follows the network's state (the connection
    // manager) is told that too.
    void addObserver(std::shared_ptr<InternetObserver> observer);
    void onSetupStateChange(int setupState) override;

    // An event of the network module: its group and payload.
    void onNetworkEvent(uint8_t group, const void* payload, uint32_t length);
    /* The captive-portal state a group 2 payload stands for (its first
     * 32-bit little-endian word: 1 none, 2 detected, else unknown); false
     * for a payload shorter than a word. */
    static bool decodeCaptiveEvent(const void* payload, uint32_t length, CaptivePortalState* state);

private:
    InternetConnectionMonitor() = default;
    bool initialize();
    void notifyObserversLocked();
    void notifyQVXLocked();
    void deregister();

    std::mutex m_networkObserversMutex;
    std::vector<std::weak_ptr<NetworkConnectionObserverInterface>> m_networkObservers;
    std::mutex m_internetObserversMutex;
    std::vector<std::weak_ptr<InternetObserver>> m_internetObservers;

    std::mutex m_mutex;
    int m_setupState = 0;
    CaptivePortalState m_captivePortalState = CAPTIVE_PORTAL_UNKNOWN;
    int m_networkState = 4;
    NetworkConnectionState m_previousState = NetworkConnectionState::DISCONNECTED;
    std::weak_ptr<DeviceSettingsManager> m_settingsManager;
    int64_t m_disconnectionStartNs = 0;
    ujoEventMgr_subscriber_s* m_stateSubscriber = nullptr;
    ujoEventMgr_subscriber_s* m_captiveSubscriber = nullptr;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
