// The provisioning client's context and dispatcher, shared by the sources
// of its provisioning and configuration phases.
#ifndef MESHMGR_MESH_MGR_PROV_CLI_INTERNAL_H
#define MESHMGR_MESH_MGR_PROV_CLI_INTERNAL_H

#include "mesh_mgr_prov_cli.h"
#include "mesh_mgr_timer.h"

struct oob_info_node {
    oob_info_node *prev, *next;
    oob_info_entry entry;
};

struct prov_cli_context {
    uint32_t state;
    uint8_t discover_mode;
    uint8_t client_id;
    uint8_t discover_enabled;
    oob_info_node *oob_head, *oob_tail;
    /* The attempt: cleared at its end. */
    uint8_t uuid[16];
    uint8_t peer_bda[6];
    uint8_t bearer;
    uint16_t prov_gatt_handle;
    uint16_t remote_net_idx;
    uint16_t remote_server;
    uint16_t node_address;
    uint16_t elements;
    mesh_mgr_timer_handle prov_timer;
    uint16_t db_entries;
    uint16_t *blacklisted;
    /* Configuration proxy: cleared at the end of an attempt. */
    uint16_t cfg_proxy_address;
    uint8_t cfg_proxy_bda[6];
    uint16_t cfg_gatt_handle;
    mesh_mgr_timer_handle cfg_timer;
    uint8_t retry_count;
    uint8_t gatt_client_id, adv_client_id, neighbor_client_id;
    uint8_t cfg_handle;
    const mesh_mgr_prov_cli_callbacks *callbacks;
};

extern prov_cli_context prov_cli;
extern mesh_mgr_timestamp_t prov_timestamp;

/* Parameter records of the events. */
struct prov_gatt_params {
    uint16_t gatt_handle;
    int32_t status;
    uint8_t bda[6];
};
struct prov_link_params {
    uint8_t status;
    uint8_t remote;
    uint16_t net_idx, server;
    uint8_t reason;
};
struct prov_cap_params {
    uint8_t elements;
    uint16_t algorithms;
    uint8_t pub_key_type, static_oob_type, output_oob_size;
    uint16_t output_oob_action;
    uint8_t input_oob_size;
    uint16_t input_oob_action;
};
struct prov_result_params {
    uint8_t status;
    uint16_t address, net_idx;
    uint8_t device_key[16];
};
struct prov_neighbor_params {
    uint8_t client_id;
    int status;
    uint16_t address;
    uint8_t bda[6];
};
struct prov_cfg_params {
    uint16_t address;
    uint8_t cfg_handle;
    const mesh_mgr_cfg_settings *settings;
    const uint32_t *statuses;
    uint8_t count;
};

typedef int (*prov_cli_handler)(void *parameter);

extern "C" {

int post_event(uint32_t event, void *parameter);
/* Sets the next state and dispatches the event in it. */
int prov_next(uint32_t state, uint32_t event, void *parameter = nullptr);
/* Fails the attempt with `reason`; returns 1. */
int prov_fail(uint32_t reason);
const char *prov_attempt_name(void);
void prov_status_callback(uint8_t status, uint8_t mode);
void prov_cli_clear_cfg_block(void);
void prov_cli_clear_attempt(void);
void prov_cli_destroy_cfg_session(void);
void prov_cli_discover_reports(uint8_t enable);
/* The OOB info list. */
bool prov_cli_oob_contains(const uint8_t *uuid);
void prov_cli_oob_free(void);
/* Takes the entry of `uuid` out of the list; the caller frees it. */
oob_info_node *prov_cli_oob_take(const uint8_t *uuid);
/* The database-update event of the attempt (blacklisted nodes, then the new one). */
void send_db_updated(bool save);
void prov_cli_count(const char *source, const char *key, const char *name, const char *dimension);

/* Handlers of the configuration phase. */
int event_handler_cfg_start(void *);
int event_handler_cfg_neighbor_discover(void *);
int event_handler_cfg_neighbor_discover_cb(void *);
int event_handler_cfg_connect(void *);
int event_handler_cfg_connect_cb(void *);
int event_handler_cfg_disconnect_cb(void *);
int event_handler_cfg_set_filter(void *);
int event_handler_cfg_set_filter_cb(void *);
int event_handler_cfg_set_filter_timeout(void *);
int event_handler_cfg_get_comp_data(void *);
int event_handler_cfg_get_comp_data_cb(void *);
int event_handler_cfg_config(void *);
int event_handler_cfg_config_cb(void *);
int event_handler_cfg_complete(void *);
void prov_cli_cfg_session_cb(uint16_t address, uint8_t cfg_handle, const mesh_mgr_cfg_settings *settings,
                             const uint32_t *statuses, uint8_t count);
void prov_cli_neighbor_discover_cb(uint8_t client_id, int status, uint16_t address, const uint8_t *bda);
void prov_cli_neighbor_get_cb(uint8_t client_id, int status, const uint16_t *addresses, const uint8_t *bdas,
                              uint16_t count);
void mesh_mgr_prov_cli_cfg_timer_cb(mesh_mgr_timer_handle handle, void *user_data);

}  // extern "C"

#endif
