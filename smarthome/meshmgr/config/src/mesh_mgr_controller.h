// The mesh controller: brings the network up from the configuration
// database, keeps it in step with the controller clients' copies, backs it
// up and deletes it; owns the network-ready flag. Manager thread only.
#ifndef MESHMGR_MESH_MGR_CONTROLLER_H
#define MESHMGR_MESH_MGR_CONTROLLER_H

#include <stdint.h>

#include "mesh_mgr_rtable.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_if_network.h"
#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MESH_CONTROLLER_RTABLE_WAIT_MS 120000
#define MESH_CONTROLLER_STATUS_NOT_INITIALIZED 14

/* A reachability-table client record: update and nodeToManage callbacks. */
typedef struct mesh_mgr_rtable_client_cb {
    rtable_update_cb update_cb;
    nodeToManage_update_cb node_to_manage_cb;
} mesh_mgr_rtable_client_cb;

MESHMGR_API extern const mesh_mgr_rtable_client_cb rtable_cb;

int mesh_mgr_controller_init(void);
uint8_t mesh_mgr_controller_is_nw_ready(void);
void mesh_mgr_controller_set_nw_ready(uint8_t ready);
int mesh_controller_set_svc_init_nw_callback(mesh_if_svc_init_nw_fn callback);
void mesh_controller_on_init_meshnw_cb(int status);
void mesh_mgr_controller_rtable_update_callback(reachability_info *table, uint16_t count);
int mesh_controller_register_rtable_cb(void);
int mesh_controller_send_db_updated_event(uint16_t count, const void *entries);

uint8_t mesh_cdb_status_to_ujo_status(int result);
uint8_t mesh_cdb_status_to_mmgr_status(int result);

void mesh_controller_init_mesh_nw(const char *db_path);
/* Takes over `db_path` (an OS heap block). */
void mesh_controller_update_mesh_nw(uint8_t client_id, const uint8_t prov_uuid[16], char *db_path);
void mesh_controller_deinit_mesh_nw(uint8_t client_id);
void mesh_controller_backup_mesh_nw(uint8_t client_id);

/* The files of the network, under PORT_ROOT when set. */
const char *mesh_controller_backup_path(void);
const char *mesh_controller_pdb_temp_path(void);

/* Forgets the timer and the registration (a manager that stops). */
void mesh_mgr_controller_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
