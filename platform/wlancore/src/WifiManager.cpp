#include "wlancore/WifiManager.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>

#include "Log.h"
#include "wlancore/Events.h"
#include "wlancore/Exception.h"
#include "wlancore/TextUtils.h"
#include "wlancore/WifiMetrics.h"

namespace wlan {

namespace {

constexpr const char *kModule = "wifi_mgr";
constexpr long kIdlePollNs = 100 * 1000 * 1000L;
constexpr long kStartPauseNs = 200 * 1000 * 1000L;
constexpr int kStartAttempts = 3;
constexpr unsigned kStatusReplySize = 1024;
constexpr const char *kDispatchFunction = "void WifiManager::handleCtrlEvent(const WifiManager::ControlEvent &)";

void postWifi(int id) { postEvent(new WifiEvent(id)); }
void postWifi(int id, int value) { postEvent(new WifiEvent(id, value)); }
void postWifi(int id, const std::string &value) { postEvent(new WifiEvent(id, value)); }

bool has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

}  // namespace

const WifiManager::StateEntry WifiManager::stateHandlerTab_[4] = {
    {&WifiManager::doStateUnknown, nullptr, nullptr},
    {&WifiManager::doStateIdle, nullptr, nullptr},
    {&WifiManager::doStateConnected, nullptr, nullptr},
    {&WifiManager::doStateIdle, nullptr, nullptr},
};

WifiManager::WifiManager(const char *ifname)
    : SupplicantControl(ifname),
      ProfileManager(static_cast<SupplicantControl &>(*this)),
      radio_(*this),
      zqs_(*this),
      p2p_(*this),
      scans_(*this, [this](const std::string &ssid) { return knownNetwork(ssid); }),
      queries_(*this, *this, saved_) {}

WifiManager::~WifiManager() {
    closeSupplicantConnection();
    stopSupplicant();
    cancel();
    if (status() != 0) WLAN_LOG(kLogError, "%s: error=%d", kModule, status());
    stopAndJoin();
    monitor_.reset();
}

void WifiManager::init() {
    MutexLock hold(queue_.lock());
    start();
}

void WifiManager::postControlEvent(const ControlEvent &event) { queue_.post(event); }

void WifiManager::startWifi() {
    MutexLock hold(restartLock_);
    restartPending_ = true;
    postControlEvent({Cmd::Start, {}});
}

void WifiManager::stopWifi() { postControlEvent({Cmd::Stop, {}}); }

void WifiManager::checkSupplicant() {
    MutexLock hold(restartLock_);
    if (restartPending_) {
        WLAN_LOG(kLogProgress, "%s: Restart supplicant is in process, no need to do it again", kModule);
        return;
    }
    restartPending_ = true;
    postControlEvent({Cmd::RestartSupplicant, {}});
}

void WifiManager::saveConfig() { postControlEvent({Cmd::SaveConfig, {}}); }

State WifiManager::state() {
    MutexLock hold(stateLock_);
    return state_;
}

bool WifiManager::isConnectedState() { return state() == State::Associated; }
bool WifiManager::isStarted() { return state() != State::NotAvailable; }

WifiManager::StateEntry WifiManager::getStateHandler(State s) const {
    const int index = int(s);
    if (index < 0 || index > 3) return {nullptr, nullptr, nullptr};
    return stateHandlerTab_[index];
}

void WifiManager::disconnect() { postControlEvent({Cmd::Disconnect, {}}); }
void WifiManager::reconnect() { postControlEvent({Cmd::Reconnect, {}}); }
void WifiManager::connect(const NetworkItem &item) { postControlEvent({Cmd::Connect, item}); }
void WifiManager::createProfile(const NetworkItem &item) { postControlEvent({Cmd::CreateNetwork, item}); }
void WifiManager::deleteProfile(const NetworkItem &item) { postControlEvent({Cmd::DeleteNetwork, item}); }
void WifiManager::updateProfile(const NetworkItem &item) { postControlEvent({Cmd::UpdateNetwork, item}); }
void WifiManager::enableNetworks(int enable) {
    postControlEvent({enable ? Cmd::EnableAllNetworks : Cmd::DisableAllNetworks, {}});
}
void WifiManager::enableNetwork(const char *ssid) { postControlEvent({Cmd::EnableNetwork, std::string(ssid)}); }
void WifiManager::disableNetwork(const char *ssid) { postControlEvent({Cmd::DisableNetwork, std::string(ssid)}); }
void WifiManager::restoreConfig() { postControlEvent({Cmd::RestoreConfig, {}}); }
void WifiManager::syncEapKey() { postControlEvent({Cmd::SyncEapKey, {}}); }
void WifiManager::scan(unsigned char scanOnly) { postControlEvent({Cmd::Scan, int(scanOnly)}); }
void WifiManager::setCountryCode(const char *code) { postControlEvent({Cmd::SetCountryCode, std::string(code)}); }
void WifiManager::setPowerSaveMode(const char *settings) {
    postControlEvent({Cmd::SetPowerSaveMode, std::string(settings)});
}
void WifiManager::setLpmDutyCycle(const std::string &settings) { postControlEvent({Cmd::SetLpmDutyCycle, settings}); }
void WifiManager::setTxDutyCycle(const char *percent) { postControlEvent({Cmd::TxDutyCycle, std::string(percent)}); }
void WifiManager::zqsInit() { postControlEvent({Cmd::ZqsInit, {}}); }
void WifiManager::zqsDeInit() { postControlEvent({Cmd::ZqsDeinit, {}}); }
void WifiManager::zqsAdd(const std::string &candidate) { postControlEvent({Cmd::ZqsAdd, candidate}); }
void WifiManager::zqsRemove(const std::string &candidate) { postControlEvent({Cmd::ZqsRemove, candidate}); }
void WifiManager::hideSsid() { postControlEvent({Cmd::HideSsid, {}}); }

void WifiManager::run() {
    WLAN_LOG(kLogVerbose, "%s: WifiManager started.", kModule);
    try {
        while (is_running()) {
            ControlEvent event;
            if (!queue_.take(event)) {
                Thread::nanosleepCurrent(0, kIdlePollNs);
                continue;
            }
            handleCtrlEvent(event);
        }
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", kModule, "virtual void WifiManager::run()", 335, e.what());
    }
    WLAN_LOG(kLogProgress, "%s: WifiManager exited", kModule);
    postEvent(new SystemEvent(SystemEvent::ThreadFatal, std::string("WifiManager")));
}

void WifiManager::handleCtrlEvent(const ControlEvent &event) {
    const State current = state();
    WLAN_LOG(kLogProgress, "%s: handleCtrlEvent: ev=%s, state=%s", kModule, str(event.cmd), str(current));
    const StateEntry entry = getStateHandler(current);
    if (!entry.handler) {
        WLAN_LOG(kLogError, "%s: handleCtrlEvent: InvalidHandler,state=%s", kModule, str(current));
        return;
    }
    try {
        (this->*entry.handler)(event);
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", kModule, kDispatchFunction, 826, e.what());
        throw;
    }
}

void WifiManager::changeState(State to) {
    MutexLock hold(stateLock_);
    if (to == state_) return;
    const State from = state_;
    const StateEntry old = getStateHandler(from), next = getStateHandler(to);
    if (old.exit) (this->*old.exit)();
    if (next.entry) (this->*next.entry)();
    state_ = to;
    WLAN_LOG(kLogProgress, "%s: state:from=%s, to=%s, %s -> %s", kModule, str(from), str(to), str(from), str(to));
    auto *event = new WifiEvent(WifiEvent::ConnectionStateChanged);
    event->add(Any(to));
    postEvent(event);
}

void WifiManager::resetThermal() {
    if (uevent_) uevent_->reset();
}

void WifiManager::startUp() {
    bool connected = false;
    for (int attempt = 0; attempt < kStartAttempts && !connected; ++attempt) {
        try {
            closeSupplicantConnection();
            stopSupplicant();
        } catch (const Exception &) {
        }
        try {
            controlInterface("wlan0", false);
            notifyDriverStatus(2);
        } catch (const Exception &) {
        }
        controlInterface("wlan0", true);
        writeWifiSTA();
        notifyDriverStatus(0);
        startSupplicant();
        Thread::nanosleepCurrent(0, kStartPauseNs);
        connected = wpaOpenConn();
    }
    if (!connected) {
        stopSupplicant();
        throw Exception("WPA: failed to restart driver/supplicant and connect during Start");
    }
    try {
        wpaVerifyConn();
    } catch (const Exception &) {
        stopSupplicant();
        throw Exception("WPA: failed to connect to wpa_supplicant during Start");
    }
    wpaCommand("ENABLE_NETWORK all");
    postControlEvent({Cmd::SaveConfig, {}});
    resetThermal();
    changeState(State::Searching);
    syncConnStatus();
    postControlEvent({Cmd::Scan, 0});
    {
        MutexLock hold(restartLock_);
        restartPending_ = false;
    }
    postEvent(new SystemEvent(SystemEvent::InitComplete));
    WLAN_LOG(kLogProgress, "%s: startup finished", kModule);
}

void WifiManager::doStateUnknown(const ControlEvent &event) {
    switch (event.cmd) {
        case Cmd::Start: return startUp();
        case Cmd::Disconnect:
        case Cmd::Connect: return postWifi(WifiEvent::ConnFailed, -4);
        default: return;
    }
}

void WifiManager::doStateIdle(const ControlEvent &event) {
    switch (event.cmd) {
        case Cmd::Disconnect:
            postWifi(WifiEvent::Disconnected);
            changeState(State::Idle);
            wpaCommand("DISCONNECT");
            return;
        case Cmd::Connect: {
            NetworkItem item = event.item() ? *event.item() : NetworkItem();
            wpaConnectNetworkItem(&item);
            changeState(State::Searching);
            return;
        }
        default: return doStateAny(event);
    }
}

void WifiManager::doStateConnected(const ControlEvent &event) {
    switch (event.cmd) {
        case Cmd::Disconnect:
        case Cmd::ConnectTimeout:
            changeState(State::Searching);
            WLAN_LOG(kLogProgress, "%s: %s set m_localDisconnect when disconnect", kModule,
                     "void WifiManager::doStateConnected(const WifiManager::ControlEvent &)");
            m_localDisconnect = true;
            wpaCommand("DISCONNECT");
            return;
        case Cmd::Connect: {
            NetworkItem item = event.item() ? *event.item() : NetworkItem();
            std::string ssid = item.ssid;
            const int id = wpaGetNetID(ssid, item.smethod.c_str());
            if (id >= 0 && id != currentNetworkId_) {
                WLAN_LOG(kLogProgress, "%s: %s set m_localDisconnect when connect new profile", kModule,
                         "void WifiManager::doStateConnected(const WifiManager::ControlEvent &)");
                m_localDisconnect = true;
            }
            wpaConnectNetworkItem(&item);
            return;
        }
        case Cmd::SyncState: return syncConnStatus();
        default: return doStateAny(event);
    }
}

void WifiManager::doStateAny(const ControlEvent &event) {
    const std::string text = event.text() ? *event.text() : std::string();
    switch (event.cmd) {
        case Cmd::Start:
            WLAN_LOG(kLogProgress, "%s: Restart HAL", kModule);
            postWifi(WifiEvent::Disconnected);
            changeState(State::NotAvailable);
            startWifi();
            return;
        case Cmd::SetCountryCode: return radio_.doSetCountryCode(text);
        case Cmd::Reconnect: return wpaCommand("REASSOCIATE");
        case Cmd::Scan: return scans_.wpaScan(event.number() ? *event.number() : 0);
        case Cmd::SetPowerSaveMode: return radio_.doSetPowerSaveMode(text);
        case Cmd::SetLpmDutyCycle: return radio_.doSetLPMDutyCycle(text);
        case Cmd::CreateNetwork:
            if (event.item()) doCreateNetwork(*event.item());
            return;
        case Cmd::DeleteNetwork:
            if (event.item()) doDeleteNetwork(*event.item());
            return;
        case Cmd::UpdateNetwork:
            if (event.item()) {
                NetworkItem item = *event.item();
                doUpdateNetwork(item);
            }
            return;
        case Cmd::EnableAllNetworks: return wpaCommand("ENABLE_NETWORK all");
        case Cmd::DisableAllNetworks:
            if (state() == State::Associated) {
                WLAN_LOG(kLogProgress, "%s: %s set m_localDisconnect when disabling all profiles", kModule,
                         "void WifiManager::doStateAny(const WifiManager::ControlEvent &)");
                m_localDisconnect = true;
            }
            return wpaCommand("DISABLE_NETWORK all");
        case Cmd::EnableNetwork: return doEnableNetwork(text, true);
        case Cmd::DisableNetwork: return doEnableNetwork(text, false);
        case Cmd::WpaEvent:
            try {
                handleWpasupNotify(text);
            } catch (const Exception &e) {
                WLAN_LOG(kLogError, "%s: exception: WPA_EVENT handler: e=(%s)", kModule, e.what());
            }
            return;
        case Cmd::SaveConfig: return wpaCommand("SAVE_CONFIG");
        case Cmd::RestoreConfig:
            WLAN_LOG(kLogProgress, "%s: doStateAny: RESTORE_CONFIG", kModule);
            return wpaCommand("RECONFIGURE");
        case Cmd::SyncEapKey: return wpaSetKeystore(0, 2);
        case Cmd::ZqsInit: return zqs_.doZqsInit();
        case Cmd::ZqsDeinit: return zqs_.doZqsDeInit();
        case Cmd::ZqsAdd: return zqs_.doZqsAdd(text);
        case Cmd::ZqsRemove: return zqs_.doZqsRemove(text);
        case Cmd::HideSsid: return zqs_.doHideSsid();
        case Cmd::TxDutyCycle: return radio_.doSetTxDutyCycle(text);
        case Cmd::RestartSupplicant: return restartSupplicant();
        case Cmd::Stop: return stopSequence();
        default: return;
    }
}

void WifiManager::restartSupplicant() {
    WLAN_LOG(kLogVerbose, "%s: Restart supplicant", kModule);
    changeState(State::Searching);
    postWifi(WifiEvent::Disconnected);
    try {
        closeSupplicantConnection();
        stopSupplicant();
        startSupplicant();
        wpaOpenConn();
        wpaVerifyConn();
    } catch (const Exception &) {
        closeSupplicantConnection();
        stopSupplicant();
        postControlEvent({Cmd::RestartSupplicant, {}});
        return;
    }
    // The new supplicant may have connected to a saved network before the
    // monitor attached: that notification is lost, and a request for the
    // same network is then a no-op for it. Its state is read instead.
    syncConnStatus();
    MutexLock hold(restartLock_);
    restartPending_ = false;
}

void WifiManager::stopSequence() {
    WLAN_LOG(kLogProgress, "%s: IDLE/Connected state, Stop HAL now", kModule);
    resetThermal();
    changeState(State::NotAvailable);
    postWifi(WifiEvent::Disconnected);
    closeSupplicantConnection();
    stopSupplicant();
}

void WifiManager::connectionOpened() {
    // The monitor of the previous connection has ended with it.
    monitor_.reset(new WifiMonitor(*this));
    monitor_->init();
}

void WifiManager::removingNetwork(int id) {
    if (state() == State::Associated && id == currentNetworkId_) {
        WLAN_LOG(kLogProgress, "%s: %s set m_localDisconnect when removing profile", kModule,
                 "void WifiManager::doStateAny(const WifiManager::ControlEvent &)");
        m_localDisconnect = true;
    }
}

void WifiManager::wifiMonitorEvent(const char *text, int len) {
    postControlEvent({Cmd::WpaEvent, std::string(text, size_t(len))});
}

void WifiManager::disconnection(const std::string &text) {
    WLAN_LOG(kLogProgress, "%s: handleWpasupNotify, ev=disconnect", kModule);
    DiscInfo info;
    wpaParseDisc(text, info);
    int reason = info.reason;
    if (!info.bssid.empty()) {
        WLAN_LOG(kLogProgress, "%s: handleWpasupNotify: ev=disconnect, bssid=%s, reason=%d", kModule,
                 info.bssid.c_str(), info.reason);
        bool rewritten = false;
        if (has(text, "locally_generated=1")) {
            if (m_localDisconnect) {
                WLAN_LOG(kLogProgress, "%s: Disconnect triggered by upper layer. Switch reason code to (%d)", kModule,
                         -3);
                reason = -3;
                rewritten = true;
            } else {
                WLAN_LOG(kLogVerbose, "%s: not from locally, using original reason %d", kModule, info.reason);
            }
        }
        m_localDisconnect = false;
        std::string ssid, bssid, freq, keyMgmt;
        saved_.get(ssid, bssid, freq, keyMgmt);
        recordDisconnectMetric(freq, info.reason, info.bssid, 0, rewritten);
    }
    postWifi(WifiEvent::ConnFailed, reason);
    changeState(State::Searching);
}

void WifiManager::handleWpasupNotify(const std::string &text) {
    if (state() == State::NotAvailable) return;
    const bool wlan0 = has(text, "wlan0");
    auto needWlan0 = [&] {
        if (wlan0) return true;
        WLAN_LOG(kLogProgress, "%s: event, handleWpasupNotify, need wlan0 api, return", kModule);
        return false;
    };
    if (has(text, "CTRL-EVENT-DISCONNECTED")) {
        if (needWlan0()) disconnection(text);
    } else if (has(text, "CTRL-EVENT-CONNECTED")) {
        if (!needWlan0()) return;
        ConInfo info;
        wpaParseCon(text, info);
        WLAN_LOG(kLogProgress, "%s: handleWpasupNotify: ev=connect, id=%d", kModule, info.id);
        changeState(State::Associated);
        saveConnInfo(info.id);
        postWifi(WifiEvent::Connected, info.id);
    } else if (has(text, "CTRL-EVENT-EAP-FAILURE ")) {
        if (!wlan0) return;
        WLAN_LOG(kLogProgress, "%s: handleWpasupNotify: EAP_FAILURE", kModule);
        postWifi(WifiEvent::ConnFailed, -2);
    } else if (has(text, "CTRL-EVENT-SSID-TEMP-DISABLED")) {
        if (!needWlan0()) return;
        recordTempDisableMetric();
        WLAN_LOG(kLogProgress, "%s: handleWpasupNotify, ev=temp_disable_ssid", kModule);
        if (has(text, "WRONG_KEY")) {
            WLAN_LOG(kLogProgress, "%s: handleWpasupNotify:ev=disconnect, reason=WRONG_KEY", kModule);
            postWifi(WifiEvent::ConnFailed, -2);
        }
    } else if (has(text, "CTRL-EVENT-STATE-CHANGE ")) {
        const size_t at = text.find("state=");
        const int supplicantState = at != std::string::npos && at + 6 < text.size() && isdigit(text[at + 6])
                                        ? text[at + 6] - '0'
                                        : 0;
        if (supplicantState < 4 || supplicantState > 6) return;
        int id = -1;
        const size_t idAt = text.find("id="), stateAt = text.find(" state=");
        if (idAt != std::string::npos && stateAt != std::string::npos && stateAt > idAt) {
            try {
                id = std::stoi(text.substr(idAt + 3, stateAt - idAt - 3), nullptr, 10);
            } catch (const std::exception &e) {
                WLAN_LOG(kLogError, "%s: %s(%d): %s", kModule,
                         "void WifiManager::handleWpasupNotify(const std::string &)", __LINE__, e.what());
                id = -1;
            }
        }
        WLAN_LOG(kLogProgress, "%s: handleWpasupNotify: ev=associating, id=%d", kModule, id);
        if (id >= 0) postWifi(WifiEvent::Associating, id);
    } else if (has(text, "CTRL-EVENT-SCAN-RESULTS ")) {
        if (wlan0) postWifi(WifiEvent::ScanComplete);
    } else if (has(text, "CTRL-EVENT-SCAN-STARTED ")) {
        if (wlan0) postWifi(WifiEvent::ScanStarted, -1);
    } else if (has(text, "P2P-GROUP-STARTED")) {
        p2p_.handleP2pGroupStarted(text.c_str());
    } else if (has(text, "P2P-GROUP-REMOVED")) {
        p2p_.handleP2pGroupRemoved();
    } else if (has(text, "CTRL-EVENT-ASSOC-REJECT")) {
        std::string bssid, status;
        get_value(text, "bssid=", &bssid);
        get_value(text, "status_code=", &status);
        recordAssocRejectMetric(bssid, status);
        postWifi(WifiEvent::ConnFailed, -1);
        changeState(State::Searching);
    } else if (has(text, "CTRL-EVENT-CHANNEL-SWITCH ")) {
        int freq = -1;
        get_value(text, "freq=", &freq);
        if (freq > 0) postWifi(WifiEvent::ChannelSwitch, freq);
    } else if (has(text, "CTRL-EVENT-SUBNET-STATUS-UPDATE")) {
        if (!wlan0) postWifi(WifiEvent::P2pConnectionChanged);
    } else if (has(text, "AP-STA-CONNECTED")) {
        std::string station;
        get_value(text, "AP-STA-CONNECTED ", &station);
        postWifi(WifiEvent::P2pConnected, station);
    } else if (has(text, "AP-STA-DISCONNECTED")) {
        std::string station;
        get_value(text, "AP-STA-DISCONNECTED ", &station);
        postWifi(WifiEvent::P2pDisconnected, station);
    } else if (has(text, "ZQS candidate found!")) {
        WLAN_LOG(kLogProgress, "%s: handleWpasupNotify, ev=provisionee_found", kModule);
        std::string ssid, mac, rssi;
        get_value(text, "ssid:", &ssid);
        get_value(text, "mac:", &mac);
        get_value(text, "rssi:", &rssi);
        auto *event = new WifiEvent(WifiEvent::ProvisioneeFound, ssid);
        event->add(Any(mac));
        event->add(Any(rssi));
        postEvent(event);
    } else if (has(text, "CTRL-EVENT-METRIC ")) {
        const size_t first = text.find('|');
        const size_t second = first == std::string::npos ? std::string::npos : text.find('|', first + 1);
        if (second == std::string::npos) {
            WLAN_LOG(kLogError, "%s: Wrong wpa metric format", kModule);
            return;
        }
        const std::string metric = text.substr(first + 1, second - first - 1);
        WLAN_LOG(kLogVerbose, "%s: Wpa Metric: %s", kModule, metric.c_str());
        reportSupplicantMetric(metric);
    }
}

void WifiManager::p2pCreateGroup(const char *settings) {
    if (!settings) return p2p_.createGroup(false);
    // The settings as logged: the password given as its length only.
    std::string shown = settings;
    const size_t at = shown.find("password=");
    if (at != std::string::npos) {
        const size_t end = shown.find(' ', at);
        const size_t length = (end == std::string::npos ? shown.size() : end) - at - 9;
        shown.replace(at + 9, length, "<" + std::to_string(length) + " characters>");
    }
    WLAN_LOG(kLogVerbose, "%s: p2pCreateGroup: [%s]", kModule, shown.c_str());
    std::string ssid, password;
    int freq = -1;
    get_value(settings, "ssid=", &ssid);
    get_value(settings, "password=", &password);
    get_value(settings, "freq=", &freq);
    p2p_.createGroup(ssid.c_str(), password == "unsecured" ? nullptr : password.c_str(), freq, false);
}

void WifiManager::p2pRemoveGroup() {
    WLAN_LOG(kLogProgress, "%s: p2pRemoveGroup", kModule);
    p2p_.removeGroup();
}

void WifiManager::saveConnInfo(int id) {
    if (id < 0) {
        WLAN_LOG(kLogError, "%s: SaveConnInfo: id=%d, invalid net id", kModule, id);
        return;
    }
    char reply[kStatusReplySize + 1] = {};
    unsigned length = kStatusReplySize;
    wpaCommandRsp("STATUS-NO_EVENTS", reply, length);
    const std::string status = reply;
    if (parse_value(status, "wpa_state", "") != "COMPLETED") {
        WLAN_LOG(kLogProgress, "%s: DEBUG: SaveConnInfo unexpected wpa_state or failed to parse, sta=%s", kModule,
                 status.c_str());
        return;
    }
    std::string keyMgmt = parse_value(status, "key_mgmt", "");
    if (keyMgmt == "NONE") queries_.checkIfWep(id, keyMgmt);
    saved_.set(parse_value(status, "ssid", ""), parse_value(status, "bssid", ""), parse_value(status, "freq", ""),
               keyMgmt);
    currentNetworkId_ = id;
}

// A connection the supplicant reports in its status, as its notification
// on the station interface reads: handled as one, it changes the state and
// saves the connection like a notification would have.
std::string WifiManager::syncedConnection(const std::string &status) const {
    return "IFNAME=" + interfaceName() + " CTRL-EVENT-CONNECTED - Connection to " +
           parse_value(status, "bssid", "") + " completed [id=" + parse_value(status, "id", "") + " id_str=]";
}

// A disconnection the status shows: it is news only while the daemon holds
// a connection; otherwise the text names no interface and changes nothing.
std::string WifiManager::syncedDisconnection() {
    const std::string text = "CTRL-EVENT-DISCONNECTED";
    return state() == State::Associated ? "IFNAME=" + interfaceName() + " " + text : text;
}

void WifiManager::syncConnStatus() {
    char reply[kStatusReplySize + 1] = {};
    unsigned length = kStatusReplySize;
    wpaCommandRsp("STATUS-NO_EVENTS", reply, length);
    const std::string status = reply;
    const std::string state = parse_value(status, "wpa_state", "");
    WLAN_LOG(kLogVerbose, "%s: syncConnStatus: wpa_state=%s", kModule, state.c_str());
    if (state.empty())
        WLAN_LOG(kLogError, "%s: syncConnStatus: failed to parse status [%s]", kModule, status.c_str());
    else if (state == "DISCONNECTED" || state == "INACTIVE")
        handleWpasupNotify(syncedDisconnection());
    else if (state == "COMPLETED")
        handleWpasupNotify(syncedConnection(status));
    else
        WLAN_LOG(kLogProgress, "%s: syncConnStatus: unexpected state reported: %s", kModule, state.c_str());
}

}  // namespace wlan
