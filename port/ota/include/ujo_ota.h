/* Software-update client: pending update offers and a forced update.
 *
 * This stand-in reads the offers from $PORT_ROOT/ota/offers.json, a JSON
 * array of offer objects or {"offers": [...]} (no file: no offers), and
 * records each forced update as a line "forceUpdate" in
 * $PORT_ROOT/ota/calls. Calls return 0 or a negative status: -9 missing
 * argument, -11 unknown context, -1 offers that cannot be read. */
#ifndef UJO_OTA_H
#define UJO_OTA_H

#include "ujo_ota_export.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ujoOta_client *ujoOta_clientContext_t;

UJO_OTA_EXPORT int ujoOta_createClientContext(ujoOta_clientContext_t *context);
UJO_OTA_EXPORT int ujoOta_destroyClientContext(ujoOta_clientContext_t context);
UJO_OTA_EXPORT int ujoOta_getAvailableUpdatesCount(ujoOta_clientContext_t context, uint32_t *count);
UJO_OTA_EXPORT int ujoOta_forceUpdate(ujoOta_clientContext_t context);

/* The number of offers in an offers document; -1 when it is not one. */
UJO_OTA_EXPORT int ujoOta_countOffers(const char *text, size_t length);

#ifdef __cplusplus
}
#endif

#endif
