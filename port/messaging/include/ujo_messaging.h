/* Cloud messaging client: the device-messaging link that the voice client
 * carries for the library. The library asks the link's connectivity,
 * reports its side of the link ready and hands over each message to send
 * upstream through callbacks the carrier registers; the carrier pushes
 * connectivity changes and downstream bytes. Every call returns 0 when
 * accepted.
 *
 * This stand-in plays the library: ujo_messaging_control.h drives the
 * callbacks, and every call of the carrier is recorded as one JSON line in
 * $PORT_ROOT/messaging/vlink.jsonl.
 *
 * Cloud topics: a process subscribes receive callbacks to topics by name;
 * messages published on a topic (ujomsg inject, or the control call in the
 * same process) reach every callback subscribed to it, on the library's
 * receive thread. Queued upstream messages are appended, one JSON line
 * each (topic, length, data in hex, delivery options), to
 * $PORT_ROOT/messaging/outbox.jsonl. */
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

/* A message received on a topic: `source` is the topic's name; `payload`
 * holds `length` bytes and a terminating NUL, valid during the callback. */
typedef struct {
    const char *source;
    uint32_t length;
    const char *payload;
} ujoMessaging_received_t;
typedef int (*ujoMessaging_receiveCb_t)(const ujoMessaging_received_t *message, void *context);

/* A message to send upstream on `topic`: `length` bytes at `data`. */
typedef struct {
    const char *topic;
    uint32_t length;
    const uint8_t *data;
} ujoMessaging_message_t;
/* Delivery: `persistent` 1 keeps the message until it is delivered or
 * `expirySeconds` have passed. */
typedef struct {
    uint32_t persistent;
    uint32_t expirySeconds;
} ujoMessaging_options_t;

/* Longest topic name; longest message a topic delivers. */
#define UJO_MESSAGING_MAX_TOPIC 255
#define UJO_MESSAGING_MAX_RECEIVED 60000

/* -9 missing topic or callback, -11 a topic too long or empty, -1 when the
 * receive side cannot be set up. */
UJO_MESSAGING_EXPORT int ujoMessaging_subscribeToTopic(const char *topic, ujoMessaging_receiveCb_t callback,
                                                       void *context);
/* 0 once the message is in the outbox; -9 missing message, topic or data,
 * -11 empty topic or options null, -1 when it cannot be written. */
UJO_MESSAGING_EXPORT int ujoMessaging_queue(const ujoMessaging_message_t *message,
                                            const ujoMessaging_options_t *options);

#ifdef __cplusplus
}
#endif

#endif
