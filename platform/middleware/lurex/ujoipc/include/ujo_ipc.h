/* Property/event IPC client: a handle on the system bus, subscriptions to
 * the events of a service and the parameters of a received event.
 * Statuses: UJO_IPC_OK, else a failure (UJO_IPC_INVALID for bad
 * arguments, UJO_IPC_FAILED when the bus refused, UJO_IPC_NO_PARAM when the
 * event holds no parameter of that kind). */
#ifndef UJO_IPC_H
#define UJO_IPC_H

#include "ujo_ipc_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int ujoIpcStatus;
enum {
    UJO_IPC_OK = 0,
    UJO_IPC_INVALID = 1,
    UJO_IPC_FAILED = 2,
    UJO_IPC_NO_PARAM = 3,
};

typedef struct ujoIpc_handle_s *ujoIpc_handle_t;
typedef struct ujoIpc_event_s *ujoIpc_event_t;

/* Runs on the IPC library's thread; the event is valid during the call. */
typedef void (*ujoIpc_eventCallback_t)(ujoIpc_handle_t handle, const char *eventName, ujoIpc_event_t event,
                                       void *context);

/* A handle without a service name of its own; null when the bus cannot be
 * reached. */
UJO_IPC_EXPORT ujoIpc_handle_t ujoIpc_openNoName(void);
/* Events `eventName` of `service` (null: all of its events) to `callback`. */
UJO_IPC_EXPORT ujoIpcStatus ujoIpc_subscribeExt(ujoIpc_handle_t handle, const char *service, const char *eventName,
                                                ujoIpc_eventCallback_t callback, void *context);
/* The event's next string parameter, pointing into the event. */
UJO_IPC_EXPORT ujoIpcStatus ujoIpc_getStringParam(ujoIpc_event_t event, const char **value);
/* Ends the subscriptions; no callback runs once it returns. */
UJO_IPC_EXPORT void ujoIpc_close(ujoIpc_handle_t handle);

#ifdef __cplusplus
}
#endif

#endif
