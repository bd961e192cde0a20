#include "wlancore/P2pManager.h"

#include <stdio.h>
#include <string.h>

#include <exception>
#include <string>

#include "Log.h"
#include "wlancore/Events.h"
#include "wlancore/Identity.h"
#include "wlancore/Supplicant.h"

namespace wlan {

namespace {
constexpr const char *kComponent = "wifi_p2p_mgr";
constexpr const char *kDefaultSsid = "Corvane-xxx";
constexpr int kDefaultFrequency = 2437;
}  // namespace

const char *P2pManager::stateAsString(P2pState state) {
    switch (state) {
        case INACTIVE: return "INACTIVE";
        case GROUP_CREATING: return "GROUP_CREATING";
        case GROUP_CREATED: return "GROUP_CREATED";
        case GROUP_REMOVING: return "GROUP_REMOVING";
    }
    return "";
}

P2pManager::P2pState P2pManager::state() {
    MutexLock hold(lock_);
    return state_;
}

int P2pManager::wpaP2pCommand(const char *command) {
    try {
        control_.wpaCommand2((std::string("IFNAME=p2p0 ") + command).c_str());
        return 0;
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", kComponent, "int P2pManager::wpaP2pCommand(const char *)", __LINE__,
                 e.what());
        return -1;
    }
}

bool P2pManager::shouldCreateGroup() {
    MutexLock hold(lock_);
    if (state_ == INACTIVE) {
        state_ = GROUP_CREATING;
        return true;
    }
    if (state_ == GROUP_CREATED)
        WLAN_LOG(kLogProgress, "%s: createGroup: already in connected state", kComponent);
    else
        WLAN_LOG(kLogProgress, "%s: createGroup: in progress state [%d]", kComponent, int(state_));
    return false;
}

bool P2pManager::shouldRemoveGroup() {
    MutexLock hold(lock_);
    if (state_ == GROUP_CREATED) {
        state_ = GROUP_REMOVING;
        return true;
    }
    if (state_ == INACTIVE)
        WLAN_LOG(kLogProgress, "%s: removeGroup: already in inactive state.", kComponent);
    else
        WLAN_LOG(kLogProgress, "%s: removeGroup: in progress state [%d]", kComponent, int(state_));
    return false;
}

void P2pManager::sendCreate(const char *command) {
    if (wpaP2pCommand(command) == 0) return;
    MutexLock hold(lock_);
    state_ = INACTIVE;
}

void P2pManager::createGroup(bool persistent) {
    WLAN_LOG(kLogProgress, "%s: createGroup", kComponent);
    if (!shouldCreateGroup()) return;
    char command[100];
    snprintf(command, sizeof command,
             persistent ? "P2P_GROUP_ADD persistent ssid=%.32s unsecured freq=%d" : "P2P_GROUP_ADD ssid=%.32s unsecured freq=%d",
             kDefaultSsid, kDefaultFrequency);
    sendCreate(command);
}

void P2pManager::createGroup(int netId) {
    WLAN_LOG(kLogProgress, "%s: createGroup: netId=%d", kComponent, netId);
    if (!shouldCreateGroup()) return;
    char command[100];
    snprintf(command, sizeof command, "P2P_GROUP_ADD persistent=%d", netId);
    sendCreate(command);
}

void P2pManager::createGroup(const char *ssid, const char *passphrase, int freq, bool persistent) {
    const std::string name = ssid ? ssid : "";
    WLAN_LOG(kLogProgress, "%s: createGroup: [%s,*,%d]", kComponent, ssid_obfuscate(name).c_str(), freq);
    if (!shouldCreateGroup()) return;
    const bool open = !passphrase || !*passphrase;
    char command[150];
    if (open)
        snprintf(command, sizeof command,
                 persistent ? "P2P_GROUP_ADD persistent ssid=%.32s unsecured freq=%d" : "P2P_GROUP_ADD ssid=%.32s unsecured freq=%d",
                 name.c_str(), freq);
    else
        snprintf(command, sizeof command,
                 persistent ? "P2P_GROUP_ADD persistent ssid=%.32s passphrase=%.64s freq=%d"
                            : "P2P_GROUP_ADD ssid=%.32s passphrase=%.64s freq=%d",
                 name.c_str(), passphrase, freq);
    sendCreate(command);
}

void P2pManager::removeGroup() {
    WLAN_LOG(kLogProgress, "%s: removeGroup", kComponent);
    if (!shouldRemoveGroup()) return;
    char command[100];
    {
        MutexLock hold(lock_);
        snprintf(command, sizeof command, "P2P_GROUP_REMOVE %.19s", groupInterface_);
    }
    wpaP2pCommand(command);
}

void P2pManager::report() {
    auto *event = new WifiEvent(WifiEvent::P2pState, std::string(stateAsString(state_)));
    event->add(Any(std::string(groupInterface_)));
    event->add(Any(std::string()));
    postEvent(event);
}

void P2pManager::handleP2pGroupStarted(const char *notification) {
    MutexLock hold(lock_);
    state_ = GROUP_CREATED;
    const char *at = notification ? strstr(notification, "P2P-GROUP-STARTED ") : nullptr;
    char name[20] = {};
    if (!at || sscanf(at, "P2P-GROUP-STARTED %19s ", name) != 1) {
        WLAN_LOG(kLogError, "%s: Could not start P2P group: Incorrect command [%s]", kComponent,
                 notification ? notification : "");
        return;
    }
    snprintf(groupInterface_, sizeof groupInterface_, "%s", name);
    report();
}

void P2pManager::handleP2pGroupRemoved() {
    MutexLock hold(lock_);
    state_ = INACTIVE;
    WLAN_LOG(kLogProgress, "%s: P2P-GROUP-REMOVE: mstate=%d", kComponent, int(state_));
    report();
}

}  // namespace wlan
