// Provisioning client: its context, the dispatcher over states and events,
// the interface, the callbacks that become events, discovery and the OOB
// info list.
#include "mesh_mgr_prov_cli.h"

#include <cstring>

#include "blemesh_osal.h"
#include "mesh_mgr_adv.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_metrics.h"
#include "mesh_mgr_neighbor.h"
#include "mesh_mgr_node.h"
#include "mesh_mgr_prov_cli_internal.h"
#include "mesh_mgr_rtable.h"
#include "mesh_mgr_unprov.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"

// Runs provisioning as a table-driven state machine over one shared context, prov_cli. Interface
// calls and stack callbacks pack their arguments and hand them to post_event, which picks a
// handler by current state and event and runs it before returning. Handlers move on through
// prov_next or prov_fail, so a single callback can carry the machine through several nested steps.
// The handlers below cover discovery, while the table also links in those of the later phases.
// mesh_mgr_prov_cli_init has to run before a start, because it obtains the client ids that
// discovery uses.
prov_cli_context prov_cli;
mesh_mgr_timestamp_t prov_timestamp;

namespace {

// The floor itself still passes: a device at -80 is taken, one at -81 is ignored.
constexpr int kRssiFloor = -80;
constexpr uint16_t kSwitchCid = 0x0211, kSwitchPid = 0x0503;
constexpr char kAttemptSource[] = "gqmt/2/02880400";

// Handlers defined in the provisioning phase's source.
extern "C" {
int event_handler_gatt_connect(void *);
int event_handler_gatt_connect_cb(void *);
int event_handler_disconnect(void *);
int event_handler_gatt_disconnect_cb(void *);
int event_handler_link_open(void *);
int event_handler_link_open_cb(void *);
int event_handler_link_close(void *);
int event_handler_link_close_cb(void *);
int event_handler_provision(void *);
int event_handler_remote_cap_cb(void *);
int event_handler_oob_val_cb(void *);
int event_handler_prov_cb(void *);
int event_handler_prov_timeout(void *);
int event_handler_fail(void *);
void mesh_mgr_prov_cli_provision_timer_cb(mesh_mgr_timer_handle handle, void *user_data);
}

// Declared ahead because the constructor of Table takes their addresses before their definitions
// appear.
int event_handler_enable_discover(void *);
int event_handler_disable_discover(void *);
int event_handler_continue_discover(void *);
int event_handler_discover(void *);

// Maps a state and an event to a handler. Cells not set in the constructor stay null, and
// post_event answers those with -1, so an event that arrives in the wrong state is dropped without
// touching the context. A new transition needs its cell here as well as its handler.
struct Table {
    prov_cli_handler h[PROV_CLI_STATES][PROV_CLI_EVENTS] = {};
    Table() {
        h[PROV_CLI_IDLE][PROV_EV_ENABLE_DISCOVER] = event_handler_enable_discover;
        // Disabling is accepted in every state, so a client can stop discovery in the middle of an
        // attempt; the handler itself tells the cases apart.
        for (auto &row : h) row[PROV_EV_DISABLE_DISCOVER] = event_handler_disable_discover;
        h[PROV_CLI_IDLE][PROV_EV_CONTINUE_DISCOVER] = event_handler_continue_discover;
        h[PROV_CLI_DISCOVER][PROV_EV_DISCOVER] = event_handler_discover;
        h[PROV_CLI_GATT_CONNECT][PROV_EV_GATT_CONNECT] = event_handler_gatt_connect;
        h[PROV_CLI_GATT_CONNECT][PROV_EV_GATT_CONNECT_CB] = event_handler_gatt_connect_cb;
        h[PROV_CLI_CFG_CONNECT][PROV_EV_GATT_CONNECT_CB] = event_handler_cfg_connect_cb;
        h[PROV_CLI_DISCONNECT][PROV_EV_DISCONNECT] = event_handler_disconnect;
        // Both disconnect loops walk the numeric order of the states, so inserting or moving a
        // state in the enumeration changes which handler sees a lost connection.
        for (uint32_t s = PROV_CLI_LINK_OPEN; s <= PROV_CLI_DISCONNECT; ++s)
            h[s][PROV_EV_GATT_DISCONNECT_CB] = event_handler_gatt_disconnect_cb;
        for (uint32_t s = PROV_CLI_CFG_CONNECT; s <= PROV_CLI_CFG_CONFIG; ++s)
            h[s][PROV_EV_GATT_DISCONNECT_CB] = event_handler_cfg_disconnect_cb;
        h[PROV_CLI_LINK_OPEN][PROV_EV_LINK_OPEN] = event_handler_link_open;
        h[PROV_CLI_LINK_OPEN][PROV_EV_LINK_OPEN_CB] = event_handler_link_open_cb;
        h[PROV_CLI_LINK_CLOSE][PROV_EV_LINK_CLOSE] = event_handler_link_close;
        // A link can also close while provisioning is still running, not just after a requested
        // close, so both states share the handler.
        h[PROV_CLI_PROVISION][PROV_EV_LINK_CLOSE_CB] = event_handler_link_close_cb;
        h[PROV_CLI_LINK_CLOSE][PROV_EV_LINK_CLOSE_CB] = event_handler_link_close_cb;
        h[PROV_CLI_PROVISION][PROV_EV_PROVISION] = event_handler_provision;
        h[PROV_CLI_PROVISION][PROV_EV_REMOTE_CAP_CB] = event_handler_remote_cap_cb;
        h[PROV_CLI_PROVISION][PROV_EV_OOB_VAL_CB] = event_handler_oob_val_cb;
        h[PROV_CLI_PROVISION][PROV_EV_PROV_CB] = event_handler_prov_cb;
        h[PROV_CLI_LINK_OPEN][PROV_EV_PROV_TIMEOUT] = event_handler_prov_timeout;
        h[PROV_CLI_PROVISION][PROV_EV_PROV_TIMEOUT] = event_handler_prov_timeout;
        h[PROV_CLI_CFG_START][PROV_EV_CFG_START] = event_handler_cfg_start;
        h[PROV_CLI_CFG_NEIGHBOR_DISCOVER][PROV_EV_CFG_NEIGHBOR_DISCOVER] = event_handler_cfg_neighbor_discover;
        h[PROV_CLI_CFG_NEIGHBOR_DISCOVER][PROV_EV_CFG_NEIGHBOR_DISCOVER_CB] = event_handler_cfg_neighbor_discover_cb;
        h[PROV_CLI_CFG_CONNECT][PROV_EV_CFG_CONNECT] = event_handler_cfg_connect;
        h[PROV_CLI_CFG_SET_FILTER][PROV_EV_CFG_SET_FILTER] = event_handler_cfg_set_filter;
        h[PROV_CLI_CFG_SET_FILTER][PROV_EV_CFG_SET_FILTER_CB] = event_handler_cfg_set_filter_cb;
        h[PROV_CLI_CFG_SET_FILTER][PROV_EV_CFG_SET_FILTER_TIMEOUT] = event_handler_cfg_set_filter_timeout;
        h[PROV_CLI_CFG_GET_COMP_DATA][PROV_EV_CFG_GET_COMP_DATA] = event_handler_cfg_get_comp_data;
        h[PROV_CLI_CFG_GET_COMP_DATA][PROV_EV_CFG_CB] = event_handler_cfg_get_comp_data_cb;
        h[PROV_CLI_CFG_CONFIG][PROV_EV_CFG_CONFIG] = event_handler_cfg_config;
        h[PROV_CLI_CFG_CONFIG][PROV_EV_CFG_CB] = event_handler_cfg_config_cb;
        h[PROV_CLI_CFG_COMPLETE][PROV_EV_CFG_COMPLETE] = event_handler_cfg_complete;
        h[PROV_CLI_FAIL][PROV_EV_FAIL] = event_handler_fail;
    }
};
const Table kTable;

bool address_space_left() { return is_address_available() != 0; }

// Does nothing while the database holds nodes, since the scan and the secure beacons then still
// serve the existing network. The gateway pointer may be null and is checked before use.
void radio_off_if_no_nodes() {
    if (mesh_cdb_api_cdb_has_nodes()) return;
    mesh_mgr_netmon_stop();
    mesh_mgr_neighbor_stop();
    mesh_mgr_adv_scan(0);
    if (mesh_gateway) mesh_gateway->pxSecureBeaconEnable(0);
}

// Discovery off for the client: radio off without nodes, reports off, idle.
void discovery_off() {
    radio_off_if_no_nodes();
    // Must come before discover_mode is cleared: prov_cli_discover_reports reads the mode to
    // decide whether remote discovery has to be switched off too.
    prov_cli_discover_reports(0);
    prov_cli.client_id = 0;
    prov_cli.discover_mode = PROV_DISCOVER_MODE_NONE;
}

// Reached only from IDLE. discover_enabled can already be set there, between two attempts of a
// running session, and a second enable then changes nothing in the radio or the wake lock.
int event_handler_enable_discover(void *) {
    if (prov_cli.discover_enabled) {
        MESH_LOGW("discover is already enabled");
        return 0;
    }
    if (!address_space_left()) {
        MESH_LOGE("not enought address space to start provisioning");
        // Reported before the next two lines clear the mode and the client id, because
        // prov_status_callback takes the client id from the context.
        prov_status_callback(MESH_MGR_STATUS_NO_RESOURCE, prov_cli.discover_mode);
        prov_cli.discover_mode = PROV_DISCOVER_MODE_NONE;
        prov_cli.client_id = 0;
        return 0;
    }
    // Held for the whole session, across attempts; it is given back by the disable handler, or by
    // mesh_mgr_prov_cli_deinit if discovery is still enabled.
    mesh_mgr_wake_mod_acquire(MESH_MGR_WAKE_PROV_DISCOVERY);
    prov_status_callback(MESH_MGR_STATUS_PROV_STARTED, prov_cli.discover_mode);
    prov_cli.discover_enabled = 1;
    mesh_mgr_adv_scan(1);
    if (mesh_gateway) mesh_gateway->pxSecureBeaconEnable(1);
    mesh_mgr_adv_discover(prov_cli.adv_client_id, 1);
    mesh_mgr_neighbor_start();
    mesh_mgr_netmon_start();
    if (prov_cli.discover_mode == PROV_DISCOVER_MODE_AUTO) mesh_mgr_netmon_remote_discover_enable();
    // Set last, so a discovery result delivered while the calls above run would find the machine
    // in IDLE and be dropped by post_event.
    prov_cli.state = PROV_CLI_DISCOVER;
    return 0;
}

// Stops at once only in DISCOVER. During an attempt it clears the flag and releases the wake lock
// but leaves mode and client id in place; when the attempt is over and PROV_EV_CONTINUE_DISCOVER
// is handled in IDLE, that handler sees the flag at 0 and sends the PROV_STOPPED status with them.
int event_handler_disable_discover(void *) {
    MESH_LOGI("received disable discover event");
    if (!prov_cli.discover_enabled) {
        MESH_LOGW("discover is already disabled");
        prov_status_callback(MESH_MGR_STATUS_PROV_STOPPED, PROV_DISCOVER_MODE_NONE);
        return 0;
    }
    if (prov_cli.state == PROV_CLI_DISCOVER) {
        // The callback needs the client id and mode that discovery_off wipes on the next line.
        prov_status_callback(MESH_MGR_STATUS_PROV_STOPPED, prov_cli.discover_mode);
        discovery_off();
        prov_cli.state = PROV_CLI_IDLE;
    }
    prov_cli.discover_enabled = 0;
    mesh_mgr_wake_mod_release(MESH_MGR_WAKE_PROV_DISCOVERY);
    return 0;
}

// Decides in IDLE what follows an attempt. With discovery still enabled and an address left it
// scans again; with no address left it reports NO_RESOURCE; with discovery disabled in the
// meantime it reports PROV_STOPPED. The last two cases end in discovery_off and the state stays
// IDLE.
int event_handler_continue_discover(void *) {
    MESH_LOGI("received continue discover event");
    if (prov_cli.discover_enabled && address_space_left()) {
        mesh_mgr_adv_scan(1);
        prov_cli_discover_reports(1);
        prov_cli.state = PROV_CLI_DISCOVER;
        return 0;
    }
    if (prov_cli.discover_enabled) {
        MESH_LOGE("not enought address space to start provisioning");
        prov_status_callback(MESH_MGR_STATUS_NO_RESOURCE, prov_cli.discover_mode);
    } else {
        prov_status_callback(MESH_MGR_STATUS_PROV_STOPPED, prov_cli.discover_mode);
    }
    discovery_off();
    return 0;
}

// True only when the uuid is found in the database and both cid and pid match; a device the
// database does not hold gives false, so it can go on to be provisioned.
bool known_switch(const uint8_t *uuid) {
    mesh_cdb_node *node = nullptr;
    if (mesh_cdb_api_get_node_reference_by_uuid(&node, uuid) != MESH_CDB_SUCCESS || !node) return false;
    return node->cid == kSwitchCid && node->pid == kSwitchPid;
}

void take_start_time() {
    // A failed clock read leaves an all-zero timestamp instead of the one from an earlier attempt.
    if (mesh_mgr_timestamp(&prov_timestamp) != 0) prov_timestamp = mesh_mgr_timestamp_t{};
}

// Filters one report and, if it qualifies, starts an attempt. A weak signal, an advertising bearer
// or a device absent from the OOB list returns 0 and leaves the machine in DISCOVER, waiting for
// the next report; later refusals go through prov_fail and leave that state.
int event_handler_discover(void *parameter) {
    auto *r = static_cast<const mesh_mgr_discover_result *>(parameter);
    if (!r) {
        MESH_LOGE("invalid parameter. msg = NULL");
        return 1;
    }
    if (r->discover_type != MESH_MGR_DISCOVER_UNPROV) {
        MESH_LOGE("prov cli received unexpected discover event. type = %d", r->discover_type);
        return 1;
    }
    // Each of the 16 uuid bytes gets three characters, plus one for the terminator: 49 in all.
    char bda[18], uuid[3 * 16 + 1];
    get_bd_addr_as_string(r->address, bda);
    print_uuid(uuid, r->identity, sizeof uuid);
    MESH_LOGI("discovered unprovisioned device. bda = %s, rssi = %d, bearer = %d, uuid = %s, oob = 0x%04x, ", bda,
              int(r->rssi), r->kind, uuid, r->oob_info);
    if (r->rssi < kRssiFloor || r->kind == PROV_BEARER_ADV) return 0;
    take_start_time();
    // In this mode only devices announced beforehand in the OOB info list are accepted; AUTO takes
    // any device that passed the signal and bearer filter.
    if (prov_cli.discover_mode == PROV_DISCOVER_MODE_WQZT) {
        if (!prov_cli_oob_contains(r->identity)) {
            MESH_LOGE("unprovisioned device is not in oob info list");
            return 0;
        }
    } else if (prov_cli.discover_mode != PROV_DISCOVER_MODE_AUTO) {
        MESH_LOGE("invalid discover mode. mode = %u", prov_cli.discover_mode);
        return prov_fail(PROVISIONING_FAILURE_INVALID_DISCOVER_MODE);
    }
    take_start_time();
    // One device is handled at a time. Reports stay off during the attempt, and the continue
    // handler turns them on again.
    prov_cli_discover_reports(0);
    mesh_mgr_netmon_stop();
    prov_cli.bearer = r->kind;
    if (r->kind == PROV_BEARER_REMOTE) {
        uint16_t proxy = 0;
        // For a remote device the connection goes to a proxy that reaches the server which
        // reported it, so the lookup fills peer_bda with the proxy's address. On the GATT bearer
        // peer_bda is the device's own address.
        const int err = mesh_mgr_rtable_get_best_proxy(r->server_address, prov_cli.peer_bda, &proxy);
        if (err != 0) {
            MESH_LOGE("get best proxy failed. err = %u", unsigned(err));
            return prov_fail(PROVISIONING_FAILURE_OTHER);
        }
        prov_cli.remote_net_idx = r->net_key_index;
        prov_cli.remote_server = r->server_address;
    } else if (r->kind == PROV_BEARER_GATT) {
        std::memcpy(prov_cli.peer_bda, r->address, 6);
    } else {
        MESH_LOGE("invalid prov bearer. prov bearer = %u", r->kind);
        return prov_fail(PROVISIONING_FAILURE_OTHER);
    }
    std::memcpy(prov_cli.uuid, r->identity, 16);
    // Has to follow the copy into prov_cli.uuid, which the lookup reads.
    if (known_switch(prov_cli.uuid)) {
        MESH_LOGI("3rd Reality Switch is not supported on this platform, skip");
        return prov_fail(PROVISIONING_FAILURE_OTHER);
    }
    // Depends on discover_mode and bearer being set already. An unsupported pair gives null, and
    // the attempt goes on uncounted.
    const char *name = prov_attempt_name();
    if (name) prov_cli_count(kAttemptSource, "prov_attempt", name, nullptr);
    // Owned by the context from here on; prov_cli_clear_attempt destroys it and clears the handle.
    if (mesh_mgr_timer_create(&prov_cli.prov_timer, 0, mesh_mgr_prov_cli_provision_timer_cb, nullptr) != 0) {
        MESH_LOGE("failed to create timer");
        return prov_fail(PROVISIONING_FAILURE_OTHER);
    }
    return prov_next(PROV_CLI_GATT_CONNECT, PROV_EV_GATT_CONNECT);
}

void discover_cb(uint8_t, const mesh_mgr_discover_result *result) {
    // The const_cast only fits the untyped handler signature: event_handler_discover reads the
    // result through a const pointer and copies what it keeps, so the result need not outlive this
    // call.
    post_event(PROV_EV_DISCOVER, const_cast<mesh_mgr_discover_result *>(result));
}

void gatt_connect_cb(uint8_t client_id, uint16_t gatt_handle, int32_t status, const uint8_t *bda) {
    // Events are accepted only for the id this client got at registration, so a connection of some
    // other GATT client cannot move the state machine.
    if (client_id != prov_cli.gatt_client_id) {
        MESH_LOGE("received gatt connect cb with unknown client id. expected client id = %u, received client id = %u",
                  prov_cli.gatt_client_id, client_id);
        return;
    }
    if (!bda) return;
    prov_gatt_params p{gatt_handle, status, {}};
    // The address is copied into a parameter block on the stack. That is enough because post_event
    // runs the handler before it returns, but a handler must not keep the pointer.
    std::memcpy(p.bda, bda, 6);
    post_event(PROV_EV_GATT_CONNECT_CB, &p);
}

void gatt_disconnect_cb(uint8_t client_id, uint16_t gatt_handle, int32_t status, const uint8_t *bda) {
    if (client_id != prov_cli.gatt_client_id) {
        MESH_LOGE("received gatt disconnect cb with unknown client id. expected client id = %u, received client id = "
                  "%u",
                  prov_cli.gatt_client_id, client_id);
        return;
    }
    if (!bda) return;
    prov_gatt_params p{gatt_handle, status, {}};
    std::memcpy(p.bda, bda, 6);
    post_event(PROV_EV_GATT_DISCONNECT_CB, &p);
}

}  // namespace

extern "C" {

// Entries are matched by position, so their order has to follow the failure codes. The array has a
// fixed size: an entry too many does not compile, but a forgotten one does and leaves a null
// pointer at the end.
const char *const PROVISIONING_FAILURE_NAME[PROVISIONING_FAILURES] = {
    "PROVISIONING_FAILURE_INVALID_DISCOVER_MODE",
    "PROVISIONING_FAILURE_GATT_CONNECTION_ERROR_FAILED_TO_CONNECT",
    "PROVISIONING_FAILURE_GATT_CONNECTION_ERROR_FAILED_TO_DISCONNECT",
    "PROVISIONING_FAILURE_GATT_CONNECTION_ERROR_FAILED_TO_OPEN_GATT",
    "PROVISIONING_FAILURE_GATT_CONNECTION_ERROR_GATT_DISCONNECTED",
    "PROVISIONING_FAILURE_GATT_IS_NOT_ESTABLISHED",
    "PROVISIONING_FAILURE_LINK_ERROR_FAILED_TO_OPEN_LINK",
    "PROVISIONING_FAILURE_LINK_ERROR_FAILED_TO_CLOSE_LINK",
    "PROVISIONING_FAILURE_LINK_ERROR_UNSUPPORTED_BEARER",
    "PROVISIONING_FAILURE_LINK_IS_NOT_ESTABLISHED",
    "PROVISIONING_FAILURE_LINK_IS_CLOSED",
    "PROVISIONING_FAILURE_INVALID_BEARER",
    "PROVISIONING_FAILURE_FAILED_TO_START_MESH_STACK",
    "PROVISIONING_FAILURE_FAILED_TO_ALLOCATE_RESOURCE",
    "PROVISIONING_FAILURE_STATIC_OOB_IS_NOT_SUPPORTED_BY_DEVICE",
    "PROVISIONING_FAILURE_FAILED_TO_SEARCH_OOB_INFO_LIST",
    "PROVISIONING_FAILURE_TIMEOUT",
    "PROVISIONING_FAILURE_CFG_SET_FILTER_TIMEOUT",
    "PROVISIONING_FAILURE_CFG_ERROR_FAILED_TO_CREATE_CFG_SESSION",
    "PROVISIONING_FAILURE_CFG_ERROR_FAILED_TO_GET_APP_KEY_INDEX",
    "PROVISIONING_FAILURE_CFG_ERROR_FAILED_TO_START_CONFIGURATION",
    "PROVISIONING_FAILURE_CFG_ERROR_FAILED_TO_DISCOVER_NEIGHBOR",
    "PROVISIONING_FAILURE_CFG_ERROR_GATT_DISCONNECTED",
    "PROVISIONING_FAILURE_CFG_ERROR_FAILED_TO_GET_COMP_DATA",
    "PROVISIONING_FAILURE_CFG_ERROR_OTHER",
    "PROVISIONING_FAILURE_OTHER",
};

// Looks up and runs the handler synchronously and passes on its result. It returns -1 for an event
// or state out of range and also for a pair without a handler, so -1 can simply mean that a
// callback came too late or too early.
int post_event(uint32_t event, void *parameter) {
    if (event >= PROV_CLI_EVENTS) {
        MESH_LOGE("invalid event. event = %d", int(event));
        return -1;
    }
    // Both indexes are checked before the lookup, as a corrupt state would otherwise read a
    // function pointer from outside the table.
    if (prov_cli.state >= PROV_CLI_STATES) {
        MESH_LOGE("prov cli is in a bad state. state = %u", unsigned(prov_cli.state));
        return -1;
    }
    MESH_LOGI("prov cli event dispatcher: state = %u, event = %u", unsigned(prov_cli.state), unsigned(event));
    const prov_cli_handler handler = kTable.h[prov_cli.state][event];
    return handler ? handler(parameter) : -1;
}

// The state changes before the event is posted, because the handler is looked up under the new
// state. The handler may itself call prov_next, so on return prov_cli.state can already be a later
// one than the state passed in.
int prov_next(uint32_t state, uint32_t event, void *parameter) {
    prov_cli.state = state;
    return post_event(event, parameter);
}

// Passes the address of its own argument, which is valid only while the FAIL handler runs. The
// result is 1 whatever that handler returns, so callers can return it directly as their failure.
int prov_fail(uint32_t reason) {
    prov_next(PROV_CLI_FAIL, PROV_EV_FAIL, &reason);
    return 1;
}

const char *prov_attempt_name(void) {
    const uint8_t m = prov_cli.discover_mode, b = prov_cli.bearer;
    if (m == PROV_DISCOVER_MODE_WQZT && b == PROV_BEARER_GATT) return "wqzt_gatt";
    if (m == PROV_DISCOVER_MODE_WQZT && b == PROV_BEARER_REMOTE) return "wqzt_remote";
    if (m == PROV_DISCOVER_MODE_AUTO && b == PROV_BEARER_GATT) return "vqk_gatt";
    if (m == PROV_DISCOVER_MODE_AUTO && b == PROV_BEARER_REMOTE) return "vqk_remote";
    MESH_LOGE("unsupported bearer and discovery mode. bearer = %u, mode = %u", b, m);
    return nullptr;
}

void prov_cli_count(const char *source, const char *key, const char *name, const char *dimension) {
    mesh_mlogc(MESH_MGR_TAG, MESH_MGR_METRIC_PROGRAM, source, MESH_MGR_METRIC_COMPONENT, key, name, 1, "count",
               dimension);
}

// Addresses the client stored in the context, so call it before client_id is reset. With no
// callbacks registered the status is dropped.
void prov_status_callback(uint8_t status, uint8_t mode) {
    if (prov_cli.callbacks && prov_cli.callbacks->mesh_prov_status_callback)
        prov_cli.callbacks->mesh_prov_status_callback(prov_cli.client_id, status, mode);
}

// Switches the local advertising reports in every mode and remote discovery only in AUTO, judged
// by the mode at the time of the call.
void prov_cli_discover_reports(uint8_t enable) {
    mesh_mgr_adv_discover(prov_cli.adv_client_id, enable);
    if (prov_cli.discover_mode != PROV_DISCOVER_MODE_AUTO) return;
    if (enable) mesh_mgr_netmon_remote_discover_enable();
    else mesh_mgr_netmon_remote_discover_disable();
}

void prov_cli_clear_cfg_block(void) {
    prov_cli.cfg_proxy_address = 0;
    std::memset(prov_cli.cfg_proxy_bda, 0, 6);
    prov_cli.cfg_gatt_handle = 0;
    prov_cli.retry_count = 0;
}

// Releases and zeroes what belongs to a single attempt. The session fields, such as
// discover_enabled, the mode and the registered client ids, are left alone so discovery can
// continue. Timer handles are set to null after being destroyed, so a repeated call does not
// destroy them twice.
void prov_cli_clear_attempt(void) {
    if (prov_cli.prov_timer) mesh_mgr_timer_destroy(prov_cli.prov_timer);
    if (prov_cli.cfg_timer) mesh_mgr_timer_destroy(prov_cli.cfg_timer);
    blemeshOsal_heapFree(prov_cli.blacklisted);
    std::memset(prov_cli.uuid, 0, 16);
    std::memset(prov_cli.peer_bda, 0, 6);
    prov_cli.bearer = 0;
    prov_cli.prov_gatt_handle = 0;
    prov_cli.remote_net_idx = 0;
    prov_cli.remote_server = 0;
    prov_cli.node_address = 0;
    prov_cli.elements = 0;
    prov_cli.prov_timer = nullptr;
    prov_cli.cfg_timer = nullptr;
    prov_cli.db_entries = 0;
    prov_cli.blacklisted = nullptr;
    prov_cli_clear_cfg_block();
}

void prov_cli_destroy_cfg_session(void) {
    // Handle 0 stands for no session, which makes repeated calls harmless; the session is stopped
    // before it is destroyed.
    if (!prov_cli.cfg_handle) return;
    mesh_mgr_cfg_stop(prov_cli.cfg_handle);
    mesh_mgr_cfg_destroy_session(prov_cli.cfg_handle);
    prov_cli.cfg_handle = 0;
}

int mesh_mgr_prov_cli_init(void) {
    // Deinit resets the whole context, so callbacks set before init are saved here and put back
    // afterwards.
    const mesh_mgr_prov_cli_callbacks *callbacks = prov_cli.callbacks;
    mesh_mgr_prov_cli_deinit();
    prov_cli.callbacks = callbacks;
    prov_cli.state = PROV_CLI_IDLE;
    // Registration must follow the reset, which would wipe the ids stored here. The first failure
    // ends init with an internal error, and the later ids then stay 0.
    if (mesh_mgr_gatt_register(gatt_connect_cb, gatt_disconnect_cb, mesh_mgr_prov_cli_gatt_filter_status_cb,
                               &prov_cli.gatt_client_id) != 0) {
        MESH_LOGE("failed to register gatt client id");
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    if (mesh_mgr_adv_register(discover_cb, MESH_MGR_DISCOVER_UNPROV, &prov_cli.adv_client_id) != 0) {
        MESH_LOGE("failed to register adv client id");
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    if (mesh_mgr_neighbor_register(prov_cli_neighbor_discover_cb, prov_cli_neighbor_get_cb,
                                   &prov_cli.neighbor_client_id) != 0) {
        MESH_LOGE("failed to register neighbor client id");
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    return MESH_MGR_STATUS_SUCCESS;
}

void mesh_mgr_prov_cli_deinit(void) {
    prov_cli_oob_free();
    prov_cli_destroy_cfg_session();
    prov_cli_clear_attempt();
    if (prov_cli.discover_enabled) mesh_mgr_wake_mod_release(MESH_MGR_WAKE_PROV_DISCOVERY);
    // Comes last: it overwrites the timer and session handles, the list pointers and the flag that
    // the calls above need for releasing what they own.
    prov_cli = prov_cli_context{};
}

void mesh_mgr_prov_cli_set_callbacks(const mesh_mgr_prov_cli_callbacks *callbacks) { prov_cli.callbacks = callbacks; }

uint32_t mesh_mgr_prov_cli_state(void) { return prov_cli.state; }

// Returns success once the request is accepted in IDLE, even if the enable handler then refuses it
// for lack of addresses; the client learns that from the status callback.
int mesh_mgr_prov_cli_start(uint8_t client_id, uint8_t mode) {
    if (prov_cli.state != PROV_CLI_IDLE) {
        MESH_LOGE("prov cli is busy. state = %u", unsigned(prov_cli.state));
        if (prov_cli.callbacks && prov_cli.callbacks->mesh_prov_status_callback)
            prov_cli.callbacks->mesh_prov_status_callback(client_id, MESH_MGR_STATUS_BUSY, mode);
        return MESH_MGR_STATUS_BUSY;
    }
    // Stored before the event is posted, as the enable handler reports to this client and chooses
    // remote discovery by this mode.
    prov_cli.discover_mode = mode;
    prov_cli.client_id = client_id;
    post_event(PROV_EV_ENABLE_DISCOVER, nullptr);
    return MESH_MGR_STATUS_SUCCESS;
}

// A success here during an attempt does not mean that everything has stopped: the attempt runs on,
// and PROV_STOPPED follows when the continue event is handled.
int mesh_mgr_prov_cli_stop(uint8_t client_id) {
    if (prov_cli.discover_enabled) return post_event(PROV_EV_DISABLE_DISCOVER, nullptr);
    MESH_LOGW("discover is already disabled");
    prov_status_callback(MESH_MGR_STATUS_PROV_STOPPED, PROV_DISCOVER_MODE_NONE);
    return MESH_MGR_STATUS_SUCCESS;
}

// Compares by enumeration order: 1 in states numbered below PROVISION, 0 from PROVISION upwards,
// including any state added after it.
int mesh_mgr_prov_is_safe_to_reload_cdb(void) { return prov_cli.state < PROV_CLI_PROVISION ? 1 : 0; }

void mesh_mgr_prov_cli_link_open_cb(uint8_t status, const uint8_t *uuid, uint32_t) {
    if (!uuid) {
        MESH_LOGE("invalid paramters");
        return;
    }
    // The second field is 0 for a direct link and 1 in the remote link report, which lets the
    // shared link handlers distinguish the two. The uuid serves only as a validity check and is
    // not passed on.
    prov_link_params p{status, 0, 0, 0, 0};
    post_event(PROV_EV_LINK_OPEN_CB, &p);
}

void mesh_mgr_prov_cli_link_close_cb(uint8_t status, const uint8_t *uuid, uint32_t) {
    if (!uuid) {
        MESH_LOGE("invalid paramters");
        return;
    }
    prov_link_params p{status, 0, 0, 0, 0};
    post_event(PROV_EV_LINK_CLOSE_CB, &p);
}

// One report serves for opening and closing, so the current state decides its meaning. State 2
// reported in LINK_OPEN becomes LINK_OPEN_CB; the same report in PROVISION becomes LINK_CLOSE_CB;
// in GATT_CONNECT it also becomes LINK_CLOSE_CB, which has no handler there and is dropped. A
// reported state of 1 is ignored as intermediate.
void mesh_mgr_prov_cli_remote_link_report_cb(uint16_t net_idx, uint16_t server, uint8_t status, uint8_t state,
                                             uint8_t reason) {
    if (state != 0 && state != 2) {
        MESH_LOGD("ignore intermediate state");
        return;
    }
    prov_link_params p{status, 1, net_idx, server, reason};
    post_event(prov_cli.state == PROV_CLI_LINK_OPEN ? PROV_EV_LINK_OPEN_CB : PROV_EV_LINK_CLOSE_CB, &p);
}

void mesh_mgr_prov_cli_remote_cap_cb(uint8_t elements, uint16_t algorithms, uint8_t pub_key_type,
                                     uint8_t static_oob_type, uint8_t output_oob_size, uint16_t output_oob_action,
                                     uint8_t input_oob_size, uint16_t input_oob_action) {
    prov_cap_params p{elements,        algorithms,        pub_key_type,   static_oob_type,
                      output_oob_size, output_oob_action, input_oob_size, input_oob_action};
    post_event(PROV_EV_REMOTE_CAP_CB, &p);
}

// Returns the dispatcher's result, so the caller gets -1 when this arrives in any state but
// PROVISION.
int mesh_mgr_prov_cli_oob_val_cb(uint8_t, uint8_t, uint8_t) {
    return post_event(PROV_EV_OOB_VAL_CB, nullptr);
}

void mesh_mgr_prov_cli_prov_cb(uint8_t status, uint32_t address_word, uint32_t, const uint8_t *device_key) {
    // The word carries two 16-bit values, low half first: 0x00030040 is split into 0x0040 and
    // 0x0003.
    prov_result_params p{status, uint16_t(address_word), uint16_t(address_word >> 16), {}};
    // The key is copied only on success; after a failure, or without a key, the block holds 16
    // zero bytes.
    if (status == 0 && device_key) std::memcpy(p.device_key, device_key, 16);
    post_event(PROV_EV_PROV_CB, &p);
}

}  // extern "C"
