// Timers whose expiries arrive on the manager thread, timestamps, and wake
// locks counted per module.
#ifndef MESHMGR_MESH_MGR_TIMER_H
#define MESHMGR_MESH_MGR_TIMER_H

#include <stdint.h>

#include "blemesh_osal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef blemeshOsal_timespec_t mesh_mgr_timestamp_t;
typedef void *mesh_mgr_timer_handle;
typedef void (*mesh_mgr_timer_cb)(mesh_mgr_timer_handle handle, void *user_data);

#define MESH_MGR_TIMER_HANDLE_NULL nullptr

int mesh_mgr_timer_init(void);
int mesh_mgr_timer_create(mesh_mgr_timer_handle *out, uint8_t is_recurrent, mesh_mgr_timer_cb cb, void *user_data);
int mesh_mgr_timer_start(mesh_mgr_timer_handle handle, uint32_t time_ms);
int mesh_mgr_timer_stop(mesh_mgr_timer_handle handle);
int mesh_mgr_timer_destroy(mesh_mgr_timer_handle handle);
int mesh_mgr_timer_is_running(mesh_mgr_timer_handle handle);

int mesh_mgr_timestamp(mesh_mgr_timestamp_t *out);
/* 0 equal, 1 t1 later, 2 t1 earlier. */
int mesh_mgr_timestamp_compare(mesh_mgr_timestamp_t t1, mesh_mgr_timestamp_t t2);
int mesh_mgr_timestamp_diff_ms(mesh_mgr_timestamp_t t1, mesh_mgr_timestamp_t t2, uint32_t *out);

enum mesh_mgr_wake_module {
    MESH_MGR_WAKE_PROV_DISCOVERY = 0,
    MESH_MGR_WAKE_NETMON = 1,
    MESH_MGR_WAKE_MSG = 2,
    MESH_MGR_WAKE_FW_UPDATE = 3,
    MESH_MGR_WAKE_UNUSED = 4,
    MESH_MGR_WAKE_PROXY = 5,
    MESH_MGR_WAKE_MODULES = 6,
};

int mesh_mgr_wake_lock_open(void);
int mesh_mgr_wake_lock_close(void);
int mesh_mgr_wake_lock_acquire(void);
int mesh_mgr_wake_lock_release(void);
int mesh_mgr_wake_mod_acquire(int module);
int mesh_mgr_wake_mod_release(int module);
/* The hold counts (for tests and tools): the global one, or a module's. */
int mesh_mgr_wake_lock_count(int module);

#ifdef __cplusplus
}
#endif

#endif
