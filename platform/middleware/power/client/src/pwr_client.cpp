// The power client over socket-IPC service 3: each call is one request
// record sent synchronously to the power manager.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "ujo_powercore.h"
#include "ujo_pwr_client.h"
#include "ujo_vipc.h"

// Turns power calls into synchronous requests to the power manager over one connection shared by
// the process. Most wrappers fill a zeroed fixed-size record, with the request type in front and
// the body from byte 8, and pass it to a common routine that locks the link, connects if needed
// and returns the service's status. Replies arrive in the request's own bytes. A resource handle
// is client-side only: it keeps the fields its requests carry and a flag set by the last
// successful acquire or release.
struct pwr_res {
    uint32_t type;
    int32_t timeoutMs;
    char name[UJO_POWER_RES_NAME_LEN];
    int held;
};

namespace {

constexpr int kUnreachable = -1;
constexpr int kNull = -9;
constexpr int kInvalid = -11;
constexpr uint32_t kMaxType = 5;

struct Link {
    std::mutex mutex;
    int32_t handle = UJO_VIPC_INVALID_HANDLE;
    std::atomic<bool> stale{false};  // the service went away: connect afresh
};

// Lives for the process: a call may run while static destructors do.
Link &link() {
    static Link *l = new Link;
    return *l;
}

// Runs on the library's receive thread, which a call in progress (holding
// the link's mutex) waits for: it only marks the link, the next call
// disconnects and connects afresh, outside this callback.
int onMessage(ujoVipc_parameter_t *param) {
    if (param->type == UJO_VIPC_MSG_EVENT && param->event_id == SERVER_DOWN) link().stale = true;
    return 0;
}

void putU32(uint8_t *p, uint32_t v) {
    // Lowest byte first whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t getU32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Caller holds the mutex.
int connectLocked(Link &l) {
    // The exchange reads and clears the mark in one step, so a SERVER_DOWN arriving just after it
    // stays set for the next call.
    if (l.stale.exchange(false) && l.handle != UJO_VIPC_INVALID_HANDLE) {
        ujoVipc_disconnect(&l.handle);
        l.handle = UJO_VIPC_INVALID_HANDLE;
    }
    if (l.handle != UJO_VIPC_INVALID_HANDLE) return 0;
    ujoVipc_clientConfig_t config;
    std::memset(&config, 0, sizeof(config));
    config.service_uuid = UJO_POWER_SERVICE_ID;
    config.handler = onMessage;
    config.max_payload_size = UJO_POWER_REQUEST_SIZE;
    return ujoVipc_connect(&l.handle, &config) == 0 ? 0 : kUnreachable;
}

int call(uint16_t function, uint8_t *payload, uint32_t length) {
    Link &l = link();
    std::lock_guard<std::mutex> lock(l.mutex);
    // The first attempt may use a connection whose service has since restarted. A failed send
    // drops the handle, so the second attempt connects anew; a failed connect ends the call at
    // once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (connectLocked(l) != 0) return kUnreachable;
        ujoVipc_rpcSyncParams_t params;
        std::memset(&params, 0, sizeof(params));
        params.function_id = function;
        params.request = payload;
        params.request_length = length;
        params.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
        // The field has two uses: it asks for an in-place response on the way in and holds the
        // service's status on the way out. A refusal by the service is therefore returned without
        // a retry.
        if (ujoVipc_rpcSync(l.handle, &params) == 0) return params.response_mode;
        ujoVipc_disconnect(&l.handle);
        l.handle = UJO_VIPC_INVALID_HANDLE;
    }
    return kUnreachable;
}

int request(uint32_t type, uint8_t *record) {
    // The type takes bytes 0 to 3; callers leave bytes 4 to 7 zero and start the body at byte 8.
    putU32(record, type);
    return call(UJO_POWER_FUNC_REQUEST, record, UJO_POWER_REQUEST_SIZE);
}

void resourceBody(const pwr_res *r, uint8_t *body) {
    putU32(body + UJO_POWER_RES_TYPE, r->type);
    // A negative timeout travels as its two's complement bit pattern, so -1 becomes ff ff ff ff.
    putU32(body + UJO_POWER_RES_TIMEOUT, uint32_t(r->timeoutMs));
    std::memcpy(body + UJO_POWER_RES_NAME, r->name, UJO_POWER_RES_NAME_LEN);
    putU32(body + UJO_POWER_RES_PID, uint32_t(getpid()));
}

int powerDown(uint32_t type, uint32_t kind, const char *reason) {
    uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
    uint8_t *body = record + 8;
    putU32(body, kind);
    if (reason) {
        const size_t room = UJO_POWER_BODY_SIZE - UJO_POWER_DOWN_REASON - 1;
        // Scanning one byte beyond the room is enough to tell a reason that just fits from one
        // that is too long. The zeroed record supplies the terminator in the byte kept back.
        const size_t length = strnlen(reason, room + 1);
        if (length > room) return kInvalid;
        std::memcpy(body + UJO_POWER_DOWN_REASON, reason, length);
    }
    return request(type, record);
}

}  // namespace

extern "C" ujoPWR_resource_t ujoPWR_createResource(uint32_t type, const char *name, uint32_t option) {
    if (!name || !*name || type > kMaxType) return nullptr;
    // A name that does not fit with its terminator is refused, not shortened.
    if (strnlen(name, UJO_POWER_RES_NAME_LEN) >= UJO_POWER_RES_NAME_LEN) return nullptr;
    auto *r = new (std::nothrow) pwr_res;
    if (!r) return nullptr;
    // Clears the name's tail as well, since requests send the whole array.
    std::memset(r, 0, sizeof(*r));
    r->type = type;
    r->timeoutMs = int32_t(option);
    std::strncpy(r->name, name, UJO_POWER_RES_NAME_LEN - 1);
    return r;
}

extern "C" void ujoPWR_destroyResource(ujoPWR_resource_t resource) { delete resource; }

extern "C" int ujoPWR_acquireResources(ujoPWR_resource_t resource) {
    if (!resource) return kNull;
    uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
    resourceBody(resource, record + 8);
    const int rc = request(UJO_POWER_REQ_ACQUIRE, record);
    // Set, not counted: the reference count reported for a resource is 0 or 1, and a refused
    // acquire leaves it as it was.
    if (rc == 0) resource->held = 1;
    return rc;
}

extern "C" int ujoPWR_releaseResources(ujoPWR_resource_t resource) {
    if (!resource) return kNull;
    uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
    resourceBody(resource, record + 8);
    const int rc = request(UJO_POWER_REQ_RELEASE, record);
    if (rc == 0) resource->held = 0;
    return rc;
}

extern "C" int ujoPWR_getRefCount(ujoPWR_resource_t resource) { return resource ? resource->held : kNull; }

extern "C" int ujoPWR_setNextTimeout(ujoPWR_resource_t resource, uint64_t epoch_ms) {
    if (!resource) return kNull;
    uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
    resourceBody(resource, record + 8);
    // Low half first, so the two writes together form one little-endian 64-bit value.
    putU32(record + 8 + UJO_POWER_RES_NEXT_TIMEOUT, uint32_t(epoch_ms));
    putU32(record + 8 + UJO_POWER_RES_NEXT_TIMEOUT + 4, uint32_t(epoch_ms >> 32));
    return request(UJO_POWER_REQ_NEXT_TIMEOUT, record);
}

extern "C" int ujoPWR_reboot(uint32_t type, uint32_t option, const char *reason) {
    (void)option;
    return powerDown(UJO_POWER_REQ_REBOOT, type, reason);
}

extern "C" int ujoPWR_shutdown(uint32_t type, uint32_t option, const char *reason) {
    (void)option;
    return powerDown(UJO_POWER_REQ_SHUTDOWN, type, reason);
}

extern "C" int ujoPWR_getTopResourceType(void) {
    uint8_t payload[UJO_POWER_REQUEST_SIZE] = {};
    const int rc = call(UJO_POWER_FUNC_TOP_RES_TYPE, payload, 4);
    // Status and result share the return value: a nonzero status is passed on, and success is
    // replaced by the type from the reply.
    return rc != 0 ? rc : int(getU32(payload));
}

extern "C" int ujoPWR_getCurrentPolicy(uint32_t *policy) {
    if (!policy) return kNull;
    uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
    const int rc = request(UJO_POWER_REQ_CURRENT_INFO, record);
    if (rc == 0) *policy = getU32(record + 8);
    return rc;
}

extern "C" int ujoPWR_command(uint32_t number, char *text) {
    if (!text) return kNull;
    uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
    putU32(record + 8, number);
    // Copies the full length for every command, so the caller's buffer must be readable to its end
    // even when the command takes no input.
    std::memcpy(record + 8 + UJO_POWER_CMD_TEXT, text, UJO_POWER_CMD_TEXT_LEN);
    const int rc = request(UJO_POWER_REQ_COMMAND, record);
    std::memcpy(text, record + 8 + UJO_POWER_CMD_TEXT, UJO_POWER_CMD_TEXT_LEN);
    text[UJO_POWER_CMD_TEXT_LEN - 1] = 0;
    return rc;
}

extern "C" int ujoPWR_getStats(uint32_t kind, uint32_t skip, uint32_t *count, uint8_t *entries) {
    if (!count || !entries) return kNull;
    uint8_t record[UJO_POWER_REQUEST_SIZE] = {};
    uint8_t *body = record + 8;
    putU32(body + UJO_POWER_STATS_KIND, kind);
    putU32(body + UJO_POWER_STATS_SKIP, skip);
    putU32(body + UJO_POWER_STATS_COUNT, *count);
    const int rc = request(UJO_POWER_REQ_STATISTICS, record);
    if (rc != 0) return rc;
    *count = getU32(body + UJO_POWER_STATS_COUNT);
    // Copies the whole page whatever the count, so `entries` needs room for all of it. The count
    // is the number of matching callers and can exceed the entries returned.
    std::memcpy(entries, body, UJO_POWER_STATS_ENTRIES * UJO_POWER_STATS_ENTRY_SIZE);
    return 0;
}
