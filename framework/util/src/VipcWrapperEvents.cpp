// Events, subscriptions, probes and connections of the socket-IPC wrapper.
#include "vantorutil/VipcWrapper.h"

#include "vantorutil/MetricsWrapper.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#define VU_STEM "VipcWrapper"
#define LOGW(level, fmt, ...) VANTORUTIL_LOG_STEM(level, VU_STEM, fmt, ##__VA_ARGS__)

namespace corvane {
namespace util {

using ujoEventMgrDefs::UjoEventMgrVantorModuleIds;
using vipcDefs::VipcServiceName;
using vipcDefs::VipcServiceUuids;

namespace {
constexpr uint8_t kEventGroup = 250;
constexpr uint32_t kMaxPayload = 16384;
constexpr VipcServiceUuids kWaitEventUuid = vipcDefs::COM_UTIL_VIPCWAITEVENT;
constexpr UjoEventMgrVantorModuleIds kProbeModule = ujoEventMgrDefs::COM_UTIL_VIPCPROBE;
constexpr int kProbeAllTargets = 1061;
constexpr VipcServiceUuids kNoUuid = static_cast<VipcServiceUuids>(-1);
// A connect that does not wait for its service: the asynchronous connect's
// shortest limit (on the socket IPC's clock), and how long its answer may
// take at most (the registration's call, on the real clock).
constexpr uint32_t kTryOnceMs = 1;
constexpr std::chrono::milliseconds kAttemptAnswerLimit{10000};
}  // namespace

// ------------------------------------------------------------- publishing

bool VipcWrapper::sendEvent(VipcWrapperEvents id, const std::string& eventName, VipcPayload& payload) {
    const bool holdsWakeLock = id != VIPC_WRAPPER_EVENT_TEST_UTILITY;
    if (holdsWakeLock) {
        std::lock_guard<std::mutex> lock(m_mainLock);
        int& count = m_wakeLockCounts[eventName];
        m_powerResource->acquirePowerResource();
        ++count;
    }
    ujoEventMgr_publishParams_t params;
    params.data = payload.size() ? payload.data() : nullptr;
    params.length = payload.size();
    int reason = ujoEventMgr_publish(&m_publisherHandle, kEventGroup, static_cast<uint32_t>(id), &params);
    if (reason == 0) return true;
    LOGW(UJO_LOG_ERROR, "Error Publishing Event %d. Reason: %d", static_cast<int>(id), reason);
    countFailure("ERROR.VipcWrapperSendEventFailed", nullptr);
    if (holdsWakeLock) {
        std::lock_guard<std::mutex> lock(m_mainLock);
        m_powerResource->releasePowerResource();
        int& count = m_wakeLockCounts[eventName];
        --count;
        LOGW(UJO_LOG_ERROR, "Releasing wakelock on failure for event %s; Count: %d", eventName.c_str(), count);
    }
    return false;
}

bool VipcWrapper::sendProbeEvent(UjoEventMgrVantorModuleIds target) {
    return sendEvent(VIPC_WRAPPER_EVENT_PROBE, PROBE_EVENT_NAME, static_cast<int>(target));
}

void VipcWrapper::publishCompleteCallback(ujoEventMgr_eventParams_s* params, void*) {
    if (!params || params->groupId != kEventGroup || params->eventId == VIPC_WRAPPER_EVENT_TEST_UTILITY) return;
    VipcPayload payload(static_cast<unsigned char*>(params->payload), params->length, "");
    if (payload.peekNextParamType() != VIPC_PAYLOAD_PARAM_STRING) {
        LOGW(UJO_LOG_ERROR, "Invalid Event Params");
        countFailure("ERROR.VipcWrapperPublishCompleteCallbackFailure", "InvalidEventPayload");
        return;
    }
    std::string eventName;
    if (!payload.getStringParam(eventName)) {
        LOGW(UJO_LOG_ERROR, "Invalid Event Params. Error de-serializing EventName");
        countFailure("ERROR.VipcWrapperPublishCompleteCallbackFailure", "InvalidEventPayload");
        return;
    }
    if (auto self = sInstance.lock()) self->onPublishComplete(eventName);
}

void VipcWrapper::onPublishComplete(const std::string& eventName) {
    Entry<PublishCompleteCallback> entry;
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        auto it = m_publishCompleteCallbacks.find(eventName);
        if (it != m_publishCompleteCallbacks.end()) entry = it->second;
    }
    if (entry.function) entry.function(eventName, entry.userData);
    std::lock_guard<std::mutex> lock(m_mainLock);
    auto it = m_wakeLockCounts.find(eventName);
    if (it != m_wakeLockCounts.end() && it->second > 0) {
        m_powerResource->releasePowerResource();
        --it->second;
    }
}

bool VipcWrapper::registerPublishCompleteCallback(const std::string& eventName, PublishCompleteCallback callback,
                                                  void* userData) {
    std::lock_guard<std::mutex> lock(m_mainLock);
    if (m_publishCompleteCallbacks.count(eventName)) {
        LOGW(UJO_LOG_ERROR, "Duplicate Request for publish completion callback for property: %s", eventName.c_str());
        return false;
    }
    m_publishCompleteCallbacks[eventName] = {std::move(callback), userData};
    return true;
}

bool VipcWrapper::deRegisterPublishCompleteCallback(const std::string& eventName) {
    std::lock_guard<std::mutex> lock(m_mainLock);
    if (m_publishCompleteCallbacks.erase(eventName) == 0) {
        LOGW(UJO_LOG_ERROR, "Duplicate publishCompleteCallback deRegister for event: %s", eventName.c_str());
        return false;
    }
    return true;
}

// ------------------------------------------------ event-manager subscriber

VipcWrapper::EventMgrSubscriber::EventMgrSubscriber(UjoEventMgrVantorModuleIds moduleId) : m_moduleId(moduleId) {
    ujoEventMgr_subscriberParams_t params;
    params.kind = 1;
    params.callback = &VipcWrapper::eventListener;
    params.userData = this;
    if (moduleId == static_cast<UjoEventMgrVantorModuleIds>(-1)) {
        // A publisher unknown to the module table cannot be subscribed.
        LOGW(UJO_LOG_ERROR, "Error registering subscriber. Reason %d", UJO_STATUS_BAD_PARAM);
        return;
    }
    int reason = ujoEventMgr_registerSubscriber(static_cast<ujoModules_moduleId_t>(moduleId), &params, &m_handle);
    if (reason != 0) {
        LOGW(UJO_LOG_ERROR, "Error registering subscriber. Reason %d", reason);
        return;
    }
    m_registered = true;
    reason = ujoEventMgr_subscribe(&m_handle, kEventGroup, VIPC_WRAPPER_EVENT_GENERIC);
    if (reason != 0) {
        LOGW(UJO_LOG_ERROR, "Error registering to all GENERIC EVENTs, Reason: %d", reason);
        return;
    }
    if (moduleId == kProbeModule) {
        reason = ujoEventMgr_subscribe(&m_handle, kEventGroup, VIPC_WRAPPER_EVENT_PROBE);
        if (reason != 0) {
            LOGW(UJO_LOG_ERROR, "Error registering to PROBE EVENT, Reason: %d", reason);
            return;
        }
    }
    m_subscribed = true;
}

VipcWrapper::EventMgrSubscriber::~EventMgrSubscriber() {
    const std::string name = ujoEventMgrDefs::moduleIdToName(m_moduleId);
    LOGW(UJO_LOG_INFO, "Destructor of EventMgrSubscribter(%s)", name.c_str());
    if (m_subscribed) {
        if (ujoEventMgr_unsubscribe(&m_handle, kEventGroup, VIPC_WRAPPER_EVENT_GENERIC) != 0)
            LOGW(UJO_LOG_ERROR, "Error unsubscribing from event %d , group %d, module %d", 1, kEventGroup,
                 static_cast<int>(m_moduleId));
        if (m_moduleId == kProbeModule &&
            ujoEventMgr_unsubscribe(&m_handle, kEventGroup, VIPC_WRAPPER_EVENT_PROBE) != 0)
            LOGW(UJO_LOG_ERROR, "Error unsubscribing from event %d , group %d, module %d", 4, kEventGroup,
                 static_cast<int>(m_moduleId));
    }
    if (m_registered && ujoEventMgr_deregisterSubscriber(&m_handle) != 0)
        LOGW(UJO_LOG_ERROR, "Error deregistering subscriber for  module %s", name.c_str());
}

std::shared_ptr<VipcWrapper::EventMgrSubscriber> VipcWrapper::EventMgrSubscriber::getInstance(
    UjoEventMgrVantorModuleIds moduleId) {
    std::lock_guard<std::mutex> lock(sSubscriberMutex);
    auto it = sEventMgrSubscribers.find(moduleId);
    if (it != sEventMgrSubscribers.end()) return it->second;
    auto subscriber = std::make_shared<EventMgrSubscriber>(moduleId);
    if (subscriber->m_registered && subscriber->m_subscribed) sEventMgrSubscribers[moduleId] = subscriber;
    return subscriber;
}

std::shared_ptr<VipcWrapper::EventMgrSubscriber> VipcWrapper::EventMgrSubscriber::getInstance(
    const std::string& name) {
    return getInstance(ujoEventMgrDefs::serviceNameToModuleId(name));
}

bool VipcWrapper::EventMgrSubscriber::isPublisherRegistered(UjoEventMgrVantorModuleIds moduleId) {
    std::lock_guard<std::mutex> lock(sSubscriberMutex);
    return sEventMgrSubscribers.count(moduleId) != 0;
}

bool VipcWrapper::EventMgrSubscriber::isPublisherRegistered(const std::string& name) {
    return isPublisherRegistered(ujoEventMgrDefs::serviceNameToModuleId(name));
}

bool VipcWrapper::EventMgrSubscriber::subscribe(const std::string& eventName, EventCallback callback,
                                                void* userData) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_registered || !m_subscribed) {
        LOGW(UJO_LOG_ERROR, "Subscription to %s failed. Reason: Not Registered/Subscribed to the Publisher %s",
             eventName.c_str(), ujoEventMgrDefs::moduleIdToName(m_moduleId).c_str());
        return false;
    }
    if (m_subscriptions.count(eventName)) {
        LOGW(UJO_LOG_ERROR, "Duplicate Subscription for %s from %s", eventName.c_str(),
             ujoEventMgrDefs::moduleIdToName(m_moduleId).c_str());
        return false;
    }
    m_subscriptions[eventName] = {std::move(callback), userData};
    return true;
}

bool VipcWrapper::EventMgrSubscriber::unsubscribe(const std::string& eventName) {
    bool empty;
    bool found;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        found = m_subscriptions.erase(eventName) != 0;
        if (!found) LOGW(UJO_LOG_WARNING, "No existing subscription");
        empty = m_subscriptions.empty();
    }
    if (empty) {
        std::shared_ptr<EventMgrSubscriber> released;
        {
            std::lock_guard<std::mutex> lock(sSubscriberMutex);
            auto it = sEventMgrSubscribers.find(m_moduleId);
            if (it == sEventMgrSubscribers.end() || it->second.get() != this) {
                LOGW(UJO_LOG_WARNING, "No existing subscription to %s",
                     ujoEventMgrDefs::moduleIdToName(m_moduleId).c_str());
            } else {
                released = std::move(it->second);
                sEventMgrSubscribers.erase(it);
            }
        }
        // `released` may be the last holder: the subscriber ends here, after
        // the table lock is let go (its deregistration waits for callbacks,
        // which take that lock).
    }
    return found;
}

bool VipcWrapper::EventMgrSubscriber::isSubscribed(const std::string& eventName) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_subscriptions.count(eventName) != 0;
}

VipcWrapper::EventMgrSubscriber::CallbackData VipcWrapper::EventMgrSubscriber::getCallbackData(
    const std::string& eventName) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_subscriptions.find(eventName);
    return it == m_subscriptions.end() ? CallbackData() : it->second;
}

bool VipcWrapper::EventMgrSubscriber::findSubscription(const std::string& eventName, CallbackData* entry) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_subscriptions.find(eventName);
    if (it == m_subscriptions.end()) return false;
    *entry = it->second;
    return true;
}

// ------------------------------------------------------------ subscribing

bool VipcWrapper::subscribe(const std::string& publisher, const std::string& eventName, EventCallback callback,
                            void* userData) {
    std::lock_guard<std::mutex> lock(m_mainLock);
    return EventMgrSubscriber::getInstance(ujoEventMgrDefs::serviceNameToModuleId(publisher))
        ->subscribe(eventName, std::move(callback), userData);
}

bool VipcWrapper::subscribe(const std::string& publisher, const std::string& eventName, EventCallback callback) {
    return subscribe(publisher, eventName, std::move(callback), nullptr);
}

bool VipcWrapper::unsubscribe(const std::string& publisher, const std::string& eventName) {
    // Declared before the lock: a subscriber that ends here deregisters
    // after the main lock is let go, since its deregistration waits for
    // callbacks in flight, which may take that lock.
    std::shared_ptr<EventMgrSubscriber> subscriber;
    std::lock_guard<std::mutex> lock(m_mainLock);
    {
        std::lock_guard<std::mutex> tableLock(EventMgrSubscriber::sSubscriberMutex);
        auto it = EventMgrSubscriber::sEventMgrSubscribers.find(ujoEventMgrDefs::serviceNameToModuleId(publisher));
        if (it == EventMgrSubscriber::sEventMgrSubscribers.end()) return false;
        subscriber = it->second;
    }
    return subscriber->unsubscribe(eventName);
}

VipcWrapper::Subscription::Subscription(std::shared_ptr<VipcWrapper> wrapper, std::string publisher,
                                        std::string eventName)
    : m_wrapper(std::move(wrapper)), m_publisher(std::move(publisher)), m_eventName(std::move(eventName)) {}

VipcWrapper::Subscription::~Subscription() {
    if (m_subscribed && m_wrapper) m_wrapper->unsubscribe(m_publisher, m_eventName);
}

void VipcWrapper::Subscription::dispatch(const std::string& eventName, VipcPayload& payload) {
    // onEvent takes the payload by value: each subscriber reads its own copy.
    notifyObservers(&VipcWrapperEventSubscriber::onEvent, payload, eventName);
}

std::shared_ptr<VipcWrapper::Subscription> VipcWrapper::subscribe(
    const std::string& publisher, const std::string& eventName,
    const std::shared_ptr<VipcWrapperEventSubscriber>& subscriber) {
    std::lock_guard<std::mutex> lock(m_subscriptionLock);
    if (!subscriber) {
        LOGW(UJO_LOG_ERROR, "subscriber cannot be null");
        return nullptr;
    }
    const std::string key = publisher + eventName;
    auto it = m_subscriptions.find(key);
    if (it != m_subscriptions.end()) {
        if (auto existing = it->second.lock()) {
            LOGW(UJO_LOG_VERBOSE, "Found an existing subscription for %s, reusing", eventName.c_str());
            existing->addObserver(subscriber);
            return existing;
        }
    }
    auto subscription = std::make_shared<Subscription>(shared_from_this(), publisher, eventName);
    std::weak_ptr<Subscription> weak = subscription;
    EventCallback dispatch = [weak](std::string name, VipcPayload& payload, void*) {
        if (auto live = weak.lock()) live->dispatch(name, payload);
    };
    if (!subscribe(publisher, eventName, dispatch, subscription.get())) {
        LOGW(UJO_LOG_ERROR, "Failed to create a subscription for event - publisher = %s, event = %s",
             publisher.c_str(), eventName.c_str());
        return nullptr;
    }
    subscription->m_subscribed = true;
    LOGW(UJO_LOG_VERBOSE, "Creating new subscription for %s", eventName.c_str());
    subscription->addObserver(subscriber);
    m_subscriptions[key] = subscription;
    return subscription;
}

// -------------------------------------------------------------- receiving

void VipcWrapper::eventListener(ujoEventMgr_eventParams_s* params, void*) {
    if (!params) return;
    auto module = static_cast<UjoEventMgrVantorModuleIds>(params->moduleId);
    if (params->groupId != kEventGroup) {
        LOGW(UJO_LOG_WARNING, "Invalid Event Group Id (%d:%d:%d)", static_cast<int>(params->moduleId),
             params->groupId, static_cast<int>(params->eventId));
        return;
    }
    if (params->eventId != VIPC_WRAPPER_EVENT_GENERIC && params->eventId != VIPC_WRAPPER_EVENT_PROBE) {
        LOGW(UJO_LOG_WARNING, "Invalid Event Id (%d:%d:%d)", static_cast<int>(params->moduleId), params->groupId,
             static_cast<int>(params->eventId));
        return;
    }
    VipcPayload payload(static_cast<unsigned char*>(params->payload), params->length, "");
    static const char* kCounter = "ERROR.VipcWrapperEventListenerFailure";
    if (params->eventId == VIPC_WRAPPER_EVENT_PROBE) {
        std::string name;
        if (!payload.getStringParam(name) || name != PROBE_EVENT_NAME) {
            LOGW(UJO_LOG_ERROR, "Invalid Event Params. Error de-serializing EventName");
            countFailure(kCounter, "InvalidEventPayload");
            return;
        }
        int target = 0;
        if (!payload.getIntParam(target)) {
            LOGW(UJO_LOG_ERROR, "Invalid Event Params. Error de-serializing probedEvent");
            countFailure(kCounter, "InvalidEventPayload");
            return;
        }
        if (auto self = sInstance.lock()) self->onHandleProbe(target, module);
        return;
    }
    if (payload.peekNextParamType() != VIPC_PAYLOAD_PARAM_STRING) {
        LOGW(UJO_LOG_ERROR, "Invalid Event Params");
        countFailure(kCounter, "InvalidEventPayload");
        return;
    }
    std::string eventName;
    if (!payload.getStringParam(eventName)) {
        LOGW(UJO_LOG_ERROR, "Invalid Event Params. Error de-serializing EventName");
        countFailure(kCounter, "InvalidEventPayload");
        return;
    }
    if (auto self = sInstance.lock()) self->onHandleEvent(module, eventName, payload);
}

void VipcWrapper::onHandleEvent(UjoEventMgrVantorModuleIds module, const std::string& eventName,
                                VipcPayload& payload) {
    std::shared_ptr<EventMgrSubscriber> subscriber;
    {
        std::lock_guard<std::mutex> lock(EventMgrSubscriber::sSubscriberMutex);
        auto it = EventMgrSubscriber::sEventMgrSubscribers.find(module);
        if (it == EventMgrSubscriber::sEventMgrSubscribers.end()) return;
        subscriber = it->second;
    }
    // One look: an unsubscribe between two would pass as a missing callback.
    EventMgrSubscriber::CallbackData entry;
    if (!subscriber->findSubscription(eventName, &entry)) return;
    if (!entry.function) {
        countFailure("ERROR.VipcWrapperonHandleEventFailure", "InvalidCallbackFunc");
        return;
    }
    entry.function(eventName, payload, entry.userData);
}

// ------------------------------------------------------------------ probes

void VipcWrapper::onHandleProbe(int target, UjoEventMgrVantorModuleIds prober) {
    if (target != kProbeAllTargets && target != static_cast<int>(m_moduleId)) return;
    const std::string proberName = ujoEventMgrDefs::moduleIdToName(prober);
    if (!sendProbeReply(vipcDefs::serviceNameToUuid(proberName)))
        LOGW(UJO_LOG_ERROR, "Error sending Probe Reply to %s", proberName.c_str());
}

bool VipcWrapper::sendProbeReply(VipcServiceUuids uuid) {
    static const char* kCounter = "ERROR.VipcWrapperSendRequestFailed";
    VipcPayload payload("");
    payload.addStringParam(PROBE_REPLY_REQUEST_NAME);
    payload.addIntParam(static_cast<int>(m_serviceUuid));
    if (!m_serviceName.empty()) payload.addStringParam(m_serviceName);
    int handle = -1;
    if (!connectIfNeededAndGetClientHdl(uuid, handle, "")) {
        if (uuid == kWaitEventUuid) return false;
        LOGW(UJO_LOG_ERROR, "Unable to get client HDL %d", static_cast<int>(uuid));
        countFailure(kCounter, "ErrorInReconnectAndGetClientHDL");
        return false;
    }
    std::vector<unsigned char> bytes(payload.buffer());
    ujoVipc_rpcSyncParams_t call;
    std::memset(&call, 0, sizeof(call));
    call.function_id = 1;
    call.request = bytes.empty() ? nullptr : bytes.data();
    call.request_length = static_cast<uint32_t>(bytes.size());
    int rc = ujoVipc_rpcSync(handle, &call);
    if (rc != 0) {
        LOGW(UJO_LOG_ERROR, "Error sending VIPC rpcSync. Reason: %d", rc);
        if (rc != UJO_STATUS_OWNER_DEAD) {
            countFailure(kCounter, "ErrorDoingRpc");
            return false;
        }
        if (!reconnectAndDoRpcSync(uuid, call, "")) {
            if (uuid != kWaitEventUuid) countFailure(kCounter, "ErrorInConnection");
            return false;
        }
    }
    if (call.response_mode != 0) {
        LOGW(UJO_LOG_ERROR, "Error executing VIPC call. Reason: %d", call.response_mode);
        countFailure(kCounter, "ErrorFromServer");
        return false;
    }
    return true;
}

bool VipcWrapper::probeProperties(VipcServiceUuids uuid, VipcPayload& payload) {
    return probePropertiesInternal(uuid, "", payload);
}

bool VipcWrapper::probeProperties(const std::string& serviceName, VipcPayload& payload) {
    return probePropertiesInternal(kNoUuid, serviceName, payload);
}

bool VipcWrapper::probePropertiesInternal(VipcServiceUuids uuid, const std::string& serviceName,
                                          VipcPayload& payload) {
    LOGW(UJO_LOG_DEBUG, "Probing Properties. Payload Length : %d", static_cast<int>(payload.size()));
    int handle = -1;
    if (!connectIfNeededAndGetClientHdl(uuid, handle, serviceName)) {
        LOGW(UJO_LOG_ERROR, "probeProperties Failed. Unable to get client HDL");
        return false;
    }
    // The reply is written over the start of the payload's own bytes.
    std::vector<unsigned char> bytes(payload.buffer());
    ujoVipc_rpcSyncParams_t call;
    std::memset(&call, 0, sizeof(call));
    call.function_id = 6;
    call.request = bytes.empty() ? nullptr : bytes.data();
    call.request_length = static_cast<uint32_t>(bytes.size());
    int rc = ujoVipc_rpcSync(handle, &call);
    if (rc != 0) {
        LOGW(UJO_LOG_WARNING, "ProbeProperties: Error sending VIPC rpcSync. Reason: %d", rc);
        if (rc != UJO_STATUS_OWNER_DEAD || !reconnectAndDoRpcSync(uuid, call, serviceName)) {
            LOGW(UJO_LOG_ERROR, "probePropertiesFailed. Error Doing RPC");
            return false;
        }
    }
    if (call.response_mode != 0) {
        LOGW(UJO_LOG_ERROR, "probeProperties Failed. Error From Server %d", call.response_mode);
        return false;
    }
    std::string rewritten(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    payload.parseFromString(rewritten);
    return true;
}

// ------------------------------------------------------------- connections

bool VipcWrapper::getServiceHdlLocked(VipcServiceUuids uuid, int& handle, const std::string& serviceName) {
    if (!serviceName.empty()) {
        auto it = m_connectionsByName.find(vipcDefs::stringToServiceName(serviceName));
        if (it == m_connectionsByName.end()) return false;
        handle = it->second;
        return true;
    }
    auto it = m_connectionsByUuid.find(uuid);
    if (it == m_connectionsByUuid.end()) return false;
    handle = it->second;
    return true;
}

bool VipcWrapper::getServiceHdl(VipcServiceUuids uuid, int& handle, const std::string& serviceName) {
    std::lock_guard<std::mutex> lock(m_mainLock);
    return getServiceHdlLocked(uuid, handle, serviceName);
}

bool VipcWrapper::openConnection(VipcServiceUuids uuid, int32_t& handle, const std::string& serviceName,
                                 uint16_t& peerUuid) {
    // Connections by name are kept under the name's place in the list of
    // named services; a name outside that list has no place of its own and
    // would share one with every other such name, so it is refused.
    if (serviceName.size() > 99 ||
        (!serviceName.empty() && static_cast<int>(vipcDefs::stringToServiceName(serviceName)) < 0)) {
        LOGW(UJO_LOG_ERROR, "invalid service name - %s", serviceName.c_str());
        countFailure("ERROR.VipcWrapperConnectionInvalidServiceName", nullptr);
        return false;
    }
    ujoVipc_clientConfig_t config;
    std::memset(&config, 0, sizeof(config));
    config.handler = &VipcWrapper::serverListener;
    config.max_payload_size = kMaxPayload;
    config.ipc_media = 0;
    if (!serviceName.empty()) {
        config.service_uuid = 0xFFFF;
        std::snprintf(config.service_name, sizeof(config.service_name), "%s", serviceName.c_str());
        config.through_proxy = UJO_VIPC_OPTION_MARKER;
    } else {
        config.service_uuid = static_cast<uint16_t>(uuid);
    }
    int32_t newHandle = -1;
    int rc = ujoVipc_connect(&newHandle, &config);
    if (rc == 0) {
        handle = newHandle;
        // Through the proxy, the configuration comes back with the uuid the
        // service was found under.
        peerUuid = config.service_uuid;
        return true;
    }
    if (uuid == kWaitEventUuid && serviceName.empty()) return false;
    LOGW(UJO_LOG_ERROR, "Error connecting to service %s. Reason: %d", targetName(uuid, serviceName).c_str(), rc);
    countFailure("ERROR.VipcWrapperErrorConnectingToServer", nullptr);
    return false;
}

void VipcWrapper::storeConnectionLocked(VipcServiceUuids uuid, int32_t handle, const std::string& serviceName,
                                        uint16_t peerUuid) {
    if (!serviceName.empty()) {
        m_connectionsByName[vipcDefs::stringToServiceName(serviceName)] = handle;
        m_namedPeers[vipcDefs::stringToServiceName(serviceName)] = {peerUuid, serviceName};
    } else
        m_connectionsByUuid[uuid] = handle;
    LOGW(UJO_LOG_INFO, "Connected to service %s successfully", targetName(uuid, serviceName).c_str());
}

bool VipcWrapper::connectToServiceLocked(VipcServiceUuids uuid, int& handle, const std::string& serviceName) {
    int32_t newHandle = -1;
    uint16_t peerUuid = 0;
    if (!openConnection(uuid, newHandle, serviceName, peerUuid)) return false;
    storeConnectionLocked(uuid, newHandle, serviceName, peerUuid);
    handle = newHandle;
    return true;
}

// Connecting can wait for the service to appear (up to the library's
// connect limit); the main lock is not held meanwhile, so the daemon's own
// service and its other calls go on. When another thread connected first,
// its connection is kept and the new one closed.
bool VipcWrapper::connectOutsideLock(VipcServiceUuids uuid, int& handle, const std::string& serviceName,
                                     bool reportExisting) {
    bool unreachable = false;
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        if (getServiceHdlLocked(uuid, handle, serviceName)) {
            if (reportExisting) LOGW(UJO_LOG_WARNING, "Connection already established to %d", static_cast<int>(uuid));
            return true;
        }
        unreachable = serviceName.empty() && m_unreachable.count(uuid) > 0;
    }
    int32_t newHandle = -1;
    uint16_t peerUuid = static_cast<uint16_t>(uuid);
    const bool opened = unreachable ? connectWithoutWaiting(uuid, newHandle)
                                    : openConnection(uuid, newHandle, serviceName, peerUuid);
    if (!opened) {
        if (serviceName.empty() && !unreachable) {
            std::lock_guard<std::mutex> lock(m_mainLock);
            m_unreachable.insert(uuid);
        }
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        if (serviceName.empty()) m_unreachable.erase(uuid);
        if (!getServiceHdlLocked(uuid, handle, serviceName)) {
            storeConnectionLocked(uuid, newHandle, serviceName, peerUuid);
            handle = newHandle;
            return true;
        }
    }
    ujoVipc_disconnect(&newHandle);
    return true;
}

// The attempt is named by a number of its own in the connection's user
// context: the connection's later notices carry the same context and must
// not find a waiter that has gone.
bool VipcWrapper::connectWithoutWaiting(VipcServiceUuids uuid, int32_t& handle) {
    uintptr_t attempt = 0;
    {
        std::lock_guard<std::mutex> lock(m_attemptLock);
        attempt = m_nextAttempt++;
        m_attempts[attempt] = {false, -1};
    }
    ujoVipc_clientConfig_t config;
    std::memset(&config, 0, sizeof(config));
    config.handler = &VipcWrapper::serverListener;
    config.max_payload_size = kMaxPayload;
    config.service_uuid = static_cast<uint16_t>(uuid);
    config.async_connect = UJO_VIPC_OPTION_MARKER;
    config.async_connect_timeout = kTryOnceMs;
    config.user_context = reinterpret_cast<void*>(attempt);
    int32_t newHandle = -1;
    const int rc = ujoVipc_connect(&newHandle, &config);
    bool answered = false;
    int status = rc;
    {
        std::unique_lock<std::mutex> lock(m_attemptLock);
        if (rc == 0) {
            answered = m_attemptAnswered.wait_for(lock, kAttemptAnswerLimit, [&] { return m_attempts[attempt].first; });
            status = m_attempts[attempt].second;
        }
        m_attempts.erase(attempt);
    }
    if (rc == 0 && answered && status == 0) {
        handle = newHandle;
        return true;
    }
    if (rc == 0) ujoVipc_disconnect(&newHandle);
    if (uuid == kWaitEventUuid) return false;
    LOGW(UJO_LOG_ERROR, "Error connecting to service %s. Reason: still not reachable", targetName(uuid, "").c_str());
    countFailure("ERROR.VipcWrapperErrorConnectingToServer", nullptr);
    return false;
}

// On the connection's own thread.
void VipcWrapper::onConnectResult(void* context, int status) {
    const auto attempt = reinterpret_cast<uintptr_t>(context);
    {
        std::lock_guard<std::mutex> lock(m_attemptLock);
        auto it = m_attempts.find(attempt);
        if (it == m_attempts.end()) return;
        it->second = {true, status};
    }
    m_attemptAnswered.notify_all();
}

bool VipcWrapper::connectToServiceInternal(VipcServiceUuids uuid, const std::string& serviceName) {
    int handle = -1;
    return connectOutsideLock(uuid, handle, serviceName, true);
}

bool VipcWrapper::connectToService(VipcServiceUuids uuid) { return connectToServiceInternal(uuid, ""); }

bool VipcWrapper::connectToService(const std::string& serviceName) {
    if (serviceName.size() > 99) {
        LOGW(UJO_LOG_ERROR, "invalid service name - %s", serviceName.c_str());
        countFailure("ERROR.VipcWrapperConnectionInvalidServiceName", nullptr);
        return false;
    }
    return connectToServiceInternal(kNoUuid, serviceName);
}

bool VipcWrapper::connectIfNeededAndGetClientHdl(VipcServiceUuids uuid, int& handle,
                                                 const std::string& serviceName) {
    return connectOutsideLock(uuid, handle, serviceName, false);
}

void VipcWrapper::disconnectFromService(VipcServiceUuids uuid, const std::string& serviceName) {
    int32_t handle = -1;
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        if (!getServiceHdlLocked(uuid, handle, serviceName)) {
            LOGW(UJO_LOG_WARNING, "No connection available to %d", static_cast<int>(uuid));
            return;
        }
        if (!serviceName.empty()) {
            m_connectionsByName.erase(vipcDefs::stringToServiceName(serviceName));
            m_namedPeers.erase(vipcDefs::stringToServiceName(serviceName));
        } else {
            m_connectionsByUuid.erase(uuid);
        }
    }
    // The library call runs without the main lock: it waits for the
    // connection's threads, which may be inside serverListener waiting for
    // that lock.
    int rc = ujoVipc_disconnect(&handle);
    if (rc != 0) {
        countFailure("ERROR.VipcWrapperErrorDisConnectingFromServer", nullptr);
        LOGW(UJO_LOG_WARNING, "Error disconnecting from service %d. Reason: %d.  But connection details erased",
             static_cast<int>(uuid), rc);
    } else {
        LOGW(UJO_LOG_INFO, "Disconnected from service %d", static_cast<int>(uuid));
    }
}

// A connected service went away. The library has already released that
// connection's handle, so the entry must go: a call on it would fail with
// "not found", which is not the dead-connection status that reconnects, and
// the service could never be reached again. A service reached by name is
// reported under the uuid the proxy found it under.
void VipcWrapper::onServerDown(uint16_t uuid) {
    std::string named;
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        if (!m_connectionsByUuid.count(static_cast<VipcServiceUuids>(uuid))) {
            for (const auto& entry : m_namedPeers) {
                if (entry.second.first == uuid) {
                    named = entry.second.second;
                    break;
                }
            }
        }
    }
    if (!named.empty())
        disconnectFromService(kNoUuid, named);
    else
        disconnectFromService(static_cast<VipcServiceUuids>(uuid), "");
}

bool VipcWrapper::reconnectAndDoRpcSync(VipcServiceUuids uuid, ujoVipc_rpcSyncParams_t& call,
                                        const std::string& serviceName) {
    LOGW(UJO_LOG_DEBUG, "Attempting to reconnect to %d", static_cast<int>(uuid));
    disconnectFromService(uuid, serviceName);
    if (!connectToServiceInternal(uuid, serviceName)) {
        if (uuid == kWaitEventUuid) return false;
        LOGW(UJO_LOG_ERROR, "Error re-connecting to the service %d", static_cast<int>(uuid));
        return false;
    }
    int handle = -1;
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        if (!getServiceHdlLocked(uuid, handle, serviceName)) {
            LOGW(UJO_LOG_ERROR, "Error re-connecting to the service %d", static_cast<int>(uuid));
            return false;
        }
    }
    int rc = ujoVipc_rpcSync(handle, &call);
    if (rc != 0) {
        LOGW(UJO_LOG_ERROR, "Error sending VIPC rpcSync. Reason: %d", rc);
        return false;
    }
    if (call.response_mode != 0) {
        LOGW(UJO_LOG_ERROR, "Error executing VIPC call. Reason: %d", call.response_mode);
        return false;
    }
    return true;
}

}  // namespace util
}  // namespace corvane
