// The library's five entry points: each code becomes one call on a manager,
// every failure one status value.
#include <string.h>

#include <exception>
#include <string>
#include <vector>

#include "Log.h"
#include "Payload.h"
#include "wifistats/WifiStatsManager.h"
#include "wlancore/EventDispatcher.h"
#include "wlancore/Singleton.h"
#include "wlancore/WifiManager.h"
#include "wlancore/wifid_api.h"

namespace wlan {
namespace {

constexpr const char *kModule = "wifi_wifid_api";
constexpr const char *kInterface = "wlan0";

WifiManager &manager() { return Singleton<WifiManager>::instance(kInterface); }
WifiStatsManager &stats() { return Singleton<WifiStatsManager>::instance(kInterface); }

// Runs `body`; an error it raises is logged under `signature` and gives -1.
template <typename F>
ujoWifiHal_error_t guarded(const char *signature, int line, F body) {
    try {
        return body();
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", kModule, signature, line, e.what());
        return WIFID_ERROR;
    }
}

// The network record of a payload, or false (logged) when its SSID is empty.
bool networkRecord(const char *payload, const char *signature, int line, NetworkItem &item) {
    item = parseNetworkPayload(payload);
    if (!item.ssid.empty()) return true;
    WLAN_LOG(kLogError, "%s: Error: %s(%d): %s", kModule, signature, line, "wrong parameter");
    return false;
}

bool empty(const char *text) { return !text || !*text; }

ujoWifiHal_error_t getStats(getMsgType_t type, char *buf, size_t bufLen) {
    return guarded("ujoWifiHal_error_t getStats(getMsgType_t, char *, size_t)", __LINE__, [&] {
        std::string text;
        WifiStatsManager &s = stats();
        switch (type) {
        case WIFID_GET_DRIVER_STATS: s.get_driver_stats(text); break;
        case WIFID_GET_TRAFFIC_STATS: s.get_traffic_stats(text); break;
        case WIFID_GET_NOISE_STATS: s.get_noise_stats(text); break;
        case WIFID_GET_MAX_SIGNAL_STATS: s.get_max_signal_stats(text); break;
        default: s.get_qzm(text); break;
        }
        if (text.empty()) return WIFID_EMPTY_STATS;
        copyIntoBuffer(text, buf, bufLen);
        return WIFID_OK;
    });
}

ujoWifiHal_error_t getToken(getMsgType_t type, char *buf, char **out, size_t *outLen) {
    const char *signature = "ujoWifiHal_error_t getToken(getMsgType_t, char *, char **, size_t *)";
    return guarded(signature, __LINE__, [&] {
        std::string text;
        if (type == WIFID_GET_TOKEN_ID) {
            NetworkItem item;
            if (!networkRecord(buf, signature, __LINE__, item)) return WIFID_INVALID;
            manager().queries().getTokenId(item, text);
        } else {
            manager().queries().getTokens(text);
        }
        return copyOutText(text, out, outLen);
    });
}

ujoWifiHal_error_t getState(char **out, size_t *outLen) {
    try {
        std::string text;
        Singleton<EventDispatcher>::instance().getCurrentState(text);
        return copyOutText(text, out, outLen);
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", kModule, "ujoWifiHal_error_t getState(char **, size_t *)", __LINE__,
                 e.what());
        return WIFID_OK;
    }
}

ujoWifiHal_error_t getScanResults(bool detailed, const char *options, char **out, size_t *outLen) {
    return guarded("ujoWifiHal_error_t getScanResults(bool, char *, char **, size_t *)", __LINE__, [&] {
        const long limit = scanLimit(options);
        std::vector<ScanResultItemExportable> list;
        if (detailed) {
            manager().scans().detailedScanList(list);
        } else {
            manager().scans().scanList(list, 0);
        }
        list.resize(limitedCount(limit, list.size()));
        std::string text;
        for (const auto &entry : list) text += detailed ? entry.detailedStr() : entry.str();
        return copyOutText(text, out, outLen);
    });
}

ujoWifiHal_error_t getZqsCandidateList(char **out, size_t *outLen) {
    if (!out || !outLen) return WIFID_INVALID;
    return guarded("ujoWifiHal_error_t getZqsCandidateList(char **, size_t *)", __LINE__, [&] {
        std::vector<ZqsCandidateItem> candidates;
        manager().zeroTouch().zqsCandidateList(candidates);
        std::string text;
        for (const auto &c : candidates) text += "mac=" + c.mac + kFieldSeparator + "ssid=" + c.ssid + "\n";
        return copyOutText(text, out, outLen);
    });
}

ujoWifiHal_error_t getQuery(getMsgType_t type, char *buf, size_t bufLen, char **out, size_t *outLen) {
    switch (type) {
    case WIFID_GET_DRIVER_STATS:
    case WIFID_GET_TRAFFIC_STATS:
    case WIFID_GET_NOISE_STATS:
    case WIFID_GET_MAX_SIGNAL_STATS:
    case WIFID_GET_QZM_REPORT:
        return getStats(type, buf, bufLen);
    case WIFID_GET_TOKEN_ID:
    case WIFID_GET_TOKENS:
        return getToken(type, buf, out, outLen);
    case WIFID_GET_STATE:
        return getState(out, outLen);
    case WIFID_GET_PROFILES:
        return guarded("ujoWifiHal_error_t getProfiles(char **, size_t *)", __LINE__, [&] {
            std::string text;
            manager().queries().getConfig(text);
            return copyOutText(text, out, outLen);
        });
    case WIFID_GET_SCAN_RESULTS:
    case WIFID_GET_DETAILED_SCAN_RESULTS:
        return getScanResults(type == WIFID_GET_DETAILED_SCAN_RESULTS, buf, out, outLen);
    case WIFID_GET_CONN_INFO:
        return guarded("ujoWifiHal_error_t getConnInfo(char **, size_t *)", __LINE__, [&] {
            std::string text;
            manager().queries().getConnectionInfo(text);
            return copyOutText(text, out, outLen);
        });
    case WIFID_GET_MAC_ADDRESS:
        return guarded("ujoWifiHal_error_t getMacAddress(char *, size_t)", __LINE__, [&] {
            std::string text;
            manager().queries().getMacAddress(text);
            copyIntoBuffer(text, buf, bufLen);
            return WIFID_OK;
        });
    case WIFID_GET_ZQS_CANDIDATES:
        return getZqsCandidateList(out, outLen);
    case WIFID_GET_RSSI:
    case WIFID_GET_OTHER_ANT_RSSI:
        if (!buf) return WIFID_ERROR;
        return guarded("ujoWifiHal_error_t getRssi(getMsgType_t, char *)", __LINE__, [&] {
            RadioControl &radio = manager().radio();
            const int rssi = type == WIFID_GET_RSSI ? radio.getRssi() : radio.getOtherAntRssi();
            buf[0] = static_cast<char>(static_cast<signed char>(rssi));
            return WIFID_OK;
        });
    case WIFID_GET_SPEED:
        if (!buf) return WIFID_ERROR;
        return guarded("ujoWifiHal_error_t getSpeed(char *)", __LINE__, [&] {
            const uint32_t speed = manager().radio().getSpeed();
            memcpy(buf, &speed, sizeof speed);
            return speed != 0 ? WIFID_OK : WIFID_ERROR;
        });
    default:
        return type == WIFID_GET_UNSUPPORTED || type < 0 ? WIFID_INVALID : WIFID_OK;
    }
}

template <typename F>
ujoWifiHal_error_t command(const char *name, F body) {
    const std::string signature = std::string("ujoWifiHal_error_t ") + name + "(const char *)";
    return guarded(signature.c_str(), __LINE__, [&] {
        body();
        return WIFID_OK;
    });
}

ujoWifiHal_error_t setProfile(setMsgType_t type, const char *payload) {
    const char *signature = "ujoWifiHal_error_t setProfile(setMsgType_t, const char *)";
    return guarded(signature, __LINE__, [&] {
        NetworkItem item;
        if (!networkRecord(payload, signature, __LINE__, item)) return WIFID_INVALID;
        if (type == WIFID_SET_PROFILE_CREATE) {
            WLAN_LOG(kLogProgress, "%s: Create profile", kModule);
            manager().createProfile(item);
        } else if (type == WIFID_SET_PROFILE_UPDATE) {
            WLAN_LOG(kLogProgress, "%s: Update profile", kModule);
            manager().updateProfile(item);
        } else {
            WLAN_LOG(kLogProgress, "%s: Delete profile", kModule);
            manager().deleteProfile(item);
        }
        return WIFID_OK;
    });
}

ujoWifiHal_error_t setZqs(setMsgType_t type, const char *payload) {
    if ((type == WIFID_SET_ZQS_ADD || type == WIFID_SET_ZQS_REMOVE) && empty(payload)) return WIFID_INVALID;
    return command("setZqs", [&] {
        switch (type) {
        case WIFID_SET_ZQS_INIT: manager().zqsInit(); break;
        case WIFID_SET_ZQS_DEINIT: manager().zqsDeInit(); break;
        case WIFID_SET_ZQS_ADD: manager().zqsAdd(payload); break;
        default: manager().zqsRemove(payload); break;
        }
    });
}

ujoWifiHal_error_t setCommand(setMsgType_t type, const char *payload) {
    switch (type) {
    case WIFID_SET_START: return command("setStart", [] { manager().startWifi(); });
    case WIFID_SET_STOP: return command("setStop", [] { manager().stopWifi(); });
    case WIFID_SET_CONNECT: {
        const char *signature = "ujoWifiHal_error_t setConnect(const char *)";
        return guarded(signature, __LINE__, [&] {
            NetworkItem item;
            if (!networkRecord(payload, signature, __LINE__, item)) return WIFID_INVALID;
            WLAN_LOG(kLogProgress, "%s: WifiManager CONN_REQ", kModule);
            manager().connect(item);
            return WIFID_OK;
        });
    }
    case WIFID_SET_RECONNECT:
        return command("setReconnect", [] {
            WLAN_LOG(kLogProgress, "%s: WifiManager RECONN_REQ", kModule);
            manager().reconnect();
        });
    case WIFID_SET_DISCONNECT:
        return command("setDisconnect", [] {
            WLAN_LOG(kLogProgress, "%s: WifiManager DISC_REQ", kModule);
            manager().disconnect();
        });
    case WIFID_SET_ENABLE_NET: return command("setEnableNet", [&] { manager().enableNetwork(payload); });
    case WIFID_SET_DISABLE_NET: return command("setEnableNet", [&] { manager().disableNetwork(payload); });
    case WIFID_SET_ENABLE_ALL_NETS: return command("setEnableNet", [] { manager().enableNetworks(1); });
    case WIFID_SET_DISABLE_ALL_NETS: return command("setEnableNet", [] { manager().enableNetworks(0); });
    case WIFID_SET_PROFILE_CREATE:
    case WIFID_SET_PROFILE_UPDATE:
    case WIFID_SET_PROFILE_DELETE:
        return setProfile(type, payload);
    case WIFID_SET_SCAN:
        return command("setScan", [&] {
            WLAN_LOG(kLogVerbose, "%s: request scan...", kModule);
            manager().scan(payload && strcmp(payload, "scanonly=1") == 0 ? 1 : 0);
        });
    case WIFID_SET_CREATE_P2P_GROUP:
        return command("setCreateP2pGroup", [&] { manager().p2pCreateGroup(empty(payload) ? nullptr : payload); });
    case WIFID_SET_REMOVE_P2P_GROUP: return command("setRemoveP2pGroup", [] { manager().p2pRemoveGroup(); });
    case WIFID_SET_COUNTRY_CODE:
        if (empty(payload)) return WIFID_OK;
        return command("setCountryCode", [&] { manager().setCountryCode(payload); });
    case WIFID_SET_SAVE_CONFIG: return command("setConfig", [] { manager().saveConfig(); });
    case WIFID_SET_RESTORE_CONFIG: return command("setConfig", [] { manager().restoreConfig(); });
    case WIFID_SET_SYNC_EAP_KEY: return command("setConfig", [] { manager().syncEapKey(); });
    case WIFID_SET_ZQS_INIT:
    case WIFID_SET_ZQS_DEINIT:
    case WIFID_SET_ZQS_ADD:
    case WIFID_SET_ZQS_REMOVE:
        return setZqs(type, payload);
    case WIFID_SET_HIDE_SSID: return command("setHideSsid", [] { manager().hideSsid(); });
    case WIFID_SET_SWITCH_ANTENNA:
        return guarded("ujoWifiHal_error_t setSwitchAntenna(const char *)", __LINE__,
                       [] { return manager().radio().switchAntenna() != 0 ? WIFID_ERROR : WIFID_OK; });
    case WIFID_SET_STATS_ENABLE:
        return command("setWifiStats", [] {
            MutexLock hold(get_mutex());
            stats().reset();
            stats().enable_traffic_report();
        });
    case WIFID_SET_STATS_DISABLE:
        return command("setWifiStats", [] {
            MutexLock hold(get_mutex());
            stats().disable_traffic_report();
        });
    case WIFID_SET_LPM_DUTY_CYCLE:
        if (empty(payload)) return WIFID_OK;
        return command("setLpmDutyCycle", [&] {
            WLAN_LOG(kLogVerbose, "%s: Set lpm duty cycle...", kModule);
            manager().setLpmDutyCycle(payload);
        });
    case WIFID_SET_POWER_SAVE_MODE:
        if (empty(payload)) return WIFID_OK;
        return command("setPowerSaveMode", [&] {
            WLAN_LOG(kLogVerbose, "%s: Set power save mode ...", kModule);
            manager().setPowerSaveMode(payload);
        });
    default:
        return WIFID_INVALID;
    }
}

}  // namespace

}  // namespace wlan

using namespace wlan;

extern "C" {

ujoWifiHal_error_t wifidInit(wifidApi_eventHandler_t handler) {
    return guarded("ujoWifiHal_error_t wifidInit(wifidApi_eventHandler_t)", __LINE__, [&] {
        Singleton<EventDispatcher>::instance().init(handler);
        WifiManager &wifi = manager();
        wifi.init();
        stats().init();
        WifiUEventHandler &uevent = Singleton<WifiUEventHandler>::instance(wifi);
        wifi.setUEventHandler(&uevent);
        uevent.init();
        return WIFID_OK;
    });
}

ujoWifiHal_error_t wifidDeInit(void) {
    return guarded("ujoWifiHal_error_t wifidDeInit()", __LINE__, [] {
        Singleton<WifiManager>::destroy();
        WLAN_LOG(kLogProgress, "%s: shutting down WFMGR_DESTROY", kModule);
        Singleton<WifiStatsManager>::destroy();
        WLAN_LOG(kLogProgress, "%s: shutting down WIFISTATS_DESTROY", kModule);
        Singleton<WifiUEventHandler>::destroy();
        WLAN_LOG(kLogProgress, "%s: shutting down WIFIUEVENTHDL_DESTROY", kModule);
        Singleton<EventDispatcher>::destroy();
        WLAN_LOG(kLogProgress, "%s: shutting down EVDSP_DESTROY", kModule);
        return WIFID_OK;
    });
}

ujoWifiHal_error_t wifidGet(getMsgType_t type, char *buf, size_t bufLen, char **out, size_t *outLen) {
    MutexLock hold(get_mutex());
    return getQuery(type, buf, bufLen, out, outLen);
}

ujoWifiHal_error_t wifidSet(setMsgType_t type, const char *payload) { return setCommand(type, payload); }

ujoWifiHal_error_t wifidFreeBuf(int, char *buf) {
    free(buf);
    return WIFID_OK;
}

}  // extern "C"
