#include "vantor/connectivity/AutoWifiUpdateManager.h"

#include <ujo_eventmgr.h>

#include <cstring>

#include "clientsdk/Logger.h"
#include "ujo_netmgr.h"
#include "vantor/connectivity/SetupManager.h"
#include "vantorutil/EventManagerWrapper.h"
#include "vantorutil/MetricsWrapper.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
constexpr const char* kTag = "AutoWifiUpdateManager";
constexpr int kWifiInterface = 0;
constexpr int kCaptivePortalDetected = 1;

const util::MetricsWrapper::Creator& metrics() {
    static const util::MetricsWrapper::Creator factory = util::makeMetricsWrapperFactory(kTag);
    return factory;
}

const char* eventName(uint32_t eventId) {
    switch (eventId) {
        case 1: return "UJO_EVENTMGR_EVENT_NET_UNIFIED_CONNECTED";
        case 2: return "UJO_EVENTMGR_EVENT_NET_UNIFIED_BAD_PASSWORD";
        case 4: return "UJO_EVENTMGR_EVENT_NET_UNIFIED_SHORT_DISCONNECT";
        case 8: return "UJO_EVENTMGR_EVENT_NET_UNIFIED_LONG_DISCONNECT";
        case 16: return "UJO_EVENTMGR_EVENT_NET_UNIFIED_ROUTER_UNREACHABLE";
        case 32: return "UJO_EVENTMGR_EVENT_NET_UNIFIED_INET_LONG_UNREACHABLE";
        case 64: return "UJO_EVENTMGR_EVENT_NET_UNIFIED_INET_REACHABLE";
    }
    return "UNKNOWN_EVENT";
}

bool isKnownEvent(uint32_t eventId) { return std::strcmp(eventName(eventId), "UNKNOWN_EVENT") != 0; }

bool mayStartSetup(uint32_t eventId) {
    return eventId == UJO_NETMGR_UNIFIED_BAD_PASSWORD || eventId == UJO_NETMGR_UNIFIED_SHORT_DISCONNECT ||
           eventId == UJO_NETMGR_UNIFIED_LONG_DISCONNECT || eventId == UJO_NETMGR_UNIFIED_INET_LONG_UNREACHABLE;
}

int32_t readInt32(const uint8_t* data, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | data[offset + i];
    return static_cast<int32_t>(value);
}
}  // namespace

AutoWifiUpdateManager::AutoWifiUpdateManager(std::shared_ptr<SetupManager> setupManager,
                                             std::shared_ptr<util::ScheduledExecutor> executor,
                                             std::shared_ptr<AuthInfoRetriever> authInfoRetriever,
                                             std::shared_ptr<util::VipcWrapper> vipcWrapper)
    : m_setupManager(std::move(setupManager)),
      m_executor(std::move(executor)),
      m_authInfoRetriever(std::move(authInfoRetriever)),
      m_vipcWrapper(std::move(vipcWrapper)) {}

std::shared_ptr<AutoWifiUpdateManager> AutoWifiUpdateManager::create(
    std::shared_ptr<SetupManager> setupManager, std::shared_ptr<util::ScheduledExecutor> executor,
    std::shared_ptr<AuthInfoRetriever> authInfoRetriever, std::shared_ptr<util::VipcWrapper> vipcWrapper) {
    const char* missing = !setupManager        ? "SetupManager is nullptr"
                          : !executor          ? "SheduleExecutor is nullptr"
                          : !authInfoRetriever ? "authInfoRetriever is nullptr"
                          : !vipcWrapper       ? "vipcWrapper is nullptr"
                                               : nullptr;
    if (missing) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", missing));
        return nullptr;
    }
    std::shared_ptr<AutoWifiUpdateManager> manager(new AutoWifiUpdateManager(
        std::move(setupManager), std::move(executor), std::move(authInfoRetriever), std::move(vipcWrapper)));
    if (!manager->initialize()) {
        metrics()()->addCounter("InitFailed", 1);
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "initializeFailed"));
        return nullptr;
    }
    metrics()()->addCounter("CreateFailed", 0);
    return manager;
}

bool AutoWifiUpdateManager::initialize() {
    m_eventManager = util::EventManagerWrapper::create(static_cast<ujoModules_moduleId_t>(UJO_NETMGR_EVENT_MODULE),
                                                       UJO_NETMGR_EVENT_GROUP_UNIFIED);
    if (!m_eventManager) ocsdkError(LogEntry(kTag, "subscribeToNetworkEvents").m("Unable to create event manager wrapper"));
    if (!m_eventManager || !m_eventManager->subscribeEvent(&networkEventCB, this, util::EventManagerWrapper::ALL_EVENTS)) {
        ocsdkError(LogEntry(kTag, "initialize").m("Unable to subscribe to network events"));
        return false;
    }
    if (!registerWifiPropertyForOOBE()) {
        ocsdkError(LogEntry(kTag, "initialize").m("Unable to register wifi property for OOBE"));
        return false;
    }
    return true;
}

bool AutoWifiUpdateManager::registerWifiPropertyForOOBE() {
    auto refused = [](const char* what) {
        ocsdkError(LogEntry(kTag, "registerWifiPropertyForOOBE").m(what));
        return false;
    };
    m_authType = m_vipcWrapper->registerProperty(AUTH_TYPE_PROPERTY, -1, nullptr);
    if (!m_authType) return refused("Unable to register authType int property");
    m_networkState = m_vipcWrapper->registerProperty(NETWORK_STATE_PROPERTY, -1, nullptr);
    if (!m_networkState) return refused("Unable to register network state int property");
    m_ssid = m_vipcWrapper->registerProperty(SSID_PROPERTY, std::string(), nullptr);
    if (!m_ssid) return refused("Unable to register SSID string property");
    return true;
}

AutoWifiUpdateManager::~AutoWifiUpdateManager() {
    // After this no event reaches the manager.
    if (m_eventManager && !m_eventManager->unsubscribeEvent(util::EventManagerWrapper::ALL_EVENTS))
        ocsdkError(LogEntry(kTag, "~AutoWifiUpdateManager").m("Unable to unsubscribe network events"));
    m_eventManager.reset();
    m_authType.reset();
    m_networkState.reset();
    m_ssid.reset();
    m_vipcWrapper.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    cancelPendingTaskLocked();
}

void AutoWifiUpdateManager::networkEventCB(ujoEventMgr_eventParams_s* params, void* userData) {
    if (!params) return ocsdkError(LogEntry(kTag, "networkEventCB").m("null event params"));
    if (!userData) return ocsdkError(LogEntry(kTag, "networkEventCB").m("null userData"));
    ocsdkInfo(LogEntry(kTag, "networkEventCB")
                  .m("Received event")
                  .d("publisher", params->moduleId)
                  .d("groupId", static_cast<int>(params->groupId))
                  .d("eventId", params->eventId)
                  .d("eventDataSize", params->length));
    if (params->length != UJO_NETMGR_UNIFIED_EVENT_SIZE)
        return ocsdkError(LogEntry(kTag, "networkEventCB").m("Unknown param length"));
    if (!params->payload) return ocsdkError(LogEntry(kTag, "networkEventCB").m("network data is nullptr"));
    static_cast<AutoWifiUpdateManager*>(userData)->handleNetworkEvent(static_cast<const uint8_t*>(params->payload),
                                                                      params->length, params->eventId);
}

void AutoWifiUpdateManager::cancelPendingTaskLocked() {
    if (!m_pendingTask) return;
    m_executor->changeTime(m_pendingTask, m_executor->getIdleTimePoint());
    m_pendingTask.reset();
}

bool AutoWifiUpdateManager::decodeNetworkEvent(const uint8_t* data, size_t size, uint32_t eventId,
                                               UnifiedNetworkEvent* out) {
    if (!data || !out || size != UJO_NETMGR_UNIFIED_EVENT_SIZE) return false;
    out->interfaceType = readInt32(data, 0);
    const size_t record = UJO_NETMGR_UNIFIED_RECORD_OFFSET(eventId);
    const char* ssid = reinterpret_cast<const char*>(data + record + UJO_NETMGR_UNIFIED_SSID_OFFSET);
    out->ssid.assign(ssid, strnlen(ssid, UJO_NETMGR_UNIFIED_SSID_MAX));
    out->authType = readInt32(data, record + UJO_NETMGR_UNIFIED_AUTH_OFFSET);
    return true;
}

void AutoWifiUpdateManager::handleNetworkEvent(const uint8_t* data, size_t size, uint32_t eventId) {
    UnifiedNetworkEvent event;
    if (!decodeNetworkEvent(data, size, eventId, &event)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    ocsdkInfo(LogEntry(kTag, "handleNetworkEvent").d("Network state change event received, event:", eventName(eventId)));
    cancelPendingTaskLocked();
    const bool canStart = canStartOOBEInNetworkDisconnectMode(eventId);
    if (event.interfaceType != kWifiInterface) {
        ocsdkInfo(LogEntry(kTag, "handleNetworkEvent")
                      .m("networkEventData is not wifi ")
                      .d("received networkEventData Iface :", event.interfaceType));
        return;
    }
    if (!isKnownEvent(eventId)) return ocsdkInfo(LogEntry(kTag, "handleNetworkEvent").m("Unknown event"));
    if (event.ssid.empty()) return ocsdkError(LogEntry(kTag, "handleNetworkEvent").m("SSID is empty"));
    m_authType->setValue(event.authType);
    m_networkState->setValue(static_cast<int>(eventId));
    m_ssid->setValue(event.ssid);
    if (canStart) startOOBEForNetworkDisconnect();
}

bool AutoWifiUpdateManager::canStartOOBEInNetworkDisconnectMode(uint32_t eventId) {
    if (m_demoMode) {
        ocsdkInfo(LogEntry(kTag, "canStartOOBEInNetworkDisconnectMode").m("Device in Demo Mode: OOBE WQR will not start"));
        return false;
    }
    int portal = 0;
    const int status = ujoNetMgr_getCaptivePortalState(kWifiInterface, &portal);
    if (status != 0) {
        ocsdkInfo(LogEntry(kTag, "canStartOOBEInNetworkDisconnectMode")
                      .d("ujoNetMgr_getCaptivePortalState UJO_STATUS not set ", status));
        return false;
    }
    return mayStartSetup(eventId) && portal != kCaptivePortalDetected;
}

void AutoWifiUpdateManager::startOOBEForNetworkDisconnect() {
    if (!m_authInfoRetriever->isDeviceRegistered()) return;
    const int state = m_setupManager->getSetupState();
    if (state == OOBE_STARTED_FOR_NETWORK_DISCONNECT) return;
    if (state != SETUP_COMPLETE) {
        ocsdkInfo(LogEntry(kTag, "startOOBEForNetworkDisconnect")
                      .d("Setup not completed, Cannot start oobe for network disconnect. Current State ",
                         setupStateToString(state))
                      .m("OOBE will be started once setup completed"));
        return;
    }
    ocsdkInfo(LogEntry(kTag, "startOOBEForNetworkDisconnect").d("Attempting to start OOBE, reason ", "on_network_disconnect"));
    if (m_setupManager->enableSetupMode(NETWORK_DISCONNECT_REASON)) {
        metrics()()->addCounter("OOBEStartFailed", 0);
        return;
    }
    ocsdkError(LogEntry(kTag, "startOOBEForNetworkDisconnect").m("Unable to start oobe"));
    metrics()()->addCounter("OOBEStartFailed", 1);
}

void AutoWifiUpdateManager::onSetupStateChange(int state) {
    if (state != SETUP_COMPLETE) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_networkState || !canStartOOBEInNetworkDisconnectMode(static_cast<uint32_t>(m_networkState->getValue())))
        return;
    ocsdkInfo(LogEntry(kTag, "onSetupStateChange")
                  .m("Unhandled event present after setup complete, trying to start oobe with delay"));
    cancelPendingTaskLocked();
    // The task holds the manager weakly: one that goes first leaves nothing to start.
    std::weak_ptr<AutoWifiUpdateManager> weak = weak_from_this();
    m_pendingTask = m_executor->createTask(DELAYED_START, [weak] {
        if (auto self = weak.lock()) self->startOOBEForNetworkDisconnect();
    });
}

void AutoWifiUpdateManager::setDemoMode(demo::DemoConstants::DemoStatus status) {
    m_demoMode = status != demo::DemoConstants::OFF && static_cast<int>(status) != -1;
}

}  // namespace vantorApp
}  // namespace corvane
