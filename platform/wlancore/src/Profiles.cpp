#include "wlancore/Profiles.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cctype>
#include <exception>
#include <sstream>

#include "Log.h"
#include "wlancore/Clock.h"
#include "wlancore/Events.h"
#include "wlancore/Exception.h"
#include "wlancore/Identity.h"
#include "wlancore/Supplicant.h"

namespace wlan {

namespace {

constexpr const char *kModule = "wifi_mgr";
constexpr size_t kReplySize = 1024;
constexpr size_t kListReplySize = 8192;
constexpr int kLookupRetries = 10;
constexpr long kLookupPauseNs = 50 * 1000 * 1000L;
constexpr long kRetryWindowNs = 500000000L;
// The supplicant's network-id failure reason of a profile event.
constexpr int kProfileFailureReason = 13;

enum class Security { Open, Wep, Enterprise, Sae, PreSharedKey };

Security securityOf(const NetworkItem &item) {
    if (item.secured != "yes") return Security::Open;
    if (item.smethod == "NONE") return Security::Wep;
    if (item.smethod.find("WPA-EAP") != std::string::npos) return Security::Enterprise;
    if (item.smethod == "SAE") return Security::Sae;
    return Security::PreSharedKey;
}

bool allHex(const std::string &text) {
    for (unsigned char c : text)
        if (!isxdigit(c)) return false;
    return true;
}

std::string masked(const std::string &secret) { return std::string(secret.size(), '*'); }

// The leading decimal number of `text`; false when there is none.
bool leadingNumber(const std::string &text, int &out) {
    const char *start = text.c_str();
    char *end = nullptr;
    const long value = strtol(start, &end, 10);
    if (end == start) return false;
    out = int(value);
    return true;
}

std::string reply(SupplicantControl &control, const char *command, size_t size) {
    std::vector<char> buffer(size + 1, '\0');
    unsigned length = unsigned(size);
    control.wpaCommandRsp(command, buffer.data(), length);
    return std::string(buffer.data());
}

void postProfileEvent(const NetworkItem &item, ProfileAction::Action action) {
    auto *event = new WifiEvent(WifiEvent::NetworkUpdateOk, item.ssid);
    event->add(Any(item.smethod));
    event->add(Any(ProfileAction(action).str()));
    postEvent(event);
}

}  // namespace

std::string quote(const std::string &text) { return "\"" + text + "\""; }

std::string str(const NetworkItem &item) {
    return ssid_obfuscate(item.ssid) + ", secured=" + item.secured + ", smethod=" + item.smethod +
           ", psk=" + masked(item.psk) + ", wps=" + item.wps + ", identity=" + masked(item.identity) +
           ", eapmethod=" + item.eapmethod + ", phase2=" + item.phase2 + ", client_cert=" + item.client_cert +
           ", priv_key=" + item.priv_key + ", priv_key_pass=" + masked(item.priv_key_pass) + ", hidden=" + item.hidden;
}

int ProfileManager::wpaAddNetwork() {
    const std::string text = reply(control_, "ADD_NETWORK", kReplySize);
    if (text.compare(0, 4, "FAIL") == 0) throw Exception("WPA: add_network failed");
    int id;
    if (!leadingNumber(text, id)) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", kModule, "int WifiManager::wpaAddNetwork()", __LINE__,
                 "no network id in the reply");
        return -1;
    }
    return id;
}

void ProfileManager::wpaSetNetworkAttr(int id, const char *name, const char *value) {
    char command[128];
    snprintf(command, sizeof command, "SET_NETWORK %d %.24s %.80s", id, name, value);
    if (strcmp(name, "psk") != 0 && strcmp(name, "ssid") != 0) WLAN_LOG(kLogVerbose, "%s: wpaSetNetworkAttr...", kModule);
    if (reply(control_, command, kReplySize).compare(0, 4, "FAIL") == 0) {
        WLAN_LOG(kLogError, "%s: WPA error: set_network failed.", kModule);
        throw Exception("WPA: set_network failed");
    }
}

void ProfileManager::wpaSetNetwork(const NetworkItem &item, int id) {
    auto set = [&](const char *name, const std::string &value) { wpaSetNetworkAttr(id, name, value.c_str()); };
    set("ssid", quote(item.ssid));
    const Security security = securityOf(item);
    if (security == Security::Open) {
        set("key_mgmt", "NONE");
    } else {
        set("key_mgmt", item.smethod);
        if (security == Security::Wep) {
            const std::string *keys[] = {&item.wep_key0, &item.wep_key1, &item.wep_key2, &item.wep_key3};
            for (int i = 0; i < 4; ++i) {
                const std::string &key = *keys[i];
                if (key.empty()) continue;
                const size_t n = key.size();
                const bool hexLength = n == 10 || n == 26 || n == 32 || n == 58;
                char name[16];
                snprintf(name, sizeof name, "wep_key%d", i);
                set(name, hexLength ? key : quote(key));
            }
            set("wep_tx_keyidx", item.wep_tx_keyidx);
            set("auth_alg", "OPEN SHARED");
        } else if (security == Security::Enterprise) {
            if (!item.psk.empty()) set("password", quote(item.psk));
            set("identity", quote(item.identity));
            set("eap", item.eapmethod);
            set("key_id", quote(item.token));
            if (!item.priv_key.empty()) set("private_key", quote(item.priv_key));
            if (!item.phase2.empty()) set("phase2", quote(item.phase2));
        } else if (security == Security::Sae) {
            if (!item.sae_password.empty()) set("sae_password", quote(item.sae_password));
            set("ieee80211w", "2");
            set("group", "CCMP");
            set("pairwise", "CCMP");
        } else {
            const bool hexKey = item.psk.size() >= 64 && allHex(item.psk);
            set("psk", hexKey ? item.psk : quote(item.psk));
            set("proto", item.proto);
        }
    }
    if (item.hidden == "1") set("scan_ssid", "1");
    if (!item.priority.empty()) set("priority", item.priority);
    WLAN_LOG(kLogVerbose, "%s: Added network=[%s]", kModule, str(item).c_str());
}

void ProfileManager::wpaCreateNewNetwork(const NetworkItem &item) { wpaSetNetwork(item, wpaAddNetwork()); }

void ProfileManager::wpaUpdateNetwork(NetworkItem &item) {
    std::string quoted = quote(item.ssid);
    const int id = wpaGetNetID(quoted, item.smethod.c_str());
    if (id < 0) throw Exception("Could not find profile to update.");
    wpaSetNetwork(item, id);
}

void ProfileManager::wpaDeleteNetwork(int id) {
    if (id < 0) {
        WLAN_LOG(kLogError, "%s: Bad netid while removing network profile.", kModule);
        return;
    }
    char command[128];
    snprintf(command, sizeof command, "REMOVE_NETWORK %d", id);
    control_.wpaCommand(command);
}

void ProfileManager::wpaConnectNetwork(int id) {
    char command[128];
    snprintf(command, sizeof command, "ENABLE_NETWORK %d", id);
    control_.wpaCommand(command);
    snprintf(command, sizeof command, "SELECT_NETWORK %d", id);
    control_.wpaCommand(command);
}

bool ProfileManager::wpaConnectNetworkItem(NetworkItem *item) {
    try {
        std::string ssid = item ? item->ssid : std::string();
        wpaConnectNetwork(wpaGetNetID(ssid, item ? item->smethod.c_str() : nullptr));
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", kModule, "bool WifiManager::wpaConnectNetworkItem(NetworkItem *)",
                 __LINE__, e.what());
    }
    return true;
}

void ProfileManager::wpaGetNetworkAttr(int id, const char *name, std::string &out) {
    char command[128];
    snprintf(command, sizeof command, "GET_NETWORK %d %.24s", id, name);
    out = reply(control_, command, kReplySize);
}

int ProfileManager::wpaGetNetIDListNetworks(const std::string &listReply, const std::string &ssid,
                                            const char *keyMgmt) {
    std::istringstream lines(listReply);
    std::string line;
    std::getline(lines, line);  // the column header
    int found = -1;
    while (found < 0 && std::getline(lines, line)) {
        int id;
        if (!leadingNumber(line, id)) {
            WLAN_LOG(kLogError, "%s: %s(%d): %s", kModule,
                     "int WifiManager::wpaGetNetIDListNetworks(const std::string &, const std::string &, const char *)",
                     __LINE__, "no network id in a listed network");
            continue;
        }
        std::string value;
        wpaGetNetworkAttr(id, "ssid", value);
        if (value != ssid) continue;
        if (!keyMgmt || !*keyMgmt) {
            found = id;
            break;
        }
        wpaGetNetworkAttr(id, "key_mgmt", value);
        if (value == keyMgmt) found = id;
    }
    WLAN_LOG(kLogProgress, "%s: Found netID=%d", kModule, found);
    return found;
}

int ProfileManager::wpaGetNetID(std::string &ssid, const char *keyMgmt) {
    // Retried only shortly after a profile change, which the supplicant may
    // not list yet: at most ten retries after the first attempt.
    for (int retries = 0;; ++retries) {
        const int id = wpaGetNetIDListNetworks(reply(control_, "LIST_NETWORKS", kListReplySize), ssid, keyMgmt);
        if (id != -1) return id;
        timespec since;
        const timespec now = clockNow();
        timespec_subtract(&now, &lastChange_, &since);
        if (since.tv_sec > 0 || since.tv_nsec > kRetryWindowNs) {
            WLAN_LOG(kLogError, "%s: Last profile update was t=%ld.%03ld ago; cannot find netID. no need to retry",
                     kModule, long(since.tv_sec), long(since.tv_nsec / 1000000));
            return -1;
        }
        if (retries == kLookupRetries) {
            WLAN_LOG(kLogError, "%s: Reach retry limit (10)", kModule);
            return -1;
        }
        Thread::nanosleepCurrent(0, kLookupPauseNs);
    }
}

void ProfileManager::wpaListNetworks(std::string &out) { out = reply(control_, "LIST_NETWORKS", kListReplySize); }

void ProfileManager::wpaParseListNetworks(const std::string &listReply, int includeDisabled) {
    size_t count;
    {
        MutexLock hold(listLock_);
        networks_.clear();
        std::istringstream lines(listReply);
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            WifiNetwork network;
            std::string bssid, flags;
            if (!(words >> network.id)) break;
            if (!(words >> network.ssid)) break;
            words >> bssid >> flags;
            if (flags == "[DISABLED]" && includeDisabled == 0) continue;
            networks_.push_back(network);
        }
        count = networks_.size();
    }
    WLAN_LOG(kLogProgress, "%s: Fetched %d network profiles", kModule, int(count));
}

void ProfileManager::wpaSetKeystore(int id, int mode) {
    char command[128];
    if (mode == 0)
        snprintf(command, sizeof command, "KEYSTORE CREATE_KEY %d", id);
    else if (mode == 1)
        snprintf(command, sizeof command, "KEYSTORE DELETE_KEY %d", id);
    else if (mode == 2)
        snprintf(command, sizeof command, "KEYSTORE SYNC_ALLKEYS");
    else
        return;
    reply(control_, command, kReplySize);
}

void ProfileManager::wpaPersistConfig() { control_.wpaCommand("SAVE_CONFIG"); }
void ProfileManager::wpaResyncConfig() { control_.wpaCommand("RECONFIGURE"); }
void ProfileManager::wpaDisconnect() { control_.wpaCommand("DISCONNECT"); }
void ProfileManager::wpaReconnect() { control_.wpaCommand("RECONNECT"); }
void ProfileManager::wpaForceReconnect() { control_.wpaCommand("REASSOCIATE"); }

void ProfileManager::profileChanged() { lastChange_ = clockNow(); }

void ProfileManager::refreshCache() { wpaParseListNetworks(reply(control_, "LIST_NETWORKS", kListReplySize), 1); }

void ProfileManager::doCreateNetwork(const NetworkItem &item) {
    try {
        std::string quoted = quote(item.ssid);
        if (wpaGetNetID(quoted, item.smethod.c_str()) >= 0) {
            WLAN_LOG(kLogVerbose, "%s: Update existing profiles %s", kModule, ssid_obfuscate(item.ssid).c_str());
            NetworkItem copy = item;
            wpaUpdateNetwork(copy);
        } else {
            WLAN_LOG(kLogVerbose, "%s: Add new profiles %s", kModule, ssid_obfuscate(item.ssid).c_str());
            wpaCreateNewNetwork(item);
        }
        profileChanged();
        refreshCache();
        postProfileEvent(item, ProfileAction::PROFILE_ADDED);
    } catch (const std::exception &e) {
        postEvent(new WifiEvent(WifiEvent::NetworkUpdateFailed, kProfileFailureReason));
        WLAN_LOG(kLogError, "%s: exception: e=(%s), add network failed", kModule, e.what());
    }
}

void ProfileManager::doUpdateNetwork(NetworkItem &item) {
    try {
        wpaUpdateNetwork(item);
        profileChanged();
        refreshCache();
        postProfileEvent(item, ProfileAction::PROFILE_CHANGED);
    } catch (const std::exception &e) {
        postEvent(new WifiEvent(WifiEvent::NetworkUpdateFailed, kProfileFailureReason));
        WLAN_LOG(kLogError, "%s: exception: e=(%s), update network failed", kModule, e.what());
    }
}

void ProfileManager::doDeleteNetwork(const NetworkItem &item) {
    try {
        std::string ssid = item.ssid;
        const int id = wpaGetNetID(ssid, item.smethod.c_str());
        if (id < 0) {
            WLAN_LOG(kLogError, "%s: Cannot find SSID to remove", kModule);
            return;
        }
        removingNetwork(id);
        wpaDeleteNetwork(id);
        refreshCache();
        postProfileEvent(item, ProfileAction::PROFILE_DELETED);
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: DELETE_NW - exception = %s", kModule, e.what());
    }
}

void ProfileManager::doEnableNetwork(const std::string &ssid, bool enable) {
    try {
        std::string name = ssid;
        char command[32];
        snprintf(command, sizeof command, enable ? "ENABLE_NETWORK %d" : "DISABLE_NETWORK %d", wpaGetNetID(name, nullptr));
        control_.wpaCommand(command);
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", kModule, "void WifiManager::doStateAny(const WifiManager::ControlEvent &)",
                 enable ? 1230 : 1240, e.what());
    }
}

int ProfileManager::countProfile() {
    MutexLock hold(listLock_);
    return int(networks_.size());
}

bool ProfileManager::knownNetwork(const std::string &ssid) {
    MutexLock hold(listLock_);
    for (const WifiNetwork &n : networks_)
        if (n.ssid == ssid) return true;
    return false;
}

std::vector<WifiNetwork> ProfileManager::cachedNetworks() {
    MutexLock hold(listLock_);
    return networks_;
}

}  // namespace wlan
