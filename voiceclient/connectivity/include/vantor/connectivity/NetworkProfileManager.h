/* Keeps the saved Wi-Fi networks tied to the account that saved them: each
 * network's owner account is kept in the platform key-value store under
 * "<SSID>,<security name>"; when the device is registered, every saved
 * network of another account is removed. Registration events come from the
 * event manager, profile changes from the platform Wi-Fi manager; all work
 * runs on the manager's own thread. */
#ifndef VANTOR_CONNECTIVITY_NETWORK_PROFILE_MANAGER_H
#define VANTOR_CONNECTIVITY_NETWORK_PROFILE_MANAGER_H

#include <ujo_wifimgr.h>

#include <cstdint>
#include <memory>
#include <string>

#include "clientsdk/Threading.h"
#include "vantor/connectivity/ObserverInterfaces.h"
#include "vantorutil/EventManagerWrapper.h"

namespace corvane {
namespace vantorApp {

class NetworkProfileManager {
public:
    static constexpr uint32_t REGISTRATION_MODULE = 2;
    static constexpr uint8_t REGISTRATION_GROUP = 1;
    static constexpr uint32_t REGISTERED = 1;

    // Empty (logged) without a retriever or when the registration events
    // or the Wi-Fi manager cannot be had.
    static std::shared_ptr<NetworkProfileManager> create(std::shared_ptr<AuthInfoRetriever> authInfoRetriever);
    ~NetworkProfileManager();

    // "<SSID>,<security name>": the owner record's key.
    static std::string profileKey(const uint8_t* ssid, size_t length, int32_t security);
    static const char* securityName(int32_t security);

private:
    explicit NetworkProfileManager(std::shared_ptr<AuthInfoRetriever> authInfoRetriever);
    bool initialize();
    static void onRegistrationEvent(ujoEventMgr_eventParams_t* params, void* context);
    static void onProfileUpdated(ujoWifiMgr_profileUpdate_t update, void* context);
    void post(std::function<void(NetworkProfileManager&)> work);
    void handleRegistration();
    void handleProfileUpdate(const ujoWifiMgr_profileUpdate_t& update);
    bool removeProfile(const uint8_t* record, int32_t security);

    orlinClientSDK::qvxCommon::utils::threading::Executor m_executor;
    std::shared_ptr<AuthInfoRetriever> m_authInfoRetriever;
    std::shared_ptr<util::EventManagerWrapper> m_eventManager;
    bool m_profileEventsRegistered = false;
    bool m_wifiManagerInitialised = false;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
