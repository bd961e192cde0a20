// The mesh controller: initialise the network from the database file at
// start, update it with a client's copy ("cdb init" or "cdb sync"), back it
// up, delete its files; and the network-ready flag that the rest consults.
#include "mesh_mgr_controller.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "blemesh_osal.h"
#include "mesh_mgr_adv.h"
#include "mesh_mgr_cfg_update.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_if.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_metrics.h"
#include "mesh_mgr_neighbor.h"
#include "mesh_mgr_netmon.h"
#include "mesh_mgr_persist.h"
#include "mesh_mgr_prov_cli.h"
#include "mesh_mgr_timer.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_mgr.h"
#include "meshmgr/mesh_pdb.h"
#include "port/port_path.h"

extern "C" {
const mesh_mgr_rtable_client_cb rtable_cb = {mesh_mgr_controller_rtable_update_callback, nullptr};
}

namespace {

constexpr char kBackupPath[] = "/data/misc/blemesh/mesh_cdb_backup.json";
constexpr char kPdbTempPath[] = "/data/misc/blemesh/mesh_pdb.json.tmp";
constexpr uint8_t kUuidSize = 16;
constexpr int kPdbCorrupt = MESH_CDB_ACCESS_DENIED;
constexpr int kPdbEmpty = MESH_CDB_NOT_FOUND;
constexpr uint8_t kClientMismatch = 102;

struct ControllerContext {
    uint8_t nw_ready = 0;
    mesh_mgr_timer_handle timer = MESH_MGR_TIMER_HANDLE_NULL;
    uint8_t rtable_client_id = 0;
};

// Set by the host on its own thread, called on the manager thread.
std::atomic<mesh_if_svc_init_nw_fn> svcInitNwCallback{nullptr};

ControllerContext ctx;

// Database result -> manager status and client status; values past the
// tables give 1.
constexpr uint8_t kToManager[] = {0, 1, 4, 5, 1, 3, 5, 1, 1, 1};
constexpr uint8_t kToClient[] = {0, 1, 6, 104, 108, 103, 104, 1, 1, kClientMismatch};

void mesh_controller_timeout_handler(mesh_mgr_timer_handle, void *);

uint8_t notReadyFlag() { return ctx.nw_ready ? 0 : 1; }

void callSvcInitNw(int status) {
    if (const mesh_if_svc_init_nw_fn callback = svcInitNwCallback.load()) callback(status);
    else MESH_LOGE("No registered svc callback for init mesh nw");
}

// The reachability registration and the timer end together: only the first
// reachability update after a start counts.
void stopWaitingForRtable() {
    if (ctx.rtable_client_id && mesh_mgr_rtable_deregister(ctx.rtable_client_id) != 0)
        MESH_LOGE("Failed to deregister rtable cb");
    ctx.rtable_client_id = 0;
}

bool anyByteSet(const uint8_t *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (bytes[i]) return true;
    return false;
}

std::string uuidText(const uint8_t *uuid) {
    char *text = mesh_cdb_convert_uuid_to_string(uuid);
    std::string out = text ? text : "";
    blemeshOsal_heapFree(text);
    return out;
}

// Initialise, steps 1 to 6: the database and the stack's configuration in
// place. A failure is logged with `message` and its status returned.
struct InitFailure {
    const char *message;
    int status;
};

bool loadAndRestore(const char *path, InitFailure &failure) {
    uint8_t uuid[kUuidSize] = {};
    MESH_LOGI("Fetching last provisioner UUID from PDB");
    if (mesh_pdb_api_get_last_prov_uuid(uuid) != MESH_CDB_SUCCESS) {
        failure = {"Could not find last prov UUID, wait for SH initialization", 1};
        return false;
    }
    MESH_LOGI("prov UUID: %s", uuidText(uuid).c_str());
    MESH_LOGI("Loading CDB file");
    mesh_cdb *loaded = nullptr;
    const mesh_cdb_result load = mesh_cdb_api_load_file(&loaded, path, uuid);
    if (load != MESH_CDB_SUCCESS) {
        MESH_LOGE("Failed to load file from: %s", path);
        failure = {nullptr, mesh_cdb_status_to_mmgr_status(load)};
        return false;
    }
    MESH_LOGI("Updating tessel info");
    if (mesh_cdb_api_load_tessel_info(loaded, uuid) != MESH_CDB_SUCCESS) {
        mesh_cdb_free(&loaded);
        failure = {"Failed to get tessel info", 1};
        return false;
    }
    MESH_LOGI("Update CDB");
    mesh_cdb_api_set(loaded);
    MESH_LOGI("Saving CDB");
    if (mesh_cdb_api_save() != MESH_CDB_SUCCESS) {
        failure = {"Failed to save CDB", 1};
        return false;
    }
    MESH_LOGI("Saving prov UUID to PDB");
    if (mesh_pdb_api_set_last_prov_uuid(uuid) != MESH_CDB_SUCCESS) {
        failure = {"Failed to set PDB last prov UUID", 1};
        return false;
    }
    MESH_LOGI("Restoring stack");
    mesh_pdb pdb{};
    if (mesh_pdb_api_read(&pdb) != MESH_CDB_SUCCESS) {
        failure = {"Failed to read PDB", 1};
        return false;
    }
    if (mesh_mgr_persist_restore_stack_config_from_cdb_pdb(uuid, &pdb) != 0) {
        failure = {"Failed to restore stack config", 1};
        return false;
    }
    return true;
}

// Scanning, the secure beacon, neighbour discovery and the monitor for a
// network with nodes; the failing step's message, or null.
const char *startNetwork(const char *&outcome) {
    MESH_LOGI("Starting adv scan");
    if (mesh_mgr_adv_scan(1) != 0) {
        outcome = "CDB_UPDATE_FAILURE_START_ADV_SCAN";
        return "Failed to start adv scan";
    }
    MESH_LOGI("enable secure network beacon");
    if (mesh_gateway && mesh_gateway->pxSecureBeaconEnable) mesh_gateway->pxSecureBeaconEnable(1);
    MESH_LOGI("Starting neighbor");
    if (mesh_mgr_neighbor_start() != 0) {
        outcome = "CDB_UPDATE_FAILURE_START_NEIGHBOR";
        return "failed to start neighbor";
    }
    MESH_LOGI("Starting netmon");
    if (mesh_mgr_netmon_start() != 0) {
        outcome = "CDB_UPDATE_FAILURE_START_NETMON";
        return "Failed to start network monitor";
    }
    MESH_LOGI("registering rtable callback");
    if (mesh_controller_register_rtable_cb() != 0) {
        outcome = "CDB_UPDATE_FAILURE_REGISTER_RTABLE_CB";
        return "Failed to register rtable cb";
    }
    return nullptr;
}

void countUpdateOutcome(const char *outcome) {
    mesh_mlogc("cdb", MESH_MGR_METRIC_PROGRAM, "x1wu/2/02880400", MESH_MGR_METRIC_COMPONENT, "cdb_load", "cdb_update",
               1, "count", outcome);
}

// What an update ends with: its outcome, the status for the clients and,
// for a refused database, the client status and the differing nodes.
struct UpdateEnd {
    bool is_init = false;
    const char *outcome = "CDB_UPDATE_SUCCESS";
    uint8_t status = 0;
    uint8_t client_status = 0;
    uint16_t count = 0;
    mesh_cdb_node_mismatch *entries = nullptr;
    bool counted = false;
};

void finishUpdate(UpdateEnd &end) {
    if (!end.counted) countUpdateOutcome(end.outcome);
    if (end.is_init) mesh_mgr_if_controller_send_nw_status_cb(end.status, notReadyFlag());
    else mesh_mgr_if_controller_send_cdb_sync_status_cb(end.status, notReadyFlag());
    if (end.client_status == kClientMismatch) mesh_mgr_if_controller_send_db_updated_event(end.count, end.entries);
    blemeshOsal_heapFree(end.entries);
    end.entries = nullptr;
}

void fail(UpdateEnd &end, const char *message, const char *outcome, uint8_t status) {
    MESH_LOGE("%s", message);
    end.outcome = outcome;
    end.status = status;
}

// Steps 4 to 6: the incoming file loaded and checked; null when refused
// (with `end` filled in).
mesh_cdb *loadIncoming(const char *path, const uint8_t *uuid, UpdateEnd &end) {
    MESH_LOGI("Loading CDB file");
    mesh_cdb *incoming = nullptr;
    const mesh_cdb_result load = mesh_cdb_api_load_file(&incoming, path, uuid);
    if (load != MESH_CDB_SUCCESS) {
        MESH_LOGE("Failed to load file from: %s", path ? path : "(null)");
        end.outcome = "CDB_UPDATE_FAILURE_FILE_OPERATIONS";
        end.client_status = mesh_cdb_status_to_ujo_status(load);
        return nullptr;
    }
    const mesh_cdb_result duplicate = mesh_cdb_api_check_duplicate_unicast_address(incoming);
    if (duplicate != MESH_CDB_SUCCESS) {
        fail(end, "Incoming CDB has duplicate node unicast address", "CDB_UPDATE_FAILURE_DUPLICATED_UNICAST_ADDRESS",
             0);
        end.client_status = mesh_cdb_status_to_ujo_status(duplicate);
        mesh_cdb_free(&incoming);
        return nullptr;
    }
    if (!ctx.nw_ready) {
        MESH_LOGI("Not initialized till now, skip nodes check for incoming CDB");
        return incoming;
    }
    MESH_LOGI("Validate incoming CDB");
    const mesh_cdb_result compare = mesh_cdb_api_compare_cdb(incoming, uuid, &end.count, &end.entries);
    if (compare != MESH_CDB_SUCCESS) {
        fail(end, "incoming CDB and local CDB mismatch", "CDB_UPDATE_FAILURE_INCOMMING_CDB_MISMATCH", 0);
        end.client_status = mesh_cdb_status_to_ujo_status(compare);
        mesh_cdb_free(&incoming);
        return nullptr;
    }
    return incoming;
}

// Steps 7 to 14 for an accepted database; false when the operation ended
// without reaching the common end (the process goes or the timer waits).
bool applyIncoming(mesh_cdb *incoming, const uint8_t *uuid, UpdateEnd &end) {
    if (mesh_cdb_api_load_tessel_info(incoming, uuid) != MESH_CDB_SUCCESS) {
        mesh_cdb_free(&incoming);
        fail(end, "Failed to get tessel info", "CDB_UPDATE_FAILURE_INVALID_PROVISIONER", 1);
        return true;
    }
    MESH_LOGI("Update CDB");
    mesh_cdb_api_set(incoming);
    if (mesh_cdb_api_save() != MESH_CDB_SUCCESS) {
        fail(end, "Failed to save CDB", "CDB_UPDATE_FAILURE_FILE_OPERATIONS", 1);
        return true;
    }
    MESH_LOGI("Updating tessel info");
    mesh_cdb *current = nullptr;
    mesh_cdb_get(&current);
    if (mesh_cdb_api_load_tessel_info(current, uuid) != MESH_CDB_SUCCESS) {
        fail(end, "Failed to get tessel info", "CDB_UPDATE_FAILURE_INVALID_PROVISIONER", 1);
        return true;
    }
    const mesh_cdb_result pdbSet = mesh_pdb_api_set_last_prov_uuid(uuid);
    if (pdbSet != MESH_CDB_SUCCESS) {
        MESH_LOGE("Failed to set PDB last prov UUID");
        end.status = 1;
        if (pdbSet == kPdbCorrupt) {
            end.outcome = "CDB_UPDATE_FAILURE_PDB_CORRUPT";
        } else if (pdbSet == kPdbEmpty) {
            end.outcome = "CDB_UPDATE_FAILURE_PDB_EMPTY";
            countUpdateOutcome(end.outcome);
            end.counted = true;
            mesh_controller_deinit_mesh_nw(0);  // ends the process when both files went
        } else {
            end.outcome = "CDB_UPDATE_FAILURE_PDB_ERROR";
        }
        return true;
    }
    mesh_pdb pdb{};
    if (mesh_pdb_api_read(&pdb) != MESH_CDB_SUCCESS) {
        fail(end, "Failed to read PDB", "CDB_UPDATE_FAILURE_READ_PDB", 1);
        return true;
    }
    if (mesh_mgr_persist_restore_stack_config_from_cdb_pdb(uuid, &pdb) != 0) {
        fail(end, "Failed to restore stack config", "CDB_UPDATE_FAILURE_RESTORE_STACK_CONFIG", 1);
        return true;
    }
    if (ctx.nw_ready) {
        MESH_LOGI("mesh mgr already nw ready, sending cb to clients");
        return true;
    }
    if (!mesh_cdb_api_cdb_has_nodes()) {
        MESH_LOGI("No nodes in CDB, network ready");
        mesh_mgr_controller_set_nw_ready(1);
        return true;
    }
    MESH_LOGI("Nodes in CDB");
    const char *outcome = nullptr;
    if (const char *message = startNetwork(outcome)) {
        fail(end, message, outcome, 1);
        return true;
    }
    MESH_LOGI("CDB updated so invoke cfg update");
    cfg_update_cdb_update(end.is_init ? 1 : 0);
    if (mesh_mgr_timer_start(ctx.timer, MESH_CONTROLLER_RTABLE_WAIT_MS) != 0) {
        fail(end, "Failed to start the controller timer", "CDB_UPDATE_FAILURE_START_TIMER", 1);
        return true;
    }
    return false;  // the reachability update or the time-out tells the clients
}

}  // namespace

extern "C" {

int mesh_mgr_controller_init(void) {
    ctx.nw_ready = 0;
    ctx.rtable_client_id = 0;  // the table's clients were cleared before this
    ctx.timer = MESH_MGR_TIMER_HANDLE_NULL;
    if (mesh_mgr_timer_create(&ctx.timer, 0, mesh_controller_timeout_handler, nullptr) != 0) {
        MESH_LOGW("Failed to create timer handle");
        return 1;
    }
    return 0;
}

void mesh_mgr_controller_deinit(void) {
    ctx.timer = MESH_MGR_TIMER_HANDLE_NULL;
    ctx.rtable_client_id = 0;
}

uint8_t mesh_mgr_controller_is_nw_ready(void) { return ctx.nw_ready; }

void mesh_mgr_controller_set_nw_ready(uint8_t ready) {
    if (ready) ctx.nw_ready = 1;
    MESH_LOGI("mesh nw status ready to :%d", ctx.nw_ready);
}

int mesh_controller_set_svc_init_nw_callback(mesh_if_svc_init_nw_fn callback) {
    svcInitNwCallback = callback;
    return 0;
}

void mesh_controller_on_init_meshnw_cb(int status) {
    MESH_LOGI("Status for init mesh nw: %d", status);
    if (status == 0) mesh_mgr_controller_set_nw_ready(1);
    callSvcInitNw(status);
}

void mesh_mgr_controller_rtable_update_callback(reachability_info *, uint16_t) {
    MESH_LOGI("Callback from rtable on reachability table update");
    if (!ctx.nw_ready) {
        mesh_mgr_controller_set_nw_ready(1);
        callSvcInitNw(0);
        mesh_mgr_if_controller_send_nw_status_cb(0, 0);
    }
    stopWaitingForRtable();
    if (mesh_mgr_timer_stop(ctx.timer) != 0) MESH_LOGE("Failed to stop controller timer");
}

int mesh_controller_register_rtable_cb(void) {
    if (ctx.rtable_client_id) return 0;  // still waiting for the first update of an earlier start
    return mesh_mgr_rtable_register(&ctx.rtable_client_id, rtable_cb.update_cb, rtable_cb.node_to_manage_cb);
}

int mesh_controller_send_db_updated_event(uint16_t count, const void *entries) {
    const auto *e = static_cast<const mesh_cdb_node_mismatch *>(entries);
    for (uint16_t i = 0; e && i < count; ++i)
        MESH_LOGI("db updated. addr = 0x%04x, removed = %u", mesh_cdb_mismatch_address(&e[i]),
                  unsigned(mesh_cdb_mismatch_reason(&e[i])));
    mesh_mgr_if_controller_send_db_updated_event(count, e);
    return 0;
}

uint8_t mesh_cdb_status_to_ujo_status(int result) {
    return result >= 0 && size_t(result) < sizeof kToClient ? kToClient[result] : 1;
}

uint8_t mesh_cdb_status_to_mmgr_status(int result) {
    return result >= 0 && size_t(result) < sizeof kToManager ? kToManager[result] : 1;
}

void mesh_controller_init_mesh_nw(const char *db_path) {
    MESH_LOGI("Mesh controller initialize mesh nw, db_path: %s", db_path ? db_path : "(null)");
    InitFailure failure{nullptr, 1};
    const char *outcome = nullptr;
    const char *message = nullptr;
    if (!loadAndRestore(db_path, failure)) {
        message = failure.message;
    } else {
        MESH_LOGI("Checking for nodes in CDB");
        if (!mesh_cdb_api_cdb_has_nodes()) {
            MESH_LOGI("No nodes in CDB, network ready");
            mesh_controller_on_init_meshnw_cb(0);
            return;
        }
        MESH_LOGI("Nodes in CDB");
        message = startNetwork(outcome);
        if (message && std::strcmp(outcome, "CDB_UPDATE_FAILURE_START_NEIGHBOR") == 0) {
            MESH_LOGE("failed to start mesh mgr neighbor: err_code: %d", 1);
            message = nullptr;
        } else if (!message) {
            MESH_LOGI("CDB updated so invoke cfg update");
            cfg_update_cdb_update(1);
            MESH_LOGI("Starting timer for rtable callback");
            if (mesh_mgr_timer_start(ctx.timer, MESH_CONTROLLER_RTABLE_WAIT_MS) == 0) return;
            message = "Failed to start the controller timer";
        }
    }
    if (message) MESH_LOGE("%s", message);
    MESH_LOGE("Failed to initMeshNetwork");
    mesh_controller_on_init_meshnw_cb(failure.status);
}

void mesh_controller_update_mesh_nw(uint8_t client_id, const uint8_t prov_uuid[16], char *db_path) {
    MESH_LOGI("client id: %d, db path: %s", client_id, db_path ? db_path : "(null)");
    UpdateEnd end;
    uint8_t uuid[kUuidSize] = {};
    if (prov_uuid) std::memcpy(uuid, prov_uuid, kUuidSize);
    if (!mesh_mgr_prov_is_safe_to_reload_cdb()) {
        // The kind is not known yet: the sync status callback answers.
        fail(end, "Provisioning ongoing, cannot update CDB", "CDB_UPDATE_FAILURE_BUSY", MESH_MGR_STATUS_INVALID_PARAM);
        finishUpdate(end);
        blemeshOsal_heapFree(db_path);
        return;
    }
    end.is_init = anyByteSet(uuid, kUuidSize);
    MESH_LOGI("%s", end.is_init ? "cdb init" : "cdb sync");
    bool reachedEnd = true;
    if (!end.is_init && mesh_pdb_get_last_prov_uuid(uuid) != MESH_CDB_SUCCESS) {
        fail(end, "get current provisioner uuid failed.", "CDB_UPDATE_FAILURE_PROVISIONER_UUID_NOT_FOUND", 1);
    } else {
        if (!end.is_init) MESH_LOGI("prov_uuid = %s", uuidText(uuid).c_str());
        mesh_cdb *incoming = loadIncoming(db_path, uuid, end);
        if (incoming) reachedEnd = applyIncoming(incoming, uuid, end);
    }
    blemeshOsal_heapFree(db_path);
    if (reachedEnd) finishUpdate(end);
}

void mesh_controller_deinit_mesh_nw(uint8_t client_id) {
    MESH_LOGI("Deinit mesh nw, client id: %d", client_id);
    MESH_LOGI("Trying to delete cdb and pdb files from blemesh folder");
    bool removed = true;
    if (std::remove(mesh_cdb_default_path()) != 0) {
        MESH_LOGE("Error deleting mesh_cdb.json file, error no: %d", errno);
        removed = false;
    }
    if (std::remove(mesh_pdb_default_path()) != 0) {
        MESH_LOGE("Error deleting mesh_pdb.json file, error no: %d", errno);
        removed = false;
    }
    if (std::remove(mesh_controller_backup_path()) != 0)
        MESH_LOGI("Could not delete or find mesh cdb backup file, error no: %d", errno);
    if (std::remove(mesh_controller_pdb_temp_path()) != 0)
        MESH_LOGI("Could not delete or find mesh pdb temp file, error no: %d", errno);
    if (!removed) return;
    MESH_LOGI("Deleting cdb and pdb files from blemesh folder was succesful");
    std::exit(0);
}

void mesh_controller_backup_mesh_nw(uint8_t client_id) {
    MESH_LOGI("Backup mesh nw, client id: %d", client_id);
    const mesh_if_controller_callbacks *callbacks = mesh_controller_get_registered_client_callbacks(client_id);
    if (!callbacks) {
        MESH_LOGW("Failed to get callbacks for client id: %d", client_id);
        return;
    }
    uint8_t status = MESH_CONTROLLER_STATUS_NOT_INITIALIZED;
    const char *path = mesh_controller_backup_path();
    if (mesh_cdb_api_get_tessel_address() != 0) {
        MESH_LOGI("Saving new CDB to local path");
        status = mesh_cdb_api_save_to_file(path) == MESH_CDB_SUCCESS ? 0 : 1;
    } else {
        MESH_LOGI("cdb is not initialized");
    }
    if (callbacks->backup) callbacks->backup(client_id, status, path);
}

const char *mesh_controller_backup_path(void) {
    static std::string path;
    path = port::path(kBackupPath);
    return path.c_str();
}

const char *mesh_controller_pdb_temp_path(void) {
    static std::string path;
    path = port::path(kPdbTempPath);
    return path.c_str();
}

}  // extern "C"

namespace {

void mesh_controller_timeout_handler(mesh_mgr_timer_handle, void *) {
    MESH_LOGW("Timeout occurred on controller, no reachability table update occured");
    stopWaitingForRtable();
    mesh_mgr_controller_set_nw_ready(1);
    mesh_mgr_if_controller_send_nw_status_cb(0, 0);
}

}  // namespace
