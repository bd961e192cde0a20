// Node manager: addresses for new nodes, provisioned nodes recorded with
// their device keys, the provisioned node list, and the exported node table.
#ifndef MESHMGR_MESH_MGR_NODE_H
#define MESHMGR_MESH_MGR_NODE_H

#include <stdint.h>

#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MESH_MGR_MAX_NODES 5000
#define MESH_MGR_MAX_MODELS 15
#define MESH_MGR_MODEL_INFO_SIZE 40
#define MESH_MGR_MODEL_UNASSIGNED 0xFFFF

typedef struct mesh_mgr_model_slot {
    uint8_t info[MESH_MGR_MODEL_INFO_SIZE]; /* its second 16-bit word is the app key index */
    uint16_t model_id;
    uint8_t in_use;
    uint8_t onoff_state;
    uint32_t sent_all_time;
    uint32_t sent_node_time;
    uint32_t ack_time;
} mesh_mgr_model_slot;

typedef struct mesh_mgr_node_entry {
    uint16_t address;
    uint16_t unused;
    uint8_t provisioned;
    uint8_t has_models;
    uint8_t in_use;
    mesh_mgr_model_slot models[MESH_MGR_MAX_MODELS];
    uint16_t model_count;
} mesh_mgr_node_entry;

typedef struct mesh_mgr_prov_node {
    uint16_t address;
    uint16_t *models;
    uint16_t model_count;
    uint8_t uuid[16];
} mesh_mgr_prov_node;

MESHMGR_API extern mesh_mgr_node_entry node_list[MESH_MGR_MAX_NODES];
MESHMGR_API extern uint16_t num_nodes;

void init_node_mgr(void);
int is_address_available(void);
int mesh_node_mgr_allocate_node_addr(uint16_t *address);
int mesh_node_mgr_release_node_addr(uint16_t address);
int mesh_node_mgr_add_provsioning_details(uint16_t address, const uint8_t *uuid, uint8_t uuid_length,
                                          uint16_t net_key_index, const uint8_t *device_key, uint16_t elements);
void get_provisioned_nodes_list(mesh_mgr_prov_node **list, uint16_t *count);
int mesh_node_mgr_get_node_data(uint16_t address, mesh_mgr_node_entry **out);
int mesh_node_mgr_add_model(uint16_t address, const uint8_t *info, uint16_t model_id);
int mesh_node_mgr_get_model_info(uint16_t address, mesh_mgr_model_slot **slots, uint16_t *count);
int mesh_node_mgr_get_model_info_node(mesh_mgr_node_entry *entry, uint16_t model_id, uint8_t **info);
int mesh_node_mgr_get_app_key_idx(const uint8_t *info);
int mesh_node_mgr_get_appkey_id(uint16_t model_id, uint16_t address);
int mesh_node_mgr_assign_model(uint16_t model_id, uint16_t address);
void update_model_time(uint16_t address, uint32_t time, int kind, uint16_t model_id, int all);
void dump_gen_on_off_model_state(void);
void block_address_for_elements(void);
void deinit_message_queue(void);

#ifdef __cplusplus
}
#endif

#endif
