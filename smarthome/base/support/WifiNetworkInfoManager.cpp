/*
 * Reports the BSSID, the SSID and the security of the network the device is on.
 * WifiNetworkInfoManager takes a mutex and passes each query to WifiNetworkInfoManagerImpl, which
 * first asks for the default interface and then picks the source by its type. A station is
 * answered from the Wi-Fi connection record, a mesh access point from system properties, except
 * that it has no BSSID here. Failures are logged and come back as an empty string or false, so
 * callers can't tell them from a real negative answer. Nothing is cached: each query reads the
 * current state.
 */
#include "hearthbase/WifiNetworkInfoManager.h"

#include <ujo_netmgr.h>
#include <ujo_wifimgr.h>

#include <cstdio>

#include "hearthbase/SmartHomeLogger.h"
#include "hearthbase/StringUtils.h"
#include "hearthbase/SystemPropertyWrapper.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const SmartHomeLogger &MANAGER_LOGGER = *new SmartHomeLogger("WifiNetworkInfoManager");
const SmartHomeLogger &IMPL_LOGGER = *new SmartHomeLogger("WifiNetworkInfoManagerImpl");

// These are compared with the interface type that the network manager reports.
constexpr int STATION = 0;
constexpr int MESH_AP = 3;
// This property holds the SSID as hex digits, while the one for the auth mode holds a plain word.
constexpr char MESH_SSID_PROPERTY[] = "nimboinsided.mesh.ap.ssid";
constexpr char MESH_AUTH_PROPERTY[] = "nimboinsided.mesh.ap.auth";
constexpr size_t SSID_MAX = 32;
// Both of these modes make isSecureHomeNetwork answer false.
constexpr int AUTH_OPEN = 0;
constexpr int AUTH_EAP = 4;

}  // namespace

WifiNetworkInfoManagerImpl::WifiNetworkInfoManagerImpl() {
    const int status = ujoWifiMgr_init();
    // Readiness decides, not the result of the init call; that status is only used in the log line
    // below.
    if (ujoWifiMgr_isWifiReady() != 0) {
        // The returned text is dropped. The call leaves the BSSID, or the reason why there is
        // none, in the log.
        getCurrentBssid();
        return;
    }
    IMPL_LOGGER.e("%s:ujoWifiManagerNotReady,err=%d", "WifiNetworkInfoManagerImpl", status);
}

std::string WifiNetworkInfoManagerImpl::getCurrentBssid() {
    ujoNetMgr_defaultInterface_t interface{};
    const int status = ujoNetMgr_getDefaultInterface(&interface);
    if (status != 0) {
        IMPL_LOGGER.e("%s:Event=FailedToObtainDefaultInterface, ujo status (%d), action=ReturnEmpty", __func__, status);
        return "";
    }
    if (interface.type != STATION) {
        IMPL_LOGGER.w("%s:event=ObtainingBssidUnsupportedOnThisInterfaceType (ujoNetMgr_ifType_t: %d), action=ReturnEmpty",
                      __func__, static_cast<int>(interface.type));
        return "";
    }
    ujoWifiMgr_connectionInfo_t info{};
    const int rc = ujoWifiMgr_getConnectionInfo(&info);
    if (rc != 0) {
        IMPL_LOGGER.e("%s:errorGettingConnectionInfo=%d", __func__, rc);
        return "";
    }
    // Six bytes of two digits and five colons make 17 characters, plus the terminator.
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", info.bssid[0], info.bssid[1], info.bssid[2],
                  info.bssid[3], info.bssid[4], info.bssid[5]);
    // The address is masked before it is logged; the caller gets it in full.
    IMPL_LOGGER.i("%s:bssid=%s,frequency=%d", __func__, IMPL_LOGGER.obfuscateMac(text).c_str(), info.frequency);
    return text;
}

std::string WifiNetworkInfoManagerImpl::getCurrentSsid() {
    ujoNetMgr_defaultInterface_t interface{};
    const int status = ujoNetMgr_getDefaultInterface(&interface);
    if (status != 0) {
        IMPL_LOGGER.e("%s:Event=FailedToObtainDefaultInterface, ujo status (%d), action=ReturnEmpty", __func__, status);
        return "";
    }
    if (interface.type == MESH_AP) {
        SystemPropertyWrapper properties;
        const std::string hex = properties.getSystemProperty(MESH_SSID_PROPERTY);
        if (hex.empty()) {
            IMPL_LOGGER.e("%s:Event=FailedToReadSystemProp (%s), event=ReturnEmpty", __func__, MESH_SSID_PROPERTY);
            return "";
        }
        // For example "4d794e6574" becomes "MyNet". Hex text of odd length decodes to no bytes and
        // so gives an empty SSID.
        const std::string ssid = StringUtils::byteVectorToString(StringUtils::hexStringToByteVector(hex));
        IMPL_LOGGER.i("%s:ssidHexString=%s, ssidStr", __func__, IMPL_LOGGER.obfuscateSecret(hex).c_str());
        return ssid;
    }
    if (interface.type != STATION) {
        IMPL_LOGGER.w("%s:event=ObtainingSsidUnsupportedOnThisInterfaceType (ujoNetMgr_ifType_t: %d), action=ReturnEmpty",
                      __func__, static_cast<int>(interface.type));
        return "";
    }
    ujoWifiMgr_connectionInfo_t info{};
    const int rc = ujoWifiMgr_getConnectionInfo(&info);
    if (rc != 0) {
        IMPL_LOGGER.e("%s:errorGettingConnectionInfo=%d", __func__, rc);
        return "";
    }
    // Bounded by the record's field even if the terminator is missing.
    const std::string ssid(info.ssid, strnlen(info.ssid, sizeof(info.ssid)));
    IMPL_LOGGER.i("%s:ssid=%s", __func__, IMPL_LOGGER.obfuscateSecret(ssid).c_str());
    return ssid;
}

bool WifiNetworkInfoManagerImpl::isSecureHomeNetwork() {
    ujoNetMgr_defaultInterface_t interface{};
    const int status = ujoNetMgr_getDefaultInterface(&interface);
    if (status != 0) {
        IMPL_LOGGER.e("%s:Event=FailedToObtainDefaultInterface, ujo status (%d), action=ReturnFalse", __func__, status);
        return false;
    }
    if (interface.type == MESH_AP) {
        SystemPropertyWrapper properties;
        const std::string auth = properties.getSystemProperty(MESH_AUTH_PROPERTY);
        if (auth.empty()) {
            IMPL_LOGGER.e("%s:Event=FailedToReadSystemProp (%s), event=ReturnFalse", __func__, MESH_AUTH_PROPERTY);
            return false;
        }
        IMPL_LOGGER.i("%s:authMode=%s", __func__, auth.c_str());
        // Works by exclusion and compares exactly: another non-empty word, such as "psk2", counts
        // as secure.
        return auth != "open" && auth != "eap";
    }
    if (interface.type != STATION) {
        IMPL_LOGGER.w("%s:event=ObtainingAuthModeUnsupportedOnThisInterfaceType (ujoNetMgr_ifType_t: %d), action=ReturnFalse",
                      __func__, static_cast<int>(interface.type));
        return false;
    }
    ujoWifiMgr_connectionInfo_t info{};
    const int rc = ujoWifiMgr_getConnectionInfo(&info);
    if (rc != 0) {
        IMPL_LOGGER.e("%s:reason=getConnectionInfoFailed,err=%d", __func__, rc);
        return false;
    }
    IMPL_LOGGER.d("%s:authMode=%d", __func__, info.authMode);
    // The same rule as for the mesh case, with numbers: mode 3 is secure, 0 and 4 are not.
    return info.authMode != AUTH_OPEN && info.authMode != AUTH_EAP;
}

std::shared_ptr<WifiNetworkInfoManager> WifiNetworkInfoManager::getInstance() {
    // Built on the first call. The language guarantees that threads arriving together get one
    // initialization, and the manager lives until static destruction.
    static const std::shared_ptr<WifiNetworkInfoManager> instance = std::make_shared<WifiNetworkInfoManager>();
    return instance;
}

// Creating the Impl runs ujoWifiMgr_init, so each further manager object runs it again. The mutex
// is a member, so it orders calls on one object only.
WifiNetworkInfoManager::WifiNetworkInfoManager() : m_impl(std::make_unique<WifiNetworkInfoManagerImpl>()) {}

std::string WifiNetworkInfoManager::getCurrentBssid() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_impl->getCurrentBssid();
}

std::string WifiNetworkInfoManager::getCurrentSsid() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_impl->getCurrentSsid();
}

bool WifiNetworkInfoManager::isSecureHomeNetwork() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_impl->isSecureHomeNetwork();
}

bool WifiNetworkInfoManager::hasBssidChanged(const std::string& previousBssid) {
    // Don't take m_mutex in this method: getCurrentBssid locks it, and a std::mutex locked twice
    // by one thread is undefined behavior. A failed lookup yields "", which counts as a change
    // unless previousBssid is empty too.
    const std::string current = getCurrentBssid();
    MANAGER_LOGGER.i("%s:oldBssid=%s,currentBssid=%s", __func__, MANAGER_LOGGER.obfuscateMac(previousBssid).c_str(),
                     MANAGER_LOGGER.obfuscateMac(current).c_str());
    return current != previousBssid;
}

bool WifiNetworkInfoManager::isValidSsid(std::string ssid) {
    // The limit counts bytes, not characters, so a name with multi-byte UTF-8 letters reaches it
    // sooner.
    return !ssid.empty() && ssid.size() <= SSID_MAX;
}

}  // namespace smarthome
