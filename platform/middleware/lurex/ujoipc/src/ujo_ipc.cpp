// The property/event IPC client calls on libmipc: each subscription keeps
// the caller's callback and context with the handle, which frees them once
// the library's threads have stopped.
#include "ujo_ipc.h"

#include <list>
#include <mutex>
#include <new>

#include "mipc.h"

// Wraps libmipc handles and event subscriptions in a C interface. The handle owns the library's
// handle and a list of subscriptions; the address of a list element goes to the library as
// callback data, and the trampoline uses it to reach the caller's callback, context and wrapper
// handle. The mutex guards the list and is not held during library calls. Closing stops the
// library before the list is freed.
struct ujoIpc_handle_s {
    MipcHandleStruct *mipc = nullptr;
    std::mutex mutex;
    struct Subscription {
        ujoIpc_handle_s *owner;
        ujoIpc_eventCallback_t callback;
        void *context;
    };
    // A list, because the library keeps pointers to its elements: adding or removing one
    // subscription must not move the others.
    std::list<Subscription> subscriptions;
};

namespace {

void deliver(MipcHandleStruct *, const char *eventName, MipcEventHandleStruct *event, void *data) {
    auto *s = static_cast<ujoIpc_handle_s::Subscription *>(data);
    s->callback(s->owner, eventName, reinterpret_cast<ujoIpc_event_t>(event), s->context);
}

}  // namespace

extern "C" ujoIpc_handle_t ujoIpc_openNoName(void) {
    MipcHandleStruct *mipc = MipcOpenNoName();
    if (!mipc) return nullptr;
    auto *handle = new (std::nothrow) ujoIpc_handle_s;
    if (!handle) {
        // No wrapper exists yet to own the library's handle, so it has to be closed here.
        MipcClose(mipc);
        return nullptr;
    }
    handle->mipc = mipc;
    return handle;
}

extern "C" ujoIpcStatus ujoIpc_subscribeExt(ujoIpc_handle_t handle, const char *service, const char *eventName,
                                            ujoIpc_eventCallback_t callback, void *context) {
    if (!handle || !service || !callback) return UJO_IPC_INVALID;
    ujoIpc_handle_s::Subscription *s = nullptr;
    {
        std::lock_guard<std::mutex> lock(handle->mutex);
        // Stored before subscribing, so that the element is complete by the time an event can
        // arrive on the library's thread.
        handle->subscriptions.push_back({handle, callback, context});
        s = &handle->subscriptions.back();
    }
    const int rc = MipcSubscribeExt(handle->mipc, service, eventName, deliver, s);
    if (rc == mipcErrNone) return UJO_IPC_OK;
    std::lock_guard<std::mutex> lock(handle->mutex);
    // Matched by address, since two subscriptions may hold the same callback and context.
    handle->subscriptions.remove_if([s](const ujoIpc_handle_s::Subscription &e) { return &e == s; });
    return rc == mipcErrInvalidArg ? UJO_IPC_INVALID : UJO_IPC_FAILED;
}

extern "C" ujoIpcStatus ujoIpc_getStringParam(ujoIpc_event_t event, const char **value) {
    if (!event || !value) return UJO_IPC_INVALID;
    return MipcGetStringParam(reinterpret_cast<MipcEventHandleStruct *>(event), value) == mipcErrNone ? UJO_IPC_OK
                                                                                                     : UJO_IPC_NO_PARAM;
}

extern "C" void ujoIpc_close(ujoIpc_handle_t handle) {
    if (!handle) return;
    // Must precede the delete: a delivery still running reads its subscription, which lives inside
    // the handle.
    MipcClose(handle->mipc);
    delete handle;
}
