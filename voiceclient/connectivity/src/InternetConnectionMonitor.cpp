#include "vantor/connectivity/InternetConnectionMonitor.h"

#include <ujo_eventmgr.h>
#include <ujo_netmgr.h>
#include <ujo_wifimgr.h>

#include <algorithm>
#include <chrono>

#include "clientsdk/Logger.h"
#include "vantorutil/MetricsWrapper.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkWarn;
using orlinClientSDK::settings::LocalChangeResult;
constexpr const char* kTag = "InternetConnectionMonitor";
constexpr int kConnected = 1;
constexpr int kWifi = 0;
constexpr int kSetupComplete = 6;
constexpr int kOobeStarted = 1;
constexpr uint32_t kCaptiveNone = 1, kCaptiveDetected = 2;

const util::MetricsWrapper::Creator& metrics() {
    // Never destroyed: the client's threads may record after the process
    // has begun to end.
    static const auto* factory = new util::MetricsWrapper::Creator(util::makeMetricsWrapperFactory(kTag));
    return *factory;
}
const auto& g_metricsAtStartUp = metrics();

void count(const char* name, int value) { metrics()()->addCounter(name, value); }

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void onEvent(ujoEventMgr_eventParams_t* params, void* context) {
    if (!params || !context) return;
    static_cast<InternetConnectionMonitor*>(context)->onNetworkEvent(params->groupId, params->payload, params->length);
}

const char* resultName(LocalChangeResult result) {
    switch (static_cast<int>(result)) {
        case 0: return "NO_CHANGE";
        case 1: return "ENQUEUED";
        case 2: return "BUSY";
        case 3: return "UNAVAILABLE_SETTING";
        case 4: return "INVALID_VALUE";
        case 5: return "INTERNAL_ERROR";
        case 6: return "UNSUPPORTED_OPERATION";
    }
    return "UNKNOWN";
}

// Live observers of a list, the expired ones erased.
template <typename T>
std::vector<std::shared_ptr<T>> live(std::mutex& mutex, std::vector<std::weak_ptr<T>>& list) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::shared_ptr<T>> out;
    std::vector<std::weak_ptr<T>> kept;
    for (const auto& weak : list) {
        if (auto strong = weak.lock()) {
            out.push_back(strong);
            kept.push_back(weak);
        }
    }
    list.swap(kept);
    return out;
}

template <typename T>
bool addOnce(std::mutex& mutex, std::vector<std::weak_ptr<T>>& list, const std::shared_ptr<T>& observer) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& weak : list)
        if (weak.lock() == observer) return false;
    list.push_back(observer);
    return true;
}
}  // namespace

std::shared_ptr<InternetConnectionMonitor> InternetConnectionMonitor::create() {
    std::shared_ptr<InternetConnectionMonitor> monitor(new InternetConnectionMonitor());
    if (!monitor->initialize()) {
        ocsdkError(LogEntry(kTag, "Failed to init InternetConnectionMonitor."));
        return nullptr;
    }
    return monitor;
}

bool InternetConnectionMonitor::initialize() {
    int status = ujoWifiMgr_init();
    if (status != 0) {
        ocsdkError(LogEntry(kTag, "ujoWifiMgr_initFailed").d("status", status));
        return false;
    }
    ujoEventMgr_subscriberParams_t params{};
    ujoEventMgr_setCallbackSubscribeParams(&params, &onEvent, this);
    if ((status = ujoEventMgr_registerSubscriber(NETWORK_MODULE, &params, &m_stateSubscriber)) != 0) {
        m_stateSubscriber = nullptr;
        ocsdkError(LogEntry(kTag, "ujoEventMgr_registerSubscriber_failed").d("status", status));
        return false;
    }
    if ((status = ujoEventMgr_subscribe(&m_stateSubscriber, NETWORK_STATE_GROUP, 0)) != 0) {
        ocsdkError(LogEntry(kTag, "ujoEventMgr_subscribe_netstate_failed").d("status", status));
        deregister();
        return false;
    }
    if ((status = ujoEventMgr_registerSubscriber(NETWORK_MODULE, &params, &m_captiveSubscriber)) != 0) {
        m_captiveSubscriber = nullptr;
        ocsdkError(LogEntry(kTag, "ujoEventMgr_registerSubscriber_CP_failed").d("status", status));
        deregister();
        return false;
    }
    if ((status = ujoEventMgr_subscribe(&m_captiveSubscriber, CAPTIVE_PORTAL_GROUP, 0)) != 0) {
        ocsdkError(LogEntry(kTag, "ujoEventMgr_subscribe_cpstate_failed").d("status", status));
        deregister();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if ((status = ujoNetMgr_getNetworkState(0, &m_networkState)) != 0) {
            ocsdkError(LogEntry(kTag, "ujoNetMgr_getNetworkState_failed").d("status", status));
            // No event may reach a monitor that is not handed out.
            deregister();
            return false;
        }
    }
    if ((status = ujoNetMgr_evaluateCaptive(0)) != 0)
        ocsdkWarn(LogEntry(kTag, "ujoNetMgr_evaluateCaptive_failed").d("status", status));
    return true;
}

void InternetConnectionMonitor::deregister() {
    if (m_stateSubscriber) ujoEventMgr_deregisterSubscriber(&m_stateSubscriber);
    if (m_captiveSubscriber) ujoEventMgr_deregisterSubscriber(&m_captiveSubscriber);
    m_stateSubscriber = m_captiveSubscriber = nullptr;
}

InternetConnectionMonitor::~InternetConnectionMonitor() {
    deregister();
    const int status = ujoNetMgr_deinit();
    if (status != 0) ocsdkError(LogEntry(kTag, "ujoNetMgr_deinitFailed").d("status", status));
}

bool InternetConnectionMonitor::decodeCaptiveEvent(const void* payload, uint32_t length, CaptivePortalState* state) {
    if (!payload || length < 4 || !state) return false;
    const auto* b = static_cast<const uint8_t*>(payload);
    const uint32_t value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    *state = value == kCaptiveNone ? CAPTIVE_PORTAL_NONE
             : value == kCaptiveDetected ? CAPTIVE_PORTAL_DETECTED
                                         : CAPTIVE_PORTAL_UNKNOWN;
    return true;
}

void InternetConnectionMonitor::onNetworkEvent(uint8_t group, const void* payload, uint32_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (group == NETWORK_STATE_GROUP) {
        (void)ujoNetMgr_getNetworkState(0, &m_networkState);
        ocsdkInfo(LogEntry(kTag, "networkManagerEventHandler")
                      .d("Network state changed: ", m_networkState)
                      .m(" attempting to notify observers"));
        notifyObserversLocked();
        notifyQVXLocked();
    } else if (group == CAPTIVE_PORTAL_GROUP) {
        CaptivePortalState state;
        if (!decodeCaptiveEvent(payload, length, &state)) {
            ocsdkError(LogEntry(kTag, "networkManagerEventHandler").m("shortCaptivePortalPayload").d("length", length));
            return;
        }
        m_captivePortalState = state;
        ocsdkInfo(LogEntry(kTag, "networkManagerEventHandler")
                      .d("Captive portal state changed: ", static_cast<int>(state))
                      .m(" attempting to notify observers"));
        notifyObserversLocked();
    }
}

void InternetConnectionMonitor::notifyObserversLocked() {
    const NetworkConnectionState state =
        m_networkState != kConnected ? NetworkConnectionState::DISCONNECTED
        : m_captivePortalState == CAPTIVE_PORTAL_NONE ? NetworkConnectionState::CONNECTED_TO_INTERNET
                                                       : NetworkConnectionState::CONNECTED_TO_NETWORK;
    const bool internet = state == NetworkConnectionState::CONNECTED_TO_INTERNET;
    const bool hadInternet = m_previousState == NetworkConnectionState::CONNECTED_TO_INTERNET;
    if (internet != hadInternet) {
        for (auto& observer : live(m_internetObserversMutex, m_internetObservers))
            observer->onConnectionStatusChanged(internet);
        count("networkState", internet ? 1 : 0);
        if (m_setupState == kSetupComplete) {
            if (!internet) {
                count("internetDisconnection", 1);
                m_disconnectionStartNs = nowNs();
            } else if (m_disconnectionStartNs > 0) {
                metrics()()->addTimer("disconnectionDuration", (nowNs() - m_disconnectionStartNs) / 1000000);
            }
        }
    }
    if (state == m_previousState) return;
    ocsdkInfo(LogEntry(kTag, "notifyObserversLocked")
                  .d("Notifying Network Connection Observers", networkConnectionStateToString(state))
                  .d("previousState", networkConnectionStateToString(m_previousState)));
    m_previousState = state;
    for (auto& observer : live(m_networkObserversMutex, m_networkObservers))
        observer->onNetworkConnectionStateChanged(state);
}

void InternetConnectionMonitor::notifyQVXLocked() {
    auto manager = m_settingsManager.lock();
    if (!manager) {
        ocsdkError(LogEntry(kTag, "notifyQVXLocked")
                       .d("DeviceSettingsManager doesn't exist", "Needs to be set before this function is called"));
        return;
    }
    if (m_networkState != kConnected) return;
    ujoNetMgr_defaultInterface_t interface{};
    if (ujoNetMgr_getDefaultInterface(&interface) != 0) {
        ocsdkError(LogEntry(kTag, "notifyQVXLocked").m("No active network interface"));
        return;
    }
    if (static_cast<int>(interface.type) != kWifi) return;
    uint8_t record[UJO_WIFIMGR_CONNECTION_RECORD_SIZE] = {};
    if (ujoWifiMgr_getCurrentConnectionInfo(record) != 0) {
        ocsdkError(LogEntry(kTag, "notifyQVXLocked").m("Cannot get WiFi connection info"));
        return;
    }
    const uint8_t length = std::min<uint8_t>(record[UJO_WIFIMGR_RECORD_SSID_LENGTH], UJO_WIFIMGR_RECORD_SSID_MAX);
    if (record[UJO_WIFIMGR_RECORD_SSID] == 0 || length == 0) {
        ocsdkError(LogEntry(kTag, "notifyQVXLocked").m("SSID begins with null character"));
        count("ERROR.emptySSID", 1);
        return;
    }
    count("ERROR.emptySSID", 0);
    orlinClientSDK::settings::types::NetworkInfo info;
    info.essid = std::string(reinterpret_cast<const char*>(record + UJO_WIFIMGR_RECORD_SSID), length);
    const LocalChangeResult result = manager->setValue<orlinClientSDK::settings::NETWORK_INFO>(info);
    if (result != LocalChangeResult::NO_CHANGE && result != LocalChangeResult::ENQUEUED)
        ocsdkError(LogEntry(kTag, "notifyQVXLocked").d("DeviceSettingsManager couldn't update NetworkInfo", resultName(result)));
}

bool InternetConnectionMonitor::setSettingsManager(std::shared_ptr<DeviceSettingsManager> manager) {
    if (!manager) {
        ocsdkError(LogEntry(kTag, "setSettingsManager").m("DeviceSettingsManager can't be set because it doesn't exist"));
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settingsManager = manager;
    return true;
}

void InternetConnectionMonitor::addNetworkConnectionObserver(std::shared_ptr<NetworkConnectionObserverInterface> observer) {
    if (!observer) return;
    addOnce(m_networkObserversMutex, m_networkObservers, observer);
    std::lock_guard<std::mutex> lock(m_mutex);
    observer->onNetworkConnectionStateChanged(m_previousState);
}

void InternetConnectionMonitor::addInternetConnectionObserver(std::shared_ptr<InternetObserver> observer) {
    if (!observer) return;
    addOnce(m_internetObserversMutex, m_internetObservers, observer);
    std::lock_guard<std::mutex> lock(m_mutex);
    observer->onConnectionStatusChanged(m_previousState == NetworkConnectionState::CONNECTED_TO_INTERNET);
}

void InternetConnectionMonitor::addObserver(std::shared_ptr<InternetObserver> observer) {
    if (auto network = std::dynamic_pointer_cast<NetworkConnectionObserverInterface>(observer)) {
        addNetworkConnectionObserver(std::move(network));
    }
    addInternetConnectionObserver(std::move(observer));
}

void InternetConnectionMonitor::removeInternetConnectionObserver(std::shared_ptr<InternetObserver> observer) {
    std::lock_guard<std::mutex> lock(m_internetObserversMutex);
    m_internetObservers.erase(std::remove_if(m_internetObservers.begin(), m_internetObservers.end(),
                                             [&](const std::weak_ptr<InternetObserver>& weak) {
                                                 auto strong = weak.lock();
                                                 return !strong || strong == observer;
                                             }),
                              m_internetObservers.end());
}

void InternetConnectionMonitor::onSetupStateChange(int setupState) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_setupState = setupState;
    if (setupState == kOobeStarted) m_disconnectionStartNs = 0;
}

}  // namespace vantorApp
}  // namespace corvane
