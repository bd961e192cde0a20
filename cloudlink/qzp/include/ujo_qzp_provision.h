/* Registration-service side of the built-in registration implementation:
 * puts what the cloud handed out (by whatever road it reached the device)
 * into the key-value store and announces it with the registration event.
 * Used by the registration tool; tokens are secrets, so callers must not
 * pass them on command lines or log them.
 *
 * Results: 0; -11 a value of the wrong form (the store is left unchanged);
 * -1 the store could not be written. */
#ifndef UJO_QZP_PROVISION_H
#define UJO_QZP_PROVISION_H

#include "ujo_qzp_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks the device registered to `accountId` (1..127 bytes) with the
 * account's country code (null or empty: none), then publishes the
 * registration event. */
UJO_QZP_EXPORT int ujoQzpProvision_setRegistered(const char *accountId, const char *countryCode);

/* Stores an access token (1..2047 printable characters, no spaces) that
 * expires at `expiresAt` (seconds since the epoch), replacing the old one
 * in one step, then publishes the registration event. */
UJO_QZP_EXPORT int ujoQzpProvision_setAccessToken(const char *token, int64_t expiresAt);

/* Forgets the registration: state, token, account and attributes. */
UJO_QZP_EXPORT int ujoQzpProvision_clear(void);

#ifdef __cplusplus
}
#endif

#endif
