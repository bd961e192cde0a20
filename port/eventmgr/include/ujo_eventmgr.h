/* Platform event manager: publishers, identified by a module id, send
 * events (group id, event id, payload bytes) to every subscriber of that
 * module, in any process.
 *
 * Subscribing: fill a subscriber record {1, callback, user data} (directly
 * or with ujoEventMgr_setCallbackSubscribeParams), register it for the
 * publisher's module, then subscribe to (group, event mask). Event ids are
 * bit values and the mask selects them: an event is delivered when
 * (event & mask) != 0; mask 0 means every event of the group. Subscribing
 * again adds bits; unsubscribing removes them (mask 0: the whole group).
 *
 * Publishing: optionally ask for completion reports with
 * ujoEventMgr_setPublishNotifications and register with
 * ujoEventMgr_registerPublisherEx (or ujoEventMgr_registerPublisher for no
 * reports), then publish. ujoEventMgr_publish copies the payload and
 * returns; the event is handed to every subscriber of the module on the
 * publishing process's event-manager thread, which then calls the
 * completion callback once for that publication (when reports are on).
 *
 * Callbacks run on the event manager's threads of the receiving process
 * (one thread delivers events, another reports completions), never on the
 * caller's thread; the record and its payload are valid only during the
 * call. After ujoEventMgr_deregisterSubscriber / _deregisterPublisher
 * returns, no callback of that registration is running or will run (unless
 * called from that very callback, which may deregister itself).
 *
 * Transport: every registered subscriber binds a Unix datagram socket in
 * the folder port::path("/dev/socket/eventmgr") + "/<module id>/"; a
 * publisher sends each event to every socket there, and removes sockets
 * whose process is gone. Nothing has to be started. Events pass only
 * between processes of the same user, or from or to root: a subscriber
 * checks the sender with the kernel's credentials, and a publisher sends
 * only to sockets owned by such a user. A module folder that is a link is
 * not used.
 *
 * Handles are opaque values owned by the caller. Each operation takes the
 * handle's address; C++ callers may also pass the handle itself.
 *
 * Results: 0 success; -5 out of handles; -6 unsupported callback kind;
 * -8 unknown handle or subscription; -9 null argument; -10 payload or id
 * out of range; -11 bad argument; -13 socket failure. */
#ifndef UJO_EVENTMGR_H
#define UJO_EVENTMGR_H

#include "ujo_eventmgr_export.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ujoModules_moduleId_t;

/* The record both callbacks receive. The payload bytes also follow the
 * record directly in memory (`payload` points at them). */
typedef struct ujoEventMgr_eventParams_s {
    uint32_t moduleId; /* the publisher's module */
    uint8_t groupId;
    uint32_t eventId;
    uint32_t length; /* payload bytes */
    void *payload;   /* null when the length is 0 */
} ujoEventMgr_eventParams_t;

typedef void (*ujoEventMgr_callback_t)(struct ujoEventMgr_eventParams_s *params, void *userData);

#define UJO_EVENTMGR_CALLBACK_KIND 1
/* Subscriber record: callback kind (1), event callback, user data. */
typedef struct ujoEventMgr_subscriberParams_s {
    uint8_t kind;
    ujoEventMgr_callback_t callback;
    void *userData;
} ujoEventMgr_subscriberParams_t;

/* Publisher options, filled by ujoEventMgr_setPublishNotifications. */
typedef struct ujoEventMgr_publisherOptions_s {
    uint8_t notify; /* 1: report completions */
    ujoEventMgr_callback_t completion;
    void *userData;
} ujoEventMgr_publisherOptions_t;

/* What to publish: `length` bytes at `data` (null when empty). */
typedef struct ujoEventMgr_publishParams_s {
    const void *data;
    uint32_t length;
} ujoEventMgr_publishParams_t;

#define UJO_EVENTMGR_MAX_PAYLOAD (60 * 1024)

typedef struct ujoEventMgr_subscriber_s *ujoEventMgr_subscriberHandle_t;
typedef struct ujoEventMgr_publisher_s *ujoEventMgr_publisherHandle_t;

UJO_EVENTMGR_EXPORT int ujoEventMgr_setCallbackSubscribeParams(ujoEventMgr_subscriberParams_t *params,
                                                               ujoEventMgr_callback_t callback, void *userData);
UJO_EVENTMGR_EXPORT int ujoEventMgr_registerSubscriber(ujoModules_moduleId_t moduleId,
                                                       const ujoEventMgr_subscriberParams_t *params,
                                                       ujoEventMgr_subscriberHandle_t *handle);
UJO_EVENTMGR_EXPORT int ujoEventMgr_subscribe(ujoEventMgr_subscriberHandle_t *handle, uint8_t groupId,
                                              uint32_t eventMask);
UJO_EVENTMGR_EXPORT int ujoEventMgr_unsubscribe(ujoEventMgr_subscriberHandle_t *handle, uint8_t groupId,
                                                uint32_t eventMask);
UJO_EVENTMGR_EXPORT int ujoEventMgr_deregisterSubscriber(ujoEventMgr_subscriberHandle_t *handle);

/* `notify` 1 turns reports on, 0 off. */
UJO_EVENTMGR_EXPORT int ujoEventMgr_setPublishNotifications(ujoEventMgr_callback_t completion, void *userData,
                                                            int notify, ujoEventMgr_publisherOptions_t *options);
UJO_EVENTMGR_EXPORT int ujoEventMgr_registerPublisherEx(ujoModules_moduleId_t moduleId,
                                                        const ujoEventMgr_publisherOptions_t *options,
                                                        ujoEventMgr_publisherHandle_t *handle);
UJO_EVENTMGR_EXPORT int ujoEventMgr_registerPublisher(ujoModules_moduleId_t moduleId,
                                                      ujoEventMgr_publisherHandle_t *handle);
/* Points `params` at `size` bytes of `data` (not copied until publish). */
UJO_EVENTMGR_EXPORT int ujoEventMgr_setPublishParams(const void *data, uint32_t size,
                                                     ujoEventMgr_publishParams_t *params);
/* `params` null publishes an empty payload. */
UJO_EVENTMGR_EXPORT int ujoEventMgr_publish(ujoEventMgr_publisherHandle_t *handle, uint8_t groupId, uint32_t eventId,
                                            const ujoEventMgr_publishParams_t *params);
UJO_EVENTMGR_EXPORT int ujoEventMgr_deregisterPublisher(ujoEventMgr_publisherHandle_t *handle);

#ifdef __cplusplus
}

inline int ujoEventMgr_registerSubscriber(ujoModules_moduleId_t moduleId, ujoEventMgr_subscriberParams_t params,
                                          ujoEventMgr_subscriberHandle_t *handle) {
    return ujoEventMgr_registerSubscriber(moduleId, &params, handle);
}
inline int ujoEventMgr_subscribe(ujoEventMgr_subscriberHandle_t handle, uint8_t groupId, uint32_t eventMask) {
    return ujoEventMgr_subscribe(&handle, groupId, eventMask);
}
inline int ujoEventMgr_unsubscribe(ujoEventMgr_subscriberHandle_t handle, uint8_t groupId, uint32_t eventMask) {
    return ujoEventMgr_unsubscribe(&handle, groupId, eventMask);
}
inline int ujoEventMgr_deregisterSubscriber(ujoEventMgr_subscriberHandle_t handle) {
    return ujoEventMgr_deregisterSubscriber(&handle);
}
inline int ujoEventMgr_publish(ujoEventMgr_publisherHandle_t *handle, uint8_t groupId, uint32_t eventId,
                               ujoEventMgr_publishParams_t params) {
    return ujoEventMgr_publish(handle, groupId, eventId, &params);
}
inline int ujoEventMgr_publish(ujoEventMgr_publisherHandle_t handle, uint8_t groupId, uint32_t eventId,
                               ujoEventMgr_publishParams_t params) {
    return ujoEventMgr_publish(&handle, groupId, eventId, &params);
}
inline int ujoEventMgr_publish(ujoEventMgr_publisherHandle_t handle, uint8_t groupId, uint32_t eventId,
                               const ujoEventMgr_publishParams_t *params) {
    return ujoEventMgr_publish(&handle, groupId, eventId, params);
}
inline int ujoEventMgr_deregisterPublisher(ujoEventMgr_publisherHandle_t handle) {
    return ujoEventMgr_deregisterPublisher(&handle);
}
#endif

#endif
