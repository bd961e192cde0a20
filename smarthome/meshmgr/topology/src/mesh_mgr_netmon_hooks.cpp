// The network monitor's entries that node reset uses, until the monitor is
// built: a reset node leaves the reachability table; stopping only logs.
#include "mesh_mgr_log.h"
#include "mesh_mgr_rtable.h"
#include "mesh_mgr_unprov.h"
#include "meshmgr/mesh_mgr.h"

extern "C" {

int mesh_mgr_netmon_process_unprov_complete(uint16_t address) {
    if (address == 0) {
        MESH_LOGE("invalid parameter");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    MESH_LOGI("start processing unprov complete. addr = 0x%04x", address);
    mesh_mgr_rtable_reachability_table_remove(address);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_netmon_stop(void) {
    MESH_LOGI("network monitor stop");
    return MESH_MGR_STATUS_SUCCESS;
}

}  // extern "C"
