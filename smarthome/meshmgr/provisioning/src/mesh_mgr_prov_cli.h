// The provisioning client: discovery of unprovisioned devices, one attempt
// at a time over PB-GATT or remote provisioning, then the new node's
// configuration through a proxy, and the report to the client that started
// discovery.
#ifndef MESHMGR_MESH_MGR_PROV_CLI_H
#define MESHMGR_MESH_MGR_PROV_CLI_H

#include <stdint.h>

#include "mesh_mgr_cfg.h"

#ifdef __cplusplus
extern "C" {
#endif

enum PROV_DISCOVER_MODE { PROV_DISCOVER_MODE_NONE = 1, PROV_DISCOVER_MODE_WQZT = 2, PROV_DISCOVER_MODE_AUTO = 3 };
enum PROV_BEARER { PROV_BEARER_ADV = 1, PROV_BEARER_GATT = 2, PROV_BEARER_REMOTE = 3 };

enum PROV_CLI_STATE {
    PROV_CLI_IDLE = 0,
    PROV_CLI_DISCOVER,
    PROV_CLI_GATT_CONNECT,
    PROV_CLI_LINK_OPEN,
    PROV_CLI_PROVISION,
    PROV_CLI_LINK_CLOSE,
    PROV_CLI_DISCONNECT,
    PROV_CLI_CFG_START,
    PROV_CLI_CFG_NEIGHBOR_DISCOVER,
    PROV_CLI_CFG_CONNECT,
    PROV_CLI_CFG_SET_FILTER,
    PROV_CLI_CFG_GET_COMP_DATA,
    PROV_CLI_CFG_CONFIG,
    PROV_CLI_CFG_COMPLETE,
    PROV_CLI_FAIL,
    PROV_CLI_STATES,
};

enum PROV_CLI_EVENT {
    PROV_EV_ENABLE_DISCOVER = 0,
    PROV_EV_DISABLE_DISCOVER,
    PROV_EV_CONTINUE_DISCOVER,
    PROV_EV_DISCOVER,
    PROV_EV_GATT_CONNECT,
    PROV_EV_GATT_CONNECT_CB,
    PROV_EV_DISCONNECT,
    PROV_EV_GATT_DISCONNECT_CB,
    PROV_EV_LINK_OPEN,
    PROV_EV_LINK_OPEN_CB,
    PROV_EV_LINK_CLOSE,
    PROV_EV_LINK_CLOSE_CB,
    PROV_EV_PROVISION,
    PROV_EV_REMOTE_CAP_CB,
    PROV_EV_OOB_VAL_CB,
    PROV_EV_PROV_CB,
    PROV_EV_PROV_TIMEOUT,
    PROV_EV_CFG_START,
    PROV_EV_CFG_NEIGHBOR_DISCOVER,
    PROV_EV_CFG_NEIGHBOR_DISCOVER_CB,
    PROV_EV_CFG_CONNECT,
    PROV_EV_CFG_SET_FILTER,
    PROV_EV_CFG_SET_FILTER_CB,
    PROV_EV_CFG_GET_COMP_DATA,
    PROV_EV_CFG_CONFIG,
    PROV_EV_CFG_CB,
    PROV_EV_CFG_SET_FILTER_TIMEOUT,
    PROV_EV_CFG_COMPLETE,
    PROV_EV_FAIL,
    PROV_CLI_EVENTS,
};

enum PROVISIONING_FAILURE {
    PROVISIONING_FAILURE_INVALID_DISCOVER_MODE = 0,
    PROVISIONING_FAILURE_GATT_CONNECTION_ERROR_FAILED_TO_CONNECT,
    PROVISIONING_FAILURE_GATT_CONNECTION_ERROR_FAILED_TO_DISCONNECT,
    PROVISIONING_FAILURE_GATT_CONNECTION_ERROR_FAILED_TO_OPEN_GATT,
    PROVISIONING_FAILURE_GATT_CONNECTION_ERROR_GATT_DISCONNECTED,
    PROVISIONING_FAILURE_GATT_IS_NOT_ESTABLISHED,
    PROVISIONING_FAILURE_LINK_ERROR_FAILED_TO_OPEN_LINK,
    PROVISIONING_FAILURE_LINK_ERROR_FAILED_TO_CLOSE_LINK,
    PROVISIONING_FAILURE_LINK_ERROR_UNSUPPORTED_BEARER,
    PROVISIONING_FAILURE_LINK_IS_NOT_ESTABLISHED,
    PROVISIONING_FAILURE_LINK_IS_CLOSED,
    PROVISIONING_FAILURE_INVALID_BEARER,
    PROVISIONING_FAILURE_FAILED_TO_START_MESH_STACK,
    PROVISIONING_FAILURE_FAILED_TO_ALLOCATE_RESOURCE,
    PROVISIONING_FAILURE_STATIC_OOB_IS_NOT_SUPPORTED_BY_DEVICE,
    PROVISIONING_FAILURE_FAILED_TO_SEARCH_OOB_INFO_LIST,
    PROVISIONING_FAILURE_TIMEOUT,
    PROVISIONING_FAILURE_CFG_SET_FILTER_TIMEOUT,
    PROVISIONING_FAILURE_CFG_ERROR_FAILED_TO_CREATE_CFG_SESSION,
    PROVISIONING_FAILURE_CFG_ERROR_FAILED_TO_GET_APP_KEY_INDEX,
    PROVISIONING_FAILURE_CFG_ERROR_FAILED_TO_START_CONFIGURATION,
    PROVISIONING_FAILURE_CFG_ERROR_FAILED_TO_DISCOVER_NEIGHBOR,
    PROVISIONING_FAILURE_CFG_ERROR_GATT_DISCONNECTED,
    PROVISIONING_FAILURE_CFG_ERROR_FAILED_TO_GET_COMP_DATA,
    PROVISIONING_FAILURE_CFG_ERROR_OTHER,
    PROVISIONING_FAILURE_OTHER,
    PROVISIONING_FAILURES,
};
extern const char *const PROVISIONING_FAILURE_NAME[PROVISIONING_FAILURES];

/* The client's OOB info entry: 34 bytes, explicit layout. */
#define OOB_INFO_ENTRY_SIZE 34
enum { OOB_AT_TYPE = 0, OOB_AT_VALUE = 1, OOB_AT_LENGTH = 17, OOB_AT_UUID = 18 };
typedef struct oob_info_entry {
    uint8_t bytes[OOB_INFO_ENTRY_SIZE];
} oob_info_entry;

/* What the provisioner interface hands its clients (its `prov_callbacks`). */
typedef struct mesh_mgr_prov_cli_callbacks {
    void (*mesh_prov_status_callback)(uint8_t client_id, uint8_t status, uint8_t discover_mode);
    void (*mesh_set_oob_info_callback)(uint8_t client_id, uint8_t status);
    void (*mesh_node_provisioned_callback)(uint8_t client_id, uint8_t status, const uint8_t *bda, uint16_t address,
                                           const uint16_t *models, uint16_t model_count);
} mesh_mgr_prov_cli_callbacks;

int mesh_mgr_prov_cli_init(void);
void mesh_mgr_prov_cli_deinit(void);
void mesh_mgr_prov_cli_set_callbacks(const mesh_mgr_prov_cli_callbacks *callbacks);
int mesh_mgr_prov_cli_start(uint8_t client_id, uint8_t mode);
int mesh_mgr_prov_cli_stop(uint8_t client_id);
int mesh_mgr_prov_cli_set_oob_info(uint8_t client_id, const oob_info_entry *entries, uint8_t count);
int mesh_mgr_prov_is_safe_to_reload_cdb(void);
uint32_t mesh_mgr_prov_cli_state(void);

/* From the stack through the callback adapter. */
void mesh_mgr_prov_cli_link_open_cb(uint8_t status, const uint8_t *uuid, uint32_t link_id);
void mesh_mgr_prov_cli_link_close_cb(uint8_t status, const uint8_t *uuid, uint32_t link_id);
void mesh_mgr_prov_cli_remote_link_report_cb(uint16_t net_idx, uint16_t server, uint8_t status, uint8_t state,
                                             uint8_t reason);
void mesh_mgr_prov_cli_remote_cap_cb(uint8_t elements, uint16_t algorithms, uint8_t pub_key_type,
                                     uint8_t static_oob_type, uint8_t output_oob_size, uint16_t output_oob_action,
                                     uint8_t input_oob_size, uint16_t input_oob_action);
int mesh_mgr_prov_cli_oob_val_cb(uint8_t method, uint8_t action, uint8_t size);
void mesh_mgr_prov_cli_prov_cb(uint8_t status, uint32_t address_word, uint32_t value, const uint8_t *device_key);
/* Configuration results from outside the session (nothing calls it). */
void mesh_mgr_prov_cli_config_cb(uint32_t address_word, const mesh_mgr_cfg_settings *settings,
                                 const uint32_t *statuses, uint8_t count);
/* The filter status of the configuration proxy. */
void mesh_mgr_prov_cli_gatt_filter_status_cb(uint8_t client_id, uint16_t net_idx, uint16_t address,
                                             uint16_t gatt_handle, int32_t status, uint8_t filter_type,
                                             uint16_t list_size);
void mesh_mgr_prov_cli_send_node_reset(uint16_t gatt_handle, uint16_t address);

/* The network monitor's entries the client uses. */
int mesh_mgr_netmon_start(void);
int mesh_mgr_netmon_process_prov_complete(uint16_t address, uint16_t proxy_address, const uint8_t *proxy_bda);
int mesh_mgr_netmon_remote_discover_enable(void);
int mesh_mgr_netmon_remote_discover_disable(void);

#ifdef __cplusplus
}
#endif

#endif
