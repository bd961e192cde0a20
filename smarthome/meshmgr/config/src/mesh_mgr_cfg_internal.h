// Sessions of the configuration client, shared by its sources.
#ifndef MESHMGR_MESH_MGR_CFG_INTERNAL_H
#define MESHMGR_MESH_MGR_CFG_INTERNAL_H

#include "mesh_mgr_cfg.h"
#include "mesh_mgr_timer.h"

enum cfg_state { CFG_STATE_INIT = 0, CFG_STATE_CONFIG = 1, CFG_STATES = 2 };
enum cfg_event {
    CFG_EV_TIMEOUT = 0,
    CFG_EV_START = 1,
    CFG_EV_STOP = 2,
    CFG_EV_COMP_DATA = 3,
    CFG_EV_RELAY = 4,
    CFG_EV_APPKEY = 5,
    CFG_EV_MOD_APP = 6,
    CFG_EV_NODE_IDENTITY = 7,
    CFG_EV_MOD_SUB = 8,
    CFG_EV_MOD_PUB = 9,
    CFG_EV_NET_TRANS = 10,
    CFG_EV_DSN = 11,
    CFG_EV_BEACON = 12,
    CFG_EV_GATT_PROXY = 13,
    CFG_EVENTS = 14,
};

struct cfg_entry {
    cfg_entry *next;
    mesh_mgr_cfg_settings settings;
    uint32_t status;
};

struct cfg_queue {
    cfg_entry *head;
    cfg_entry *tail;
};

struct mesh_mgr_cfg_session {
    uint8_t in_use;
    uint32_t state;
    mesh_mgr_cfg_complete_cb cfg_complete_cb;
    mesh_mgr_timer_handle timer;
    cfg_queue pending;
    cfg_queue done;
    uint16_t address;
    uint16_t gatt_handle;
};

/* Everything a status message carries; each kind fills its own fields. */
struct cfg_status_params {
    uint32_t event;  /* which status this is */
    uint16_t net_idx, src;
    uint8_t status;
    uint8_t page;
    const mesh_mgr_comp_data *comp;
    uint8_t state, count, interval;  /* relay, beacon, proxy, network transmit */
    uint16_t appkey_idx, elem_addr, model_id, sub_addr, pub_addr, netkey_idx;
    uint8_t identity, cred_flag, ttl, steps, resolution;
    uint16_t prop_id;
    uint8_t length;
    uint8_t *value;  /* heap copy, freed by the handler */
};

extern "C" {

extern mesh_mgr_cfg_session cfg_sessions[MESH_MGR_CFG_SESSIONS + 1];

int cfg_handle_find_by_session(const void *context);
int cfg_settings_queue_push(cfg_queue *queue, const mesh_mgr_cfg_settings *settings, uint32_t status);
int cfg_queue_pop(cfg_queue *queue, cfg_entry **out);
void cfg_queue_free(cfg_queue *queue);
uint32_t cfg_queue_size(const cfg_queue *queue);
void cfg_transit(mesh_mgr_cfg_session *session, uint32_t target);
/* Status handlers of CONFIG (the status source). */
void cfg_config_status_handler(void *context, void *parameters);
/* Sends the operation at the head of the pending queue (0 sent, else refused). */
int cfg_send_head(mesh_mgr_cfg_session *session, const uint8_t *tx_ctx);

}  // extern "C"

#endif
