/* BLE mesh manager: service start and stop, the manager status codes and
 * the tables and flags the library exports to its host. */
#ifndef MESHMGR_MESH_MGR_H
#define MESHMGR_MESH_MGR_H

#include <stdint.h>

#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum mesh_mgr_status {
    MESH_MGR_STATUS_SUCCESS = 0,
    MESH_MGR_STATUS_FAILURE = 1,
    MESH_MGR_STATUS_NOT_READY = 2,
    MESH_MGR_STATUS_NO_RESOURCE = 3,
    MESH_MGR_STATUS_INVALID_PARAM = 4,
    MESH_MGR_STATUS_INTERNAL_ERROR = 5,
    MESH_MGR_STATUS_BUSY = 6,
    MESH_MGR_STATUS_NO_MEMORY = 7,
    MESH_MGR_STATUS_TIME_OUT = 8,
    MESH_MGR_STATUS_TIME_OUT_NO_PROXY = 9,
    MESH_MGR_STATUS_DUPLICATED = 10,
    MESH_MGR_STATUS_EMPTY = 11,
    MESH_MGR_STATUS_CONN_ERROR = 12,
    MESH_MGR_STATUS_PROV_STARTED = 13,
    MESH_MGR_STATUS_PROV_STOPPED = 14,
    MESH_MGR_STATUS_NOT_SUPPORTED = 15,
    MESH_MGR_STATUS_NODE_NOT_IN_NETWORK = 16,
};

typedef void (*mesh_mgr_init_status_fn)(int status);

/* Starts the manager thread; 0, or 1 on failure. */
MESHMGR_API int mesh_mgr_if_start(void);
/* Posts the module initialisation; its outcome reaches `status_cb`. */
MESHMGR_API int mesh_mgr_if_init(mesh_mgr_init_status_fn status_cb, void *callbacks);
/* Stops the thread and releases the outside layers; always 0. */
MESHMGR_API int mesh_mgr_if_deinit(void);

MESHMGR_API uint8_t mesh_mgr_service_is_initialized(void);
MESHMGR_API void mesh_mgr_service_set_initialized(uint8_t value);
MESHMGR_API void mesh_mgr_init_status_cb(int status);

/* When non-zero no metric is emitted. */
MESHMGR_API extern uint8_t disable_metrics;
/* The host's callback block handed to mesh_mgr_if_init (never called). */
MESHMGR_API extern void *mmgr_callbacks;

#ifdef __cplusplus
}
#endif

#endif
