#include "talkproxy/CommsVipcClientManager.h"

#include <cstring>
#include <mutex>
#include <string>

#include "talkproxy/TalkProxy.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace talkClientProxy {
namespace {

constexpr char kTag[] = "CommsVipcClientManager";
const unsigned long kBackOffTable[] = {5000, 10000, 30000, 60000, 120000, 300000, 420000, 600000, 900000};
const double kBackOffSpread = 0.25;
const unsigned int kRecoveryWakeLockMs = 15000;
const uint16_t kNoCallback = 0xFFFF;

// The payload as a text read only within the length that arrived; null when
// nothing came.
struct Payload {
    std::string text;
    bool present = false;
};

Payload payloadOf(const ujoVipc_parameter_t *parameter) {
    Payload payload;
    uint32_t length = parameter->data_length != nullptr ? *parameter->data_length : 0;
    if (parameter->data == nullptr || length == 0) {
        return payload;
    }
    const char *bytes = static_cast<const char *>(parameter->data);
    payload.text.assign(bytes, strnlen(bytes, length));
    payload.present = true;
    return payload;
}

void *payloadPointer(Payload &payload) { return payload.present ? &payload.text[0] : nullptr; }

}  // namespace

CommsVipcClientManager::CommsVipcClientManager()
    : m_serviceHandleMutex(std::string(kTag) + "ServiceHandleMutex"),
      m_recoveryTimerMutex(std::string(kTag) + "ServiceRecoveryTimerMutex"),
      m_backOff(kBackOffTable, sizeof kBackOffTable / sizeof kBackOffTable[0], kBackOffSpread),
      m_eventIds{COMMS_IPC_SEND_EVENT,    COMMS_IPC_UPDATE_STATE,   COMMS_IPC_ACQUIRE_FOCUS,
                 COMMS_IPC_RELEASE_FOCUS, COMMS_IPC_UPDATE_CONTEXT, COMMS_IPC_UPDATE_DTMF_TONES} {
    Logger::logInfo("Constructor", kTag);
}

CommsVipcClientManager::~CommsVipcClientManager() { Logger::logInfo("Destructor", kTag); }

void CommsVipcClientManager::initialize() {
    {
        std::lock_guard<CommsMutex> lock(m_recoveryTimerMutex);
        m_stopped = false;
    }
    initVipcClient();
}

void CommsVipcClientManager::initVipcClient() {
    Logger::logInfo("initVipcClient", kTag);
    int status = vipcConnect();
    if (status == 0) {
        Logger::logInfo("initVipcClient - connected", kTag);
        onVipcServiceConnected();
        return;
    }
    Logger::logWarn("initVipcClient - failed to connect: " + std::to_string(status), kTag);
    startServiceRecoveryTimer();
}

void CommsVipcClientManager::shutdown() {
    {
        // No recovery timer may be armed once shutdown has begun (an expiry
        // running now would otherwise arm the next one after the cancel).
        std::lock_guard<CommsMutex> lock(m_recoveryTimerMutex);
        m_stopped = true;
    }
    cancelServiceRecoveryTimer();
    deinitVipcClient();
}

int CommsVipcClientManager::vipcConnect() {
    Logger::logInfo("vipcConnect", kTag);
    ujoVipc_clientConfig_t configuration;
    std::memset(&configuration, 0, sizeof configuration);
    configuration.service_uuid = kCommsServiceUuid;
    configuration.handler = &CommsVipcClientManager::vipcClientHandler;
    std::lock_guard<CommsMutex> lock(m_serviceHandleMutex);
    int status = ujoVipc_connect(&m_commsServiceHandle, &configuration);
    if (status != 0) {
        Logger::logWarn("initVipcClient - connect failed", kTag);
        m_commsServiceHandle = -1;
    }
    return status;
}

void CommsVipcClientManager::onVipcServiceConnected() {
    Logger::logInfo("onVipcServiceConnected", kTag);
    if (!subscribeToCommsServiceIpcEvents()) {
        deinitVipcClient();
        startServiceRecoveryTimer();
        return;
    }
    std::lock_guard<CommsMutex> lock(m_recoveryTimerMutex);
    m_backOff.reset();
}

bool CommsVipcClientManager::subscribeToCommsServiceIpcEvents() {
    Logger::logInfo("subscribeToCommsServiceIpcEvents", kTag);
    std::unique_lock<CommsMutex> lock(m_serviceHandleMutex);
    for (CommsIpcEventId id : m_eventIds) {
        int status = ujoVipc_subscribeEvent(m_commsServiceHandle, id);
        if (status != 0) {
            lock.unlock();
            Logger::logError("subscribe to event failed - event: " + std::to_string(id) +
                                 "status: " + std::to_string(status),
                             kTag);
            return false;
        }
    }
    return true;
}

void CommsVipcClientManager::deinitVipcClient() {
    Logger::logInfo("deinitVipcClient", kTag);
    std::unique_lock<CommsMutex> lock(m_serviceHandleMutex);
    if (m_commsServiceHandle == -1) {
        lock.unlock();
        Logger::logWarn("deinitVipcClient - m_commsServiceHandle is invalid", kTag);
        return;
    }
    for (CommsIpcEventId id : m_eventIds) {
        int status = ujoVipc_unsubscribeEvent(m_commsServiceHandle, id);
        if (status != 0) {
            Logger::logWarn("unsubscribeEvent failed - event: " + std::to_string(id) +
                                "status: " + std::to_string(status),
                            kTag);
        }
    }
    int status = ujoVipc_disconnect(&m_commsServiceHandle);
    if (status != 0) {
        Logger::logWarn("deinitVipcClient - failed to disconnect: " + std::to_string(status), kTag);
    }
    m_commsServiceHandle = -1;
}

bool CommsVipcClientManager::rpcAsync(CommsIpcMessageType functionId, unsigned char *data, unsigned int length) {
    Logger::logDebug("rpcAsync - functionId : " + std::to_string(functionId), kTag);
    ujoVipc_rpcAsyncParams_t parameters;
    std::memset(&parameters, 0, sizeof parameters);
    parameters.function_id = functionId;
    parameters.data = data;
    parameters.data_length = length;
    parameters.callback_type = UJO_VIPC_CALLBACK_NONE;
    parameters.callback_id = kNoCallback;
    int status;
    {
        std::lock_guard<CommsMutex> lock(m_serviceHandleMutex);
        status = ujoVipc_rpcAsync(m_commsServiceHandle, &parameters);
    }
    if (status == 0) {
        return true;
    }
    Logger::logError("rpcAsync failed - functionId: " + std::to_string(functionId) +
                         "status: " + std::to_string(status),
                     kTag);
    return false;
}

void CommsVipcClientManager::reconnectToCommsService() {
    Logger::logInfo("reconnectToCommsService", kTag);
    startServiceRecoveryTimer();
}

void CommsVipcClientManager::startServiceRecoveryTimer() {
    Logger::logInfo("startServiceRecoveryTimer", kTag);
    void *previous = nullptr;
    {
        std::lock_guard<CommsMutex> lock(m_recoveryTimerMutex);
        if (m_stopped) {
            return;
        }
        unsigned long delay = m_backOff.getNextRetryTimeDelay();
        if (m_recoveryTimer != nullptr) {
            Logger::logWarn("startServiceRecoveryTimer:SettingTimerWhenAlreadyActive", kTag);
            previous = m_recoveryTimer;
        }
        Logger::logInfo("startServiceRecoveryTimer:nextRetryTimerDelay:" + std::to_string(delay), kTag);
        m_recoveryTimer = Timer::setTimer("CommsServiceRecovery", delay, this,
                                          &CommsVipcClientManager::onServiceRecoveryTimerExpiry,
                                          SharedPtr<CommsVipcClientManager>(this));
    }
    // Cancelling waits for a running expiry, which takes the recovery lock:
    // never cancel while holding it.
    if (previous != nullptr) {
        Timer::cancelTimer(previous);
    }
}

void CommsVipcClientManager::cancelServiceRecoveryTimer() {
    Logger::logInfo("cancelServiceRecoveryTimer", kTag);
    void *pending;
    {
        std::lock_guard<CommsMutex> lock(m_recoveryTimerMutex);
        m_backOff.reset();
        pending = m_recoveryTimer;
        m_recoveryTimer = nullptr;
    }
    if (pending == nullptr) {
        Logger::logWarn("cancelServiceRecoveryTimer:NoActiveTimer", kTag);
        return;
    }
    Timer::cancelTimer(pending);
}

void CommsVipcClientManager::onServiceRecoveryTimerExpiry(SharedPtr<CommsVipcClientManager> self) {
    (void)self;
    Logger::logInfo("onServiceRecoveryTimerExpiry:TimerExpired", kTag);
    TalkProxy::getInstance()->acquireWakeLock(kTag, kRecoveryWakeLockMs);
    {
        std::lock_guard<CommsMutex> lock(m_recoveryTimerMutex);
        m_recoveryTimer = nullptr;
        if (m_stopped) {
            return;
        }
    }
    deinitVipcClient();
    int status = vipcConnect();
    if (status != 0) {
        Logger::logWarn("onServiceRecoveryTimerExpiry - failed to connect: " + std::to_string(status), kTag);
        startServiceRecoveryTimer();
        return;
    }
    unsigned int retries;
    {
        std::lock_guard<CommsMutex> lock(m_recoveryTimerMutex);
        retries = m_backOff.getRetryCount();
    }
    Logger::logInfo("onServiceRecoveryTimerExpiry - connected, retries - " + std::to_string(retries), kTag);
    onVipcServiceConnected();
}

bool CommsVipcClientManager::recoveryPending() {
    std::lock_guard<CommsMutex> lock(m_recoveryTimerMutex);
    return m_recoveryTimer != nullptr;
}

unsigned int CommsVipcClientManager::retryCount() {
    std::lock_guard<CommsMutex> lock(m_recoveryTimerMutex);
    return m_backOff.getRetryCount();
}

int CommsVipcClientManager::vipcClientHandler(ujoVipc_parameter_t *parameter) {
    if (parameter == nullptr) {
        return 0;
    }
    if (parameter->type == 3 || parameter->type == 4 || parameter->type == 5) {
        Logger::logInfo("vipcClientHandler - VIPC event, eventId : " + std::to_string(parameter->event_id), kTag);
        commsEventHandler(parameter);
    } else {
        Logger::logWarn("vipcClientHandler - unexpected VIPC task, type : " +
                            std::to_string(static_cast<int32_t>(parameter->type)),
                        kTag);
    }
    return 0;
}

void CommsVipcClientManager::commsEventHandler(ujoVipc_parameter_t *parameter) {
    Payload payload = payloadOf(parameter);
    switch (parameter->event_id) {
    case COMMS_IPC_SEND_EVENT:
        Logger::logInfo("commsEventHandler - COMMS_IPC_SEND_EVENT", kTag);
        onSendEvent(payloadPointer(payload));
        break;
    case COMMS_IPC_UPDATE_STATE:
        Logger::logInfo("commsEventHandler - COMMS_IPC_UPDATE_STATE", kTag);
        onUpdateState(payloadPointer(payload));
        break;
    case COMMS_IPC_ACQUIRE_FOCUS:
        Logger::logInfo("commsEventHandler - COMMS_IPC_ACQUIRE_FOCUS", kTag);
        onAcquireFocus();
        break;
    case COMMS_IPC_RELEASE_FOCUS:
        Logger::logInfo("commsEventHandler - COMMS_IPC_RELEASE_FOCUS", kTag);
        onReleaseFocus();
        break;
    case COMMS_IPC_UPDATE_CONTEXT:
        Logger::logInfo("commsEventHandler - COMMS_IPC_UPDATE_CONTEXT", kTag);
        onUpdateContext(payloadPointer(payload));
        break;
    case COMMS_IPC_UPDATE_DTMF_TONES:
        Logger::logInfo("commsEventHandler - COMMS_IPC_UPDATE_DTMF_TONES", kTag);
        onUpdateDtmfTones(payloadPointer(payload));
        break;
    case SERVER_UP:
        Logger::logInfo("commsEventHandler - server up, client id : " + std::to_string(parameter->client_id), kTag);
        break;
    case SERVER_DOWN:
        Logger::logInfo("commsEventHandler - server down, client id : " + std::to_string(parameter->client_id),
                        kTag);
        TalkProxy::getInstance()->acquireWakeLock(kTag, kRecoveryWakeLockMs);
        onVipcServiceDown();
        break;
    default:
        Logger::logWarn("commsEventHandler - unexpected event, eventId : " + std::to_string(parameter->event_id),
                        kTag);
        break;
    }
}

void CommsVipcClientManager::onSendEvent(void *payload) {
    Logger::logInfo("onSendEvent", kTag);
    if (payload == nullptr) {
        Logger::logError("onSendEvent: Received null event", kTag);
        return;
    }
    TalkProxy::getInstance()->sendEvent(std::string(static_cast<const char *>(payload)));
}

void CommsVipcClientManager::onUpdateState(void *payload) {
    Logger::logInfo("onUpdateState", kTag);
    if (payload == nullptr) {
        Logger::logError("onUpdateState: Received null state", kTag);
        return;
    }
    TalkProxy::getInstance()->sendStateUpdate(std::string(static_cast<const char *>(payload)));
}

void CommsVipcClientManager::onUpdateContext(void *payload) {
    Logger::logInfo("onUpdateContext", kTag);
    if (payload == nullptr) {
        Logger::logError("onUpdateContext: Received null context", kTag);
        return;
    }
    TalkProxy::getInstance()->updateContext(std::string(static_cast<const char *>(payload)));
}

void CommsVipcClientManager::onUpdateDtmfTones(void *payload) {
    Logger::logInfo("onUpdateDtmfTones", kTag);
    if (payload == nullptr) {
        Logger::logError("onUpdateDtmfTones: Received null dtmfTones", kTag);
        return;
    }
    TalkProxy::getInstance()->sendDtmfToneUpdate(static_cast<const char *>(payload));
}

void CommsVipcClientManager::onAcquireFocus() { TalkProxy::getInstance()->sendFocusUpdate(true); }
void CommsVipcClientManager::onReleaseFocus() { TalkProxy::getInstance()->sendFocusUpdate(false); }
void CommsVipcClientManager::onVipcServiceDown() { TalkProxy::getInstance()->onCommsServiceDown(); }

}  // namespace talkClientProxy
}  // namespace commsPackage
