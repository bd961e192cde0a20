/* Socket IPC: services under a per-service Unix socket, synchronous and
 * asynchronous calls by function id, callbacks and published events.
 *
 * A service listens on "<root>/<name>/ss" where <root> is the device folder
 * "/dev/vipc" (redirected under $PORT_ROOT on a development machine) and
 * <name> the decimal service uuid, or the service name in the dynamic range.
 * Every operation returns a ujo_status_t (0 success, negative failure). The
 * library refuses to start services or connect clients as root. */
#ifndef UJO_VIPC_H
#define UJO_VIPC_H

#include "ujo_vipc_export.h"

#include <stddef.h>
#include <stdint.h>

#include "ujo_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UJO_VIPC_VERSION 0x304
#define UJO_VIPC_MAX_MSG_PAYLOAD_SIZE 16384
#define UJO_VIPC_PROXY_SERVICE_UUID 32
#define UJO_VIPC_OPTION_MARKER 0xDEADBEEFu
#define UJO_VIPC_MAX_SHARED_FD 50
/* The time a thread's start or stop was once given; the library now waits
 * for the thread itself, so that one merely slow to be scheduled is not a
 * failure, and gives up only after far longer. */
#define UJO_VIPC_MAX_START_STOP_TIMEOUT_MS 500
#define UJO_VIPC_MAX_EVENT_ID 4095
#define UJO_VIPC_INVALID_HANDLE (-1)

/* Transport */
#define UJO_VIPC_DOMAIN_SOCKET 1

/* Service thread options */
#define UJO_VIPC_THREAD_BLOCKING 0
#define UJO_VIPC_THREAD_NON_BLOCKING 1

/* How the answer of an asynchronous call comes back */
#define UJO_VIPC_CALLBACK_ID 0
#define UJO_VIPC_CALLBACK_FUNCTION 1
#define UJO_VIPC_CALLBACK_NONE 2

/* Reply modes of a synchronous call */
#define UJO_VIPC_RESPONSE_IN_PLACE 0
#define UJO_VIPC_RESPONSE_USER_BUFFER 1
#define UJO_VIPC_RESPONSE_ALLOCATED 2

/* Message kinds seen in ujoVipc_parameter_t.type */
#define UJO_VIPC_MSG_SYNC 0
#define UJO_VIPC_MSG_ASYNC 1
#define UJO_VIPC_MSG_CALLBACK 2
#define UJO_VIPC_MSG_EVENT 3

/* Notifications handed to handlers as events (type 3). */
enum {
    UJO_VIPC_EVENT_CONNECT_RESULT = 0xFFF0, /* client: result of an asynchronous connect */
    CLIENT_UP = 0xFFFB,                     /* service: a client registered */
    CLIENT_DOWN = 0xFFFC,                   /* service: a client's connection closed */
    SERVER_UP = 0xFFFD,                     /* client: only when a service publishes it */
    SERVER_DOWN = 0xFFFE,                   /* client: the connection to the service closed */
};

struct ujoVipc_parameter;
typedef int (*ujoVipc_handler_t)(struct ujoVipc_parameter *param);

/* Service configuration, read by ujoVipc_start (the library keeps a copy). */
typedef struct {
    uint16_t service_uuid;             /* 0..32767 fixed; 0x8000..0xFFFF dynamic (by name) */
    uint32_t reserved1;                /* copied, never used */
    ujoVipc_handler_t service_handler; /* required */
    uint32_t max_payload_size;         /* at most 16384; only checked */
    uint16_t reserved2;                /* a count callers set; never read */
    uint32_t ipc_media;                /* 0 or UJO_VIPC_DOMAIN_SOCKET */
    uint32_t reserved3[2];
    uint32_t thread_option;     /* UJO_VIPC_THREAD_BLOCKING / _NON_BLOCKING */
    void *user_context;         /* handed to the handler in every record */
    uint32_t service_options;   /* bit 0: shared-buffer facility */
    char service_name[100];     /* required in the dynamic range */
    uint8_t service_info[1024]; /* sent to the proxy on registration */
    uint32_t through_proxy;     /* UJO_VIPC_OPTION_MARKER: serve through the proxy */
    uint32_t single_thread;     /* UJO_VIPC_OPTION_MARKER: process-wide single thread */
    uint32_t thread_pool;       /* UJO_VIPC_OPTION_MARKER: thread_count sync workers */
    uint8_t thread_count;       /* 1..5 with thread_pool */
} ujoVipc_serverConfig_t;

/* Client configuration, read by ujoVipc_connect. */
typedef struct {
    uint16_t service_uuid;
    ujoVipc_handler_t handler; /* required: callbacks, events, notifications */
    uint32_t max_payload_size; /* not checked */
    uint32_t ipc_media;
    void *user_context;
    char service_name[100]; /* required in the dynamic range */
    uint8_t service_info[1024];
    uint32_t through_proxy;         /* marker */
    uint32_t async_connect_timeout; /* ms; >= 0x80000000 waits without limit */
    uint32_t async_connect;         /* marker: connect in the background */
    uint32_t single_thread;         /* marker */
} ujoVipc_clientConfig_t;

typedef struct {
    uint16_t function_id; /* 0xFFFF is invalid */
    void *data;
    uint32_t data_length;   /* at most 16384 */
    uint32_t callback_type; /* UJO_VIPC_CALLBACK_* */
    uint16_t callback_id;   /* type ID: not 0xFFFF */
    void *callback;         /* type FUNCTION: not null; comes back in the answer */
    void *user_data;        /* comes back unchanged in the answer */
} ujoVipc_rpcAsyncParams_t;

typedef struct {
    uint16_t function_id;    /* 0xFFFF is invalid */
    void *request;           /* mode IN_PLACE: receives the reply */
    uint32_t request_length; /* at most 16384; on return the reply length */
    void *response;          /* mode USER_BUFFER: caller's buffer; mode ALLOCATED: set by the library (free()) */
    uint32_t response_size;  /* mode USER_BUFFER: capacity; on return the reply length */
    int32_t response_mode;   /* UJO_VIPC_RESPONSE_*; on return the handler's status word */
} ujoVipc_rpcSyncParams_t;

typedef struct {
    uint32_t callback_type;
    uint16_t callback_id;
    void *callback;
    void *data;
    uint32_t data_length;
    void *user_data;
} ujoVipc_callbackParams_t;

typedef struct {
    uint16_t event_id;
    void *data;
    uint32_t data_length;
} ujoVipc_eventParams_t;

typedef struct {
    int32_t pid;
    int32_t uid;
    int32_t gid;
    char cred[128];
} ujoVipc_clientCred_t;

/* The record every handler receives. It and the buffers it points to belong
 * to the library and are valid only during the handler call. A handler of a
 * synchronous call (type 0) writes its reply into `data` (room for 16384
 * bytes), its length through `data_length` and a status word through
 * `status`. */
typedef struct ujoVipc_parameter {
    uint16_t client_id;
    uint16_t remote_uuid;
    uint32_t type;
    uint16_t function_id;
    uint16_t event_id;
    uint32_t *data_length;
    int32_t *status;
    void *data;
    uint32_t callback_type;
    uint16_t callback_id;
    void *callback;
    uint32_t media;
    void *user_context;
    void *user_data;
    int32_t pid;
    int32_t uid;
    int32_t gid;
    char cred[128];
    uint8_t token[16];
} ujoVipc_parameter_t;

UJO_VIPC_EXPORT uint32_t ujoVipc_version(void);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_discover(void *info);

UJO_VIPC_EXPORT ujo_status_t ujoVipc_start(int32_t *handle, const ujoVipc_serverConfig_t *config);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_stop(int32_t *handle);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_serverReset(int32_t handle, const ujoVipc_serverConfig_t *config);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_manageClient(int32_t handle, uint16_t client_id, void *info);

UJO_VIPC_EXPORT ujo_status_t ujoVipc_connect(int32_t *handle, ujoVipc_clientConfig_t *config);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_disconnect(int32_t *handle);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_clientReset(int32_t handle, ujoVipc_clientConfig_t *config);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_requestServer(int32_t handle, void *info);

UJO_VIPC_EXPORT ujo_status_t ujoVipc_getClientCred(const ujoVipc_parameter_t *param, ujoVipc_clientCred_t *cred);

UJO_VIPC_EXPORT ujo_status_t ujoVipc_rpcSync(int32_t handle, ujoVipc_rpcSyncParams_t *params);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_rpcAsync(int32_t handle, const ujoVipc_rpcAsyncParams_t *params);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_callback(int32_t handle, uint16_t client_id,
                                              const ujoVipc_callbackParams_t *params);

UJO_VIPC_EXPORT ujo_status_t ujoVipc_subscribeEvent(int32_t handle, uint16_t event_id);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_unsubscribeEvent(int32_t handle, uint16_t event_id);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_registerEventCallback(int32_t handle, uint16_t event_id, void *callback);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_publishEvent(int32_t handle, const ujoVipc_eventParams_t *params);

UJO_VIPC_EXPORT uint16_t ujoVipc_getClientId(int32_t handle);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_getClientList(int32_t handle, void *list);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_memCopy(void *dest, const void *src, uint32_t length);
UJO_VIPC_EXPORT uint16_t ujoVipc_getRemoteServiceUuId(int32_t handle);

/* ---- Shared buffers ----
 * A shared buffer is a shared-memory file a service creates and lends to one
 * client at a time. On the wire the record is 36 bytes (addresses travel as
 * their low 32 bits); in memory each side keeps its own full mapping
 * address. The buffer's key is bits 12 to 26 of service_addr. */
#define UJO_VIPC_SHBUF_CREATED 1u            /* state: created by the service application */
#define UJO_VIPC_SHBUF_GIVEN 2u              /* state: given to a client */
#define UJO_VIPC_SHBUF_RELEASED 4u           /* state: given back by the client */
#define UJO_VIPC_SHBUF_OPTION_APP_BUFFERS 1u /* service_options bit 0 */

typedef struct {
    void *service_addr; /* mapping in the service (client: the service's value, key only) */
    void *client_addr;  /* mapping in the holding client (NULL when none) */
    uint32_t size;
    int32_t service_fd;
    int32_t client_fd; /* 0 when the client has no descriptor yet */
    uint16_t holder;   /* client id of the holder, 0xFFFF when none */
    uint16_t reserved;
    uint32_t state;  /* UJO_VIPC_SHBUF_* bits */
    void *user_data; /* bytes sent along; valid only during a handler call */
    uint32_t user_data_len;
} ujoVipc_sharedBuffer_t;

/* ---- Descriptor passing ----
 * Up to UJO_VIPC_MAX_SHARED_FD open descriptors and a metadata block in one
 * message. The sender's descriptors stay the sender's; a receiving handler
 * gets `data` pointing at a message whose descriptors are its own (it must
 * close them) and `user_data` = context. */
typedef struct {
    int32_t num_fds;
    uint32_t metadata_size;
    int32_t *fds;
    void *metadata;
    uint32_t context;
} ujoVipc_sharedFdMsg_t;

UJO_VIPC_EXPORT ujo_status_t ujoVipc_serviceCreateSharedBuffer(int32_t handle, const ujoVipc_sharedBuffer_t *request,
                                                               ujoVipc_sharedBuffer_t *out);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_serviceDestroySharedbuffer(int32_t handle, ujoVipc_sharedBuffer_t *buffer);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_serviceSetSharedBuffer(int32_t handle, uint16_t client_id,
                                                            ujoVipc_sharedBuffer_t *buffer);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_clientRequestSharedBuffer(int32_t handle, ujoVipc_sharedBuffer_t *buffer,
                                                               uint8_t sync);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_clientReleaseSharedBuffer(int32_t handle, ujoVipc_sharedBuffer_t *buffer);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_serviceShareFd(int32_t handle, uint16_t client_id,
                                                    const ujoVipc_sharedFdMsg_t *msg);
UJO_VIPC_EXPORT ujo_status_t ujoVipc_clientShareFd(int32_t handle, const ujoVipc_sharedFdMsg_t *msg);

#ifdef __cplusplus
}
#endif

#endif
