/* Placeholders: the monitor of the device's cloud registration status and
 * the platform's Wi-Fi manager adapter. */
#ifndef VANTOR_CONNECTIVITY_REGISTRATION_STATUS_MONITOR_H
#define VANTOR_CONNECTIVITY_REGISTRATION_STATUS_MONITOR_H

#include <memory>
#include <mutex>

#include "clientsdk/core/WiFi.h"
#include "vantor/pending/Placeholder.h"
#include "vantorapp/RegistrationStatus.h"

namespace corvane {
namespace util {
class MipcWrapper;
}  // namespace util

namespace vantorApp {

// Tells its observers each change of the status, under its observer lock.
class RegistrationStatusMonitor {
public:
    static ::vantor::pending::PlaceholderControl& placeholder();
    static std::shared_ptr<RegistrationStatusMonitor> create(std::shared_ptr<util::MipcWrapper> mipcWrapper);
    // An empty observer is refused ("addObserverFailed", "nullObserver").
    void addObserver(std::shared_ptr<RegistrationStatusObserverInterface> observer);
    std::vector<std::shared_ptr<RegistrationStatusObserverInterface>> getObservers() const { return m_observers.get(); }
    // What the platform's registration event would do.
    void setStatus(RegistrationStatus status);

private:
    std::mutex m_mutex;
    ::vantor::pending::ObserverList<RegistrationStatusObserverInterface> m_observers;
};

// The platform's Wi-Fi: never connected, no profiles.
class UjoWiFiManager : public orlinClientSDK::wifiProfileManagerInterfaces::WiFiManagerInterface {
public:
    using WiFiProfile = orlinClientSDK::wifiProfileManagerInterfaces::WiFiProfile;
    static ::vantor::pending::PlaceholderControl& placeholder();
    static std::shared_ptr<UjoWiFiManager> create();

    bool hasProfile(const WiFiProfile&) override { return false; }
    WiFiState getWifiState() override { return WiFiState::DISCONNECTED; }
    orlinClientSDK::qvxCommon::utils::Optional<WiFiProfile> getConnectedProfile() override { return {}; }
    Outcome connect(const WiFiProfile& profile) override;
    Outcome disconnect() override;
    bool addProfile(const WiFiProfile&, const std::string&) override { return false; }
    bool removeProfile(const WiFiProfile&) override { return false; }
    int addConnectionStateCallback(ConnectionStateCallback) override { return -1; }
    void removeConnectionStateCallback(int) override {}
    std::vector<WiFiProfile> getProfiles() override { return {}; }
};

}  // namespace vantorApp
}  // namespace corvane

#endif
