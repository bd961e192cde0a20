// Node reset: a Config Node Reset to one node, and the node taken out of
// service when its status arrives.
#ifndef MESHMGR_MESH_MGR_UNPROV_H
#define MESHMGR_MESH_MGR_UNPROV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*mesh_mgr_unprov_report_cb)(uint8_t status, uint8_t client_id, uint16_t address);

/* The client interface's one-entry table: the report to the asking client. */
typedef struct mesh_mgr_unprov_callbacks {
    mesh_mgr_unprov_report_cb report;
} mesh_mgr_unprov_callbacks;

int mesh_mgr_unprov_init(const mesh_mgr_unprov_callbacks *callbacks);
int mesh_mgr_unprov_send_node_reset(uint8_t client_id, uint16_t address);
int mesh_mgr_unprov_report_node_reset_status(uint8_t status, uint8_t client_id, uint16_t address);
/* Forgets the callback (a manager that stops). */
void mesh_mgr_unprov_deinit(void);

/* What the reset reaches in the network monitor and the controller. */
int mesh_mgr_netmon_process_unprov_complete(uint16_t address);
int mesh_mgr_netmon_stop(void);
int mesh_controller_send_db_updated_event(uint16_t count, const void *entries);

#ifdef __cplusplus
}
#endif

#endif
