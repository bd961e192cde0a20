// The configuration update: after every network monitor run, the reachable
// nodes whose on/off and lighting servers do not publish as the default
// says get a model publication set, node after node through a
// configuration session. Manager thread only.
#ifndef MESHMGR_MESH_MGR_CFG_UPDATE_H
#define MESHMGR_MESH_MGR_CFG_UPDATE_H

#include <stdint.h>

#include "mesh_mgr_cfg.h"
#include "mesh_mgr_sm.h"
#include "meshmgr/mesh_cdb.h"
#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum CFG_UPDATE_STATE { CFG_UPDATE_STATE_INIT = 0, CFG_UPDATE_STATE_CONFIG = 1, CFG_UPDATE_STATES = 2 };
enum CFG_UPDATE_EVENT {
    CFG_UPDATE_EVENT_NONE = 0,
    CFG_UPDATE_EVENT_CDB_UPDATE = 1,
    CFG_UPDATE_EVENT_STOP = 2,
    CFG_UPDATE_EVENT_NETMON_COMPLETE = 3,
    CFG_UPDATE_EVENT_CFG_CB = 4,
    CFG_UPDATE_EVENT_CFG_FAIL = 5,
    CFG_UPDATE_EVENT_CFG_COMPLETE = 6,
    CFG_UPDATE_EVENTS = 7,
};

#define CFG_UPDATE_MAX_RETRY 2
#define CFG_UPDATE_ERR_NO_MEMORY (-4)
#define CFG_UPDATE_ERR_NOT_FOUND (-8)
#define CFG_UPDATE_ERR_INVALID (-9)

/* The default publication as the database records it. */
typedef struct mesh_cfg_update_settings {
    uint8_t publish_address[4];
    uint32_t address_length;
    uint16_t app_key_index;
    uint16_t publish_ttl;
    uint32_t period;
    uint32_t credentials;
    uint16_t retransmit_count;
    uint16_t retransmit_interval;
} mesh_cfg_update_settings;

MESHMGR_API extern const mesh_cfg_update_settings mesh_cfg_update_def_settings;
MESHMGR_API extern const mesh_mgr_sm_table mesh_mgr_cfg_update_state_machine;

/* One node of the update queue. */
typedef struct mesh_cfg_update_node mesh_cfg_update_node;
uint16_t mesh_cfg_update_node_address(const mesh_cfg_update_node *entry);
uint8_t mesh_cfg_update_node_required(const mesh_cfg_update_node *entry);
uint16_t mesh_cfg_update_node_settings_count(const mesh_cfg_update_node *entry);
/* The entry's record `index`, or null past the end. */
const mesh_mgr_cfg_settings *mesh_cfg_update_node_setting(const mesh_cfg_update_node *entry, uint16_t index);
/* The entry for `address`, or null. */
mesh_cfg_update_node *mesh_cfg_update_find_node(uint16_t address);

int mesh_mgr_cfg_update_init(void);
void mesh_mgr_netmon_complete_cb(void);
int cfg_update_cdb_update(uint8_t is_init);
int mesh_cfg_update_is_cfg_update_required(void);
int mesh_mgr_is_node_in_cfg_update(uint16_t address);
int mesh_cfg_update_get_next_node(uint16_t address, mesh_cfg_update_node **entry);
int mesh_cfg_update_settings_free(mesh_cfg_update_node *entry);
int mesh_cfg_update_remove_node_by_addr(uint16_t address);
int mesh_cfg_update_remove_settings_by_addr(uint16_t address);
void mesh_cfg_update_free(void);
int mesh_mgr_pub_cfg_check(const mesh_cdb_model *model, uint8_t *needs_update);
void mesh_mgr_cfg_update_add_mod_pub_cfg(mesh_mgr_cfg_settings *settings, uint16_t model_id, uint16_t element_address);
int mesh_mgr_mod_pub_update(const mesh_cdb_node *node, uint16_t model_id, mesh_mgr_cfg_settings **settings,
                            uint8_t *needs_update);
int cfg_update_check_node_cfg(uint16_t address);
int cfg_update_parse_reachable_nodes_config(void);
void mesh_mgr_cfg_update_complete_cb(uint16_t address, uint8_t cfg_handle, const mesh_mgr_cfg_settings *settings,
                                     const uint32_t *statuses, uint8_t count);

/* The machine's state, current node and retry count (tests and tools). */
void mesh_mgr_cfg_update_get_state(uint32_t *state, uint16_t *node, uint8_t *retry, uint8_t *cfg_handle);
/* Empties the queue and forgets the session and registration (a manager that stops). */
void mesh_mgr_cfg_update_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
