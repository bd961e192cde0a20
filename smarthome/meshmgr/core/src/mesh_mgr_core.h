// The manager thread and its two event queues.
#ifndef MESHMGR_MESH_MGR_CORE_H
#define MESHMGR_MESH_MGR_CORE_H

#include <stdint.h>

#include "blemesh_stack.h"
#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*mesh_mgr_event_handler)(void *user_data);

typedef struct mesh_mgr_event {
    mesh_mgr_event_handler handler;
    void *user_data;
    /* Frees user_data of an event dropped at the stop; null: the poster's. */
    mesh_mgr_event_handler discard;
} mesh_mgr_event;

int mesh_mgr_init(void);
int mesh_mgr_deinit(void);
/* 0 posted, 1 failure (the caller keeps its user data), 2 not initialised. */
int mesh_mgr_event_post(mesh_mgr_event_handler handler, void *user_data);
int mesh_mgr_event_post_internal(mesh_mgr_event_handler handler, void *user_data);
/* As mesh_mgr_event_post, for user data the event owns: the handler frees
 * it, or `discard` does when the stop drops the event unrun. */
int mesh_mgr_event_post_owned(mesh_mgr_event_handler handler, mesh_mgr_event_handler discard, void *user_data);
void mesh_mgr_module_init(void *context);

/* The stack's tables; null before init and after deinit. */
MESHMGR_API extern const BLEMesh_Interface *mesh_interface;
MESHMGR_API extern const BLEMesh_Gateway *mesh_gateway;

#ifdef __cplusplus
}
#endif

#endif
