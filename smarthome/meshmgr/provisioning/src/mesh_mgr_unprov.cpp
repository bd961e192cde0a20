// Node reset: the Config Node Reset goes through the configuration message
// path; its status blacklists the node (whatever the status), removes it
// from the reachability table, reports it removed, and switches the mesh
// radio activity off when it was the last node.
#include "mesh_mgr_unprov.h"

#include "mesh_mgr_adv.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_metrics.h"
#include "mesh_mgr_msg.h"
#include "mesh_mgr_neighbor.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"

namespace {

constexpr char kFailSource[] = "l1y0/2/02880400";
constexpr char kDoneSource[] = "3fsz/2/02880400";
constexpr uint32_t kRemoved = 1;

mesh_mgr_unprov_report_cb report = nullptr;
bool initialized = false;

void countFailure(const char *dimension) {
    mesh_mlogc(MESH_MGR_TAG, MESH_MGR_METRIC_PROGRAM, kFailSource, MESH_MGR_METRIC_COMPONENT, "prov_fail",
               "mesh_unprov_failure", 1, "count", dimension);
}

// The mesh is empty: nothing to monitor, discover, hear or beacon for.
void radioOff() {
    mesh_mgr_netmon_stop();
    mesh_mgr_neighbor_stop();
    mesh_mgr_adv_scan(0);
    if (mesh_gateway && mesh_gateway->pxSecureBeaconEnable) mesh_gateway->pxSecureBeaconEnable(0);
}

void unprov_node_reset_completed(uint16_t address, mesh_cdb_node_mismatch *entry) {
    mesh_cdb_node *node = nullptr;
    const bool found = mesh_cdb_api_get_node_reference(&node, address) == MESH_CDB_SUCCESS && node;
    if (mesh_cdb_api_set_node_blacklisted(address, 1) != MESH_CDB_SUCCESS)
        MESH_LOGE("failed to blacklist node: 0x%04x in CDB", address);
    else if (mesh_cdb_api_save_with_timestamp_update() != MESH_CDB_SUCCESS)
        MESH_LOGE("failed to save blacklist to CDB. node 0x%04x", address);
    if (!found) {
        MESH_LOGE("failed to get node info from CDB");
    } else if (!entry) {
        MESH_LOGE("Fail to malloc nodeArray");
    } else {
        mesh_cdb_mismatch_fill(entry, address, node->uuid, kRemoved);
        mesh_controller_send_db_updated_event(1, entry);
    }
    if (mesh_mgr_netmon_process_unprov_complete(address) != 0)
        MESH_LOGE("failed to remove node from reachability table");
    if (!mesh_cdb_api_cdb_has_nodes()) radioOff();
}

}  // namespace

extern "C" {

int mesh_mgr_unprov_init(const mesh_mgr_unprov_callbacks *callbacks) {
    if (initialized) {
        MESH_LOGE("already initialized.");
        return MESH_MGR_STATUS_BUSY;
    }
    report = callbacks ? callbacks->report : nullptr;
    initialized = true;
    MESH_LOGD("initialized");
    return MESH_MGR_STATUS_SUCCESS;
}

void mesh_mgr_unprov_deinit(void) {
    report = nullptr;
    initialized = false;
}

int mesh_mgr_unprov_send_node_reset(uint8_t client_id, uint16_t address) {
    if (!initialized) {
        MESH_LOGE("not initialized.");
        countFailure("internal_error");
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    MESH_LOGD("send node reset. client_id %u node_addr 0x%04x", client_id, address);
    const int result = mesh_mgr_cfgmsg_send(address, get_opcode_nodereset_cmd(), nullptr, 0, client_id);
    if (result != 0) countFailure("send_failed");
    return result;
}

int mesh_mgr_unprov_report_node_reset_status(uint8_t status, uint8_t client_id, uint16_t address) {
    MESH_LOGD("recved node reset status. status %u client_id %u node_addr 0x%04x", status, client_id, address);
    if (!initialized) {
        MESH_LOGE("not initialized.");
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    auto *entry = static_cast<mesh_cdb_node_mismatch *>(blemeshOsal_heapCalloc(1, sizeof(mesh_cdb_node_mismatch)));
    if (address == 0) countFailure("addr_not_assigned");
    else unprov_node_reset_completed(address, entry);
    blemeshOsal_heapFree(entry);
    if (status != 0) {
        MESH_LOGD("fail to node reset. addr 0x%04x but still blacklisting", address);
        countFailure("reset_failed");
    } else {
        MESH_LOGD("success to node reset. addr 0x%04x", address);
        mesh_mlogc(MESH_MGR_TAG, MESH_MGR_METRIC_PROGRAM, kDoneSource, MESH_MGR_METRIC_COMPONENT, "prov_ct",
                   "mesh_unprov_ct", 1, "count", nullptr);
    }
    if (report) report(status, client_id, address);
    return MESH_MGR_STATUS_SUCCESS;
}

}  // extern "C"
