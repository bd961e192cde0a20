// Table-driven state machines: the one transition and the one dispatch
// procedure every module's machine runs.
#ifndef MESHMGR_MESH_MGR_SM_H
#define MESHMGR_MESH_MGR_SM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*mesh_mgr_sm_event_handler)(void *context, void *parameters);

typedef struct mesh_mgr_sm_state {
    int (*in_state)(void *context);   /* non-zero accepts the entry */
    int (*out_state)(void *context);  /* exactly 1 accepts leaving */
    void (*transit_failed)(uint32_t target, void *context);
    const mesh_mgr_sm_event_handler *events; /* `event count` entries, or null */
} mesh_mgr_sm_state;

typedef struct mesh_mgr_sm_table {
    uint32_t first_state;
    uint32_t state_count;
    uint32_t first_event;
    uint32_t event_count;
    const mesh_mgr_sm_state *states;
} mesh_mgr_sm_table;

void mesh_mgr_sm_transit(const mesh_mgr_sm_table *table, uint32_t *state, uint32_t target, void *context);
void mesh_mgr_sm_dispatch(const mesh_mgr_sm_table *table, uint32_t state, uint32_t event, void *context,
                          void *parameters);

#ifdef __cplusplus
}
#endif

#endif
