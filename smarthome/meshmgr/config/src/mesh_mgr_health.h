// Health client: Fault Get, Fault Clear and Fault Test requests to nodes,
// one outstanding per node, each answered by the node or by a 2500 ms
// time-out, and every result reported to up to four status callbacks.
// Manager thread only.
#ifndef MESHMGR_MESH_MGR_HEALTH_H
#define MESHMGR_MESH_MGR_HEALTH_H

#include <stdint.h>

#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MESH_MGR_HEALTH_MAX_CALLBACKS 4
#define MESH_MGR_HEALTH_MAX_FAULTS 32
#define MESH_MGR_HEALTH_TIMEOUT_MS 2500
#define MESH_MGR_HEALTH_GROUP_ADDR 0xC000

/* What a status callback is told the result is. */
enum mesh_mgr_health_kind {
    MESH_MGR_HEALTH_KIND_FAULT_GET = 0,
    MESH_MGR_HEALTH_KIND_FAULT_CLEAR = 1,
    MESH_MGR_HEALTH_KIND_FAULT_TEST = 2,
    MESH_MGR_HEALTH_KIND_CURRENT_STATUS = 3,
};

/* (manager status, node address, kind, test id (always 0), faults, fault count 0..32) */
typedef void (*mesh_mgr_health_status_cb)(uint8_t status, uint16_t address, uint8_t kind, uint8_t test_id,
                                          const uint8_t *faults, uint8_t fault_count);

MESHMGR_API int mesh_mgr_health_init(void);
/* Drops every handle, command and callback (not part of the original
 * client: lets the manager be brought up again in one process). */
MESHMGR_API int mesh_mgr_health_deinit(void);
MESHMGR_API int mesh_mgr_health_add_status_callback(mesh_mgr_health_status_cb callback);
MESHMGR_API int mesh_mgr_health_del_status_callback(mesh_mgr_health_status_cb callback);
MESHMGR_API int mesh_mgr_health_node_added(uint16_t address);
MESHMGR_API int mesh_mgr_health_node_removed(uint16_t address);
MESHMGR_API int mesh_mgr_health_fault_get(uint16_t address);
MESHMGR_API int mesh_mgr_health_fault_clear(uint16_t address);
MESHMGR_API int mesh_mgr_health_fault_test(uint16_t address);
MESHMGR_API int mesh_mgr_health_fault_done(uint16_t address, uint8_t test_id, uint16_t company_id,
                                           const uint8_t *faults, uint16_t fault_count);
MESHMGR_API int mesh_mgr_health_current_status(uint16_t address, uint8_t test_id, uint16_t company_id,
                                               const uint8_t *faults, uint16_t fault_count);

#ifdef __cplusplus
}
#endif

#endif
