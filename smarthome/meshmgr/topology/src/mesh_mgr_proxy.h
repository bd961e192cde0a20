// Proxy selection and management: which one-hop nodes get this speaker's
// two GATT proxy connections, and the two slots that keep those connections
// (neighbour discovery, connect, proxy filter, ready) as the selection moves.
#ifndef MESHMGR_MESH_MGR_PROXY_H
#define MESHMGR_MESH_MGR_PROXY_H

#include <stdint.h>

#include "mesh_mgr_proxy_list.h"
#include "mesh_mgr_rtable.h"
#include "mesh_mgr_sm.h"
#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MESH_MGR_PROXY_ROOT_ADDR 1
#define MESH_MGR_PROXY_ROOT_WEIGHT 428
#define MESH_MGR_PROXY_HOP_WEIGHT 2
#define MESH_MGR_PROXY_DISCOVER_TIMEOUT_MS 10000
#define MESH_MGR_PROXY_FILTER_TIMEOUT_MS 2500
#define MESH_MGR_PROXY_FILTER_GROUP 0xD000

/* Selection. `list_size` is the most proxies wanted on input and the number
 * chosen on output; 0, 4 bad arguments, 7 no graph, or the error of the
 * spanning tree or the sort. */
int mesh_mgr_pxsel_algorithm(uint16_t n, const reachability_info *table, uint16_t *list_size,
                             uint16_t *list);
MESHMGR_API const reachability_info *pxsel_find_rtable(uint16_t count, const reachability_info *table,
                                                       uint16_t address);
void proxy_rtable_update_cb(reachability_info *table, uint16_t count);
void proxy_node_to_manage_update_cb(uint16_t *list, uint16_t count);

/* Management. */
enum mesh_mgr_dproxy_state {
    DPROXY_INIT = 0,
    DPROXY_DISCOVER = 1,
    DPROXY_CONNECT = 2,
    DPROXY_SET_FILTER = 3,
    DPROXY_READY = 4,
    DPROXY_DISCONNECT = 5,
    DPROXY_STATES = 6,
};
enum mesh_mgr_dproxy_event {
    DPROXY_EV_TIMEOUT = 0,
    DPROXY_EV_UPDATE = 1,
    DPROXY_EV_DISCOVER_CB = 2,
    DPROXY_EV_CONNECT_CB = 3,
    DPROXY_EV_FILTER_STATUS_CB = 4,
    DPROXY_EV_DISCONNECT_CB = 5,
    DPROXY_EVENTS = 6,
};

MESHMGR_API extern const mesh_mgr_sm_table mesh_mgr_dproxy_state_machine;

int mesh_mgr_proxy_init(void);
/* Gives the slots their new proxies (at most 2; `unused` carries nothing). 0, 7. */
int mesh_mgr_proxy_update(const uint16_t *addr_list, const void *unused, uint8_t count);

/* A slot's state, address and GATT handle as they are now (tests and tools);
 * 4 for a slot out of range. */
int mesh_mgr_proxy_slot_info(uint8_t slot, uint32_t *state, uint16_t *addr, uint16_t *gatt_handle);

#ifdef __cplusplus
}
#endif

#endif
