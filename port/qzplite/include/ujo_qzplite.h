/* Light registration and authentication client.
 *
 * Stand-in: the registration lives in port::path("/qzplite.json")
 * ({"state":N,"account":"...","deviceName":"...","accessToken":"..."}),
 * read at every call; the
 * command `ujo-qzplite` changes it by hand and publishes the change as an
 * event of module 2, group 1 (event 1 registered, 2 deregistered, 4 token
 * refreshed) through
 * the event manager. Results: 0 success; -1 nothing stored; -2 bad
 * arguments; -3 buffer too small (*length then holds the size needed). */
#ifndef UJO_QZPLITE_H
#define UJO_QZPLITE_H

#include "ujo_qzplite_export.h"
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    UJO_QZPLITE_NOT_REGISTERED = 0,
    UJO_QZPLITE_REGISTERING = 1,
    UJO_QZPLITE_REGISTERED = 2,
};

#define UJO_QZPLITE_EVENT_MODULE 2
#define UJO_QZPLITE_EVENT_GROUP 1
#define UJO_QZPLITE_EVENT_REGISTERED 1
#define UJO_QZPLITE_EVENT_DEREGISTERED 2
#define UJO_QZPLITE_EVENT_TOKEN_REFRESHED 4

UJO_QZPLITE_EXPORT int ujoQzplite_init(void);
UJO_QZPLITE_EXPORT int ujoQzplite_deinit(void);
/* 0 not registered, 1 registering, 2 registered. */
UJO_QZPLITE_EXPORT int ujoQzplite_getRegistrationState(void);
/* *length: the buffer's capacity on entry, the text's length on return. */
UJO_QZPLITE_EXPORT int ujoQzplite_getAccount(char *buffer, uint32_t *length);
UJO_QZPLITE_EXPORT int ujoQzplite_getDeviceName(char *buffer, uint32_t *length);
/* The access token of the voice service, NUL-terminated in `buffer` of
 * `size` bytes (-3 when the token and its NUL do not fit). Scripted in the
 * file: a non-zero "tokenError" is returned instead; "tokenUnterminated":
 * true gives a token of exactly `size` bytes without its NUL, as the
 * device's library does; "tokenOverrun": true writes one byte past `size`,
 * as a faulty library would. */
UJO_QZPLITE_EXPORT int ujoQzplite_getAccessToken(char *buffer, uint32_t size);
/* Takes over the credentials the cloud transferred to this device (`flags`
 * unused): 0 when taken over. Scripted in the file: the n-th call answers
 * the n-th status of "transferOutcomes" (the last one again after the
 * list's end; -1, nothing to transfer, without a list), counted in
 * "transferCalls"; a 0 also makes "transferredAccount", when given, the
 * registration's account. -4 when the file cannot be written. */
UJO_QZPLITE_EXPORT int ujoQzplite_getTransferredDeviceCredentials(int flags);

#ifdef __cplusplus
}
#endif

#endif
