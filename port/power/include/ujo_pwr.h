/* Power client of the platform services: counted power resources over the
 * same wake-lock bookkeeping as pwrsvc.h (one resource per handle, each
 * acquire adding one acquisition until its release). */
#ifndef UJO_PWR_H
#define UJO_PWR_H

#include "pwrsvc_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pwr_res *ujoPWR_resource_t;

/* Opens a resource named `name`; `type` and `option` (a time-out value some
 * callers pass) are recorded with it as its flags' meaning belongs to the
 * device's power policy. Null when the name is bad. */
PWRSVC_EXPORT ujoPWR_resource_t ujoPWR_createResource(uint32_t type, const char *name, uint32_t option);
/* One more acquisition, held until a release; 0, or -9 for a bad handle. */
PWRSVC_EXPORT int ujoPWR_acquireResources(ujoPWR_resource_t resource);
/* Ends one acquisition; -1 when none is held, -9 for a bad handle. */
PWRSVC_EXPORT int ujoPWR_releaseResources(ujoPWR_resource_t resource);
/* Acquisitions held on the resource; -9 for a bad handle. */
PWRSVC_EXPORT int ujoPWR_getRefCount(ujoPWR_resource_t resource);
/* Reboots (or shuts down) the device with the power-down `type`; `option`
 * is the caller's, `reason` a text or null. 0 once the request is taken. */
PWRSVC_EXPORT int ujoPWR_reboot(uint32_t type, uint32_t option, const char *reason);
PWRSVC_EXPORT int ujoPWR_shutdown(uint32_t type, uint32_t option, const char *reason);

#ifdef __cplusplus
}
#endif

#endif
