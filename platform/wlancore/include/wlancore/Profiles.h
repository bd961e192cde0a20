// Network profiles: they live in the supplicant's network list (and, once
// saved, its configuration file); the daemon caches only the (SSID, id)
// pairs the supplicant lists. The handlers run on the manager's thread.
#ifndef WLANCORE_PROFILES_H
#define WLANCORE_PROFILES_H

#include <time.h>

#include <string>
#include <vector>

#include "wlancore/NetworkItem.h"
#include "wlancore/Thread.h"

namespace wlan {

class SupplicantControl;

struct WifiNetwork {
    std::string ssid;
    int id = -1;
};

// The log form: the SSID as its digest, secrets as runs of '*'.
std::string str(const NetworkItem &item);
// "" -> "\"\""; anything else gets a double quote on either side.
std::string quote(const std::string &text);

class ProfileManager {
public:
    explicit ProfileManager(SupplicantControl &control) : control_(control) {}
    virtual ~ProfileManager() = default;
    ProfileManager(const ProfileManager &) = delete;
    ProfileManager &operator=(const ProfileManager &) = delete;

    // Supplicant primitives.
    int wpaAddNetwork();
    void wpaSetNetworkAttr(int id, const char *name, const char *value);
    void wpaSetNetwork(const NetworkItem &item, int id);
    void wpaCreateNewNetwork(const NetworkItem &item);
    void wpaUpdateNetwork(NetworkItem &item);
    void wpaDeleteNetwork(int id);
    void wpaConnectNetwork(int id);
    bool wpaConnectNetworkItem(NetworkItem *item);
    void wpaGetNetworkAttr(int id, const char *name, std::string &out);
    int wpaGetNetID(std::string &ssid, const char *keyMgmt);
    int wpaGetNetIDListNetworks(const std::string &listReply, const std::string &ssid, const char *keyMgmt);
    void wpaListNetworks(std::string &out);
    void wpaParseListNetworks(const std::string &listReply, int includeDisabled);
    void wpaSetKeystore(int id, int mode);
    void wpaPersistConfig();
    void wpaResyncConfig();
    void wpaDisconnect();
    void wpaReconnect();
    void wpaForceReconnect();

    // Handlers of the create, update and delete commands: the outcome is
    // posted as the profile events 208 and 209.
    void doCreateNetwork(const NetworkItem &item);
    void doUpdateNetwork(NetworkItem &item);
    void doDeleteNetwork(const NetworkItem &item);
    void doEnableNetwork(const std::string &ssid, bool enable);

    int countProfile();
    bool knownNetwork(const std::string &ssid);
    std::vector<WifiNetwork> cachedNetworks();

protected:
    // Before a network is removed: the manager marks the disconnection its
    // own when that network is the one it is connected to.
    virtual void removingNetwork(int id) { (void)id; }

private:
    void profileChanged();
    void refreshCache();

    SupplicantControl &control_;
    Mutex listLock_;
    std::vector<WifiNetwork> networks_;
    timespec lastChange_ = {0, 0};
};

}  // namespace wlan

#endif
