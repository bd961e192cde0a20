/* The Wi-Fi manager the device supplies and the profiles it keeps. */
#ifndef CLIENTSDK_CORE_WIFI_H
#define CLIENTSDK_CORE_WIFI_H

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "clientsdk/Values.h"
#include "clientsdk_core_export.h"

namespace orlinClientSDK {
namespace wifiProfileManagerInterfaces {

struct WiFiProfile {
    enum class SecurityType : int {
        OPEN = 0,
        WEP = 1,
        WPA_PSK = 2,
        WPA2_PSK = 3,
        WPA3_SAE = 4,
        WPA_EAP = 5,
        WPA2_EAP = 6,
        WPA3_EAP = 7,
        OWE = 8,
        OTHER = 9,
    };
    std::string ssid;
    SecurityType securityType = SecurityType::OPEN;
    bool operator==(const WiFiProfile& other) const { return ssid == other.ssid && securityType == other.securityType; }
};

// Error conditions of connect and disconnect.
enum class WiFiError : int { TIMED_OUT = 0, UNKNOWN = 1, REFUSED = 2, NOT_FOUND = 3 };
CLIENTSDK_CORE_EXPORT const std::error_category& getWiFiErrorCategory();
CLIENTSDK_CORE_EXPORT std::error_condition make_error_condition(WiFiError error);

class WiFiManagerInterface {
public:
    enum class WiFiState : int { DISCONNECTED = 0, CONNECTING = 1, CONNECTED = 2, DISCONNECTING = 3 };
    using ConnectionStateCallback = std::function<void(WiFiState state, const WiFiProfile& profile)>;
    using Outcome = std::shared_future<qvxCommon::utils::threading::PromiseOutcome<bool>>;

    virtual ~WiFiManagerInterface() = default;
    virtual bool hasProfile(const WiFiProfile& profile) = 0;
    virtual WiFiState getWifiState() = 0;
    virtual qvxCommon::utils::Optional<WiFiProfile> getConnectedProfile() = 0;
    virtual Outcome connect(const WiFiProfile& profile) = 0;
    virtual Outcome disconnect() = 0;
    virtual bool addProfile(const WiFiProfile& profile, const std::string& credentials) = 0;
    virtual bool removeProfile(const WiFiProfile& profile) = 0;
    // Returns an id for the removal.
    virtual int addConnectionStateCallback(ConnectionStateCallback callback) = 0;
    virtual void removeConnectionStateCallback(int id) = 0;
    virtual std::vector<WiFiProfile> getProfiles() = 0;
};

}  // namespace wifiProfileManagerInterfaces
}  // namespace orlinClientSDK

namespace std {
template <>
struct is_error_condition_enum<orlinClientSDK::wifiProfileManagerInterfaces::WiFiError> : true_type {};
}  // namespace std

#endif
