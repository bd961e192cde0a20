#include "wlancore/Queries.h"

#include <stdio.h>
#include <stdlib.h>

#include <exception>
#include <sstream>
#include <vector>

#include "Log.h"
#include "Payload.h"
#include "wlancore/Profiles.h"
#include "wlancore/ScanResults.h"
#include "wlancore/Supplicant.h"
#include "wlancore/TextUtils.h"

namespace wlan {

namespace {

constexpr const char *kModule = "wifi_mgr";
constexpr unsigned kListSize = 8192;
constexpr unsigned kReplySize = 1024;
constexpr size_t kMacLength = 17;

bool refused(const std::string &text) { return text.compare(0, 4, "FAIL") == 0; }

std::string trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// One double quote off the end, then one off the start.
std::string unquoted(std::string text) {
    if (!text.empty() && text.back() == '"') text.pop_back();
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    return text;
}

}  // namespace

std::string CurrentEssidInfo::str() const {
    auto flag = [](bool b) { return b ? "true" : "false"; };
    return ssid + " (" + maskBssid(bssid) + ")," + " conn=" + flag(connected) + ", secured=" + flag(secured) +
           ", tethered=" + flag(tethered);
}

void SavedConnInfo::set(const std::string &ssid, const std::string &bssid, const std::string &freq,
                        const std::string &keyMgmt) {
    MutexLock hold(lock_);
    ssid_ = ssid;
    bssid_ = bssid;
    freq_ = freq;
    keyMgmt_ = keyMgmt;
}

void SavedConnInfo::get(std::string &ssid, std::string &bssid, std::string &freq, std::string &keyMgmt) {
    MutexLock hold(lock_);
    ssid = ssid_;
    bssid = bssid_;
    freq = freq_;
    keyMgmt = keyMgmt_;
}

std::string Queries::request(const char *command, unsigned size) {
    std::vector<char> reply(size + 1, '\0');
    unsigned length = size;
    control_.wpaCommandRsp(command, reply.data(), length);
    return std::string(reply.data());
}

template <typename F>
void Queries::eachListed(F f) {
    std::istringstream lines(request("LIST_NETWORKS", kListSize));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::istringstream words(line);
        int id;
        if (!(words >> id)) continue;
        std::vector<std::string> rest;
        for (std::string word; words >> word;) rest.push_back(word);
        if (rest.empty()) return;
        const std::string status = rest.back().front() == '[' ? rest.back() : std::string();
        f(id, status);
    }
}

void Queries::checkIfWep(int id, std::string &out) {
    std::string index;
    profiles_.wpaGetNetworkAttr(id, "wep_tx_keyidx", index);
    if (index.empty() || refused(index)) {
        out = "OPEN";
        return;
    }
    char name[32];
    snprintf(name, sizeof name, "wep_key%s", index.c_str());
    std::string key;
    profiles_.wpaGetNetworkAttr(id, name, key);
    out = !key.empty() && !refused(key) ? "WEP" : "OPEN";
}

int Queries::getConfig(std::string &out) {
    const std::string S(1, kFieldSeparator);
    eachListed([&](int id, const std::string &status) {
        std::string keyMgmt, ssid, hidden, proto, priority;
        profiles_.wpaGetNetworkAttr(id, "key_mgmt", keyMgmt);
        if (keyMgmt == "NONE") checkIfWep(id, keyMgmt);
        profiles_.wpaGetNetworkAttr(id, "ssid", ssid);
        profiles_.wpaGetNetworkAttr(id, "scan_ssid", hidden);
        profiles_.wpaGetNetworkAttr(id, "proto", proto);
        profiles_.wpaGetNetworkAttr(id, "priority", priority);
        out += "ssid=" + ssid + S + "hidden=" + hidden + S + "proto=" + proto + S + "key_mgmt=" + keyMgmt;
        if (!priority.empty()) out += S + "priority=" + priority;
        out += S + "status=" + status + "\n";
    });
    return 0;
}

int Queries::getTokens(std::string &out) {
    eachListed([&](int id, const std::string &) {
        std::string token;
        profiles_.wpaGetNetworkAttr(id, "key_id", token);
        token = unquoted(token);
        if (!refused(token)) out += token;
    });
    return 0;
}

void Queries::getTokenId(NetworkItem &item, std::string &out) {
    try {
        std::string ssid = item.ssid;
        const int id = profiles_.wpaGetNetID(ssid, item.smethod.c_str());
        if (id < 0) {
            WLAN_LOG(kLogError, "%s: Could not find token id", kModule);
            return;
        }
        std::string token;
        profiles_.wpaGetNetworkAttr(id, "key_id", token);
        out = unquoted(token);
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", kModule, "void WifiManager::getTokenId(NetworkItem &, std::string &)",
                 __LINE__, e.what());
    }
}

void Queries::getSsidFromId(int id, std::string &ssid, std::string &keyMgmt, std::string &proto) {
    if (id < 0) {
        WLAN_LOG(kLogError, "%s: getSsidFromId: id=%d, invalid net id", kModule, id);
        return;
    }
    profiles_.wpaGetNetworkAttr(id, "ssid", ssid);
    profiles_.wpaGetNetworkAttr(id, "key_mgmt", keyMgmt);
    profiles_.wpaGetNetworkAttr(id, "proto", proto);
    if (keyMgmt == "NONE") checkIfWep(id, keyMgmt);
}

void Queries::getSavedConnInfo(std::string &ssid, std::string &bssid, std::string &freq, std::string &keyMgmt) {
    saved_.get(ssid, bssid, freq, keyMgmt);
}

std::string Queries::wpaGetStatus() { return request("STATUS-NO_EVENTS", kReplySize); }

void Queries::wpaFetchSignalPollAttr(std::string &out) { out = request("SIGNAL_POLL", kReplySize); }

void Queries::getConnectionInfo(std::string &out) {
    const std::string status = wpaGetStatus();
    const std::string state = parse_value(status, "wpa_state", "");
    if (state != "COMPLETED") {
        WLAN_LOG(kLogVerbose, "%s: unexpected wpa_state or failed to parse: sta=%s", kModule, state.c_str());
        out = "NA";
        return;
    }
    std::string keyMgmt = parse_value(status, "key_mgmt", "");
    if (keyMgmt == "NONE") checkIfWep(atoi(parse_value(status, "id", "-1").c_str()), keyMgmt);
    const std::string S(1, kFieldSeparator);
    out = "ssid=" + parse_value(status, "ssid", "") + S + "key_mgmt=" + keyMgmt + S + "bssid=" +
          parse_value(status, "bssid", "") + S + "freq=" + parse_value(status, "freq", "") + S + "ip=" +
          parse_value(status, "ip_address", "");
}

void Queries::getMacAddress(std::string &out) {
    const std::string reply = request("DRIVER MACADDR", kReplySize);
    const std::string mac = trimmed(parse_value(reply, "Macaddr", ""));
    if (mac.size() == kMacLength) {
        out = mac;
        return;
    }
    WLAN_LOG(kLogVerbose, "%s: unexpected mac addr or failed to parse: str=%s", kModule, reply.c_str());
    out = "NA";
}

}  // namespace wlan
