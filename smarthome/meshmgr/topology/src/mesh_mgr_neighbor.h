// Neighbour discovery: the proxy nodes this speaker hears directly, online,
// connected or gone, feeding the reachability table; clients ask for one
// node's BD address (discover) or for the online neighbours (get).
#ifndef MESHMGR_MESH_MGR_NEIGHBOR_H
#define MESHMGR_MESH_MGR_NEIGHBOR_H

#include <stdint.h>

#include "mesh_mgr_sm.h"
#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MESH_MGR_NEIGHBOR_RSSI_MIN (-83)
#define MESH_MGR_NEIGHBOR_OFFLINE_S 30
#define MESH_MGR_NEIGHBOR_TICK_MS 1000

enum mesh_mgr_neighbor_status { NEIGHBOR_STATUS_OK = 0, NEIGHBOR_STATUS_STOPPED = 1, NEIGHBOR_STATUS_TIME_OUT = 8 };

typedef void (*mesh_mgr_neighbor_discover_cb)(uint8_t client_id, int status, uint16_t address, const uint8_t *bda);
// The two arrays run in parallel: neighbour i has its mesh address in addresses[i] and its BD
// address in the six bytes starting at bdas + 6 * i, so the third one starts at byte 12. The
// network monitor takes a null addresses array, or an address of 0, as a neighbour whose node is
// not known.
typedef void (*mesh_mgr_neighbor_get_cb)(uint8_t client_id, int status, const uint16_t *addresses,
                                         const uint8_t *bdas, uint16_t count);

MESHMGR_API extern const mesh_mgr_sm_table mesh_mgr_neighbor_state_machine;

int mesh_mgr_neighbor_init(void);
void mesh_mgr_neighbor_deinit(void);
int mesh_mgr_neighbor_register(mesh_mgr_neighbor_discover_cb discover_cb, mesh_mgr_neighbor_get_cb get_cb,
                               uint8_t *client_id);
int mesh_mgr_neighbor_deregister(uint8_t client_id);
int mesh_mgr_neighbor_start(void);
int mesh_mgr_neighbor_stop(void);
int mesh_mgr_neighbor_discover(uint8_t client_id, uint32_t timeout_ms, uint16_t address);
int mesh_mgr_neighbor_get(uint8_t client_id, uint32_t timeout_ms);
// The return value tells whether the lookup worked and the answer itself goes through online, so
// read online only after a return of 0, as the network monitor does when it prunes.
int mesh_mgr_neighbor_is_online(uint16_t address, uint8_t *online);
int mesh_mgr_neighbor_update_addr(const uint8_t *bda, uint16_t address);
int mesh_mgr_neighbor_update_conn_state(const uint8_t *bda, uint8_t connected);

#ifdef __cplusplus
}
#endif

#endif
