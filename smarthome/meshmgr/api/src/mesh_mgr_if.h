// The client interface inside the manager: its init steps, the tables it
// hands the provisioning modules, and the model-message fan-out.
#ifndef MESHMGR_MESH_MGR_IF_H
#define MESHMGR_MESH_MGR_IF_H

#include <stdint.h>

#include "mesh_mgr_node.h"
#include "mesh_mgr_prov_cli.h"
#include "mesh_mgr_unprov.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_if.h"
#include "meshmgr/mesh_if_network.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const mesh_mgr_prov_cli_callbacks prov_callbacks;
extern const mesh_mgr_unprov_callbacks unprov_callbacks;

int mesh_mgr_prov_if_init(void);
int mesh_mgr_model_if_init(void);

/* Manager-side provisioning callbacks. */
void mesh_prov_status_callback(uint8_t client_id, uint8_t status, uint8_t mode);
void mesh_node_provisioned_callback(uint8_t client_id, uint8_t status, const uint8_t *bda, uint16_t address,
                                    const uint16_t *models, uint16_t model_count);
void mesh_provisioned_nodes_callback(uint32_t client_id, uint16_t count, const mesh_mgr_prov_node *list);
void mesh_set_oob_info_callback(uint8_t client_id, uint8_t status);
void mesh_prov_report_unprov_callback(uint8_t status, uint8_t client_id, uint16_t address);

/* 0 success, 1 failure; the record's lists are the caller's to free. */
int get_ujo_node_info_from_cdb_node(mesh_if_node_info *record, const mesh_cdb_node *node);
void free_ujo_node_info(mesh_if_node_info *record);
uint8_t mesh_if_map_prov_status(int status);

/* Every registered model client hears of one outcome or status. */
void dispatch_model_message(int result, uint16_t source, uint16_t destination, uint32_t status_opcode,
                            const uint8_t *payload, uint16_t length, uint32_t request_id);

/* The network-ready flag (the controller's). */
int mesh_mgr_controller_init(void);
uint8_t mesh_mgr_controller_is_nw_ready(void);
void mesh_mgr_controller_set_nw_ready(uint8_t ready);

/* Notifications to every controller client (manager thread). */
void mesh_mgr_if_controller_send_nw_status_cb(uint8_t status, uint8_t state);
void mesh_mgr_if_controller_send_cdb_sync_status_cb(uint8_t status, uint8_t state);
void mesh_mgr_if_controller_send_db_updated_event(uint16_t count, const mesh_cdb_node_mismatch *entries);
/* Registration on the manager thread. */
int mesh_controller_register_client(uint8_t client_type, const mesh_if_controller_callbacks *callbacks);
int mesh_controller_deregister_client(uint8_t client_id);
/* The network manager's reachability client. */
void if_netmanager_rtable_update_cb(reachability_info *table, uint16_t count);

#ifdef __cplusplus
}
#endif

#endif
