// The seam to the mesh stack (adapter_cb, gateway_cb) and to the Bluetooth
// layer (its ten callbacks, posted to the manager thread).
#ifndef MESHMGR_MESH_MGR_ADAPTER_H
#define MESHMGR_MESH_MGR_ADAPTER_H

#include <stdint.h>

#include "blemesh_btal.h"
#include "blemesh_stack.h"
#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exported as "adapter_cb" and "gateway_cb": the stack's header gives
 * those names to the table types, so the C++ names differ. */
MESHMGR_API extern const adapter_cb mesh_mgr_adapter_cb __asm__("adapter_cb");
MESHMGR_API extern gateway_cb mesh_mgr_gateway_cb __asm__("gateway_cb");

int mesh_mgr_ble_if_init(void);
int mesh_mgr_ble_if_deinit(void);
void mesh_rand_num_cb(int *status, uint8_t *buffer, uint32_t length);
int remaining_ticks_cb(void *handle, int value);

/* The Bluetooth layer's callbacks as registered. */
extern const blemeshBtal_callbacks_t mesh_mgr_ble_callbacks;

/* Bluetooth events posted to the manager thread, by type. */
enum mesh_mgr_ble_event_type {
    MESH_MGR_BLE_ADV_STATE = 0,
    MESH_MGR_BLE_WRITE_DONE = 1,
    MESH_MGR_BLE_SCAN_RESULT = 2,
    MESH_MGR_BLE_CONN_STATE = 3,
    MESH_MGR_BLE_MTU = 4,
    MESH_MGR_BLE_SEARCH_DONE = 5,
    MESH_MGR_BLE_GATT_DB = 6,
    MESH_MGR_BLE_NOTIFICATION_SET = 7,
    MESH_MGR_BLE_NOTIFICATION = 8,
    MESH_MGR_BLE_EVENT_TYPES = 9,
};

typedef struct mesh_mgr_ble_adv_state { uint32_t status; uint8_t instance; uint8_t started; } mesh_mgr_ble_adv_state;
typedef struct mesh_mgr_ble_write_done {
    uint16_t handle; int32_t status; uint16_t service; uint16_t characteristic;
} mesh_mgr_ble_write_done;
typedef struct mesh_mgr_ble_scan_result {
    uint8_t address[6]; int32_t rssi; uint8_t data[BLEMESH_BTAL_ADV_DATA_SIZE];
} mesh_mgr_ble_scan_result;
typedef struct mesh_mgr_ble_conn_state {
    uint16_t handle; uint8_t address[6]; int32_t status; uint8_t state; /* 2 connected, 0 disconnected */
} mesh_mgr_ble_conn_state;
typedef struct mesh_mgr_ble_mtu { uint16_t handle; int32_t status; uint16_t mtu; } mesh_mgr_ble_mtu;
typedef struct mesh_mgr_ble_search_done { uint16_t handle; int32_t status; } mesh_mgr_ble_search_done;
typedef struct mesh_mgr_ble_characteristic { uint16_t uuid; uint16_t notify; } mesh_mgr_ble_characteristic;
typedef struct mesh_mgr_ble_service {
    uint16_t uuid; uint8_t characteristic_count; mesh_mgr_ble_characteristic *characteristics;
} mesh_mgr_ble_service;
typedef struct mesh_mgr_ble_gatt_db {
    uint16_t handle; mesh_mgr_ble_service *services; uint8_t service_count;
} mesh_mgr_ble_gatt_db;
typedef struct mesh_mgr_ble_notification_set {
    uint16_t handle; uint8_t enabled; int32_t status; uint16_t service; uint16_t characteristic;
} mesh_mgr_ble_notification_set;
typedef struct mesh_mgr_ble_notification {
    uint16_t handle; uint16_t service; uint16_t characteristic; uint8_t *data; uint16_t length;
} mesh_mgr_ble_notification;

typedef struct mesh_mgr_ble_event {
    uint32_t type;
    void *payload;
} mesh_mgr_ble_event;

/* The module entry that takes one type of Bluetooth event on the manager
 * thread; the bearer modules install theirs when they initialise. */
typedef void (*mesh_mgr_ble_handler)(const void *payload);
void mesh_mgr_ble_set_handler(uint32_t type, mesh_mgr_ble_handler handler);
void ble_event_handler(void *context);
/* Frees a Bluetooth event that will not run (a manager that stops). */
void ble_event_discard(void *context);

/* Where the message machinery's outcomes go: model statuses to the model
 * clients, configuration statuses (node reset) to their module. */
void report_model_status_cb(int result, uint16_t source, uint16_t destination, uint32_t status_opcode,
                            const uint8_t *payload, uint16_t length, uint16_t client_id, uint32_t request_id);
void report_cfg_status_cb(int result, uint16_t source, uint32_t status_opcode, const uint8_t *payload,
                          uint16_t length, uint16_t client_id);

/* Composition data as the manager keeps it (same shape as the stack's). */
typedef blemesh_comp_data_t mesh_mgr_comp_data;
mesh_mgr_comp_data *copy_stack_comp_data_to_mesh_mgr_comp_data(blemesh_comp_data_t *stack);
void free_mesh_mgr_comp_data(mesh_mgr_comp_data *data);

#ifdef __cplusplus
}
#endif

#endif
