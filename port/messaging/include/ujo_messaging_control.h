/* Test control of the messaging stand-in: it plays the library's side of
 * the device-messaging link in this process. */
#ifndef UJO_MESSAGING_CONTROL_H
#define UJO_MESSAGING_CONTROL_H

#include "ujo_messaging_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registration calls: 1 connectivity, 2 link ready, 3 upstream data. */
#define UJO_MESSAGING_CONTROL_CONNECTIVITY_CB 1
#define UJO_MESSAGING_CONTROL_READY_CB 2
#define UJO_MESSAGING_CONTROL_UPSTREAM_CB 3

/* The next registrations of `which` answer `status` (0: accept again). */
UJO_MESSAGING_EXPORT void ujoMessagingControl_failRegistration(int which, int status);
/* Forgets the callbacks and scripted answers; the record stays. */
UJO_MESSAGING_EXPORT void ujoMessagingControl_reset(void);
/* Calls the registered callback; its status, or -1 when none is registered. */
UJO_MESSAGING_EXPORT int ujoMessagingControl_queryConnectivity(void);
UJO_MESSAGING_EXPORT int ujoMessagingControl_vlinkReady(void);
UJO_MESSAGING_EXPORT int ujoMessagingControl_sendUpstream(uint32_t size, const uint8_t *data);
/* The last connectivity the carrier sent, -1 before any. */
UJO_MESSAGING_EXPORT int32_t ujoMessagingControl_lastConnectivity(void);

/* Delivers a message on `topic` to this process's subscribers, on the
 * calling thread; the number of callbacks reached. */
UJO_MESSAGING_EXPORT int ujoMessagingControl_publish(const char *topic, const char *payload, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
