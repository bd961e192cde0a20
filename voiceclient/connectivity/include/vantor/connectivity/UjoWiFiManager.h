/* The voice-client SDK's Wi-Fi manager on the platform's: saved networks
 * listed and removed through the platform's 404-byte profile records, the
 * connected network read from its 76-byte connection record, and a connect
 * settled by the platform's connected event for the same network (or
 * rejected after 15 s, all networks re-enabled). Adding networks,
 * disconnecting and connection-state callbacks are not offered. */
#ifndef VANTOR_CONNECTIVITY_UJO_WIFI_MANAGER_H
#define VANTOR_CONNECTIVITY_UJO_WIFI_MANAGER_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "clientsdk/Threading.h"
#include "clientsdk/TimingUtils.h"
#include "clientsdk/core/WiFi.h"
#include "vantorutil/EventManagerWrapper.h"

namespace corvane {
namespace vantorApp {

// Its work and its time-outs hold no reference of their own: the last owner
// (never the manager's thread or its timer's, which cannot end themselves)
// runs the destructor, which stops both before it returns.
class UjoWiFiManager : public orlinClientSDK::wifiProfileManagerInterfaces::WiFiManagerInterface {
public:
    using WiFiProfile = orlinClientSDK::wifiProfileManagerInterfaces::WiFiProfile;
    using TimerQueue = orlinClientSDK::qvxCommon::utils::timing::MultiTimer;

    static constexpr std::chrono::milliseconds CONNECT_TIMEOUT{15000};

    // Empty (logged) when the platform's manager or its connected event
    // cannot be had. `timerQueue` is the clock seam; a fresh MultiTimer
    // when empty.
    static std::shared_ptr<UjoWiFiManager> create(std::unique_ptr<TimerQueue> timerQueue = nullptr);
    ~UjoWiFiManager() override;

    bool hasProfile(const WiFiProfile& profile) override;
    WiFiState getWifiState() override;
    orlinClientSDK::qvxCommon::utils::Optional<WiFiProfile> getConnectedProfile() override;
    Outcome connect(const WiFiProfile& profile) override;
    Outcome disconnect() override;
    bool addProfile(const WiFiProfile& profile, const std::string& credentials) override;
    bool removeProfile(const WiFiProfile& profile) override;
    int addConnectionStateCallback(ConnectionStateCallback callback) override;
    void removeConnectionStateCallback(int id) override;
    // Empty when the saved networks cannot be read.
    std::vector<WiFiProfile> getProfiles() override;
    // The form that keeps `profiles` as it was when they cannot be read.
    bool getProfiles(std::vector<WiFiProfile>* profiles);

    // Between the SDK's security types and the platform's.
    static int32_t toPlatformSecurity(WiFiProfile::SecurityType type);
    static WiFiProfile::SecurityType fromPlatformSecurity(int32_t security);
    // The profile a 76-byte connection record names; false for a short one.
    static bool profileOfConnection(const uint8_t* record, size_t length, WiFiProfile* profile);

private:
    using Resolver = orlinClientSDK::qvxCommon::utils::threading::PromiseResolver<bool>;

    explicit UjoWiFiManager(std::unique_ptr<TimerQueue> timerQueue);
    bool initialize();
    static void onConnectedEvent(ujoEventMgr_eventParams_t* params, void* context);
    void executeConnect(std::shared_ptr<Resolver> resolver, WiFiProfile profile);
    void executeConnected(const std::vector<uint8_t>& record);
    void executeTimeout(std::shared_ptr<Resolver> resolver);

    std::shared_ptr<util::EventManagerWrapper> m_eventManager;
    // Touched only on the executor's thread.
    std::shared_ptr<WiFiProfile> m_pendingProfile;
    std::shared_ptr<Resolver> m_pendingResolver;
    TimerQueue::Token m_timeoutTask = 0;
    std::unique_ptr<TimerQueue> m_timerQueue;
    orlinClientSDK::qvxCommon::utils::threading::Executor m_executor;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
