/* Cloud messaging client: the device-messaging link that the voice client
 * carries for the library. The library asks the link's connectivity,
 * reports its side of the link ready and hands over each message to send
 * upstream through callbacks the carrier registers; the carrier pushes
 * connectivity changes and downstream bytes. Every call returns 0 when
 * accepted.
 *
 * This stand-in plays the library: ujo_messaging_control.h drives the
 * callbacks, and every call of the carrier is recorded as one JSON line in
 * $PORT_ROOT/messaging/vlink.jsonl. */
#ifndef UJO_MESSAGING_H
#define UJO_MESSAGING_H

#include "ujo_messaging_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Asked for the connectivity: the carrier answers with sendConnectivity. */
typedef int (*ujoMessaging_getConnectivityCb_t)(void *context);
/* The library's side of the link is ready. */
typedef int (*ujoMessaging_vlinkReadyCb_t)(void *context);
/* One message to send upstream: `size` bytes at `data`, valid during the call. */
typedef int (*ujoMessaging_sendUpstreamDataCb_t)(uint32_t size, const uint8_t *data, void *context);

UJO_MESSAGING_EXPORT int ujoMessaging_registerGetConnectivityCb(ujoMessaging_getConnectivityCb_t callback,
                                                                void *context);
UJO_MESSAGING_EXPORT int ujoMessaging_registerVLinkReadyCb(ujoMessaging_vlinkReadyCb_t callback, void *context);
UJO_MESSAGING_EXPORT int ujoMessaging_registerSendUpstreamDataCb(ujoMessaging_sendUpstreamDataCb_t callback,
                                                                 void *context);
/* 0 link not connected, 1 connected, 2 the library's side ready. */
UJO_MESSAGING_EXPORT int ujoMessaging_sendConnectivity(int32_t connectivity);
/* The bytes are consumed before the call returns. */
UJO_MESSAGING_EXPORT int ujoMessaging_sendDownstreamData(uint32_t size, const uint8_t *data);

#ifdef __cplusplus
}
#endif

#endif
