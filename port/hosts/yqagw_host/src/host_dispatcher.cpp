#include "port/yqagw/host_dispatcher.h"

#include "ujo_dispatcher.h"

#include <cstring>

namespace port {
namespace yqagw {
namespace {

struct Posted {
    ujoYqaDispatcherHandler_t handler;
    ujoYqaDispatcherMsg_t message;
};

ujoDispatcher_t g_dispatcher = nullptr;
ujoDispatcher_module_t g_module = nullptr;

int moduleHandler(ujoDispatcher_module_t, uint32_t event, void *data, uint32_t length) {
    if (data == nullptr || length != sizeof(Posted)) return -1;
    Posted posted;
    std::memcpy(&posted, data, sizeof posted);
    return posted.handler(event, &posted.message);
}

// The dispatcher keeps a copy: the message itself goes once it is queued.
int post(uint32_t event, ujoYqaDispatcherMsg_t *message, uint32_t, uint32_t, ujoYqaDispatcherHandler_t handler) {
    if (message == nullptr || handler == nullptr || g_module == nullptr) return -11;
    const Posted posted = {handler, *message};
    const int result = ujoDispatcher_post(g_module, event, &posted, sizeof posted);
    if (result == 0) delete message;
    return result;
}
ujoYqaDispatcherMsg_t *allocate() { return new ujoYqaDispatcherMsg_t; }
void release(ujoYqaDispatcherMsg_t *message) { delete message; }

const ujoYqaDispatcherOps_t kOperations = {post, allocate, release};

}  // namespace

bool startHostDispatcher(uint32_t queueLength) {
    if (g_dispatcher != nullptr) return true;
    const ujoDispatcher_moduleDesc_t desc = {"yqagw", moduleHandler, nullptr, nullptr};
    if (ujoDispatcher_init() != 0 || ujoDispatcher_create(&g_dispatcher, "yqagw", queueLength, 0, 0) != 0) return false;
    if (ujoDispatcher_registerModule(g_dispatcher, &desc, &g_module) != 0) {
        ujoDispatcher_destroy(g_dispatcher);
        g_dispatcher = nullptr;
        return false;
    }
    return true;
}

void stopHostDispatcher() {
    if (g_dispatcher == nullptr) return;
    ujoDispatcher_destroy(g_dispatcher);
    g_dispatcher = nullptr;
    g_module = nullptr;
}

const ujoYqaDispatcherOps_t *hostDispatcherOperations() { return &kOperations; }

}  // namespace yqagw
}  // namespace port
