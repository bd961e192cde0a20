/* The network manager and controller clients of the BLE mesh manager: which
 * nodes this speaker manages and how they are reached, and bringing the
 * network up from a configuration database, keeping it in step with the
 * client's copy and backing it up. Requests are posted to the manager
 * thread; answers come through the callback block a client registered. */
#ifndef MESHMGR_MESH_IF_NETWORK_H
#define MESHMGR_MESH_IF_NETWORK_H

#include <stdint.h>

#include "meshmgr/mesh_cdb.h"
#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One one-hop node of the reachability table and the nodes reached through it. */
typedef struct reachability_info {
    uint16_t addr;
    uint16_t num_nodes;
    uint16_t *nodes;
} reachability_info;

/* Why a reachability report was sent. */
enum mesh_if_reachability_kind {
    MESH_IF_REACHABILITY_CHANGED = 0,
    MESH_IF_REACHABILITY_NW_MON_STATUS = 1,
    MESH_IF_REACHABILITY_NODE_LIST = 2,
};

/* A network manager client's callback block. The table and the list are the
 * manager's and are released when the callback returns. */
typedef struct mesh_if_netmgr_callbacks {
    void (*registered)(uint8_t status, uint32_t client_id);
    void (*reachability)(uint8_t failed, uint16_t count, const reachability_info *table, uint8_t kind);
    void (*proxy_list)(uint8_t failed, uint8_t count, const uint16_t *proxies);
} mesh_if_netmgr_callbacks;

/* A controller client's callback block; `state` is 0 when the network is
 * ready and 1 otherwise. The backup path is null when the backup could not
 * even be asked for. The entries are 22-byte records (mesh_cdb_mismatch_*). */
typedef struct mesh_if_controller_callbacks {
    void (*registered)(uint32_t client_id, uint8_t status);
    void (*nw_status)(uint8_t client_id, uint8_t status, uint8_t state);
    void (*cdb_sync_status)(uint8_t client_id, uint8_t status, uint8_t state);
    void (*backup)(uint8_t client_id, uint8_t status, const char *path);
    void (*db_updated)(uint8_t client_id, uint8_t more_addresses_needed, uint16_t count,
                       const mesh_cdb_node_mismatch *entries);
} mesh_if_controller_callbacks;

/* Told once the network that the host asked to initialise is up (status 0) or failed. */
typedef void (*mesh_if_svc_init_nw_fn)(int status);

/* Network manager: 0 posted, 2 out of memory, 1 post failed. */
MESHMGR_API int mesh_mgr_if_netmanager_init(void);
MESHMGR_API int mesh_mgr_if_netmanager_register_callbacks(uint8_t client_type,
                                                          const mesh_if_netmgr_callbacks *callbacks);
MESHMGR_API int mesh_mgr_if_netmanager_deregister_callbacks(uint8_t client_id);
MESHMGR_API int mesh_mgr_if_netmanager_trigger_nw_mon_status(uint16_t client_id);
MESHMGR_API int mesh_mgr_if_netmanager_get_nw_mon_status(uint16_t client_id);
MESHMGR_API int mesh_mgr_if_netmanager_set_node_list(uint16_t client_id, uint16_t count, const uint16_t *addresses);
/* Runs at once: every client's reachability callback hears the table (kind
 * 2); 0, or 1 when the table cannot be made or nobody listens. */
MESHMGR_API int mesh_mgr_if_netmanager_get_node_list(void);
MESHMGR_API const mesh_if_netmgr_callbacks *get_registered_netmgr_client_cb(uint32_t client_id);

/* Controller: 0 posted, 2 (registration) or 7 (requests) out of memory, 1 post failed. */
MESHMGR_API int mesh_mgr_if_controller_init(void);
MESHMGR_API int mesh_mgr_if_controller_set_svc_init_nw_callback(mesh_if_svc_init_nw_fn callback);
MESHMGR_API int mesh_mgr_if_controller_register_client(uint8_t client_type,
                                                       const mesh_if_controller_callbacks *callbacks);
MESHMGR_API int mesh_mgr_if_controller_deregister_client(uint8_t client_id);
/* A null path means the default database file. */
MESHMGR_API int mesh_mgr_if_controller_initialize_mesh_nw(const char *db_path);
/* `prov_uuid`: 16 bytes; all zero (or null) asks for a sync under the
 * provisioner this speaker already serves, anything else initialises the
 * network for that provisioner. */
MESHMGR_API int mesh_mgr_if_controller_update_mesh_nw(uint8_t client_id, const uint8_t *prov_uuid,
                                                      const char *db_path);
MESHMGR_API int mesh_mgr_if_controller_backup_mesh_nw(uint8_t client_id);
MESHMGR_API const mesh_if_controller_callbacks *mesh_controller_get_registered_client_callbacks(uint32_t client_id);

#ifdef __cplusplus
}
#endif

#endif
