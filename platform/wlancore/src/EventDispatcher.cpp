#include "wlancore/EventDispatcher.h"

#include <unistd.h>

#include <exception>
#include <memory>

#include "Log.h"
#include "Payload.h"
#include "wifistats/WifiStatsManager.h"
#include "wlancore/Identity.h"
#include "wlancore/Monitor.h"
#include "wlancore/Singleton.h"
#include "wlancore/WifiManager.h"

namespace wlan {

const char *const CmStateStr[7] = {"NA", "READY", "PENDING", "CONNECTED_CAPTIVE", "CONNECTED_INET_ERR",
                                   "L2CONNECTED", "OBTAINEDIP"};

namespace {

constexpr const char *kModule = "wifi_event_dispatcher";
constexpr long kQueueWaitMs = 30;
constexpr long kIdleSleepNs = 100 * 1000 * 1000L;
constexpr int kStateReady = 1;
constexpr int kStateL2Connected = 5;
constexpr int kStateObtainedIp = 6;
constexpr int kNoReason = -1;

void endProcess(int status) { _exit(status); }

EventDispatcher::ProcessEnd processEnd = endProcess;

std::string field(const char *key, const std::string &value) { return std::string(key) + "=" + value; }

std::string disconnectedPayload(int reason) {
    return "state=DISCONNECTED" + std::string(1, kFieldSeparator) + "reason=" + std::to_string(reason);
}

}  // namespace

Mutex &get_mutex() {
    static Mutex lock;
    return lock;
}

ujoWifiHal_error_t initInternalRssiBar() {
    MutexLock hold(get_mutex());
    try {
        std::string scratch;
        WifiStatsManager &stats = Singleton<WifiStatsManager>::instance("wlan0");
        stats.reset();
        stats.get_qzm(scratch);
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", "wifi_wifid_api", "ujoWifiHal_error_t initInternalRssiBar()", __LINE__,
                 e.what());
        return WIFID_ERROR;
    }
    return WIFID_OK;
}

void EventDispatcher::setProcessEnd(ProcessEnd end) { processEnd = end ? end : endProcess; }

EventDispatcher::EventDispatcher() = default;

EventDispatcher::~EventDispatcher() {
    cancel();
    if (status() != 0) WLAN_LOG(kLogError, "%s: error=%d", kModule, status());
    stopAndJoin();
}

void EventDispatcher::init(Callback callback) {
    MutexLock hold(mutex_);
    callback_ = callback;
    start();
}

void EventDispatcher::shutDownManagers() {
    Singleton<WifiManager>::destroy();
    WLAN_LOG(kLogProgress, "%s: shutting down WFMGR_DESTROY", kModule);
    Singleton<WifiStatsManager>::destroy();
    WLAN_LOG(kLogProgress, "%s: shutting down WIFISTATS_DESTROY", kModule);
    Singleton<WifiUEventHandler>::destroy();
    WLAN_LOG(kLogProgress, "%s: shutting down WIFIUEVENTHDL_DESTROY", kModule);
}

void EventDispatcher::run() {
    WLAN_LOG(kLogVerbose, "%s: EventDispatcher started", kModule);
    try {
        while (is_running()) {
            std::unique_ptr<BaseEvent> event(waitEventUntil(kQueueWaitMs));
            if (!event) {
                nanosleepCurrent(0, kIdleSleepNs);
                continue;
            }
            dispatch(event.get());
        }
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", kModule, "virtual void EventDispatcher::run()", __LINE__, e.what());
    }
    WLAN_LOG(kLogError, "%s: EventDispatcher exited", kModule);
    shutDownManagers();
    processEnd(0);
}

void EventDispatcher::dispatch(BaseEvent *event) {
    // The connection re-baselines the statistics before the dispatcher's own
    // lock, as queries hold the statistics lock before this one.
    auto *wifi = dynamic_cast<WifiEvent *>(event);
    if (wifi && wifi->id() == WifiEvent::Connected && wifi->count() == 1) initInternalRssiBar();
    MutexLock hold(mutex_);
    WLAN_LOG(kLogProgress, "%s: code=%s", kModule, event->str().c_str());
    auto *system = dynamic_cast<SystemEvent *>(event);
    if (system && dispatch_system(system)) return;
    if (wifi) dispatch_wifi(wifi);
}

bool EventDispatcher::dispatch_system(SystemEvent *event) {
    if (!event) return false;
    switch (event->id()) {
    case SystemEvent::InitComplete:
        WLAN_LOG(kLogProgress, "%s: Initialization complete...", kModule);
        send(WIFID_EVT_INIT_COMPLETE, "state=1");
        return true;
    case SystemEvent::ThreadFatal: {
        const std::string who = event->textParam(0);
        WLAN_LOG(kLogError, "%s: thread failed: %s", kModule, who.c_str());
        shutDownManagers();
        WLAN_LOG(kLogProgress, "%s: shutting down EVDSP_DESTROY", kModule);
        WLAN_LOG(kLogProgress, "%s: service daemon restarts", kModule);
        processEnd(0);
        return true;
    }
    default:
        WLAN_LOG(kLogVerbose, "%s: uprocessed: system-ev=%d", kModule, event->id());
        return false;
    }
}

void EventDispatcher::getStateEventSsidStr(int networkId, const char *stateName, std::string &out) {
    WifiManager &manager = Singleton<WifiManager>::instance("wlan0");
    std::string info, ssid, keyMgmt, proto;
    manager.queries().getConnectionInfo(info);
    manager.queries().getSsidFromId(networkId, ssid, keyMgmt, proto);
    const std::string sep(1, kFieldSeparator);
    std::string ssidPart = field("ssid", ssid) + sep;
    const size_t at = info.find("key_mgmt=");
    if (at != std::string::npos) {
        ssidPart += info.substr(at);
    } else {
        ssidPart += field("key_mgmt", keyMgmt) + sep + field("proto", proto);
    }
    out = field("state", stateName) + sep + ssidPart;
}

void EventDispatcher::stateChanged(WifiEvent *event) {
    const char *name = "NETWORK_STATE_CHANGED_EVENT";
    std::string payload;
    switch (event->id()) {
    case WifiEvent::Associating:
        if (event->count() == 1) {
            getStateEventSsidStr(event->intParam(0), "CONNECTING", payload);
            WLAN_LOG(kLogProgress, "%s: WifiEvent=%s, state=%s", kModule, name, "CONNECTING");
        }
        break;
    case WifiEvent::Connected:
        state = kStateL2Connected;
        if (event->count() == 1) {
            getStateEventSsidStr(event->intParam(0), "L2CONNECTED", payload);
            std::string ssid, bssid, freq, keyMgmt;
            Singleton<WifiManager>::instance("wlan0").queries().getSavedConnInfo(ssid, bssid, freq, keyMgmt);
            const std::string sep(1, kFieldSeparator);
            payload += sep + field("freq", freq) + sep + field("bssid", bssid);
            WLAN_LOG(kLogProgress, "%s: WifiEvent=%s, state=%s", kModule, name, "L2CONNECTED");
        }
        break;
    case WifiEvent::ConnFailed:
        WLAN_LOG(kLogProgress, "%s: WifiEvent: CONNECTION_FAILED", kModule);
        [[fallthrough]];
    case WifiEvent::Disconnected: {
        state = kStateReady;
        const int reason = event->count() > 0 ? event->intParam(0) : kNoReason;
        payload = disconnectedPayload(reason);
        WLAN_LOG(kLogProgress, "%s: WifiEvent=%s, state=DISCONNECTED, reason=%d", kModule, name, reason);
        break;
    }
    default:  // scanning
        state = kStateReady;
        payload = disconnectedPayload(1);
        WLAN_LOG(kLogProgress, "%s: WifiEvent: SCANNING, %s, state=DISCONNECTED, reason=1", kModule, "");
        break;
    }
    send(WIFID_EVT_NETWORK_STATE_CHANGED, payload);
}

void EventDispatcher::dispatch_wifi(WifiEvent *event) {
    const std::string sep(1, kFieldSeparator);
    switch (event->id()) {
    case WifiEvent::Associating:
    case WifiEvent::Connected:
    case WifiEvent::Disconnected:
    case WifiEvent::ConnFailed:
    case WifiEvent::Scanning:
        stateChanged(event);
        return;
    case WifiEvent::ScanComplete:
        WLAN_LOG(kLogProgress, "%s: WifiEvent: SCAN_COMPLETE", kModule);
        notifyEvent(WIFID_EVT_SCAN_COMPLETE, nullptr, 0);
        return;
    case WifiEvent::ScanStarted:
        WLAN_LOG(kLogProgress, "%s: WifiEvent: SCAN_START", kModule);
        notifyEvent(WIFID_EVT_SCAN_START, nullptr, 0);
        return;
    case WifiEvent::ConnectionStateChanged:
        WLAN_LOG(kLogProgress, "%s: WifiEvent: STATE_CHANGED", kModule);
        return;
    case WifiEvent::NetworkUpdateOk: {
        if (event->count() != WifiEvent::NUM_PARAMS_PROFILE_UPDATE_OK_EVENT) {
            WLAN_LOG(kLogError, "%s: PROFILE_UPDATE_OK invalid number of params, expected=%d, actual=%d", kModule,
                     static_cast<int>(WifiEvent::NUM_PARAMS_PROFILE_UPDATE_OK_EVENT),
                     static_cast<int>(event->count()));
            return;
        }
        const std::string ssid = event->textParam(0), method = event->textParam(1), action = event->textParam(2);
        if (ssid.empty()) {
            WLAN_LOG(kLogError, "%s: PROFILE_UPDATE_OK error: emptySSID", kModule);
            return;
        }
        if (method.empty()) WLAN_LOG(kLogError, "%s: PROFILE_UPDATE_OK error: emptySMethod", kModule);
        if (action.empty()) {
            WLAN_LOG(kLogError, "%s: PROFILE_UPDATE_OK error: emptyProfileAction", kModule);
            return;
        }
        WLAN_LOG(kLogVerbose, "%s: WifiEvent: PROFILE_UPDATE_OK,ssid=%s,smethod=%s,profileAction=%s", kModule,
                 ssid_obfuscate(ssid).c_str(), method.c_str(), action.c_str());
        send(WIFID_EVT_PROFILE_UPDATE_OK,
             field("essid", ssid) + sep + field("smethod", method) + sep + field("profileAction", action));
        return;
    }
    case WifiEvent::NetworkUpdateFailed:
        WLAN_LOG(kLogProgress, "%s: WifiEvent: PROFILE_UPDATE_FAILED", kModule);
        if (event->count() == 0) {
            notifyEvent(WIFID_EVT_PROFILE_UPDATE_FAILED, nullptr, 0);
        } else {
            send(WIFID_EVT_PROFILE_UPDATE_FAILED, dispstr(static_cast<ReasonCode>(event->intParam(0))));
        }
        return;
    case WifiEvent::P2pState: {
        if (event->count() == 0) {
            WLAN_LOG(kLogError, "%s: WifiEvent:WIFI_P2P_STATE missing state info", kModule);
            return;
        }
        const std::string p2pState = event->textParam(0), ifname = event->textParam(1);
        WLAN_LOG(kLogProgress, "%s: P2P state=%s ifname=%s", kModule, p2pState.c_str(), ifname.c_str());
        send(WIFID_EVT_P2P_STATE, field("state", p2pState) + sep + field("ifname", ifname));
        return;
    }
    case WifiEvent::P2pConnectionChanged:
        WLAN_LOG(kLogProgress, "%s: WifiEvent: %s, state=P2P_STA_CONNECTED", kModule, "");
        send(WIFID_EVT_P2P_STATE, "state=P2P_STA_CONNECTED");
        return;
    case WifiEvent::ProvisioneeFound: {
        if (event->count() != WifiEvent::NUM_PARAMS_PROVISIONEE_FOUND_EVENT) return;
        const std::string ssid = event->textParam(0), mac = event->textParam(1), rssi = event->textParam(2);
        WLAN_LOG(kLogVerbose, "%s: PROVISIONEE_FOUND,ssid=%s,mac=%s,rssi=%s", kModule, ssid_obfuscate(ssid).c_str(),
                 mac.c_str(), rssi.c_str());
        send(WIFID_EVT_PROVISIONEE_FOUND, field("ssid", ssid) + sep + field("rssi", rssi) + sep + field("mac", mac));
        return;
    }
    case WifiEvent::P2pConnected:
    case WifiEvent::P2pDisconnected:
        if (event->count() != 1) return;
        send(event->id() == WifiEvent::P2pConnected ? WIFID_EVT_P2P_CONNECTED : WIFID_EVT_P2P_DISCONNECTED,
             event->textParam(0));
        return;
    case WifiEvent::ChannelSwitch:
        if (event->count() != 1 || (state != kStateL2Connected && state != kStateObtainedIp)) return;
        send(WIFID_EVT_CHANNEL_SWITCH, "state=L2CONNECTED" + sep + "freq=" + std::to_string(event->intParam(0)));
        return;
    default:
        WLAN_LOG(kLogVerbose, "%s: uprocessed: wifi-ev=%d", kModule, event->id());
        return;
    }
}

void EventDispatcher::send(_wifidEventType type, const std::string &payload) {
    notifyEvent(type, payload.c_str(), static_cast<unsigned int>(payload.size()));
}

ujo_status_t EventDispatcher::notifyEvent(_wifidEventType type, const char *payload, unsigned int length) {
    if (!callback_) return WIFID_ERROR;
    return callback_(type, payload, length);
}

void EventDispatcher::getCurrentState(std::string &out) {
    MutexLock hold(mutex_);
    out = CmStateStr[state];
}

}  // namespace wlan
