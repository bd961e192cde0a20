/*
 * Runs the server end of the socket IPC: starts and stops the service, routes incoming tasks to
 * the application and publishes the application's events. vipcServiceHandler() is the entry point
 * registered with the library and splits tasks by type. Connection events bring the communications
 * client up or down, asynchronous requests go through a switch on the function id, and synchronous
 * ones are only logged. The handlers are static and reach the application through its singleton.
 * Start, stop and publish share the service handle under m_handleMutex.
 */
#include "talkd/CommsVipcServiceManager.h"

#include <cstring>
#include <mutex>
#include <string>

#include "talkclient/CommsIpcTypes.h"
#include "talkd/TalkdApplication.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace TalkDaemon {
namespace {

constexpr char kTag[] = "CommsVipcServiceManager";
const uint16_t kServiceOption = 1;
// Nothing in the handlers releases these two locks, so they are taken with a timeout: two minutes
// when a client connects, fifteen seconds when one leaves.
const unsigned kClientUpWakeLockMs = 120000;
const unsigned kClientDownWakeLockMs = 15000;

// The bytes that arrived: a text payload is read only within its length,
// whether or not its NUL came with it.
struct Payload {
    const unsigned char *bytes = nullptr;
    uint32_t length = 0;

    // Fills both fields or neither: a null pointer or a zero length leaves bytes null and length
    // 0. The bytes still belong to the task and are not copied, so a Payload must not outlive it.
    explicit Payload(const ujoVipc_parameter_t *task) {
        if (task->data != nullptr && task->data_length != nullptr && *task->data_length > 0) {
            bytes = static_cast<const unsigned char *>(task->data);
            length = *task->data_length;
        }
    }
    bool has(uint32_t size) const { return bytes != nullptr && length >= size; }
    // Call only with bytes non-null. The scan ends at the first NUL or at the length, so "ab" sent
    // as two bytes or as three with its NUL gives the same two characters.
    std::string text() const {
        const char *chars = reinterpret_cast<const char *>(bytes);
        return std::string(chars, strnlen(chars, length));
    }
};

TalkdApplication *application() { return TalkdApplication::getInstance(); }

void logHandler(const char *name) { Logger::logInfo(name, kTag); }

// Requests that carry a flag byte or a tone word are dropped when it did not
// arrive.
bool refuseShort(const Payload &payload, uint32_t size, const char *handler) {
    // True tells the caller to stop. Longer payloads pass and the extra bytes are ignored; three
    // bytes where four are expected are logged and dropped.
    if (payload.has(size)) {
        return false;
    }
    Logger::logWarn(std::string(handler) + ": payload of " + std::to_string(payload.length) + " bytes, " +
                        std::to_string(size) + " expected; dropped",
                    kTag);
    return true;
}

// Any non-zero first byte counts as true. The operation's own result is discarded, since an
// asynchronous request has no reply here, so a failure shows only in the log.
void onFlag(const Payload &payload, const char *handler, bool (TalkdApplication::*operation)(bool)) {
    logHandler(handler);
    if (refuseShort(payload, 1, handler)) {
        return;
    }
    (application()->*operation)(payload.bytes[0] != 0);
}

void onPlain(const char *handler, void (TalkdApplication::*operation)()) {
    logHandler(handler);
    (application()->*operation)();
}

}  // namespace

CommsVipcServiceManager::CommsVipcServiceManager() : m_handleMutex(std::string(kTag) + "ServiceHandleMutex") {
    Logger::logInfo("Constructor", kTag);
}

CommsVipcServiceManager::~CommsVipcServiceManager() { Logger::logInfo("Destructor", kTag); }

bool CommsVipcServiceManager::initVipcService() {
    Logger::logInfo("initVipcService", kTag);
    ujoVipc_serverConfig_t configuration;
    // Fields not assigned below reach the library as zero instead of stack leftovers.
    std::memset(&configuration, 0, sizeof configuration);
    configuration.service_uuid = kCommsServiceUuid;
    configuration.service_handler = &CommsVipcServiceManager::vipcServiceHandler;
    configuration.max_payload_size = kCommsMaxIpcPayload;
    configuration.reserved2 = kServiceOption;
    configuration.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    configuration.thread_option = UJO_VIPC_THREAD_NON_BLOCKING;
    int status;
    {
        // The library writes the new handle straight into the member, so the lock is held across
        // the start; a publisher arriving meanwhile waits and then reads the finished value.
        std::lock_guard<CommsMutex> lock(m_handleMutex);
        status = ujoVipc_start(&m_serviceHandle, &configuration);
    }
    if (status == 0) {
        return true;
    }
    Logger::logError("initVipcService: failed to start Comms service", kTag);
    return false;
}

bool CommsVipcServiceManager::deinitVipcService() {
    Logger::logInfo("deinitVipcService", kTag);
    int status;
    {
        std::lock_guard<CommsMutex> lock(m_handleMutex);
        // Stopping works on a copy, so a failed stop leaves the member as it was and the call can
        // be repeated. Only success resets it to -1.
        int32_t handle = m_serviceHandle;
        status = ujoVipc_stop(&handle);
        if (status == 0) {
            m_serviceHandle = -1;
        }
    }
    if (status == 0) {
        return true;
    }
    Logger::logError("deinitVipcService - failed to stop: " + std::to_string(status), kTag);
    return false;
}

int32_t CommsVipcServiceManager::handle() {
    std::lock_guard<CommsMutex> lock(m_handleMutex);
    return m_serviceHandle;
}

void CommsVipcServiceManager::publishEvent(int eventId, const char *data, unsigned length) {
    Logger::logDebug("publishEvent - event: " + std::to_string(eventId), kTag);
    ujoVipc_eventParams_t event;
    std::memset(&event, 0, sizeof event);
    // The event structure carries a 16-bit id, so event ids must stay within 65535. Null data with
    // length 0 is passed on as it is; the focus events are sent that way.
    event.event_id = static_cast<uint16_t>(eventId);
    event.data = const_cast<char *>(data);
    event.data_length = length;
    int status;
    {
        // Holding the lock through the publish keeps deinitVipcService() from stopping the service
        // between reading the handle and using it.
        std::lock_guard<CommsMutex> lock(m_handleMutex);
        status = ujoVipc_publishEvent(m_serviceHandle, &event);
    }
    if (status != 0) {
        Logger::logError("publishEvent - failed: event: " + std::to_string(eventId) +
                             " status: " + std::to_string(status),
                         kTag);
    }
}

int CommsVipcServiceManager::vipcServiceHandler(ujoVipc_parameter_t *task) {
    // Every path returns 0, the null task included, so unexpected types and events are reported in
    // the log alone.
    if (task == nullptr) {
        return 0;
    }
    switch (task->type) {
    case UJO_VIPC_MSG_SYNC:
        commsVipcSyncHandler(task);
        break;
    case UJO_VIPC_MSG_ASYNC:
    case UJO_VIPC_MSG_CALLBACK:
        commsVipcAsyncHandler(task);
        break;
    case UJO_VIPC_MSG_EVENT:
        if (task->event_id == CLIENT_UP) {
            Logger::logInfo("vipcServiceHandler - client up, id : " + std::to_string(task->client_id), kTag);
            // The wake lock comes before the client work so that it covers the whole set-up; the
            // disconnect branch keeps the same order.
            application()->acquireWakeLock(kTag, kClientUpWakeLockMs);
            application()->initTalkClient();
        } else if (task->event_id == CLIENT_DOWN) {
            Logger::logInfo("vipcServiceHandler - client down, id : " + std::to_string(task->client_id), kTag);
            application()->acquireWakeLock(kTag, kClientDownWakeLockMs);
            application()->deinitTalkClient();
        } else {
            Logger::logWarn("vipcServiceHandler - unexpected VIPC event, eventId : " + std::to_string(task->event_id),
                            kTag);
        }
        break;
    default:
        Logger::logWarn("vipcServiceHandler - unexpected VIPC task, type : " +
                            std::to_string(static_cast<int32_t>(task->type)),
                        kTag);
        break;
    }
    return 0;
}

void CommsVipcServiceManager::commsVipcSyncHandler(ujoVipc_parameter_t *task) {
    Logger::logWarn("commsVipcSyncHandler - unexpected functionId, id : " + std::to_string(task->function_id), kTag);
}

void CommsVipcServiceManager::commsVipcAsyncHandler(ujoVipc_parameter_t *task) {
    Payload payload(task);
    switch (task->function_id) {
    case COMMS_IPC_HANDLE_DIRECTIVE:
        logHandler("doHandleDirective");
        // Null here means no data or a length of zero. The check must precede text(), which reads
        // through the pointer without testing it.
        if (payload.bytes == nullptr) {
            Logger::logError("doHandleDirective: Received null directive", kTag);
            return;
        }
        application()->handleDirective(payload.text());
        return;
    case COMMS_IPC_HANDLE_NETWORK_CONNECTIVITY_EVENT:
        onFlag(payload, "doHandleNetworkConnectivityEvent", &TalkdApplication::handleNetworkConnectivityEvent);
        return;
    case COMMS_IPC_HANDLE_QVX_CONNECTIVITY_EVENT:
        onFlag(payload, "doHandleQvxConnectivityEvent", &TalkdApplication::handleQvxConnectivityEvent);
        return;
    case COMMS_IPC_HANDLE_REGISTRATION_STATUS_CHANGE:
        onFlag(payload, "doHandleRegistrationStatusChange", &TalkdApplication::handleRegistrationStatusChange);
        return;
    case COMMS_IPC_MUTE_OTHER:
        // onPlain() returns nothing, so this form only ends the handler. These requests carry no
        // argument, and any payload sent with them is ignored.
        return onPlain("doMuteOther", &TalkdApplication::muteOther);
    case COMMS_IPC_UNMUTE_OTHER:
        return onPlain("doUnmuteOther", &TalkdApplication::unmuteOther);
    case COMMS_IPC_MUTE_SELF:
        return onPlain("doMuteSelf", &TalkdApplication::muteSelf);
    case COMMS_IPC_UNMUTE_SELF:
        return onPlain("doUnmuteSelf", &TalkdApplication::unmuteSelf);
    case COMMS_IPC_ACCEPT_CALL:
        return onPlain("doAcceptCall", &TalkdApplication::acceptCall);
    case COMMS_IPC_HANGUP_CALL:
        return onPlain("doHangupCall", &TalkdApplication::hangupCall);
    case COMMS_IPC_SEND_DTMF: {
        logHandler("doSendDtmf");
        if (refuseShort(payload, 4, "doSendDtmf")) {
            return;
        }
        // Little-endian, the device's byte order.
        const unsigned char *b = payload.bytes;
        // Bytes 05 00 00 00 give 5 and 00 01 00 00 give 256. The last byte is widened to unsigned
        // before its shift because 0x80 or more moved up 24 bits does not fit a signed int. The
        // cast below then turns FF FF FF FF into -1.
        uint32_t value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        application()->sendDtmf(static_cast<DTMFTone>(static_cast<int32_t>(value)));
        return;
    }
    case COMMS_IPC_ENABLE_VIDEO:
        return onPlain("doEnableVideo", &TalkdApplication::enableVideo);
    case COMMS_IPC_DISABLE_VIDEO:
        return onPlain("doDisableVideo", &TalkdApplication::disableVideo);
    default:
        Logger::logWarn("commsVipcAsyncHandler - unexpected functionId, id : " + std::to_string(task->function_id),
                        kTag);
        return;
    }
}

}  // namespace TalkDaemon
}  // namespace commsPackage
