// The configuration client: batches of configuration operations run
// against one node at a time in one of two sessions, each operation checked
// against the node's status and recorded in the configuration database.
#ifndef MESHMGR_MESH_MGR_CFG_H
#define MESHMGR_MESH_MGR_CFG_H

#include <stdint.h>

#include "mesh_mgr_adapter.h"
#include "mesh_mgr_sm.h"
#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MESH_MGR_CFG_SESSIONS 2
#define MESH_MGR_CFG_RESPONSE_MS 3000
#define MESH_MGR_CFG_SETTINGS_SIZE 28

/* Operations of a settings record. */
enum mesh_mgr_cfg_op {
    MESH_MGR_CFG_OP_COMP_DATA_GET = 0,
    MESH_MGR_CFG_OP_BEACON_SET = 2,
    MESH_MGR_CFG_OP_GATT_PROXY_SET = 8,
    MESH_MGR_CFG_OP_RELAY_SET = 10,
    MESH_MGR_CFG_OP_APPKEY_ADD = 16,
    MESH_MGR_CFG_OP_MODEL_APP_BIND = 19,
    MESH_MGR_CFG_OP_NODE_IDENTITY_SET = 24,
    MESH_MGR_CFG_OP_MODEL_PUB_SET = 28,
    MESH_MGR_CFG_OP_MODEL_SUB_ADD = 30,
    MESH_MGR_CFG_OP_NET_TRANSMIT_SET = 35,
    MESH_MGR_CFG_OP_DSN_GET = 36,
};

/* Seven little-endian 32-bit words: the op at 0, the network key index
 * (u16) at 4, the op's fields from byte 6 on, zero after them. */
typedef struct mesh_mgr_cfg_settings {
    uint8_t bytes[MESH_MGR_CFG_SETTINGS_SIZE];
} mesh_mgr_cfg_settings;

/* Byte offsets of the fields after the network key index. */
enum mesh_mgr_cfg_field {
    CFG_AT_OP = 0,
    CFG_AT_NET_IDX = 4,
    CFG_AT_1 = 6,  /* first field: u8 or u16 */
    CFG_AT_2 = 8,
    CFG_AT_3 = 10,
    CFG_AT_4 = 12,
};

uint32_t mesh_mgr_cfg_settings_op(const mesh_mgr_cfg_settings *s);
uint16_t mesh_mgr_cfg_settings_net_idx(const mesh_mgr_cfg_settings *s);
uint8_t mesh_mgr_cfg_settings_u8(const mesh_mgr_cfg_settings *s, unsigned offset);
uint16_t mesh_mgr_cfg_settings_u16(const mesh_mgr_cfg_settings *s, unsigned offset);
void mesh_mgr_cfg_settings_set_u8(mesh_mgr_cfg_settings *s, unsigned offset, uint8_t value);
void mesh_mgr_cfg_settings_set_u16(mesh_mgr_cfg_settings *s, unsigned offset, uint16_t value);
/* A zeroed record with its op and network key index. */
mesh_mgr_cfg_settings mesh_mgr_cfg_settings_make(uint32_t op, uint16_t net_idx);

/* The records of each op, as users build them. */
mesh_mgr_cfg_settings mesh_mgr_cfg_comp_data_get(uint16_t net_idx, uint8_t page);
mesh_mgr_cfg_settings mesh_mgr_cfg_u8_set(uint32_t op, uint16_t net_idx, uint8_t state); /* ops 2 and 8 */
mesh_mgr_cfg_settings mesh_mgr_cfg_relay_set(uint16_t net_idx, uint8_t relay, uint8_t count, uint8_t interval);
mesh_mgr_cfg_settings mesh_mgr_cfg_appkey_add(uint16_t net_idx, uint16_t netkey_idx, uint16_t appkey_idx,
                                              const uint8_t key[16]);
mesh_mgr_cfg_settings mesh_mgr_cfg_model_app_bind(uint16_t net_idx, uint16_t elem_addr, uint16_t appkey_idx,
                                                  uint16_t model_id, uint16_t company_id);
mesh_mgr_cfg_settings mesh_mgr_cfg_node_identity_set(uint16_t net_idx, uint16_t netkey_idx, uint8_t identity);
typedef struct mesh_mgr_cfg_pub {
    uint16_t publish_address;
    uint16_t appkey_idx;
    uint8_t cred_flag, ttl, period_steps, step_resolution, retransmit_count, retransmit_interval;
} mesh_mgr_cfg_pub;
mesh_mgr_cfg_settings mesh_mgr_cfg_model_pub_set(uint16_t net_idx, uint16_t elem_addr, uint16_t model_id,
                                                 const mesh_mgr_cfg_pub *pub);
mesh_mgr_cfg_settings mesh_mgr_cfg_model_sub_add(uint16_t net_idx, uint16_t elem_addr, uint16_t sub_addr,
                                                 uint16_t model_id);
mesh_mgr_cfg_settings mesh_mgr_cfg_net_transmit_set(uint16_t net_idx, uint8_t count, uint8_t interval_steps);

/* Retransmit intervals are milliseconds here and in the database; the
 * stack and the air count steps of 10 ms (relay) or 50 ms (publication). */
uint8_t mesh_mgr_cfg_relay_interval_to_steps(uint8_t ms);
uint8_t mesh_mgr_cfg_relay_interval_from_steps(uint8_t steps);
uint8_t mesh_mgr_cfg_pub_interval_to_steps(uint8_t ms);
uint8_t mesh_mgr_cfg_pub_interval_from_steps(uint8_t steps);

/* The completion report's callback; the arrays are freed after it returns. */
typedef void (*mesh_mgr_cfg_complete_cb)(uint16_t address, uint8_t cfg_handle, const mesh_mgr_cfg_settings *settings,
                                         const uint32_t *statuses, uint8_t count);

MESHMGR_API extern const mesh_mgr_sm_table mesh_mgr_cfg_state_machine;

int mesh_mgr_cfg_init(void);
/* Stops and forgets every session (a manager that stops). */
void mesh_mgr_cfg_deinit(void);
int mesh_mgr_cfg_create_session(mesh_mgr_cfg_complete_cb cfg_complete_cb, uint8_t *cfg_handle);
int mesh_mgr_cfg_destroy_session(uint8_t cfg_handle);
int mesh_mgr_cfg_settings_push(uint8_t cfg_handle, const mesh_mgr_cfg_settings *settings);
int mesh_mgr_cfg_settings_pop(void);
int mesh_mgr_cfg_start(uint16_t address, uint8_t cfg_handle, uint16_t gatt_handle);
int mesh_mgr_cfg_stop(uint8_t cfg_handle);
int mesh_mgr_cfg_get_gatt_handle(uint16_t address, uint16_t *gatt_handle);
/* The session's state (0 INIT, 1 CONFIG), or -1 for a handle not in use. */
int mesh_mgr_cfg_session_state(uint8_t cfg_handle);

/* Status entry points (the stack callback adapter). */
int mesh_mgr_cfg_comp_data_status_cb(uint16_t net_idx, uint16_t src, uint8_t page, const mesh_mgr_comp_data *comp);
int mesh_mgr_cfg_relay_status_cb(uint16_t net_idx, uint16_t src, uint8_t relay, uint8_t count, uint8_t interval);
int mesh_mgr_cfg_appkey_status_cb(uint16_t net_idx, uint16_t src, uint8_t status, uint16_t appkey_idx);
int mesh_mgr_cfg_mod_app_status_cb(uint16_t net_idx, uint16_t src, uint8_t status, uint16_t elem_addr,
                                   uint16_t model_id, uint16_t appkey_idx);
int mesh_mgr_cfg_node_identity_status_cb(uint16_t net_idx, uint16_t src, uint8_t status, uint16_t netkey_idx,
                                         uint8_t identity);
int mesh_mgr_cfg_mod_sub_status_cb(uint16_t net_idx, uint16_t src, uint8_t status, uint16_t elem_addr,
                                   uint16_t model_id, uint16_t sub_addr);
int mesh_mgr_cfg_mod_pub_status_cb(uint16_t net_idx, uint16_t src, uint8_t status, uint16_t elem_addr,
                                   uint16_t model_id, uint16_t pub_addr, uint16_t appkey_idx, uint8_t cred_flag,
                                   uint8_t ttl, uint8_t steps, uint8_t resolution, uint8_t retrans_count,
                                   uint8_t retrans_interval);
int mesh_mgr_cfg_net_trans_status_cb(uint16_t net_idx, uint16_t src, uint8_t count, uint8_t interval_steps);
int mesh_mgr_cfg_DSN_status_cb(uint16_t net_idx, uint16_t src, uint16_t prop_id, uint8_t length, const uint8_t *value);
int mesh_mgr_cfg_beacon_status_cb(uint16_t net_idx, uint16_t src, uint8_t beacon);
int mesh_mgr_cfg_gatt_proxy_status_cb(uint16_t net_idx, uint16_t src, uint8_t proxy);

/* The platform's model lists and the makers without periodic publication. */
const uint16_t *get_platform_supported_model(void);
uint16_t get_platform_supported_num_model(void);
typedef struct mesh_mgr_vnd_model {
    uint16_t company_id;
    uint16_t model_id;
} mesh_mgr_vnd_model;
const mesh_mgr_vnd_model *get_platform_supported_vnd_model(void);
uint16_t get_platform_supported_vnd_num_model(void);
int check_if_in_proactive_disabled_device_list(uint16_t company_id);
uint16_t mesh_mgr_platform_company_id(void);

#ifdef __cplusplus
}
#endif

#endif
