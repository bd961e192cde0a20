/* Calls of the power client that only the power manager's service answers
 * (beside the resource calls of ujo_pwr.h, which this library implements
 * over socket-IPC service 3). Results: 0 or the service's negative status;
 * -1 when the service cannot be reached, -9 null, -11 invalid argument. */
#ifndef UJO_PWR_CLIENT_H
#define UJO_PWR_CLIENT_H

#include "ujo_pwr.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UJO_PWR_COMMAND_TEXT_LEN 2048

/* The highest resource type the manager reports (6: none fixed). */
PWRSVC_EXPORT int ujoPWR_getTopResourceType(void);
/* The policy in force (0-5, 6 when nothing votes). */
PWRSVC_EXPORT int ujoPWR_getCurrentPolicy(uint32_t *policy);
/* A diagnostics command: `text` (UJO_PWR_COMMAND_TEXT_LEN bytes) is the
 * input of command 5 and receives every command's report. */
PWRSVC_EXPORT int ujoPWR_command(uint32_t number, char *text);
/* Tells when a resource held by this process will be renewed at the
 * latest (ms since the epoch): past it, a vanished client's resource is
 * released. */
PWRSVC_EXPORT int ujoPWR_setNextTimeout(ujoPWR_resource_t resource, uint64_t epoch_ms);
/* Usage statistics: one page of at most 20 entries of 112 bytes into
 * `entries` (room for 20), `kind` 0 held, 1 released, 2 all callers;
 * `*count` in: entries wanted, out: callers of that kind. */
PWRSVC_EXPORT int ujoPWR_getStats(uint32_t kind, uint32_t skip, uint32_t *count, uint8_t *entries);
/* Closes the handle (a held resource stays held until released). */
PWRSVC_EXPORT void ujoPWR_destroyResource(ujoPWR_resource_t resource);

#ifdef __cplusplus
}
#endif

#endif
