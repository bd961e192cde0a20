/* Which network the speaker is on: BSSID, SSID and protection of the
 * current network, from the network and Wi-Fi managers or, when the speaker
 * serves a mesh access point, from the mesh service's properties. */
#ifndef HEARTHBASE_WIFI_NETWORK_INFO_MANAGER_H
#define HEARTHBASE_WIFI_NETWORK_INFO_MANAGER_H

#include <memory>
#include <mutex>
#include <string>

#include "hearthbase_export.h"

namespace smarthome {

class HEARTHBASE_EXPORT WifiNetworkInfoManagerImpl {
public:
    WifiNetworkInfoManagerImpl();
    std::string getCurrentBssid();
    std::string getCurrentSsid();
    bool isSecureHomeNetwork();
};

class HEARTHBASE_EXPORT WifiNetworkInfoManager {
public:
    static std::shared_ptr<WifiNetworkInfoManager> getInstance();
    WifiNetworkInfoManager();

    std::string getCurrentBssid();
    std::string getCurrentSsid();
    bool isSecureHomeNetwork();
    bool hasBssidChanged(const std::string& previousBssid);
    static bool isValidSsid(std::string ssid);

private:
    std::unique_ptr<WifiNetworkInfoManagerImpl> m_impl;
    std::mutex m_mutex;
};

}  // namespace smarthome

#endif
