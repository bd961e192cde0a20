/* Dispatcher: one thread per dispatcher delivering posted messages to the
 * modules registered on it, in posting order, plus periodic work on the osal
 * clock. Calls return 0 or a negative status: -3 queue full (postTry),
 * -4 out of memory, -9 null argument, -11 invalid argument or a call that
 * cannot be made from the dispatcher's own thread, -25 not initialised. */
#ifndef UJO_DISPATCHER_H
#define UJO_DISPATCHER_H

#include "ujo_dispatcher_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ujoDispatcher_s *ujoDispatcher_t;
typedef struct ujoDispatcher_module_s *ujoDispatcher_module_t;
typedef struct ujoDispatcher_work_s *ujoDispatcher_work_t;

/* Runs on the dispatcher's thread; `data` is the dispatcher's copy, valid
 * for the call only (null when the post carried no bytes). */
typedef int (*ujoDispatcher_handler_t)(ujoDispatcher_module_t module, uint32_t event, void *data, uint32_t length);
/* Runs once on the dispatcher's thread before any message of the module. */
typedef int (*ujoDispatcher_start_t)(ujoDispatcher_t dispatcher, ujoDispatcher_module_t module, void *module_data);

#define UJO_DISPATCHER_NAME_LEN 16

typedef struct {
    char name[UJO_DISPATCHER_NAME_LEN]; /* terminated within the 16 bytes */
    ujoDispatcher_handler_t handler;    /* required */
    ujoDispatcher_start_t start;        /* optional */
    void *module_data;
} ujoDispatcher_moduleDesc_t;

UJO_DISPATCHER_EXPORT int ujoDispatcher_init(void);
UJO_DISPATCHER_EXPORT int ujoDispatcher_deinit(void);

/* Starts the dispatcher's thread; `queue_length` messages may wait. */
UJO_DISPATCHER_EXPORT int ujoDispatcher_create(ujoDispatcher_t *out, const char *name, uint32_t queue_length,
                                               uint32_t stack_size, uint32_t priority);
UJO_DISPATCHER_EXPORT int ujoDispatcher_setSystemDispatcher(ujoDispatcher_t dispatcher);
UJO_DISPATCHER_EXPORT ujoDispatcher_t ujoDispatcher_getSystemDispatcher(void);

UJO_DISPATCHER_EXPORT int ujoDispatcher_registerModule(ujoDispatcher_t dispatcher,
                                                       const ujoDispatcher_moduleDesc_t *descriptor,
                                                       ujoDispatcher_module_t *out);
/* Messages still queued for the module are dropped. */
UJO_DISPATCHER_EXPORT int ujoDispatcher_deregisterModule(ujoDispatcher_module_t module);
UJO_DISPATCHER_EXPORT void *ujoDispatcher_moduleData(ujoDispatcher_module_t module);
UJO_DISPATCHER_EXPORT const char *ujoDispatcher_moduleName(ujoDispatcher_module_t module);

/* Copies `length` bytes of `data` and queues them for the module; waits
 * for room when the queue is full (from the dispatcher's own thread it
 * fails with -3 instead, as nothing would make room). */
UJO_DISPATCHER_EXPORT int ujoDispatcher_post(ujoDispatcher_module_t module, uint32_t event, const void *data,
                                             uint32_t length);
/* As post, but -3 at once when the queue is full. */
UJO_DISPATCHER_EXPORT int ujoDispatcher_postTry(ujoDispatcher_module_t module, uint32_t event, const void *data,
                                                uint32_t length);

/* A work item posts its copied message to the module when its timer falls
 * due: first after `first_delay_ms`, then every `period_ms` (0: once). */
UJO_DISPATCHER_EXPORT int ujoDispatcher_createWork(ujoDispatcher_work_t *out, ujoDispatcher_module_t module,
                                                   uint32_t event, const void *data, uint32_t length);
UJO_DISPATCHER_EXPORT int ujoDispatcher_setPeriod(ujoDispatcher_work_t work, uint32_t first_delay_ms,
                                                  uint32_t period_ms);
UJO_DISPATCHER_EXPORT int ujoDispatcher_postEx(ujoDispatcher_t dispatcher, ujoDispatcher_work_t work);
/* Stops and frees the work item; it posts nothing afterwards. */
UJO_DISPATCHER_EXPORT int ujoDispatcher_cancel(ujoDispatcher_work_t work);

/* Blocks until the dispatcher's thread has ended (after destroy). */
UJO_DISPATCHER_EXPORT int ujoDispatcher_join(ujoDispatcher_t dispatcher);
/* Ends the thread after the message in hand, drops what is queued and
 * frees the dispatcher once join (or this call) has seen the thread end;
 * -11 from the dispatcher's own thread. */
UJO_DISPATCHER_EXPORT int ujoDispatcher_destroy(ujoDispatcher_t dispatcher);
/* Asks the thread to end without freeing it; join then returns. */
UJO_DISPATCHER_EXPORT int ujoDispatcher_stop(ujoDispatcher_t dispatcher);

#ifdef __cplusplus
}
#endif

#endif
