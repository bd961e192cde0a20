// The network monitor's entries that the provisioning client calls, until
// the monitor is built: a provisioned node becomes reachable through its
// proxy; the others only log.
#include "mesh_mgr_log.h"
#include "mesh_mgr_rtable.h"
#include "mesh_mgr_util.h"
#include "mesh_mgr_prov_cli.h"
#include "meshmgr/mesh_mgr.h"

extern "C" {

// Enters a newly provisioned node in the routing tables, while the start and remote discovery
// entries log and report success. No state is kept here: what is recorded lives behind the
// mesh_mgr_rtable calls.
int mesh_mgr_netmon_start(void) {
    MESH_LOGI("network monitor start");
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_netmon_process_prov_complete(uint16_t address, uint16_t proxy_address, const uint8_t *proxy_bda) {
    // Address 0 counts as missing, so both addresses must be nonzero; the check also comes before
    // proxy_bda is read for the log text.
    if (!address || !proxy_address || !proxy_bda) {
        MESH_LOGE("invalid parameter, addr = %u, proxy_addr = %u", address, proxy_address);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    char bda[18];
    get_bd_addr_as_string(proxy_bda, bda);
    MESH_LOGI("handle prov complete event. addr = %u, proxy_addr = %u, proxy_bda = %s", address, proxy_address, bda);
    int result = MESH_MGR_STATUS_SUCCESS;
    // The two additions are independent: a failure here still lets the reachability entry be
    // tried, and either failure turns the result into an internal error.
    if (mesh_mgr_rtable_add_node_list(address) != 0) {
        MESH_LOGE("failed to add nodeToManage entry");
        result = MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    if (mesh_mgr_rtable_reachability_table_add(address, proxy_address, proxy_bda) != 0) {
        MESH_LOGE("failed to add reachability table entry");
        result = MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    return result;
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
