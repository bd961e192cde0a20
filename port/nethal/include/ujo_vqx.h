/* Country service: the regulatory country of the device, looked up
 * asynchronously. The caller owns the context; the completion callback
 * runs on a thread of the service with the context, the two-letter code
 * (terminated) and a status, 0 on success.
 *
 * This stand-in answers the code of the setting "persist.nethal.country"
 * (two letters) on a worker thread; an unset or malformed setting answers
 * status -8 and an empty code. */
#ifndef UJO_VQX_H
#define UJO_VQX_H

#include "ujo_nethal_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ujoVqxAsync_context;
typedef void (*ujoVqxAsync_callback_t)(struct ujoVqxAsync_context *context, const char *country, int status);
typedef struct ujoVqxAsync_context {
    ujoVqxAsync_callback_t callback;
    void *user;
} ujoVqxAsync_context_t;

/* 0, or -9 without a context or callback. */
UJO_NETHAL_EXPORT int ujoVqxAsync_init(ujoVqxAsync_context_t *context);
/* 0 when the lookup was started (the callback follows), -9 as above, -1
 * when the service cannot start it. */
UJO_NETHAL_EXPORT int ujoVqxAsync_requestCountry(ujoVqxAsync_context_t *context);

#ifdef __cplusplus
}
#endif

#endif
