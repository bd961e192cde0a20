/* Power manager core: owns one dispatcher thread and socket-IPC service 3,
 * on which the power client library holds named power resources of types
 * 0-5. The highest type held decides the power policy, capped by the
 * thermal maximum; with nothing held the device goes idle after 30 s.
 *
 * The request record (the IPC payload) is 2272 bytes, little-endian:
 * request type (4), reserved (4), body (2264). Calls return 0 or a negative
 * status: -4 out of memory, -8 not found, -9 null, -11 invalid, -15 refused
 * during a reboot, -18 too many resources, -25 not ready, -27 held already. */
#ifndef UJO_POWERCORE_H
#define UJO_POWERCORE_H

#define UJO_POWERCORE_EXPORT __attribute__((visibility("default")))

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UJO_POWER_SERVICE_ID 3
#define UJO_POWER_REQUEST_SIZE 2272
#define UJO_POWER_BODY_SIZE 2264
#define UJO_POWER_FUNC_TOP_RES_TYPE 3
#define UJO_POWER_FUNC_REQUEST 1

enum {
    UJO_POWER_REQ_ACQUIRE = 0,
    UJO_POWER_REQ_RELEASE = 1,
    UJO_POWER_REQ_SHUTDOWN = 2,
    UJO_POWER_REQ_REBOOT = 3,
    UJO_POWER_REQ_COMMAND = 4,
    UJO_POWER_REQ_TIMER_EXPIRED = 5,
    UJO_POWER_REQ_CLOCK_SETTLED = 6,
    UJO_POWER_REQ_RES_METRICS = 7,
    UJO_POWER_REQ_USAGE_LOG = 8,
    UJO_POWER_REQ_STATISTICS = 9,
    UJO_POWER_REQ_REMOVE_BY_CLIENT = 11,
    UJO_POWER_REQ_VOTE = 12,
    UJO_POWER_REQ_CURRENT_INFO = 13,
    UJO_POWER_REQ_NEXT_TIMEOUT = 14,
};

/* Offsets of the resource body (types 0, 1, 14). */
#define UJO_POWER_RES_TYPE 0
#define UJO_POWER_RES_TIMEOUT 4
#define UJO_POWER_RES_NAME 8
#define UJO_POWER_RES_NAME_LEN 68
#define UJO_POWER_RES_FLAGS 76
#define UJO_POWER_RES_NEXT_TIMEOUT 120
#define UJO_POWER_RES_PID 144
#define UJO_POWER_RES_CALLER_VALUE 152
#define UJO_POWER_RES_CLIENT_ID 156
/* Shutdown and reboot body: power-down type, reason text. */
#define UJO_POWER_DOWN_REASON 4
/* Command body: number, 2048-byte text buffer. */
#define UJO_POWER_CMD_TEXT 4
#define UJO_POWER_CMD_TEXT_LEN 2048
/* Statistics body: 20 entries of 112 bytes, kind, skip, wanted/count. */
#define UJO_POWER_STATS_ENTRIES 20
#define UJO_POWER_STATS_ENTRY_SIZE 112
#define UJO_POWER_STATS_KIND 2240
#define UJO_POWER_STATS_SKIP 2244
#define UJO_POWER_STATS_COUNT 2248

/* Runs the core until its dispatcher ends; 0, or the failing status. */
UJO_POWERCORE_EXPORT int power_service_main(void);
/* Ends power_service_main (a host's stop signal). */
UJO_POWERCORE_EXPORT void power_service_stop(void);

/* The requests, on the caller's thread; each takes a body of
 * UJO_POWER_BODY_SIZE bytes. */
UJO_POWERCORE_EXPORT int ujo_power_mgr_acquireResource(uint8_t *body);
UJO_POWERCORE_EXPORT int ujo_power_mgr_releaseResource(uint8_t *body);
UJO_POWERCORE_EXPORT int ujo_power_mgr_getResourcesStats(uint8_t *body);
UJO_POWERCORE_EXPORT int ujo_power_mgr_getCurrentInfo(uint8_t *body);
UJO_POWERCORE_EXPORT int ujo_power_mgr_removeResourceByClientId(uint8_t *body);
UJO_POWERCORE_EXPORT int ujo_power_mgr_addResNextTimeout(uint8_t *body);
UJO_POWERCORE_EXPORT int ujo_power_mgr_shutdown(uint8_t *body);
UJO_POWERCORE_EXPORT int ujo_power_mgr_reboot(uint8_t *body);
UJO_POWERCORE_EXPORT int ujo_power_mgr_cli_cmd(uint8_t *body);

#ifdef __cplusplus
}
#endif

#endif
