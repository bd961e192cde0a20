/* Network manager client.
 *
 * Stand-in: a scripted network kept in port::path("/netmgr/state.json")
 * ({"state":N,"interface":{"type":T,"name":"..."},"ipv4":"a.b.c.d",
 * "captivePortal":P,"initError":E,"diags":{...}}), read at every call; the command
 * `ujo-netmgr` changes it by hand and publishes each change through the
 * event manager as an event of module 34: group 1 for the network state
 * (the event id is the state's bit, UJO_NETMGR_STATE_EVENT, as the
 * platform publishes it; the new state also as a 32-bit little-endian
 * payload), group 2 for
 * the outcome of a captive-portal check (event 1, a 32-bit little-endian
 * UJO_NETMGR_CAPTIVE_EVENT_* value), as ujoNetMgr_evaluateCaptive
 * publishes it. A non-zero "initError" is what every ujoNetMgr_init
 * returns.
 * Results: 0 success; -1 not initialised or nothing known; -2 bad
 * arguments. */
#ifndef UJO_NETMGR_H
#define UJO_NETMGR_H

#include "ujo_netmgr_export.h"
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UJO_NETMGR_IF_WIFI_STATION = 0,
    UJO_NETMGR_IF_ETHERNET = 1,
    UJO_NETMGR_IF_MESH_AP = 3,
} ujoNetMgr_ifType_t;

enum {
    UJO_NETMGR_STATE_CONNECTING = 0,
    UJO_NETMGR_STATE_CONNECTED = 1,
    UJO_NETMGR_STATE_DISCONNECTING = 2,
    UJO_NETMGR_STATE_DISCONNECTED = 3,
    UJO_NETMGR_STATE_UNKNOWN = 4,
};

enum {
    UJO_NETMGR_CAPTIVE_PORTAL_AUTHENTICATED = 0,
    UJO_NETMGR_CAPTIVE_PORTAL_CONNECTED = 1,
    UJO_NETMGR_CAPTIVE_PORTAL_FAILED = 2,
};

#define UJO_NETMGR_EVENT_MODULE 34
#define UJO_NETMGR_EVENT_GROUP_STATE 1
#define UJO_NETMGR_EVENT_GROUP_CAPTIVE_PORTAL 2
#define UJO_NETMGR_EVENT_STATE_CHANGED 1

/* The event id of a group 1 event: one bit per state (connecting 1,
 * connected 2, disconnecting 4, disconnected 8, unknown 16); a state
 * outside 0-4 is published as unknown. Subscribe with mask 0 for all. */
#define UJO_NETMGR_STATE_EVENT(state) \
    ((state) >= UJO_NETMGR_STATE_CONNECTING && (state) <= UJO_NETMGR_STATE_UNKNOWN ? (1u << (state)) \
                                                                                  : (1u << UJO_NETMGR_STATE_UNKNOWN))

/* The payload of a group 2 event: the check's outcome. */
#define UJO_NETMGR_CAPTIVE_EVENT_UNKNOWN 0
#define UJO_NETMGR_CAPTIVE_EVENT_CHECK_PASSED 1
#define UJO_NETMGR_CAPTIVE_EVENT_PORTAL_DETECTED 2

/* Group 3: the unified network events, one bit per event id, each with a
 * 92-byte record: the 32-bit little-endian interface type at offset 0 (0
 * Wi-Fi) and a network record at offset 8 (12 for the two disconnects)
 * holding the SSID at +6 (up to 32 bytes, NUL-terminated when shorter)
 * and the 32-bit little-endian authentication type at +40. */
#define UJO_NETMGR_EVENT_GROUP_UNIFIED 3
#define UJO_NETMGR_UNIFIED_EVENT_SIZE 92
#define UJO_NETMGR_UNIFIED_CONNECTED 1u
#define UJO_NETMGR_UNIFIED_BAD_PASSWORD 2u
#define UJO_NETMGR_UNIFIED_SHORT_DISCONNECT 4u
#define UJO_NETMGR_UNIFIED_LONG_DISCONNECT 8u
#define UJO_NETMGR_UNIFIED_ROUTER_UNREACHABLE 16u
#define UJO_NETMGR_UNIFIED_INET_LONG_UNREACHABLE 32u
#define UJO_NETMGR_UNIFIED_INET_REACHABLE 64u
#define UJO_NETMGR_UNIFIED_RECORD_OFFSET(event) \
    ((event) == UJO_NETMGR_UNIFIED_SHORT_DISCONNECT || (event) == UJO_NETMGR_UNIFIED_LONG_DISCONNECT ? 12 : 8)
#define UJO_NETMGR_UNIFIED_SSID_OFFSET 6
#define UJO_NETMGR_UNIFIED_SSID_MAX 32
#define UJO_NETMGR_UNIFIED_AUTH_OFFSET 40

typedef struct {
    ujoNetMgr_ifType_t type;
    char name[16];
} ujoNetMgr_defaultInterface_t;

typedef struct {
    int family;       /* AF_INET */
    uint32_t address; /* network byte order */
} ujoNetMgr_ipv4Config_t;

UJO_NETMGR_EXPORT int ujoNetMgr_init(int flags);
UJO_NETMGR_EXPORT int ujoNetMgr_deinit(void);
UJO_NETMGR_EXPORT int ujoNetMgr_getNetworkState(int network, int *state);
/* -1 while the portal state is unknown (none scripted yet). */
UJO_NETMGR_EXPORT int ujoNetMgr_getCaptivePortalState(int network, int *state);
/* Checks for a captive portal: the scripted state's outcome (0 reachable:
 * check passed, 1 portal: detected, else unknown) is published as a group 2
 * event; returns once the event manager has handed it out. */
UJO_NETMGR_EXPORT int ujoNetMgr_evaluateCaptive(int network);
UJO_NETMGR_EXPORT int ujoNetMgr_getDefaultInterface(ujoNetMgr_defaultInterface_t *record);
UJO_NETMGR_EXPORT int ujoNetMgr_getIpv4Config(int network, ujoNetMgr_ipv4Config_t *config);
/* The diagnostics report of an interface (104 bytes, little-endian):
 * connection status (u32 at 0: 0 unknown, 1 good, 2 bad, 3 local), then
 * the ping statistics of LOCALHOST, GATEWAY and NAMESERVER1-3 (16 bytes
 * each from 8: packets received, packets lost, the u64 average round trip
 * in ms at +8) and the HTTP statistics at 88 (tests passed, failed, the u64
 * latency of the last passed test at +8). Scripted by the state's "diags"
 * object: {"status":S,"<target>":{"received":R,"lost":L,"rtt":T},
 * "http":{"passed":P,"failed":F,"latency":L}} with the targets "localhost",
 * "gateway", "nameserver1".."nameserver3"; a missing member is 0. -1 when
 * no report is scripted, or for an interface type other than the default
 * interface's (when one is scripted). */
#define UJO_NETMGR_DIAGS_REPORT_SIZE 104
UJO_NETMGR_EXPORT int ujoNetMgr_getDiagsReport(int interfaceType, uint8_t report[UJO_NETMGR_DIAGS_REPORT_SIZE]);

#ifdef __cplusplus
}
#endif

#endif
