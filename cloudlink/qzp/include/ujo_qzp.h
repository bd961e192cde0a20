/* Device registration and authentication.
 *
 * The library forwards every call to the registration implementation
 * installed in its implementation table. When the library is loaded it
 * installs its built-in implementation, which keeps the registration in the
 * device's key-value store (so every process sees the same registration and
 * tokens); a registration service may install its own table instead with
 * ujoQzp_setImplementation, and null removes it (every call then answers
 * UJO_QZP_ERR_UNSUPPORTED).
 *
 * Key-value entries of the built-in implementation:
 *   "qzp.registration_state"  "REGISTERING" or "REGISTERED" (else: not registered)
 *   "qzp.access_token"        "<expiry, seconds since the epoch> <token>"
 *   "qzp.account_id"          account id of the registered user
 *   "qzp.country_code"        country code of the account (attribute 1)
 * The key-value store keeps its files readable by the owner only; tokens
 * are never logged.
 *
 * Modes: ujoQzp_init with an all-empty parameter record selects the
 * synchronous mode: every such user of a process shares one
 * reference-counted context and calls on it return their outcome. With a
 * callback table each init gets a handle of its own, and registration and
 * deregistration outcomes arrive through the table's callbacks on a worker
 * thread of the library.
 *
 * The device has no cloud client: the built-in implementation serves what
 * the device itself holds (state, tokens, account, attributes put there by
 * the registration tool, see ujo_qzp_provision.h). Requests that need the
 * cloud (registering with a token, fetching a fresh access token, link
 * codes) report their failure; nothing is faked. */
#ifndef UJO_QZP_H
#define UJO_QZP_H

#include "ujo_qzp_export.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    UJO_QZP_OK = 0,
    UJO_QZP_ERR_GENERIC = -1,
    UJO_QZP_ERR_UNSUPPORTED = -6,
    UJO_QZP_ERR_NULL = -9,
    UJO_QZP_ERR_BAD_ARG = -11,
    UJO_QZP_ERR_NOT_INITIALIZED = -25,
    UJO_QZP_ERR_NO_TOKEN = -2401,
    UJO_QZP_ERR_NOT_REGISTERED = -2403,
    UJO_QZP_ERR_TOKEN_EXPIRED = -2408,
};

/* Registration states. */
enum {
    UJO_QZP_STATE_NOT_REGISTERED = 0,
    UJO_QZP_STATE_REGISTERING = 1,
    UJO_QZP_STATE_REGISTERED = 2,
};

/* Smallest buffer ujoQzp_getAccessToken accepts. */
#define UJO_QZP_TOKEN_BUFFER_SIZE 2048
/* A token within this many seconds of its expiry counts as expired. */
#define UJO_QZP_TOKEN_EXPIRY_MARGIN_S 100

/* Attribute ids of ujoQzp_getAttribute. */
#define UJO_QZP_ATTRIBUTE_COUNTRY_CODE 1

/* Registration events, published through the platform event manager under
 * the registration module. After a successful registration and after every
 * update of the access token the library publishes the 32-bit value 4
 * (little-endian payload) both as event id 4 of group 1 and as event id 1
 * of group 2, so subscribers of either pair receive it. */
#define UJO_QZP_EVENT_MODULE 2
#define UJO_QZP_EVENT_TOKEN_UPDATED 4

typedef uint32_t ujoQzp_handle_t;

typedef void (*ujoQzp_completeCallback_t)(void *userData, int32_t status);

/* Completion callbacks; the reserved slots stay empty. */
typedef struct ujoQzp_callbacks_s {
    ujoQzp_completeCallback_t registrationComplete;
    ujoQzp_completeCallback_t deregistrationComplete;
    void *reserved[4];
    void *userData; /* handed to both callbacks */
} ujoQzp_callbacks_t;

/* Init record: a callback table and a user context. Both empty selects the
 * synchronous mode. */
typedef struct ujoQzp_initParams_s {
    const ujoQzp_callbacks_t *callbacks;
    void *userContext;
} ujoQzp_initParams_t;

/* Registration request: a kind byte followed by a NUL-terminated text. The
 * zero-touch form is kind 1 with a non-empty registration token. */
#define UJO_QZP_REGISTRATION_KIND_TOKEN 1
typedef struct ujoQzp_registrationRequest_s {
    uint8_t kind;
    char token[2048];
} ujoQzp_registrationRequest_t;

/* Pre-authorised link code record, 268 bytes: present flag, then the code
 * text (NUL-terminated, up to 128 bytes). */
typedef struct ujoQzp_linkCode_s {
    uint8_t present;
    char code[128];
    uint8_t reserved[139];
} ujoQzp_linkCode_t;

/* Deregistration scope passed by the callers. */
#define UJO_QZP_DEREGISTER_DEVICE 2

/* Implementation table. Every slot may be null (the call then answers
 * UJO_QZP_ERR_UNSUPPORTED). */
typedef struct ujoQzp_impl_s {
    int (*init)(const ujoQzp_initParams_t *params, ujoQzp_handle_t *handle);
    int (*deinit)(ujoQzp_handle_t *handle);
    int (*getAccessToken)(char *buffer, int32_t *length);
    int (*updateAccessToken)(ujoQzp_handle_t handle, char *buffer, int32_t *length, uint32_t flags);
    int (*getAttribute)(uint32_t attributeId, char *buffer, int32_t *length);
    int (*generatePreAuthorizedLinkCode)(ujoQzp_handle_t handle, ujoQzp_linkCode_t *code, uint32_t flags);
    int (*registerDevice)(ujoQzp_handle_t handle, const void *deviceInfo, const ujoQzp_registrationRequest_t *request,
                          uint32_t timeoutMs);
    int (*deregisterDevice)(ujoQzp_handle_t handle, uint32_t scope, uint32_t timeoutMs);
    int (*getAccountId)(char *buffer, int32_t *size);
    int (*getRegistrationState)(int32_t *state);
} ujoQzp_impl_t;

/* Installs `impl` (kept by pointer; null removes the implementation).
 * Returns the table that was installed before. */
UJO_QZP_EXPORT const ujoQzp_impl_t *ujoQzp_setImplementation(const ujoQzp_impl_t *impl);
/* The built-in, key-value store backed implementation. */
UJO_QZP_EXPORT const ujoQzp_impl_t *ujoQzp_builtinImplementation(void);

/* Results: 0 when the handle was stored; -11 null handle pointer; the
 * implementation's start-up error (no reference taken); -6 no implementation. */
UJO_QZP_EXPORT int ujoQzp_init(const ujoQzp_initParams_t *params, ujoQzp_handle_t *handle);
/* Releases a handle from ujoQzp_init and clears it. 0; -11 null pointer;
 * -25 never initialised (or already released); -6. */
UJO_QZP_EXPORT int ujoQzp_deinit(ujoQzp_handle_t *handle);

/* buffer and length both null: only checks that an unexpired token exists.
 * Otherwise *length is the buffer's capacity (at least 2048) on entry and
 * the token's length on return. 0; -11 capacity below 2048 or only one of
 * the two arguments; -2401 no token (or no expiry) of the expected form;
 * -2408 expired or expiring within 100 s; -6. */
UJO_QZP_EXPORT int ujoQzp_getAccessToken(char *buffer, int32_t *length);
/* Asks for a fresh access token and writes it like ujoQzp_getAccessToken.
 * 0; -11 missing buffer or length; -6; otherwise the refresh error. */
UJO_QZP_EXPORT int ujoQzp_updateAccessToken(ujoQzp_handle_t handle, char *buffer, int32_t *length, uint32_t flags);
/* Null buffer: *length receives the size the value needs (NUL included).
 * With a buffer of *length bytes it receives the NUL-terminated value. */
UJO_QZP_EXPORT int ujoQzp_getAttribute(uint32_t attributeId, char *buffer, int32_t *length);
/* -2403 when the device is not registered. */
UJO_QZP_EXPORT int ujoQzp_generatePreAuthorizedLinkCode(ujoQzp_handle_t handle, ujoQzp_linkCode_t *code,
                                                        uint32_t flags);
/* Callback mode: 0 when accepted, the outcome arrives through
 * registrationComplete. Synchronous mode: the outcome. -6 when no
 * registration form of the inputs is supported. */
UJO_QZP_EXPORT int ujoQzp_registerDevice(ujoQzp_handle_t handle, const void *deviceInfo,
                                         const ujoQzp_registrationRequest_t *request, uint32_t timeoutMs);
/* Like ujoQzp_registerDevice, with deregistrationComplete. */
UJO_QZP_EXPORT int ujoQzp_deregisterDevice(ujoQzp_handle_t handle, uint32_t scope, uint32_t timeoutMs);
/* Fills `buffer` (capacity *size) with the NUL-terminated account id and
 * sets *size to its length. -2403 when no account is registered. */
UJO_QZP_EXPORT int ujoQzp_getAccountId(char *buffer, int32_t *size);
/* 0 with the state; -9 null pointer; -6. */
UJO_QZP_EXPORT int ujoQzp_getRegistrationState(int32_t *state);

#ifdef __cplusplus
}
#endif

#endif
