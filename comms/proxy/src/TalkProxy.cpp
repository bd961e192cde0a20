#include "talkproxy/TalkProxy.h"

#include <algorithm>
#include <cstring>

#include "talkutil/Logger.h"
#include "talkutil/Platform.h"

namespace commsPackage {
namespace talkClientProxy {
namespace {

constexpr char kTag[] = "TalkProxy";
const std::string kInitialInterface = "SipUserAgent";
const std::string kInitialContextName = "SipUserAgentState";
const std::string kInitialContextPayload = "{}";
const unsigned int kLifecycleWakeLockMs = 15000;
const unsigned int kRequestWakeLockMs = 1000;
const int kFocusChannel = 1;

CommsMutex g_instanceMutex(std::string(kTag) + "InstanceMutex");

std::string flagText(bool value) { return value ? "1" : "0"; }

template <typename T>
bool addUnique(CommsMutex &mutex, std::vector<T> &list, const T &value) {
    std::lock_guard<CommsMutex> lock(mutex);
    if (std::find(list.begin(), list.end(), value) != list.end()) {
        return false;
    }
    list.push_back(value);
    return true;
}

template <typename T>
bool removeFirst(CommsMutex &mutex, std::vector<T> &list, const T &value) {
    std::lock_guard<CommsMutex> lock(mutex);
    auto found = std::find(list.begin(), list.end(), value);
    if (found == list.end()) {
        return false;
    }
    list.erase(found);
    return true;
}

template <typename T>
void add(CommsMutex &mutex, std::vector<T> &list, const T &value, const char *name) {
    Logger::logInfo(name, kTag);
    if (!addUnique(mutex, list, value)) {
        Logger::logWarn(std::string(name) + ":DuplicateObserver", kTag);
    }
}

template <typename T>
void remove(CommsMutex &mutex, std::vector<T> &list, const T &value, const char *name) {
    Logger::logInfo(name, kTag);
    if (removeFirst(mutex, list, value)) {
        Logger::logInfo(std::string(name) + ":RemovedObserver", kTag);
    }
}

}  // namespace

TalkProxy *TalkProxy::m_instance = nullptr;

TalkClientProxyInterface::~TalkClientProxyInterface() = default;

TalkClientProxyInterface *TalkClientProxyInterface::getInstance() { return TalkProxy::getInstance(); }
void TalkClientProxyInterface::destroyInstance() { TalkProxy::destroyInstance(); }

TalkProxy *TalkProxy::getInstance() {
    std::lock_guard<CommsMutex> lock(g_instanceMutex);
    if (m_instance == nullptr) {
        Logger::logInfo("Creating new TalkProxy", kTag);
        m_instance = new TalkProxy();
    }
    return m_instance;
}

void TalkProxy::destroyInstance() {
    std::lock_guard<CommsMutex> lock(g_instanceMutex);
    if (m_instance == nullptr) {
        Logger::logInfo("TalkProxy already destroyed", kTag);
        return;
    }
    delete m_instance;
    m_instance = nullptr;
}

TalkProxy::TalkProxy()
    : m_observerMutex(std::string(kTag) + "ObserverMutex"),
      m_contextName(kInitialContextName),
      m_contextPayload(kInitialContextPayload),
      m_interfaceName(kInitialInterface),
      m_sipUserAgentMutex(std::string(kTag) + "SipUserAgentMutex") {
    Logger::logInfo("Constructor", kTag);
}

TalkProxy::~TalkProxy() { Logger::logInfo("Destructor", kTag); }

SharedPtr<CommsVipcClientManager> TalkProxy::manager() {
    std::lock_guard<std::mutex> lock(m_managerMutex);
    return m_manager;
}

bool TalkProxy::initialize(const SipUserAgentInterfaceCreateParameters &parameters) {
    Logger::logInfo("initialize", kTag);
    if (manager()) {
        // A second connection would deliver every event twice.
        Logger::logWarn("initialize: TalkProxy already initialized", kTag);
        return true;
    }
    if (parameters.eventObserver.onEvent != nullptr) addSipUserAgentEventObserver(parameters.eventObserver);
    if (parameters.stateObserver.onStateChanged != nullptr) addSipUserAgentStateObserver(parameters.stateObserver);
    if (parameters.focusObserver.acquire != nullptr || parameters.focusObserver.release != nullptr) {
        addSipUserAgentFocusObserver(parameters.focusObserver);
    }
    if (parameters.dtmfObserver.onDtmfTones != nullptr) addDtmfObserver(parameters.dtmfObserver);
    {
        std::lock_guard<std::mutex> lock(m_managerMutex);
        m_powerResourceManager.reset(new CommsPowerResourceManagerMultiProcess(parameters.powerResourceObserver));
    }
    acquireWakeLock(kTag, kLifecycleWakeLockMs);
    SharedPtr<CommsVipcClientManager> created(new CommsVipcClientManager());
    {
        std::lock_guard<std::mutex> lock(m_managerMutex);
        m_manager = created;
    }
    created->initialize();
    return true;
}

void TalkProxy::shutdown() {
    Logger::logInfo("shutdown", kTag);
    acquireWakeLock(kTag, kLifecycleWakeLockMs);
    {
        std::lock_guard<CommsMutex> lock(m_observerMutex);
        m_eventObservers.clear();
        m_stateObservers.clear();
        m_focusObservers.clear();
    }
    SharedPtr<CommsVipcClientManager> current;
    {
        std::lock_guard<std::mutex> lock(m_managerMutex);
        current = std::move(m_manager);
    }
    if (current) {
        current->shutdown();
    }
    current = nullptr;
    std::lock_guard<std::mutex> lock(m_managerMutex);
    m_powerResourceManager.reset();
}

void TalkProxy::acquireWakeLock(const std::string &component, unsigned int timeoutMs) {
    std::lock_guard<std::mutex> lock(m_managerMutex);
    if (!m_powerResourceManager) {
        Logger::logWarn("acquireWakeLock: CommsPowerResourceManagerMultiProcess not initialized", kTag);
        return;
    }
    m_powerResourceManager->acquireWakeLock(component, timeoutMs);
}

void TalkProxy::addSipUserAgentEventObserver(SipUserAgentEventObserverInterface observer) {
    add(m_observerMutex, m_eventObservers, observer, "addSipUserAgentEventObserver");
}
void TalkProxy::removeSipUserAgentEventObserver(SipUserAgentEventObserverInterface observer) {
    remove(m_observerMutex, m_eventObservers, observer, "removeSipUserAgentEventObserver");
}
void TalkProxy::addSipUserAgentStateObserver(SipUserAgentStateObserverInterface observer) {
    add(m_observerMutex, m_stateObservers, observer, "addSipUserAgentStateObserver");
}
void TalkProxy::removeSipUserAgentStateObserver(SipUserAgentStateObserverInterface observer) {
    remove(m_observerMutex, m_stateObservers, observer, "removeSipUserAgentStateObserver");
}
void TalkProxy::addSipUserAgentFocusObserver(SipUserAgentFocusManagerObserverInterface observer) {
    add(m_observerMutex, m_focusObservers, observer, "addSipUserAgentFocusObserver");
}
void TalkProxy::removeSipUserAgentFocusObserver(SipUserAgentFocusManagerObserverInterface observer) {
    remove(m_observerMutex, m_focusObservers, observer, "removeSipUserAgentFocusObserver");
}
void TalkProxy::addDtmfObserver(DtmfObserverInterface observer) {
    add(m_observerMutex, m_dtmfObservers, observer, "addDtmfObserver");
}
void TalkProxy::removeDtmfObserver(DtmfObserverInterface observer) {
    remove(m_observerMutex, m_dtmfObservers, observer, "removeDtmfObserver");
}

bool TalkProxy::send(CommsIpcMessageType id, unsigned char *data, unsigned int length) {
    SharedPtr<CommsVipcClientManager> current = manager();
    if (!current) {
        Logger::logWarn("request " + std::to_string(id) + " not sent: TalkProxy not initialized", kTag);
        return false;
    }
    return current->rpcAsync(id, data, length);
}

bool TalkProxy::handleDirective(const std::string &name, const std::string &payload) {
    Logger::logDebug("handleDirective name - " + name + " payload size - " + std::to_string(payload.size()), kTag);
    acquireWakeLock(kTag, kRequestWakeLockMs);
    std::string json = MultiProcessClientJsonHelper::serializeDirective(name, payload);
    if (json.empty()) {
        Logger::logError("handleDirective: " + name + " directive serialization failed.", kTag);
        return false;
    }
    if (json.size() + 1 > kCommsMaxIpcPayload) {
        Logger::logError("handleDirective: failed to send directive " + name +
                             " as message exceeds maximum allowed over IPC, length - " + std::to_string(json.size()),
                         kTag);
        return false;
    }
    return send(COMMS_IPC_HANDLE_DIRECTIVE, reinterpret_cast<unsigned char *>(&json[0]),
                static_cast<unsigned int>(json.size() + 1));
}

bool TalkProxy::handleNetworkConnectivityEvent(bool connected) {
    Logger::logInfo("handleNetworkConnectivityEvent isConnected - " + flagText(connected), kTag);
    acquireWakeLock(kTag, kRequestWakeLockMs);
    unsigned char byte = connected ? 1 : 0;
    return send(COMMS_IPC_HANDLE_NETWORK_CONNECTIVITY_EVENT, &byte, 1);
}

bool TalkProxy::handleQvxConnectivityEvent(bool connected) {
    Logger::logInfo("handleQvxConnectivityEvent isConnected - " + flagText(connected), kTag);
    acquireWakeLock(kTag, kRequestWakeLockMs);
    unsigned char byte = connected ? 1 : 0;
    return send(COMMS_IPC_HANDLE_QVX_CONNECTIVITY_EVENT, &byte, 1);
}

bool TalkProxy::handleRegistrationStatusChange(bool registered) {
    Logger::logInfo("handleRegistrationStatusChange isRegistered - " + flagText(registered), kTag);
    acquireWakeLock(kTag, kRequestWakeLockMs);
    unsigned char byte = registered ? 1 : 0;
    return send(COMMS_IPC_HANDLE_REGISTRATION_STATUS_CHANGE, &byte, 1);
}

void TalkProxy::muteOther() {
    Logger::logInfo("muteOther", kTag);
    send(COMMS_IPC_MUTE_OTHER, nullptr, 0);
}
void TalkProxy::unmuteOther() {
    Logger::logInfo("unmuteOther", kTag);
    send(COMMS_IPC_UNMUTE_OTHER, nullptr, 0);
}
void TalkProxy::muteSelf() {
    Logger::logInfo("muteSelf", kTag);
    send(COMMS_IPC_MUTE_SELF, nullptr, 0);
}
void TalkProxy::unmuteSelf() {
    Logger::logInfo("unmuteSelf", kTag);
    send(COMMS_IPC_UNMUTE_SELF, nullptr, 0);
}
void TalkProxy::acceptCall() {
    Logger::logInfo("acceptCall", kTag);
    send(COMMS_IPC_ACCEPT_CALL, nullptr, 0);
}
void TalkProxy::hangupCall() {
    Logger::logInfo("hangupCall", kTag);
    send(COMMS_IPC_HANGUP_CALL, nullptr, 0);
}
void TalkProxy::enableVideo() {
    Logger::logInfo("enableVideo", kTag);
    send(COMMS_IPC_ENABLE_VIDEO, nullptr, 0);
}
void TalkProxy::disableVideo() {
    Logger::logInfo("disableVideo", kTag);
    send(COMMS_IPC_DISABLE_VIDEO, nullptr, 0);
}

void TalkProxy::sendDtmf(DTMFTone tone) {
    Logger::logInfo("sendDtmfTones", kTag);
    // The device's byte order, whatever this build's is.
    uint32_t value = static_cast<uint32_t>(static_cast<int32_t>(tone));
    unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    send(COMMS_IPC_SEND_DTMF, bytes, sizeof bytes);
}

void TalkProxy::setMediaFrameworkConfig(const MediaFrameworkConfig &config) {
    (void)config;
    Logger::logInfo("setMediaFrameworkConfig(no-op)", kTag);
}

SipUserAgentStateContext TalkProxy::getSipUserAgentStateContext() {
    Logger::logInfo("getSipUserAgentStateContext", kTag);
    // Copies per calling thread: a context event may replace the cached
    // texts at any time, and the caller reads these after the lock is gone.
    thread_local std::string interfaceName, contextName, payload;
    {
        std::lock_guard<CommsMutex> lock(m_sipUserAgentMutex);
        interfaceName = m_interfaceName;
        contextName = m_contextName;
        payload = m_contextPayload;
    }
    Logger::logDebug("getSipUserAgentStateContext: interfaceName:" + interfaceName + " name:" + contextName +
                         " payload:" + payload,
                     kTag);
    return SipUserAgentStateContext{interfaceName.c_str(), contextName.c_str(), payload.c_str()};
}

void TalkProxy::sendEvent(const std::string &json) {
    Logger::logInfo("sendEvent", kTag);
    MultiProcessClientJsonHelper::SipUserAgentEvent event;
    if (!MultiProcessClientJsonHelper::deserializeSipUserAgentEvent(json, event)) {
        Logger::logError("sendEvent: event deserialization failed.", kTag);
        return;
    }
    sendEvent(event.interfaceName.c_str(), event.eventName.c_str(), event.eventPayload.c_str());
    updateActiveCallIdIfNeeded(event);
}

void TalkProxy::sendEvent(const char *interfaceName, const char *eventName, const char *payload) {
    Logger::logInfo(std::string("sendEvent eventName - ") + eventName, kTag);
    std::lock_guard<CommsMutex> lock(m_observerMutex);
    for (const SipUserAgentEventObserverInterface &observer : m_eventObservers) {
        observer.onEvent(interfaceName, eventName, payload);
    }
}

void TalkProxy::updateActiveCallIdIfNeeded(const MultiProcessClientJsonHelper::SipUserAgentEvent &event) {
    Logger::logInfo("updateActiveCallIdIfNeeded", kTag);
    if (StringUtils::equalsIgnoreCase(event.eventName, "CallTerminated")) {
        std::lock_guard<CommsMutex> lock(m_sipUserAgentMutex);
        m_activeCallId.clear();
        return;
    }
    if (!StringUtils::equalsIgnoreCase(event.eventName, "InviteSent") &&
        !StringUtils::equalsIgnoreCase(event.eventName, "InviteReceived")) {
        return;
    }
    std::string callId = MultiProcessClientJsonHelper::extractCallIdFromEventPayload(event.eventPayload);
    if (callId.empty()) {
        Logger::logWarn("updateActiveCallIdIfNeeded: callId retrieval failed, eventName - " + event.eventName, kTag);
        return;
    }
    std::lock_guard<CommsMutex> lock(m_sipUserAgentMutex);
    m_activeCallId = callId;
}

void TalkProxy::sendStateUpdate(const std::string &json) {
    Logger::logInfo("sendStateUpdate", kTag);
    MultiProcessClientJsonHelper::SipUserAgentStateParams params;
    if (!MultiProcessClientJsonHelper::deserializeSipUserAgentStateParams(json, params)) {
        Logger::logError("sendStateUpdate: state deserialization failed.", kTag);
        return;
    }
    std::string callProvider = CallProviderType::codeNameToDisplayName(params.callProvider);
    SipUserAgentStateInfo info{};
    info.callType = params.callType;
    info.previousState = params.previousState;
    info.currentState = params.currentState;
    info.displayName = params.displayName.c_str();
    info.endpointLabel = params.endpointLabel.c_str();
    info.inboundCalleeName = params.inboundCalleeName.c_str();
    info.callProvider = callProvider.c_str();
    info.cspImageUrl = "";
    info.inboundRingtoneUrl = params.inboundRingtoneUrl.c_str();
    info.outboundRingbackUrl = params.outboundRingbackUrl.c_str();
    info.callId = "";
    info.isCheckIn = params.isCheckIn;
    info.isDropIn = params.isDropIn;
    sendStateUpdate(info);
}

void TalkProxy::sendStateUpdate(const SipUserAgentStateInfo &info) {
    Logger::logInfo("sendStateUpdate:PrevState/CurrentState - " + std::to_string(info.previousState) + "/" +
                        std::to_string(info.currentState),
                    kTag);
    {
        std::lock_guard<CommsMutex> lock(m_sipUserAgentMutex);
        m_currentState = info.currentState;
    }
    std::lock_guard<CommsMutex> lock(m_observerMutex);
    for (const SipUserAgentStateObserverInterface &observer : m_stateObservers) {
        observer.onStateChanged(info);
    }
}

void TalkProxy::updateContext(const std::string &json) {
    Logger::logInfo("updateContext", kTag);
    MultiProcessClientJsonHelper::SipUserAgentContextParams params;
    if (!MultiProcessClientJsonHelper::deserializeSipUserAgentStateContextParams(json, params)) {
        Logger::logError("updateContext: context deserialization failed.", kTag);
        return;
    }
    std::lock_guard<CommsMutex> lock(m_sipUserAgentMutex);
    m_interfaceName = params.interfaceName;
    m_contextName = params.contextName;
    m_contextPayload = params.contextPayload;
    Logger::logDebug("updateContext: interfaceName:" + m_interfaceName + " name:" + m_contextName +
                         " payload:" + m_contextPayload,
                     kTag);
}

void TalkProxy::sendFocusUpdate(bool acquire) {
    Logger::logInfo("sendFocusUpdate: acquire - " + flagText(acquire), kTag);
    std::lock_guard<CommsMutex> lock(m_observerMutex);
    for (const SipUserAgentFocusManagerObserverInterface &observer : m_focusObservers) {
        auto function = acquire ? observer.acquire : observer.release;
        if (function != nullptr) {
            function(kFocusChannel);
        }
    }
}

void TalkProxy::sendDtmfToneUpdate(const char *tones) {
    Logger::logInfo(std::string("sendDtmfToneUpdate dtmfTones - ") + tones, kTag);
    std::lock_guard<CommsMutex> lock(m_observerMutex);
    for (const DtmfObserverInterface &observer : m_dtmfObservers) {
        observer.onDtmfTones(tones);
    }
}

void TalkProxy::sendEmptyStateUpdate(SipUserAgentState previous, SipUserAgentState current) {
    SipUserAgentStateInfo info{};
    info.callType = SIP;
    info.previousState = previous;
    info.currentState = current;
    info.displayName = info.endpointLabel = info.inboundCalleeName = info.callProvider = "";
    info.cspImageUrl = info.inboundRingtoneUrl = info.outboundRingbackUrl = info.callId = "";
    sendStateUpdate(info);
}

void TalkProxy::onCommsServiceDown() {
    Logger::logInfo("onCommsServiceDown", kTag);
    SipUserAgentState state;
    std::string callId;
    {
        std::lock_guard<CommsMutex> lock(m_sipUserAgentMutex);
        state = m_currentState;
        callId = m_activeCallId;
    }
    if (state != UNREGISTERED && state != IDLE && state != STOPPING) {
        Logger::logInfo("onCommsServiceDown: service died during a call, reset call states", kTag);
        std::string payload = MultiProcessClientJsonHelper::buildCallTerminatedEventPayload(callId);
        if (payload.empty()) {
            Logger::logWarn("onCommsServiceDown: CallTerminated event payload is empty", kTag);
        } else {
            sendEvent(kInitialInterface.c_str(), "CallTerminated", payload.c_str());
        }
        sendEmptyStateUpdate(state, STOPPING);
        sendFocusUpdate(false);
        state = STOPPING;
    }
    sendEmptyStateUpdate(state, UNREGISTERED);
    {
        std::lock_guard<CommsMutex> lock(m_sipUserAgentMutex);
        m_interfaceName = kInitialInterface;
        m_contextName = kInitialContextName;
        m_contextPayload = kInitialContextPayload;
        m_activeCallId.clear();
    }
    SharedPtr<CommsVipcClientManager> current = manager();
    if (current) {
        current->reconnectToCommsService();
    }
}

SipUserAgentState TalkProxy::currentState() {
    std::lock_guard<CommsMutex> lock(m_sipUserAgentMutex);
    return m_currentState;
}

std::string TalkProxy::activeCallId() {
    std::lock_guard<CommsMutex> lock(m_sipUserAgentMutex);
    return m_activeCallId;
}

}  // namespace talkClientProxy
}  // namespace commsPackage
