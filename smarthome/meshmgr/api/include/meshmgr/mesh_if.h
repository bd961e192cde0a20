/* The client interface of the BLE mesh manager: provisioner clients and
 * model-message clients register a callback block, post requests that run on
 * the manager thread, and receive their answers through that block. */
#ifndef MESHMGR_MESH_IF_H
#define MESHMGR_MESH_IF_H

#include <stdint.h>

#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status values that client callbacks carry. */
enum mesh_if_client_status {
    MESH_IF_STATUS_SUCCESS = 0,
    MESH_IF_STATUS_FAILURE = 1,
    MESH_IF_STATUS_NOT_READY = 2,
    MESH_IF_STATUS_NO_ENTRY = 3,
    MESH_IF_STATUS_BUSY = 4,
    MESH_IF_STATUS_INVALID_PARAM = 6,
    MESH_IF_STATUS_NW_NOT_READY = 7,
    MESH_IF_STATUS_CB_UPDATE_FAILED = 9,
    MESH_IF_STATUS_PROV_CB_UPDATE_FAILED = 10,
    MESH_IF_STATUS_INTERNAL = 11,
    MESH_IF_STATUS_NO_FREE_ENTRY = 12,
    MESH_IF_STATUS_PROXY_TIMEOUT = 101,
    MESH_IF_STATUS_PROV_STARTED = 203,
    MESH_IF_STATUS_PROV_STOPPED = 204,
    MESH_IF_STATUS_PROV_UNSUPPORTED_BEARER = 209,
};

/* One element of a node as a provisioner client sees it. The builder owns
 * the id lists and frees them after the callback returns. */
typedef struct mesh_if_element_info {
    uint8_t primary;
    uint16_t address;
    uint32_t generic_caps;  /* bit 0 Generic OnOff, bit 1 Generic Level server bound */
    uint32_t lighting_caps; /* bit 0 Lightness, 1 CTL, 2 HSL, 5 CTL Temperature server */
    uint32_t sensor_caps;   /* bit 0 Sensor, bit 1 Sensor Setup server */
    uint32_t update_caps;   /* bit 0 firmware update server, bit 1 BLOB transfer server */
    uint16_t sig_model_count;
    uint16_t *sig_models;
    uint16_t vendor_model_count;
    uint32_t *vendor_models; /* company id in the high half, model id in the low half */
} mesh_if_element_info;

typedef struct mesh_if_node_info {
    uint8_t kind; /* always 0 */
    uint16_t company_id;
    uint16_t version_id;
    uint16_t product_id;
    uint16_t element_count;
    mesh_if_element_info *elements;
    uint8_t uuid[16];
    uint8_t has_dsn;
    uint8_t dsn[16];
} mesh_if_node_info;

/* A provisioner client's callback block; slots 2, 4 and 6 are not called. */
typedef struct mesh_if_prov_client_callbacks {
    void (*registered)(uint8_t status, uint32_t client_id);
    void (*prov_status)(uint8_t client_id, uint8_t status, uint8_t discover_mode);
    void (*unused2)(void);
    void (*node_provisioned)(const mesh_if_node_info *node, uint8_t status);
    void (*unused4)(void);
    void (*provisioned_nodes)(uint16_t count, const mesh_if_node_info *nodes, uint8_t status);
    void (*unused6)(void);
    void (*oob_info_set)(uint8_t client_id, uint8_t status);
    void (*node_reset)(uint8_t status, uint16_t address);
} mesh_if_prov_client_callbacks;

/* What a model client learns of each message. */
typedef struct mesh_if_msg_info {
    uint16_t source;
    uint16_t destination; /* 0 for answers to requests */
    uint32_t request_id;
    uint8_t to_group;     /* 1 when sent to the group 0xD000 */
} mesh_if_msg_info;

typedef struct mesh_if_model_client_callbacks {
    void (*registered)(uint8_t status, uint32_t client_id);
    void (*model_status)(uint8_t client_id, const uint8_t *payload, uint16_t length, uint32_t status_opcode,
                         const mesh_if_msg_info *info, uint8_t status);
} mesh_if_model_client_callbacks;

/* Provisioner requests: 0 posted, 2 out of memory, 1 post failed. */
MESHMGR_API int mesh_if_register_prov_client(uint8_t client_type, const mesh_if_prov_client_callbacks *callbacks);
MESHMGR_API int mesh_if_deregister_prov_client(uint32_t client_id);
MESHMGR_API int mesh_if_prov_start(uint8_t client_id, uint8_t discover_mode);
MESHMGR_API int mesh_if_prov_stop(uint8_t client_id);
/* `entries`: `count` OOB entries of 34 bytes each; NULL with a count gives 6. */
MESHMGR_API int mesh_if_prov_set_oob_info(uint8_t client_id, const uint8_t *entries, uint8_t count);
MESHMGR_API int mesh_if_get_prov_nodes(uint32_t client_id);
MESHMGR_API int mesh_if_unprovsion_node(uint16_t client_id, uint16_t address);
MESHMGR_API int mesh_if_disable_metrics(void);
MESHMGR_API void print_model_status(void);

/* Look-ups from any thread. */
MESHMGR_API const mesh_if_prov_client_callbacks *get_registered_prov_client_cb(uint32_t client_id);
MESHMGR_API uint32_t get_registered_prov_client_id(uint8_t client_type);
MESHMGR_API int update_registered_prov_client_cb(uint8_t client_type, const mesh_if_prov_client_callbacks *callbacks);
MESHMGR_API void init_provisioner(void);
MESHMGR_API uint32_t set_gen_capabilities(const uint16_t *models, uint16_t count);
MESHMGR_API uint32_t set_lig_capabilities(const uint16_t *models, uint16_t count);

/* Model messages. */
MESHMGR_API int mesh_mgr_model_if_register_callbacks(uint8_t client_type,
                                                     const mesh_if_model_client_callbacks *callbacks);
MESHMGR_API int mesh_mgr_model_if_deregister_callbacks(uint8_t client_id);
MESHMGR_API int mesh_mgr_send_model_message(uint16_t client_id, uint32_t destination, uint16_t model_id,
                                            uint32_t opcode, uint8_t unused, const uint8_t *payload, uint8_t length,
                                            uint32_t request_id);
MESHMGR_API uint32_t get_registered_model_client_id(uint8_t client_type);
MESHMGR_API const mesh_if_model_client_callbacks *get_registered_model_client_cb(uint32_t client_id);
MESHMGR_API int update_registered_model_client_cb(uint8_t client_type,
                                                  const mesh_if_model_client_callbacks *callbacks);

#ifdef __cplusplus
}
#endif

#endif
