// The network monitor: cycles through the one-hop nodes as proxies, asks
// every node behind each one for a health status (or, while provisioning
// discovers automatically, to scan for unprovisioned devices), and hands the
// resulting picture to the reachability table; clients hear of each cycle.
#ifndef MESHMGR_MESH_MGR_NETMON_H
#define MESHMGR_MESH_MGR_NETMON_H

#include <stdint.h>

#include "mesh_mgr_sm.h"
#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// The values run from 0 without gaps, so NETMON_STATES equals the number of real states. Each
// value is written out by hand, so a new state goes before it and the count is raised to match.
enum NETMON_STATE {
    NETMON_STATE_INIT = 0,
    NETMON_STATE_IDLE = 1,
    NETMON_STATE_DISCOVER = 2,
    NETMON_STATE_CONNECT = 3,
    NETMON_STATE_SET_FILTER = 4,
    NETMON_STATE_HEARTBEAT = 5,
    NETMON_STATE_DISCONNECT = 6,
    NETMON_STATES = 7,
};
// NETMON_EVENTS sizes each of the handler arrays declared below, so adding or renumbering an event
// changes the layout that all seven of them share.
enum NETMON_EVENT {
    NETMON_EVENT_TIMEOUT = 0,
    NETMON_EVENT_START = 1,
    NETMON_EVENT_STOP = 2,
    NETMON_EVENT_DISCOVER = 3,
    NETMON_EVENT_CONNECT_CB = 4,
    NETMON_EVENT_DISCONNECT_CB = 5,
    NETMON_EVENT_FILTER_STATUS_CB = 6,
    NETMON_EVENT_HEARTBEAT_CB = 7,
    NETMON_EVENTS = 8,
};

#define NETMON_MAX_CLIENTS 20
// The REMOTE values do not simply scale the plain ones: idle and scan are shorter, 1000 against
// 60000 and 5000 against 10000, while the heartbeat is longer, 5000 against 2000.
#define NETMON_IDLE_MS 60000
#define NETMON_REMOTE_IDLE_MS 1000
#define NETMON_SCAN_MS 10000
#define NETMON_REMOTE_SCAN_MS 5000
#define NETMON_FILTER_MS 2500
#define NETMON_HEARTBEAT_MS 2000
#define NETMON_REMOTE_HEARTBEAT_MS 5000
#define NETMON_CYCLES 10

// The callback gets neither a result nor a context pointer, so a client learns only that something
// completed and has to fetch the data itself.
typedef void (*mesh_mgr_netmon_complete_fn)(void);

MESHMGR_API extern const mesh_mgr_sm_table mesh_mgr_netmon_state_machine;
MESHMGR_API extern const mesh_mgr_sm_event_handler init_event_handlers[NETMON_EVENTS];
MESHMGR_API extern const mesh_mgr_sm_event_handler idle_event_handlers[NETMON_EVENTS];
MESHMGR_API extern const mesh_mgr_sm_event_handler discover_event_handlers[NETMON_EVENTS];
MESHMGR_API extern const mesh_mgr_sm_event_handler connect_event_handlers[NETMON_EVENTS];
MESHMGR_API extern const mesh_mgr_sm_event_handler set_filter_event_handlers[NETMON_EVENTS];
MESHMGR_API extern const mesh_mgr_sm_event_handler heartbeat_event_handlers[NETMON_EVENTS];
MESHMGR_API extern const mesh_mgr_sm_event_handler disconnect_event_handlers[NETMON_EVENTS];

int mesh_mgr_netmon_init(void);
int mesh_mgr_netmon_start(void);
int mesh_mgr_netmon_stop(void);
int mesh_mgr_netmon_remote_discover_enable(void);
int mesh_mgr_netmon_remote_discover_disable(void);
// The id handed back through client_id is what mesh_mgr_netmon_deregister takes, so the client has
// to keep it.
int mesh_mgr_netmon_register(mesh_mgr_netmon_complete_fn callback, uint8_t *client_id);
int mesh_mgr_netmon_deregister(uint8_t client_id);
// The count is a uint8_t, which limits a list to 255 addresses. The array goes back through
// mesh_mgr_netmon_release_proxy_list.
int mesh_mgr_netmon_generate_proxy_list(uint8_t *count, uint16_t **addresses);
int mesh_mgr_netmon_release_proxy_list(uint16_t *addresses);
int mesh_mgr_netmon_process_prov_complete(uint16_t address, uint16_t proxy_address, const uint8_t *proxy_bda);
// Address 0 is refused with MESH_MGR_STATUS_INVALID_PARAM; a nonzero address is removed from the
// reachability table.
int mesh_mgr_netmon_process_unprov_complete(uint16_t address);
int mesh_mgr_netmon_health_status(uint16_t source, uint8_t test_id, uint16_t company_id, const uint8_t *faults,
                                  uint16_t fault_count, const uint8_t *rx_ctx);
int mesh_mgr_netmon_remote_prov_cli_scan_status_cb(uint16_t first, uint16_t server, uint8_t status, uint8_t state,
                                                   uint8_t items_limit, uint8_t timeout_s);
void netmon_internal_event_handler(void *event);

/* The monitor's state, cycle counter and mode as they are now (tests and tools). */
void mesh_mgr_netmon_get_state(uint32_t *state, uint8_t *cycle, uint8_t *mode);

#ifdef __cplusplus
}
#endif

#endif
