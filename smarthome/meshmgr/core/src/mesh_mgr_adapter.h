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

#ifdef __cplusplus
}
#endif

#endif
