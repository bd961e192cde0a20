/* Firmware update clients of the BLE mesh manager: an update of one node
 * from an image file, its status, its cancellation, and a node's firmware
 * information. Every call copies its arguments, posts them to the manager
 * thread and returns 0 (posted), 1 (post failed) or 2 (out of memory); the
 * answers come through the callback block of every registered client. */
#ifndef MESHMGR_MESH_DFU_IF_H
#define MESHMGR_MESH_DFU_IF_H

#include <stdint.h>

#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Update status values: 0 success (progress or outcome), -1 failure,
 * -2 time-out, -6 node without the update or BLOB server model, -8 cancel
 * with no update, -11 bad parameters, -14 node not idle, -15 busy. */
typedef struct mesh_if_dfu_status {
    uint16_t node_addr;
    uint32_t in_progress;
    uint8_t progress; /* percent */
} mesh_if_dfu_status;

typedef struct mesh_if_dfu_fw_info {
    uint8_t *fw_id;
    uint8_t fw_id_len;
} mesh_if_dfu_fw_info;

typedef struct mesh_if_dfu_client_callbacks {
    void (*registered)(uint8_t status, uint8_t client_id);
    void (*update_status)(int status, const mesh_if_dfu_status *record, uint8_t count);
    void (*fw_info)(int status, uint16_t node_addr, const mesh_if_dfu_fw_info *entries, uint8_t count);
} mesh_if_dfu_client_callbacks;

MESHMGR_API int mesh_mgr_if_dfu_register_callbacks(uint8_t client_type, const mesh_if_dfu_client_callbacks *callbacks);
MESHMGR_API int mesh_mgr_if_dfu_deregister_callbacks(uint8_t client_id);
MESHMGR_API int mesh_mgr_if_dfu_fwupdte_info_get(uint16_t client_id, uint32_t node_addr);
MESHMGR_API int mesh_mgr_if_dfu_fwupdte_get(uint16_t client_id);
MESHMGR_API int mesh_mgr_if_dfu_fwupdte_cancel(uint16_t client_id);
MESHMGR_API int mesh_mgr_if_dfu_fwupdte_start(uint16_t client_id, uint32_t node_addr, const char *path,
                                              uint32_t path_len, const uint8_t *metadata, uint32_t metadata_len);

MESHMGR_API uint32_t get_registered_dfu_client_id(uint8_t client_type);
MESHMGR_API int update_registered_dfu_client_cb(uint8_t client_type, const mesh_if_dfu_client_callbacks *callbacks);

#ifdef __cplusplus
}
#endif

#endif
