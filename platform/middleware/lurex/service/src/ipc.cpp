// Socket-IPC service 14: analyses and actions for local clients, answered
// with callback messages.
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

#include "lurex.h"
#include "lurex_ipc.h"
#include "ujo_log.h"

namespace {

constexpr const char *kTag = "lurexd";
constexpr int kMissing = -1;
constexpr int kNoClient = -8;
constexpr uint32_t kMaxPayload = 16384;
constexpr uint16_t kPayloadCount = 50;
// The value tag opens an inference body and also comes before a cookie; the end tag stands in
// place of an inference body.
constexpr uint8_t kValueTag = 'V';
constexpr uint8_t kEndTag = 'I';

// One connected client. A cookie of 0 means the request carried none, and a new request of the
// same kind replaces the earlier cookie.
struct Client {
    uint16_t id;
    uint32_t analysisCookie;
    uint32_t actionCookie;
};

struct Service {
    // Guards the client list; the handle is used without it.
    std::mutex mutex;
    std::list<Client> clients;
    int32_t handle = UJO_VIPC_INVALID_HANDLE;
};

// Allocated once and not deleted, so no destructor runs at process exit while another thread might
// still use the mutex or the list.
Service &service() {
    static Service *s = new Service;
    return *s;
}

uint32_t u32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

class Writer {
public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
    void raw(const void *data, size_t length) {
        const auto *p = static_cast<const uint8_t *>(data);
        bytes_.insert(bytes_.end(), p, p + length);
    }
    // Length plus 1 and the text with its zero, or 0 for none.
    void text(const char *value) {
        // Null and empty stay distinct: null is the length 0 alone, "" is length 1 and a zero
        // byte, and "ab" is length 3 and three bytes.
        if (!value) return u32(0);
        const size_t length = std::strlen(value) + 1;
        u32(uint32_t(length));
        raw(value, length);
    }
    // With no cookie the tag still goes out, alone; otherwise four bytes follow it.
    void cookie(uint32_t value) {
        u8(kValueTag);
        if (value != 0) u32(value);
    }
    std::vector<uint8_t> &bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// The cookie of the client's latest request of the kind; false when the
// client is gone.
bool cookieOf(uint16_t id, bool analysis, uint32_t *cookie) {
    Service &s = service();
    // The cookie is copied out under the lock, which is released before the message is built and
    // sent.
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const Client &c : s.clients) {
        if (c.id != id) continue;
        *cookie = analysis ? c.analysisCookie : c.actionCookie;
        return true;
    }
    return false;
}

int send(uint16_t client, uint16_t callbackId, std::vector<uint8_t> &bytes) {
    ujoVipc_callbackParams_t params;
    std::memset(&params, 0, sizeof(params));
    params.callback_type = UJO_VIPC_CALLBACK_ID;
    params.callback_id = callbackId;
    // Points into the vector, which must stay unchanged until ujoVipc_callback returns.
    params.data = bytes.data();
    params.data_length = uint32_t(bytes.size());
    return ujoVipc_callback(service().handle, client, &params);
}

// Request payload: a 32-bit value, then optionally 'V' and a cookie.
void parseRequest(const uint8_t *data, uint32_t length, uint32_t *value, uint32_t *cookie) {
    *value = length >= 4 ? u32(data) : 0;
    *cookie = (length >= 9 && data[4] == kValueTag) ? u32(data + 5) : 0;
}

// Stores the request's cookie with its client and then starts the work. A payload of 5, 0, 0, 0,
// 'V', 7, 0, 0, 0 gives value 5 and cookie 7; one shorter than four bytes gives value 0.
int request(ujoVipc_parameter_t *param) {
    Service &s = service();
    uint32_t value = 0, cookie = 0;
    const uint32_t length = param->data_length ? *param->data_length : 0;
    parseRequest(static_cast<const uint8_t *>(param->data), param->data ? length : 0, &value, &cookie);
    const bool analysis = param->function_id == LUREX_IPC_FUNC_ANALYZE;
    {
        // The lock must end with this block: the callbacks passed below take the same mutex
        // through cookieOf, and std::mutex is not recursive, so a callback made on this thread
        // would deadlock.
        std::lock_guard<std::mutex> lock(s.mutex);
        Client *client = nullptr;
        for (Client &c : s.clients)
            if (c.id == param->client_id) client = &c;
        // A client not announced by CLIENT_UP is refused before work starts.
        if (!client) return kNoClient;
        (analysis ? client->analysisCookie : client->actionCookie) = cookie;
    }
    // The client id is the user data, which comes back as the last argument of
    // lurexIpc_sendInference.
    if (analysis) return lurexAnalyze(value, lurexIpc_sendInference, param->client_id);
    return lurexAction(value, lurexIpc_sendActionStatus, param->client_id);
}

}  // namespace

extern "C" int lurexIpc_start(void) {
    ujoVipc_serverConfig_t config;
    std::memset(&config, 0, sizeof(config));
    config.service_uuid = LUREX_IPC_SERVICE_ID;
    config.service_handler = lurexIpc_handler;
    config.max_payload_size = kMaxPayload;
    config.reserved2 = kPayloadCount;
    config.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    config.thread_option = UJO_VIPC_THREAD_NON_BLOCKING;
    return ujoVipc_start(&service().handle, &config);
}

extern "C" int lurexIpc_stop(void) {
    Service &s = service();
    // Stop before taking the mutex, so a handler call still in progress can take it and finish.
    const int rc = ujoVipc_stop(&s.handle);
    std::lock_guard<std::mutex> lock(s.mutex);
    // The list is emptied even when stopping failed; the caller still gets that status.
    s.clients.clear();
    return rc;
}

// Client events maintain the list that requests are checked against. Asynchronous analyze and
// action calls go to request; other messages return 0 without effect.
extern "C" int lurexIpc_handler(ujoVipc_parameter_t *param) {
    if (!param) return kMissing;
    Service &s = service();
    if (param->type == UJO_VIPC_MSG_EVENT) {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (param->event_id == CLIENT_UP) s.clients.push_back({param->client_id, 0, 0});
        if (param->event_id == CLIENT_DOWN) s.clients.remove_if([&](const Client &c) { return c.id == param->client_id; });
        return 0;
    }
    if (param->type == UJO_VIPC_MSG_ASYNC &&
        (param->function_id == LUREX_IPC_FUNC_ANALYZE || param->function_id == LUREX_IPC_FUNC_ACTION))
        return request(param);
    return 0;
}

// Writes the analyzer name, then either the value tag with the inference fields or the end tag,
// then the cookie. The order and widths are the wire format that lurexq reads, so change both
// sides together.
extern "C" void lurexIpc_sendInference(const char *analyzer, const lurexInference_t *inference, uintptr_t client) {
    uint32_t cookie = 0;
    if (!cookieOf(uint16_t(client), true, &cookie)) return;  // the client went away
    Writer w;
    w.text(analyzer);
    if (inference) {
        w.u8(kValueTag);
        w.u32(inference->code);
        w.u32(inference->resource);
        w.u32(inference->error);
        w.u32(inference->severity);
        // Without metadata the length is forced to 0, so the stated length and the bytes that
        // follow agree.
        const uint32_t metadata = inference->metadata ? inference->metadataLength : 0;
        w.u32(metadata);
        w.raw(inference->metadata, metadata);
        w.text(inference->message);
        w.u64(inference->timestamp);
    } else {
        w.u8(kEndTag);
    }
    w.cookie(cookie);
    // A failed send is logged and not repeated, and the caller does not learn of it.
    if (send(uint16_t(client), LUREX_IPC_CALLBACK_INFERENCE, w.bytes()) != 0)
        ujo_log(0, UJO_LOG_WARNING, kTag, "inference message to client %u not sent", unsigned(client));
}

extern "C" void lurexIpc_sendActionStatus(uint32_t action, int32_t status, const char *message, uintptr_t client) {
    uint32_t cookie = 0;
    if (!cookieOf(uint16_t(client), false, &cookie)) return;
    Writer w;
    w.u32(action);
    // A negative status keeps its bit pattern; the reader casts it back to a signed value.
    w.u32(uint32_t(status));
    w.text(message);
    w.cookie(cookie);
    if (send(uint16_t(client), LUREX_IPC_CALLBACK_ACTION, w.bytes()) != 0)
        ujo_log(0, UJO_LOG_WARNING, kTag, "action status to client %u not sent", unsigned(client));
}
