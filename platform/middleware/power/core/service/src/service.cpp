// Entry, the dispatcher module that serialises every request, and the
// socket-IPC service 3.
#include <stdarg.h>

#include <cstring>

#include "core_internal.h"
#include "ujo_dispatcher.h"
#include "ujo_log.h"
#include "ujo_vipc.h"

namespace powercore {

namespace {

constexpr uint32_t kQueueLength = 20;
constexpr uint32_t kStackSize = 2048;
constexpr int kPrioritySlot = 3;
constexpr uint32_t kMaxPayload = 10240;
constexpr uint16_t kPayloadCount = 10;
constexpr uint32_t kEventServiceUp = 512;
constexpr size_t kModuleNameMax = 15;

// The blocking post: the dispatcher carries this record; the caller waits on
// its semaphore for the result.
struct BlockingPost {
    uint32_t zero;
    ujoSem_t sem;
    uint32_t event;
    int result;
    uint8_t *request;
    uint32_t value;
};

struct Server {
    volatile int32_t ready = 0;
    bool hasBlocking = false;
    bool hasNonBlocking = false;
    ujoDispatcher_t dispatcher = nullptr;
    ujoDispatcher_module_t module = nullptr;
    int32_t vipcHandle = UJO_VIPC_INVALID_HANDLE;
    ujoSem_t readySem = nullptr;
};

// Lives for the process: IPC and timer threads may post while static
// destructors run.
Server &server() {
    static Server *s = new Server;
    return *s;
}

int dispatcherHandler(ujoDispatcher_module_t, uint32_t event, void *data, uint32_t length) {
    Server &s = server();
    if (!data) {
        logf(UJO_LOG_ERROR, "Drop reqeust. null msg");
        return 0;
    }
    if (!s.hasBlocking || !s.hasNonBlocking) {
        logf(UJO_LOG_ERROR, "Drop reqeust. null cb");
        return 0;
    }
    if (event >= 3 && event <= 5) return 0;
    if (event == kEventNonBlocking) {
        if (length < UJO_POWER_REQUEST_SIZE) return 0;
        processNonBlocking(static_cast<uint8_t *>(data));
        return 0;
    }
    if (event == kEventBlocking && length == sizeof(BlockingPost *)) {
        BlockingPost *post = nullptr;
        std::memcpy(&post, data, sizeof(post));
        post->result = processBlocking(post->request);
        ujoSem_post(post->sem);
        return 0;
    }
    logf(UJO_LOG_ERROR, "Invalid Event ID");
    return 0;
}

int createInstance(ujoDispatcher_t, ujoDispatcher_module_t, void *) {
    Server &s = server();
    ujoAtomic_set(&s.ready, 1);
    if (s.readySem) ujoSem_post(s.readySem);
    return 0;
}

void handleSync(ujoVipc_parameter_t *param) {
    uint8_t *payload = static_cast<uint8_t *>(param->data);
    const uint32_t length = param->data_length ? *param->data_length : 0;
    if (param->function_id == UJO_POWER_FUNC_TOP_RES_TYPE) {
        putU32(payload, static_cast<uint32_t>(topResType()));
        *param->data_length = 4;
        *param->status = 0;
        return;
    }
    if (length != UJO_POWER_REQUEST_SIZE) {
        logf(UJO_LOG_WARNING, "%s: not valid length::%u", "ujo_power_mgr_vipc_handler", length);
        *param->status = kInvalid;
        *param->data_length = 0;
        return;
    }
    const uint32_t type = getU32(payload);
    // Only the core itself removes a client's resources (when it goes away):
    // a client naming another client id would release that client's.
    if (type == UJO_POWER_REQ_REMOVE_BY_CLIENT) {
        logf(UJO_LOG_WARNING, "%s: not valid type::%d", "ujo_power_mgr_vipc_handler", int(type));
        *param->status = kInvalid;
        return;
    }
    if (type == UJO_POWER_REQ_ACQUIRE || type == UJO_POWER_REQ_RELEASE || type == UJO_POWER_REQ_NEXT_TIMEOUT)
        putU32(payload + 8 + UJO_POWER_RES_CLIENT_ID, param->client_id);
    // Only what a client may ask for; the core's own follow-ups (votes,
    // timers, clock) never come from outside.
    const int rc = postBlocking(payload);
    if (rc != 0) logf(UJO_LOG_ERROR, "%s: ujo_power_mgr_blocking_cb server status = %d", "ujo_power_mgr_vipc_handler", rc);
    *param->status = rc;
}

int vipcHandler(ujoVipc_parameter_t *param) {
    if (param->type == UJO_VIPC_MSG_EVENT || param->type == 4 || param->type == 5) {
        if (param->event_id != CLIENT_DOWN) return 0;
        logf(UJO_LOG_ERROR, "Client %d is disconnected\n", param->client_id);
        uint8_t request[UJO_POWER_REQUEST_SIZE] = {};
        putU32(request, UJO_POWER_REQ_REMOVE_BY_CLIENT);
        putU32(request + 8, param->client_id);
        const int rc = postBlocking(request);
        if (rc != 0)
            logf(UJO_LOG_ERROR, "%s: Error remove client when client crashed, error: %d",
                 "ujo_power_mgr_vipc_rm_clientById", rc);
        return 0;
    }
    if (param->type == UJO_VIPC_MSG_ASYNC || param->type == UJO_VIPC_MSG_CALLBACK) {
        logf(UJO_LOG_DEBUG, "%s: Not support. \n", "ujo_power_mgr_vipc_handler");
        return 0;
    }
    if (param->type == UJO_VIPC_MSG_SYNC) handleSync(param);
    return 0;
}

int ipcInit() {
    int rc = initManager();
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "%s ujo_power_mgr_init  failed: %d", "ujo_power_mgr_ipc_init", rc);
        return rc;
    }
    ujoVipc_serverConfig_t config;
    std::memset(&config, 0, sizeof(config));
    config.service_uuid = UJO_POWER_SERVICE_ID;
    config.service_handler = vipcHandler;
    config.max_payload_size = kMaxPayload;
    config.reserved2 = kPayloadCount;
    config.ipc_media = 0;
    config.thread_option = UJO_VIPC_THREAD_NON_BLOCKING;
    rc = ujoVipc_start(&server().vipcHandle, &config);
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "%s VIPC fail, status = %d", "ujo_power_mgr_ipc_init", rc);
        return rc;
    }
    rc = eventSyncPublish(kEventServiceUp, "Powerd Up", 10);
    if (rc != 0) logf(UJO_LOG_ERROR, "%s sent service up event failed: %d", "ujo_power_mgr_ipc_init", rc);
    return rc;
}

int startFailed(int rc) {
    logf(UJO_LOG_ERROR, "failed to init dispatcher");
    return rc;
}

}  // namespace

Core &core() {
    static Core *c = new Core;
    return *c;
}

void logf(int level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    ujo_log_va(0, level, kTag, format, args);
    va_end(args);
}

uint32_t getU32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void putU32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint64_t getU64(const uint8_t *p) { return uint64_t(getU32(p)) | uint64_t(getU32(p + 4)) << 32; }
void putU64(uint8_t *p, uint64_t v) {
    putU32(p, uint32_t(v));
    putU32(p + 4, uint32_t(v >> 32));
}

void decodeResource(const uint8_t *body, Resource *out) {
    std::memset(out, 0, sizeof(*out));
    out->type = int32_t(getU32(body + UJO_POWER_RES_TYPE));
    out->timeoutMs = int32_t(getU32(body + UJO_POWER_RES_TIMEOUT));
    std::memcpy(out->name, body + UJO_POWER_RES_NAME, UJO_POWER_RES_NAME_LEN);
    out->name[UJO_POWER_RES_NAME_LEN - 1] = 0;
    out->flags = getU32(body + UJO_POWER_RES_FLAGS);
    out->nextTimeoutMs = getU64(body + UJO_POWER_RES_NEXT_TIMEOUT);
    out->pid = int32_t(getU32(body + UJO_POWER_RES_PID));
    out->callerValue = getU32(body + UJO_POWER_RES_CALLER_VALUE);
    out->clientId = getU32(body + UJO_POWER_RES_CLIENT_ID);
}

int mutexAcquire() {
    const int rc = ujoMutex_acquire(core().mutex);
    if (rc != 0) logf(UJO_LOG_ERROR, "%s: ujoMutex_acquire fail: %d", "ujo_power_mgr_mutex_acquire", rc);
    return rc;
}

int mutexRelease() {
    const int rc = ujoMutex_release(core().mutex);
    if (rc != 0) logf(UJO_LOG_ERROR, "%s: ujoMutex_release fail: %d", "ujo_power_mgr_mutex_release", rc);
    return rc;
}

int postBlocking(uint8_t *request) {
    Server &s = server();
    if (!ujoAtomic_get(&s.ready)) {
        logf(UJO_LOG_ERROR, "dispatch not init yet.");
        return kNotReady;
    }
    auto *post = static_cast<BlockingPost *>(heapAlloc(sizeof(BlockingPost)));
    if (!post) {
        logf(UJO_LOG_ERROR, "ujo_power_mgr_utils_malloc fail: null");
        return kNoMemory;
    }
    std::memset(post, 0, sizeof(*post));
    if (ujoSem_new(0, &post->sem) != 0 || !post->sem) {
        logf(UJO_LOG_ERROR, "sem null");
        heapFree(post);
        return kNull;
    }
    post->event = kEventBlocking;
    post->request = request;
    // The dispatcher copies what it is given: it carries the record's address.
    int rc = ujoDispatcher_post(s.module, kEventBlocking, &post, sizeof(post));
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "Dispatcher post failed! retcode=%d", rc);
    } else {
        ujoSem_wait(post->sem);
        rc = post->result;
    }
    ujoSem_delete(post->sem);
    heapFree(post);
    return rc;
}

int postNonBlocking(uint32_t type, const uint8_t *body, size_t bodyLength) {
    Server &s = server();
    if (!ujoAtomic_get(&s.ready)) {
        logf(UJO_LOG_ERROR, "dispatch not init yet.");
        return kNotReady;
    }
    uint8_t request[UJO_POWER_REQUEST_SIZE] = {};
    putU32(request, type);
    if (body && bodyLength) std::memcpy(request + 8, body, bodyLength < UJO_POWER_BODY_SIZE ? bodyLength : UJO_POWER_BODY_SIZE);
    return ujoDispatcher_postTry(s.module, kEventNonBlocking, request, UJO_POWER_REQUEST_SIZE);
}

int publishVipcEvent(uint16_t event, uint32_t value) {
    uint8_t data[4];
    putU32(data, value);
    ujoVipc_eventParams_t params = {event, data, sizeof(data)};
    return ujoVipc_publishEvent(server().vipcHandle, &params);
}

namespace {

bool terminated(const uint8_t *text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

// A text field that fills its room without its terminating zero is refused
// rather than cut: the caller meant something else.
bool textsFit(uint32_t type, const uint8_t *body) {
    switch (type) {
    case UJO_POWER_REQ_ACQUIRE:
    case UJO_POWER_REQ_RELEASE:
    case UJO_POWER_REQ_NEXT_TIMEOUT: return terminated(body + UJO_POWER_RES_NAME, UJO_POWER_RES_NAME_LEN);
    case UJO_POWER_REQ_SHUTDOWN:
    case UJO_POWER_REQ_REBOOT:
        return terminated(body + UJO_POWER_DOWN_REASON, UJO_POWER_BODY_SIZE - UJO_POWER_DOWN_REASON);
    case UJO_POWER_REQ_COMMAND: return terminated(body + UJO_POWER_CMD_TEXT, UJO_POWER_CMD_TEXT_LEN);
    default: return true;
    }
}

}  // namespace

int processBlocking(uint8_t *request) {
    const uint32_t type = getU32(request);
    uint8_t *body = request + 8;
    if (!textsFit(type, body)) {
        logf(UJO_LOG_WARNING, "%s: text too long for type::%d", "ujo_power_mgr_process_blocking_message", int(type));
        return kInvalid;
    }
    int rc = mutexAcquire();
    if (rc != 0) return rc;
    switch (type) {
    case UJO_POWER_REQ_ACQUIRE: rc = addResource(body); break;
    case UJO_POWER_REQ_RELEASE: rc = removeResource(body); break;
    case UJO_POWER_REQ_SHUTDOWN:
    case UJO_POWER_REQ_REBOOT: {
        char reason[UJO_POWER_BODY_SIZE - UJO_POWER_DOWN_REASON];
        std::memcpy(reason, body + UJO_POWER_DOWN_REASON, sizeof(reason));
        reason[sizeof(reason) - 1] = 0;
        rc = halPowerDown(type == UJO_POWER_REQ_REBOOT ? 1 : 0, getU32(body), reason);
        break;
    }
    case UJO_POWER_REQ_COMMAND: rc = cliCommand(body); break;
    case UJO_POWER_REQ_STATISTICS: rc = getStats(body); break;
    case UJO_POWER_REQ_REMOVE_BY_CLIENT:
        rc = removeByClient(getU32(body));
        if (rc != 0) logf(UJO_LOG_ERROR, "%s: client_ipc_init fail: %d\n", "ujo_power_mgr_process_blocking_message", rc);
        break;
    case UJO_POWER_REQ_CURRENT_INFO: currentInfo(body); break;
    case UJO_POWER_REQ_NEXT_TIMEOUT: rc = addNextTimeout(body); break;
    default:
        logf(UJO_LOG_WARNING, "%s: not valid type::%d", "ujo_power_mgr_process_blocking_message", int(type));
        rc = kInvalid;
        break;
    }
    mutexRelease();
    return rc;
}

int processNonBlocking(uint8_t *request) {
    int rc = mutexAcquire();
    if (rc != 0) return rc;
    const uint32_t type = getU32(request);
    const uint8_t *body = request + 8;
    switch (type) {
    case UJO_POWER_REQ_TIMER_EXPIRED: {
        const uint32_t id = getU32(body);
        if (id == 0)
            rc = setIdle(1);
        else
            logf(UJO_LOG_WARNING, "%s: not valid time expired id::%d", "ujo_power_mgr_process_nonblocking_message",
                 int(id));
        break;
    }
    case UJO_POWER_REQ_CLOCK_SETTLED: rc = adjustTime(); break;
    case UJO_POWER_REQ_RES_METRICS: reportMetrics(); break;
    case UJO_POWER_REQ_USAGE_LOG: reportUsage(); break;
    case UJO_POWER_REQ_VOTE: rc = vote(); break;
    default:
        logf(UJO_LOG_WARNING, "%s: not valid type::%d", "ujo_power_mgr_process_nonblocking_message", int(type));
        rc = kInvalid;
        break;
    }
    mutexRelease();
    return rc;
}

int initManager() {
    Core &c = core();
    if (c.initialised) return 0;
    int rc = configLoad();
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "%s: fail load config, error code: %d", "ujo_power_mgr_init", rc);
        return rc;
    }
    if ((rc = resourceInit()) != 0) {
        logf(UJO_LOG_ERROR, "%s: fail init resource, error code: %d", "ujo_power_mgr_init", rc);
        return rc;
    }
    if ((rc = eventInit()) != 0) {
        logf(UJO_LOG_ERROR, "%s: fail init event, error code: %d", "ujo_power_mgr_init", rc);
        return rc;
    }
    if ((rc = halInit()) != 0) {
        logf(UJO_LOG_ERROR, "%s: fail init hal interface, error code: %d", "ujo_power_mgr_init", rc);
        return rc;
    }
    if (!c.mutex && (rc = ujoMutex_new(0, &c.mutex)) != 0) {
        logf(UJO_LOG_ERROR, "%s: ujoMutex_new fail: %d", "ujo_power_mgr_mutex_init", rc);
        logf(UJO_LOG_ERROR, "%s: fail init process message, error code: %d", "ujo_power_mgr_init", rc);
        return rc;
    }
    Server &s = server();
    s.hasBlocking = true;
    s.hasNonBlocking = true;
    c.initialised = true;
    return 0;
}

}  // namespace powercore

using namespace powercore;

extern "C" int power_service_main(void) {
    Server &s = server();
    int rc = ujoDispatcher_init();
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "%s: Dispatcher Init Failed, error = %d\n", "ujoPWR_dispatcher_init", rc);
        return startFailed(rc);
    }
    logf(UJO_LOG_ERROR, "%s: Dispatcher Init Done\n", "ujoPWR_dispatcher_init");
    rc = ujoDispatcher_create(&s.dispatcher, "PWR_SERVER_Q", kQueueLength, kStackSize, prio_config[kPrioritySlot]);
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "Dispatcher create Failed");
        return startFailed(rc);
    }
    logf(UJO_LOG_ERROR, "Dispatcher create Done");
    ujoAtomic_set(&s.ready, 0);
    ujoDispatcher_moduleDesc_t descriptor;
    std::memset(&descriptor, 0, sizeof(descriptor));
    std::strncpy(descriptor.name, "PWR_SERVER_DES", kModuleNameMax);
    descriptor.handler = dispatcherHandler;
    descriptor.start = createInstance;
    if (!s.readySem) ujoSem_new(0, &s.readySem);
    rc = ujoDispatcher_registerModule(s.dispatcher, &descriptor, &s.module);
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "Module Register Failed, err: %d", rc);
        return startFailed(rc);
    }
    logf(UJO_LOG_ERROR, " Module Register Done");
    // Clients are served only once the module is ready on its thread.
    if (s.readySem) ujoSem_wait(s.readySem);
    rc = ipcInit();
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "failed to init ipcr");
        return rc;
    }
    ujoDispatcher_join(s.dispatcher);
    return 0;
}

extern "C" void power_service_stop(void) {
    Server &s = server();
    if (s.vipcHandle != UJO_VIPC_INVALID_HANDLE) ujoVipc_stop(&s.vipcHandle);
    if (s.dispatcher) ujoDispatcher_stop(s.dispatcher);
}

namespace {
int underMutex(int (*fn)(uint8_t *), uint8_t *body) {
    if (!body) return kNull;
    if (!core().mutex) return kNotReady;
    int rc = mutexAcquire();
    if (rc != 0) return rc;
    rc = fn(body);
    mutexRelease();
    return rc;
}
}  // namespace

extern "C" int ujo_power_mgr_acquireResource(uint8_t *body) {
    return underMutex([](uint8_t *b) { return addResource(b); }, body);
}
extern "C" int ujo_power_mgr_releaseResource(uint8_t *body) {
    return underMutex([](uint8_t *b) { return removeResource(b); }, body);
}
extern "C" int ujo_power_mgr_getResourcesStats(uint8_t *body) {
    return underMutex([](uint8_t *b) { return getStats(b); }, body);
}
extern "C" int ujo_power_mgr_getCurrentInfo(uint8_t *body) {
    return underMutex(
        [](uint8_t *b) {
            currentInfo(b);
            return 0;
        },
        body);
}
extern "C" int ujo_power_mgr_removeResourceByClientId(uint8_t *body) {
    return underMutex([](uint8_t *b) { return removeByClient(getU32(b)); }, body);
}
extern "C" int ujo_power_mgr_addResNextTimeout(uint8_t *body) {
    return underMutex([](uint8_t *b) { return addNextTimeout(b); }, body);
}
extern "C" int ujo_power_mgr_shutdown(uint8_t *body) {
    return underMutex(
        [](uint8_t *b) {
            b[UJO_POWER_BODY_SIZE - 1] = 0;
            return halPowerDown(0, getU32(b), reinterpret_cast<const char *>(b + UJO_POWER_DOWN_REASON));
        },
        body);
}
extern "C" int ujo_power_mgr_reboot(uint8_t *body) {
    return underMutex(
        [](uint8_t *b) {
            b[UJO_POWER_BODY_SIZE - 1] = 0;
            return halPowerDown(1, getU32(b), reinterpret_cast<const char *>(b + UJO_POWER_DOWN_REASON));
        },
        body);
}
extern "C" int ujo_power_mgr_cli_cmd(uint8_t *body) {
    return underMutex([](uint8_t *b) { return cliCommand(b); }, body);
}
