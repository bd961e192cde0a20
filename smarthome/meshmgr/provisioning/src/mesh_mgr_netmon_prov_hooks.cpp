// The network monitor's entries that the provisioning client calls, until
// the monitor is built: each only logs.
#include "mesh_mgr_log.h"
#include "mesh_mgr_prov_cli.h"
#include "meshmgr/mesh_mgr.h"

extern "C" {

int mesh_mgr_netmon_start(void) {
    MESH_LOGI("network monitor start");
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_netmon_process_prov_complete(uint16_t address, uint16_t proxy_address, const uint8_t *) {
    MESH_LOGI("start processing prov complete. addr = 0x%04x, proxy = 0x%04x", address, proxy_address);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_netmon_remote_discover_enable(void) {
    MESH_LOGI("remote discover enable");
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_netmon_remote_discover_disable(void) {
    MESH_LOGI("remote discover disable");
    return MESH_MGR_STATUS_SUCCESS;
}

}  // extern "C"
