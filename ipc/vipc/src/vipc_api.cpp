/* Public entry points: root refusal, configuration and record checks, then
 * the socket layer. */
#include <stdio.h>
#include <string.h>

#include "vipc_internal.h"

// Most public calls check their arguments, pass through a thin exported forwarder and end in the
// socket layer, whose integer result is cast to the public status type. Start and connect also
// refuse root first, and take the proxy route when through_proxy carries the option marker. The
// configuration checks do more than check: they rewrite service_name, so they must run before
// anything reads that name. Nothing is stored here; handles are resolved to channels further down,
// and a channel reference taken here is dropped before returning. Several calls only check their
// arguments and then report that they are not supported.
#define VIPC_API extern "C" VIPC_EXPORT

// An option counts as on only when its field equals the marker exactly; any other value, nonzero
// ones included, reads as off.
static bool marker(uint32_t v) { return v == UJO_VIPC_OPTION_MARKER; }

/* Checks the library's copy of a service configuration and normalises its
 * name. 0 when valid. */
VIPC_API int validateServerConfig(ujoVipc_serverConfig_t *c) {
    if (!c) {
        VIPC_ERR("Null config pointer\n");
        return UJO_STATUS_BAD_PARAM;
    }
    if (c->max_payload_size > UJO_VIPC_MAX_MSG_PAYLOAD_SIZE) {
        VIPC_ERR("max_payload_size exceed the limit %d\n", UJO_VIPC_MAX_MSG_PAYLOAD_SIZE);
        return UJO_STATUS_BAD_PARAM;
    }
    if (!c->service_handler) {
        VIPC_ERR("Null service handler pointer\n");
        return UJO_STATUS_BAD_PARAM;
    }
    // The two routes treat a name without a terminator differently: through the proxy it is
    // refused, otherwise it is cut to fit. The search is bounded by the array, so it cannot run
    // past the field.
    if (marker(c->through_proxy)) {
        if (!memchr(c->service_name, 0, sizeof(c->service_name))) {
            VIPC_ERR("server_config->service_name length is out of bound\n");
            return UJO_STATUS_BAD_PARAM;
        }
    } else {
        // Overwrites the last byte, so a name that fills the whole array loses its final character
        // and later string reads stay inside the field.
        c->service_name[sizeof(c->service_name) - 1] = 0;
    }
    if (c->service_uuid == UJO_VIPC_PROXY_SERVICE_UUID) {
        if (marker(c->through_proxy)) {
            VIPC_ERR("Error connection proxy can't start with through_proxy being set\n");
            return UJO_STATUS_BAD_PARAM;
        }
        snprintf(c->service_name, sizeof(c->service_name), "%d", c->service_uuid);
    } else if ((int16_t)c->service_uuid >= 0) {
        // Read as a signed 16-bit number, the uuid splits into two ranges. From 0 to 32767 the
        // decimal uuid replaces whatever name was given, so 7 becomes "7". From 32768 up the value
        // turns negative (40000 reads as -25536) and the caller must bring a name of its own.
        snprintf(c->service_name, sizeof(c->service_name), "%d", c->service_uuid);
    } else if (c->service_name[0] == 0) {
        VIPC_ERR("service_uuid is in dynamic range %d while it does not have a service_name\n", (int)c->service_uuid);
        return UJO_STATUS_BAD_PARAM;
    }
    if (c->ipc_media >= 2) {
        VIPC_ERR("ipc_media type %d is not supported\n", (int)c->ipc_media);
        return UJO_STATUS_BAD_PARAM;
    }
    if (c->thread_option >= 2) {
        VIPC_ERR("thread_option  %d is not supported\n", (int)c->thread_option);
        return UJO_STATUS_BAD_PARAM;
    }
    if (c->thread_option == UJO_VIPC_THREAD_BLOCKING && marker(c->single_thread)) {
        VIPC_ERR("thread_option BLOCKING is not supported in single thread mode\n");
        return UJO_STATUS_BAD_PARAM;
    }
    // thread_count matters only when the pool is switched on; then 1 to 5 pass, while 0 and 6 are
    // refused. With the pool off the count is not looked at.
    if (marker(c->thread_pool)) {
        if (c->thread_count == 0) {
            VIPC_ERR("Thread pool enabled with thread count 0\n");
            return UJO_STATUS_BAD_PARAM;
        }
        if (c->thread_count >= 6) {
            VIPC_ERR("Total thread count [%d] exceeds the limit [%d]\n", c->thread_count, 5);
            return UJO_STATUS_BAD_PARAM;
        }
    }
    return 0;
}

// Works on the struct it is given, not on a copy, so the caller of a connect sees service_name
// rewritten. The naming rules match validateServerConfig: client and service must arrive at the
// same name, because the socket path is built from it.
VIPC_API int validateClientConfig(ujoVipc_clientConfig_t *c) {
    if (!c) {
        VIPC_ERR("Null config pointer\n");
        return UJO_STATUS_BAD_PARAM;
    }
    if (!c->handler) {
        VIPC_ERR("Null handler pointer\n");
        return UJO_STATUS_BAD_PARAM;
    }
    if (marker(c->through_proxy)) {
        if (!memchr(c->service_name, 0, sizeof(c->service_name))) {
            VIPC_ERR("client_config->service_name length is out of bound\n");
            return UJO_STATUS_BAD_PARAM;
        }
    } else {
        c->service_name[sizeof(c->service_name) - 1] = 0;
    }
    if ((int16_t)c->service_uuid >= 0) {
        snprintf(c->service_name, sizeof(c->service_name), "%d", c->service_uuid);
    } else if (c->service_name[0] == 0) {
        VIPC_ERR("service_uuid is in dynamic range %d while it does not have a service_name\n", (int)c->service_uuid);
        return UJO_STATUS_BAD_PARAM;
    }
    return 0;
}

VIPC_API uint32_t ujoVipc_version(void) { return UJO_VIPC_VERSION; }

VIPC_API ujo_status_t ujoVipc_discover(void *info) {
    if (!info) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    return UJO_STATUS_NOT_SUPPORTED;
}

// For a null configuration the answer is 4, which lies outside the accepted media 0 and 1.
// serverStart therefore turns null away as not supported before the socket layer is reached.
VIPC_API int getServiceIpcMedia(const ujoVipc_serverConfig_t *c) { return c ? (int)c->ipc_media : 4; }
VIPC_API int getClientIpcMedia(const ujoVipc_clientConfig_t *c) { return c ? (int)c->ipc_media : 4; }
VIPC_API int validateClientHandle(int32_t) { return 1; }
VIPC_API int validateServerHandle(int32_t) { return 1; }

VIPC_API int serverStart(int32_t *handle, const ujoVipc_serverConfig_t *c) {
    if (getServiceIpcMedia(c) > 1) return UJO_STATUS_NOT_SUPPORTED;
    return socketStartService(handle, c);
}

VIPC_API int serverStop(int32_t *handle) {
    if (!handle) return UJO_STATUS_NULL_POINTER;
    return socketStopService(handle);
}

VIPC_API ujo_status_t ujoVipc_start(int32_t *handle, const ujoVipc_serverConfig_t *config) {
    // Comes before the argument checks, so root gets the permission status even when it passes
    // null pointers.
    if (isRunningAsRoot()) {
        VIPC_ERR("Root user is not allowed to use VIPC");
        return UJO_STATUS_NO_PERMISSION;
    }
    if (!handle) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    if (!config) {
        VIPC_ERR("error=%d\n", UJO_STATUS_NULL_POINTER);
        return UJO_STATUS_NULL_POINTER;
    }
    // Validation writes into service_name and the caller's configuration is const, so the work is
    // done on a copy. The copy lives only for this call: a lower layer that needs a value later
    // has to keep its own.
    ujoVipc_serverConfig_t copy = *config;
    if (validateServerConfig(&copy) != 0) return UJO_STATUS_BAD_PARAM;
    if (marker(copy.through_proxy)) return ujoVipc_serverStartThroughProxy(handle, &copy);
    return (ujo_status_t)serverStart(handle, &copy);
}

VIPC_API ujo_status_t ujoVipc_stop(int32_t *handle) {
    if (!handle) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    return (ujo_status_t)serverStop(handle);
}

// The handle is ignored. A configuration that fails the checks gives the bad-parameter status, and
// one that passes gives not supported.
VIPC_API ujo_status_t ujoVipc_serverReset(int32_t, const ujoVipc_serverConfig_t *config) {
    if (!config) {
        VIPC_ERR("error=%d\n", UJO_STATUS_NULL_POINTER);
        return UJO_STATUS_NULL_POINTER;
    }
    ujoVipc_serverConfig_t copy = *config;
    if (validateServerConfig(&copy) != 0) return UJO_STATUS_BAD_PARAM;
    return UJO_STATUS_NOT_SUPPORTED;
}

VIPC_API ujo_status_t ujoVipc_manageClient(int32_t, uint16_t, void *info) {
    if (!info) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    return UJO_STATUS_NOT_SUPPORTED;
}

// The -1 means that no connected socket is supplied: socketStartClient then creates one and
// connects it by service name. Any other value would be used as an already connected descriptor.
VIPC_API int clientConnect(int32_t *handle, ujoVipc_clientConfig_t *c) { return socketConnectService(handle, c, -1); }
VIPC_API int serverConnect(int32_t *handle, ujoVipc_clientConfig_t *c) { return socketConnectService(handle, c, -1); }

VIPC_API ujo_status_t ujoVipc_connect(int32_t *handle, ujoVipc_clientConfig_t *config) {
    if (isRunningAsRoot()) {
        VIPC_ERR("Root user is not allowed to use VIPC");
        return UJO_STATUS_NO_PERMISSION;
    }
    if (!handle) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    // Must precede the read of through_proxy, since this is also where a null config is caught.
    // Null is therefore reported as a bad parameter here, not as a null pointer.
    if (validateClientConfig(config) != 0) return UJO_STATUS_BAD_PARAM;
    if (marker(config->through_proxy)) return ujoVipc_connectThroughProxy(handle, config);
    // With async_connect marked and a nonzero timeout this returns once the background thread has
    // started, and the outcome reaches the handler as an event. Otherwise it blocks until the
    // client is registered or the connect fails.
    return (ujo_status_t)clientConnect(handle, config);
}

VIPC_API int clientDisconnect(int32_t *handle) {
    if (!handle) return UJO_STATUS_NULL_POINTER;
    return socketDisconnectService(handle);
}
VIPC_API int serverDisconnect(int32_t *handle) { return socketDisconnectService(handle); }

// The handle is set to -1 once the channel has been taken out of the client table, and also when
// it was not found there. If the table's lock cannot be had in time, the handle keeps its value
// and the client stays connected.
VIPC_API ujo_status_t ujoVipc_disconnect(int32_t *handle) {
    if (!handle) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    VIPC_INFO(" client %d called disconnect", *handle);
    return (ujo_status_t)clientDisconnect(handle);
}

VIPC_API ujo_status_t ujoVipc_getClientCred(const ujoVipc_parameter_t *p, ujoVipc_clientCred_t *cred) {
    if (!p || !cred) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    cred->pid = p->pid;
    cred->uid = p->uid;
    cred->gid = p->gid;
    // The length is that of the destination array, so the source field must be at least as large.
    memcpy(cred->cred, p->cred, sizeof(cred->cred));
    return UJO_STATUS_OK;
}

// Unlike ujoVipc_serverReset this checks the caller's own struct, so service_name may be rewritten
// although the call ends as not supported.
VIPC_API ujo_status_t ujoVipc_clientReset(int32_t, ujoVipc_clientConfig_t *config) {
    if (validateClientConfig(config) != 0) return UJO_STATUS_BAD_PARAM;
    return UJO_STATUS_NOT_SUPPORTED;
}

VIPC_API ujo_status_t ujoVipc_requestServer(int32_t, void *info) {
    if (!info) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    return UJO_STATUS_NOT_SUPPORTED;
}

// Both names of each pair reach the same socket function, which looks the handle up in the client
// table. The public calls use one of each: ujoVipc_rpcSync goes through serverRpcSync,
// ujoVipc_rpcAsync through clientRpcAsync.
VIPC_API int clientRpcSync(int32_t h, ujoVipc_rpcSyncParams_t *p) { return socketRpcSync(h, p); }
VIPC_API int serverRpcSync(int32_t h, ujoVipc_rpcSyncParams_t *p) { return socketRpcSync(h, p); }
VIPC_API int clientRpcAsync(int32_t h, const ujoVipc_rpcAsyncParams_t *p) { return socketRpcAsync(h, p); }
VIPC_API int serverRpcAsync(int32_t h, const ujoVipc_rpcAsyncParams_t *p) { return socketRpcAsync(h, p); }

// The answer comes back in params: request_length becomes the reply's length and response_mode its
// status. A 16-byte request answered with 4 bytes leaves request_length at 4, so both fields must
// be set again before params is reused. In allocated mode, response is a malloc'd buffer left to
// the caller.
VIPC_API ujo_status_t ujoVipc_rpcSync(int32_t handle, ujoVipc_rpcSyncParams_t *params) {
    if (validateSyncParams(params) != 0) return UJO_STATUS_BAD_PARAM;
    return (ujo_status_t)serverRpcSync(handle, params);
}

// Success means only that the message was sent. The callback is entered in the channel's table
// before sending, so that even a very quick reply finds it.
VIPC_API ujo_status_t ujoVipc_rpcAsync(int32_t handle, const ujoVipc_rpcAsyncParams_t *params) {
    if (validateAsyncParams(params) != 0) return UJO_STATUS_BAD_PARAM;
    return (ujo_status_t)clientRpcAsync(handle, params);
}

VIPC_API int ujoVipc_serverCallback(int32_t h, uint16_t client_id, const ujoVipc_callbackParams_t *p) {
    return socketCallback(h, client_id, p);
}

VIPC_API ujo_status_t ujoVipc_callback(int32_t handle, uint16_t client_id, const ujoVipc_callbackParams_t *params) {
    if (validateCallbackParams(params) != 0) return UJO_STATUS_BAD_PARAM;
    return (ujo_status_t)ujoVipc_serverCallback(handle, client_id, params);
}

VIPC_API int clientSubscribeEvent(int32_t h, uint16_t id) { return socketSubscribeEvent(h, id); }
VIPC_API int ujoVipc_serverSubscribeEvent(int32_t h, uint16_t id) { return socketSubscribeEvent(h, id); }
VIPC_API int clientUnsubscribeEvent(int32_t h, uint16_t id) { return socketUnsubscribeEvent(h, id); }
VIPC_API int ujoVIPC_server_unsubscribeEvent(int32_t h, uint16_t id) { return socketUnsubscribeEvent(h, id); }
VIPC_API int clientRegisterEventCallback(int32_t h, uint16_t id, void *cb) {
    return socketRegisterEventCallback(h, id, cb);
}

VIPC_API ujo_status_t ujoVipc_subscribeEvent(int32_t handle, uint16_t event_id) {
    // The limit itself is still a valid id; only larger ones are refused.
    if (event_id > UJO_VIPC_MAX_EVENT_ID) {
        VIPC_ERR("Invalid event ID %d, exceed the limit %d\n", event_id, UJO_VIPC_MAX_EVENT_ID);
        return UJO_STATUS_BAD_PARAM;
    }
    return (ujo_status_t)clientSubscribeEvent(handle, event_id);
}

VIPC_API ujo_status_t ujoVipc_unsubscribeEvent(int32_t handle, uint16_t event_id) {
    if (event_id > UJO_VIPC_MAX_EVENT_ID) {
        VIPC_ERR("Invalid event ID %d, exceed the limit %d\n", event_id, UJO_VIPC_MAX_EVENT_ID);
        return UJO_STATUS_BAD_PARAM;
    }
    return (ujo_status_t)clientUnsubscribeEvent(handle, event_id);
}

VIPC_API ujo_status_t ujoVipc_registerEventCallback(int32_t handle, uint16_t event_id, void *callback) {
    if (event_id > UJO_VIPC_MAX_EVENT_ID || !callback) {
        VIPC_ERR("Invalid event ID %d or callback %p\n", event_id, callback);
        return UJO_STATUS_BAD_PARAM;
    }
    return (ujo_status_t)clientRegisterEventCallback(handle, event_id, callback);
}

VIPC_API int ujoVipc_serverPublishEvent(int32_t handle, const ujoVipc_eventParams_t *p) {
    // The lookup takes a reference, which keeps the channel alive while the event is published
    // even if another thread stops the service. It must be dropped exactly once, after the last
    // use of ch.
    vipc_channel_t *ch = getServerChannelRef(handle);
    if (!ch) {
        VIPC_ERR("could not find channel with handle %d\n", handle);
        return UJO_STATUS_BAD_PARAM;
    }
    int rc = socketPublishEvent(ch, p);
    channelUnref(ch);
    return rc;
}

VIPC_API ujo_status_t ujoVipc_publishEvent(int32_t handle, const ujoVipc_eventParams_t *params) {
    if (validateEventParams(params) != 0) return UJO_STATUS_BAD_PARAM;
    return (ujo_status_t)ujoVipc_serverPublishEvent(handle, params);
}

extern "C" uint16_t getClientIdPriv(int32_t handle);
extern "C" uint16_t getRemoteServiceUuIdPriv(int32_t handle);

VIPC_API uint16_t getServiceUuId(int32_t handle) {
    vipc_channel_t *ch = getServerChannelRef(handle);
    if (!ch) return 0xFFFF;
    // Copied out before the reference is dropped, because the channel may be freed from then on.
    uint16_t id = ch->service_uuid;
    channelUnref(ch);
    return id;
}

// These two search the client table, while getServiceUuId searches the server table, so a handle
// from ujoVipc_start does not belong here. An unknown handle gives 0xFFFF.
VIPC_API uint16_t ujoVipc_getClientId(int32_t handle) { return getClientIdPriv(handle); }
VIPC_API uint16_t ujoVipc_getRemoteServiceUuId(int32_t handle) { return getRemoteServiceUuIdPriv(handle); }

VIPC_API int serverGetClientList(int32_t handle, void *list) {
    if (!list) return UJO_STATUS_NULL_POINTER;
    return socketGetClientList(handle, list);
}

VIPC_API ujo_status_t ujoVipc_getClientList(int32_t handle, void *list) {
    if (!list) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    return (ujo_status_t)serverGetClientList(handle, list);
}

VIPC_API ujo_status_t ujoVipc_memCopy(void *dest, const void *src, uint32_t length) {
    if (!dest || !src) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    // A length of 0 is an error, not an empty copy. The upper bound is the payload limit, not the
    // size of dest, so the caller must make sure that both buffers hold length bytes.
    if (length < 1 || length > UJO_VIPC_MAX_MSG_PAYLOAD_SIZE) {
        VIPC_INFO(" Invalid length, dest_len=%d, src_len=%d", UJO_VIPC_MAX_MSG_PAYLOAD_SIZE, (int)length);
        return UJO_STATUS_BAD_PARAM;
    }
    // The two ranges may overlap, which memcpy would not allow.
    memmove(dest, src, length);
    return UJO_STATUS_OK;
}
