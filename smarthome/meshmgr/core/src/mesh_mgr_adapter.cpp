// Stack and Bluetooth callback adapter. The stack's timers are the
// manager's; Bluetooth callbacks only copy and post to the manager thread.
// Slots of modules that are not part of the library yet stay empty.
#include "mesh_mgr_adapter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "mesh_mgr_adv.h"
#include "mesh_mgr_cfg.h"
#include "mesh_mgr_fw_update.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_if.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_msg.h"
#include "mesh_mgr_netmon.h"
#include "mesh_mgr_unprov.h"
#include "mesh_mgr_persist.h"
#include "mesh_mgr_prov_cli.h"
#include "mesh_mgr_timer.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_mgr.h"

namespace {

// Upper bound on the bytes of a single mesh_rand_num_cb request; 256 itself is still accepted.
constexpr uint32_t kRandomMax = 256;
// Added by remaining_ticks_cb to the value of a running timer. Even a value of 0 then gives 100,
// so the answer differs from the 0 that stands for a stopped timer.
constexpr uint32_t kRunningTicksExtra = 100;

// Hands an advertisement of the stack to the advertising module. A null or empty one is refused
// with 1 before the module sees it; otherwise the result is the module's own. The context and the
// two words pass through untouched.
int adv_send_cb(const uint8_t *data, uint16_t length, const uint8_t *app_ctx, void *word1, void *word2) {
    if (!data || !length) {
        MESH_LOGE("invalid parameters");
        return 1;
    }
    // Two hex digits per byte plus the terminator. The text serves the log line alone; the module
    // gets the original bytes.
    char hex[2 * MESH_MGR_ADV_DATA_MAX + 1];
    MESH_LOGD("data = %s, len = %d, appCtx = %p", bytes_to_hex(data, length, hex, sizeof hex), length,
              static_cast<const void *>(app_ctx));
    return mesh_mgr_adv_send(data, length, app_ctx, word1, word2);
}

// Makes the same check as adv_send_cb: null or empty data is refused with 1, and otherwise the
// GATT module's result goes back to the stack.
int gatt_send_data_cb(uint16_t gatt_handle, const uint8_t *data, uint16_t length, const uint8_t *app_ctx) {
    if (!data || !length) {
        MESH_LOGE("invalid parameters");
        return 1;
    }
    return mesh_mgr_gatt_send(gatt_handle, data, length, app_ctx);
}

// A stack that reports only the filter type and list size of a proxy's
// Filter Status leaves its source and network 0.
void mesh_proxy_filter_status_cb(uint16_t gatt_handle, uint8_t filter_type, uint16_t list_size) {
    // The first two zeros stand for the network index and the source. The fourth argument is 0 in
    // the variant with the source as well, since neither callback brings a value for it.
    mesh_mgr_gatt_process_filter_status(0, 0, gatt_handle, 0, filter_type, list_size);
}

// The same with the proxy node's address, which proxy management and the
// network monitor check before they trust the link.
void mesh_proxy_filter_status_src_cb(uint16_t net_idx, uint16_t source, uint16_t gatt_handle, uint8_t filter_type,
                                     uint16_t list_size) {
    mesh_mgr_gatt_process_filter_status(net_idx, source, gatt_handle, 0, filter_type, list_size);
}

void mesh_remote_prov_cli_scan_status_cb(uint16_t net_idx, uint16_t server, uint8_t status, uint8_t state,
                                         uint8_t items_limit, uint8_t timeout_s) {
    mesh_mgr_netmon_remote_prov_cli_scan_status_cb(net_idx, server, status, state, items_limit, timeout_s);
}

void mesh_health_fault_status_cb(uint16_t source, uint8_t test_id, uint16_t company_id, const uint8_t *faults,
                                 uint16_t fault_count, const uint8_t *rx_ctx) {
    mesh_mgr_netmon_health_status(source, test_id, company_id, faults, fault_count, rx_ctx);
}

// Firmware update and BLOB transfer answers go to the firmware update
// module; the information entries are copied whole (ID and URI) first.
constexpr size_t kFwInfoEntry = 365, kFwUriLengthAt = 109, kFwUriAt = 110, kFwIdMax = 108, kFwUriMax = 255;

// Turns the stack's packed array of entries into a heap copy of the same layout, passes that to
// the firmware update module and frees it. A null array is accepted only together with a count of
// 0.
void mesh_fw_update_info_status_cb(uint16_t net_idx, uint16_t node, uint8_t count, uint8_t first_idx,
                                   const uint8_t *entries) {
    MESH_LOGI("addr 0x%04x num_entries %u first_idx %u", node, count, first_idx);
    if (!entries && count > 0) {
        MESH_LOGE("wrong input. num_entries %u entries %p", count, static_cast<const void *>(entries));
        return;
    }
    // An empty answer is still an answer, so it is reported with no entries rather than dropped,
    // and no memory is allocated for it.
    if (count == 0) {
        fw_update_gw_fw_info_status_cb(net_idx, node, 0, first_idx, nullptr);
        return;
    }
    // The memory is zeroed, so the bytes behind a short ID or URI are 0 in the copy, whatever the
    // stack left there.
    auto *copies = static_cast<uint8_t *>(blemeshOsal_heapCalloc(count, kFwInfoEntry));
    if (!copies) {
        MESH_LOGE("alloc failed for entries");
        return;
    }
    // Sized for the longest URI, 255 bytes or 510 digits and the terminator; the ID of at most 108
    // bytes needs 217 and shares the buffer.
    char text[2 * kFwUriMax + 1];
    for (uint8_t i = 0; i < count; ++i) {
        // Entries lie 365 bytes apart: the ID length at 0, the ID at 1 to 108, the URI length at
        // 109 and the URI at 110 to 364. Entry 2 therefore starts at byte 730.
        const uint8_t *from = entries + size_t(i) * kFwInfoEntry;
        uint8_t *to = copies + size_t(i) * kFwInfoEntry;
        // The ID length is cut to 108 because the URI length follows directly behind the ID field.
        // A reported length of 120 would otherwise copy over it and into the URI.
        const uint8_t idLength = from[0] < kFwIdMax ? from[0] : uint8_t(kFwIdMax);
        // Needs no cut: a byte holds at most 255, which is just the room from offset 110 to the
        // end of the entry.
        const uint8_t uriLength = from[kFwUriLengthAt];
        to[0] = idLength;
        std::memcpy(to + 1, from + 1, idLength);
        to[kFwUriLengthAt] = uriLength;
        std::memcpy(to + kFwUriAt, from + kFwUriAt, uriLength);
        MESH_LOGI("entry[%d] fw_id_len %u uri_len %u", i, idLength, uriLength);
        MESH_LOGI("entry[%d] fw_id %s", i, bytes_to_hex(to + 1, idLength, text, sizeof text));
        MESH_LOGI("entry[%d] uri %s", i, bytes_to_hex(to + kFwUriAt, uriLength, text, sizeof text));
    }
    fw_update_gw_fw_info_status_cb(net_idx, node, count, first_idx, copies);
    // The copies are gone as soon as the module returns, so whatever it needs later has to be
    // taken during the call.
    blemeshOsal_heapFree(copies);
}

void mesh_fw_update_metadata_status_cb(uint16_t net_idx, uint16_t node, uint8_t status, uint8_t additional_info,
                                       uint8_t image_index) {
    MESH_LOGI("mesh_fw_update_metadata_status_cb: addr 0x%04x status %u AddInfo %u fwimageid %u", node, status,
              additional_info, image_index);
    fw_update_gw_fw_metadata_status_cb(net_idx, node, status, additional_info, image_index);
}

void mesh_fw_update_status_cb(uint16_t net_idx, uint16_t node, uint8_t status, uint8_t phase, uint8_t ttl,
                              uint8_t additional_info, uint16_t timeout_base, const uint8_t blob_id[8],
                              uint8_t image_index) {
    // Sixteen digits and the terminator. Without a blob ID the text stays empty for the log, and
    // the module is handed the null pointer as it came.
    char text[17] = "";
    if (blob_id) bytes_to_hex(blob_id, 8, text, sizeof text);
    MESH_LOGI("addr 0x%04x status %u phase %u blob id %s", node, status, phase, text);
    fw_update_gw_fw_update_status_cb(net_idx, node, status, phase, ttl, additional_info, timeout_base, blob_id,
                                     image_index);
}

void mesh_blob_xfer_status_cb(uint16_t node, uint8_t status, uint8_t mode, uint8_t phase, uint8_t has_id,
                              uint64_t blob_id, uint8_t has_size, uint32_t size, uint8_t block_size_log, uint16_t mtu,
                              const uint8_t *not_received, uint16_t list_length) {
    MESH_LOGI("addr 0x%04x status %u mode %u phase %u size %u", node, status, mode, phase, unsigned(size));
    fw_update_gw_blob_xfer_status_cb(node, status, mode, phase, has_id, blob_id, has_size, size, block_size_log, mtu,
                                     not_received, list_length);
}

void mesh_blob_info_status_cb(uint16_t node, uint8_t min_log, uint8_t max_log, uint16_t max_chunks,
                              uint16_t max_chunk_size, uint32_t max_size, uint16_t mtu, uint8_t modes) {
    MESH_LOGI("addr 0x%04x block log %u-%u chunk size %u", node, min_log, max_log, max_chunk_size);
    fw_update_gw_cb_blob_info_status_cb(node, min_log, max_log, max_chunks, max_chunk_size, max_size, mtu, modes);
}

void mesh_blob_block_status_cb(uint16_t node, uint8_t status, uint8_t format, uint16_t block, uint16_t chunk_size,
                               const uint8_t *missing, uint16_t missing_length) {
    MESH_LOGI("addr 0x%04x status %u format %u block %u", node, status, format, block);
    fw_update_gw_cb_blob_block_status_cb(node, status, format, block, chunk_size, missing, missing_length);
}

// The stack's timer callback takes its user data only; the manager's
// callback adds the handle, so the pair is kept in a small record.
struct StackTimer {
    // The stack's own function and argument, which stack_timer_expired calls when the manager's
    // timer runs out.
    blemesh_timer_fn callback;
    void *user_data;
};

// Bridges the two callback forms: the manager's handle is dropped, and the user data is the
// StackTimer made by create_timer_cb, which leads to the stack's callback.
void stack_timer_expired(mesh_mgr_timer_handle, void *user_data) {
    auto *t = static_cast<StackTimer *>(user_data);
    t->callback(t->user_data);
}

// Returns -1 for a missing argument or when memory runs out, otherwise the timer module's result.
// The new handle is written through `timer`; the stack then passes it to the start, stop and
// remaining-ticks functions below.
int create_timer_cb(void **timer, blemesh_timer_fn callback, void *user_data) {
    if (!timer || !callback) return -1;
    // The stack never destroys its timers: the record lives as long as the process.
    auto *t = static_cast<StackTimer *>(blemeshOsal_heapMalloc(sizeof(StackTimer)));
    if (!t) return -1;
    *t = StackTimer{callback, user_data};
    const int result = mesh_mgr_timer_create(timer, 0, stack_timer_expired, t);
    // When creation fails no timer refers to the record, so this is the one place where it is
    // released.
    if (result != 0) blemeshOsal_heapFree(t);
    return result;
}

int stop_timer_cb(void *timer) { return mesh_mgr_timer_stop(timer); }
int start_timer_cb(void *timer, uint32_t ms) { return mesh_mgr_timer_start(timer, ms); }
// Fits the signed remaining_ticks_cb to the unsigned signature of the stack's table; a running
// timer asked with 50 answers 150.
uint32_t remaining_ticks_adapter(void *timer, uint32_t value) { return uint32_t(remaining_ticks_cb(timer, int(value))); }

// Has the provisioning database written again when the stack reports a change to its sequence
// configuration.
void bt_mesh_config_sequence_cb() { mesh_mgr_persist_backup_pdb(); }

void bt_mesh_config_IV_cb() {
    MESH_LOGI(" Storing the current IV configuration in the PDB");
    mesh_mgr_persist_IV_backup();
}

// Composition data of a node: copied for the configuration client and
// released after it, so the stack's lists never leak.
void mesh_node_comp_data_cb(int, uint16_t address, blemesh_comp_data_t *composition) {
    // Without a composition there is nothing to copy or release, so the configuration client hears
    // nothing of this node.
    if (!composition) {
        MESH_LOGW("Received Invalid Compostion data for node %d", address);
        return;
    }
    // Besides copying, this call takes the model lists over from the stack's record, so on success
    // the copy is their one owner.
    mesh_mgr_comp_data *copy = copy_stack_comp_data_to_mesh_mgr_comp_data(composition);
    if (!copy) {
        MESH_LOGW("Malloc failed");
        return;
    }
    // The address comes from the callback's argument and replaces whatever the copied head held.
    copy->nodeAddress = address;
    mesh_mgr_cfg_comp_data_status_cb(0, address, copy->page, copy);
    // Releases the copy with its element array and model lists. The configuration client therefore
    // has the data just for the length of the call above.
    free_mesh_mgr_comp_data(copy);
}

// Configuration statuses for the configuration client. Where the stack
// gives no network key index, it is 0; a subscription status has no source
// of its own, so the element address stands for it. Retransmit intervals
// come as steps and go on as milliseconds.
void mesh_app_key_added_cb(uint8_t status, uint16_t source, uint16_t app_key_index) {
    // Mind the order: the stack gives the status before the source, the manager's function takes
    // the source first.
    mesh_mgr_cfg_appkey_status_cb(0, source, status, app_key_index);
}

void mesh_bind_confim_cb(uint16_t net_idx, uint16_t source, uint8_t status, uint16_t element, uint16_t model_id,
                         uint16_t app_key_index) {
    mesh_mgr_cfg_mod_app_status_cb(net_idx, source, status, element, model_id, app_key_index);
}

void mesh_model_sub_cb(uint8_t status, uint16_t element, uint32_t model_id, uint16_t subscription) {
    // The element goes in twice, first in the place of the source and then as the element itself.
    mesh_mgr_cfg_mod_sub_status_cb(0, element, status, element, uint16_t(model_id), subscription);
}

void mesh_relay_status_cb(uint16_t net_idx, uint16_t source, uint8_t relay, uint8_t count, uint8_t interval) {
    // The interval is converted here, so the configuration client sees milliseconds and not the
    // step count of the message.
    mesh_mgr_cfg_relay_status_cb(net_idx, source, relay, count, mesh_mgr_cfg_relay_interval_from_steps(interval));
}

void mesh_node_identity_status_cb(uint16_t net_idx, uint16_t source, uint8_t status, uint16_t identity_net_idx,
                                  uint8_t identity) {
    mesh_mgr_cfg_node_identity_status_cb(net_idx, source, status, identity_net_idx, identity);
}

void mesh_cfg_net_trans_cb(uint16_t net_idx, uint16_t source, uint8_t count, uint8_t interval_steps) {
    // Unlike the relay and publication intervals, this one is passed on as the step count that was
    // received.
    mesh_mgr_cfg_net_trans_status_cb(net_idx, source, count, interval_steps);
}

void mesh_cfg_beacon_status_cb(uint16_t net_idx, uint16_t source, uint8_t beacon) {
    mesh_mgr_cfg_beacon_status_cb(net_idx, source, beacon);
}

void mesh_cfg_gatt_proxy_status_cb(uint16_t net_idx, uint16_t source, uint8_t proxy) {
    mesh_mgr_cfg_gatt_proxy_status_cb(net_idx, source, proxy);
}

void mesh_model_pub_cb(uint8_t status, uint16_t source, uint16_t element, uint32_t model_id, uint16_t publish,
                       uint16_t app_key_index, uint8_t credential, uint8_t ttl, uint8_t steps, uint8_t resolution,
                       uint8_t count, uint8_t interval) {
    // The stack's status comes first and the manager's second, behind the source. The publish
    // period stays split into steps and resolution; just the retransmit interval is converted.
    mesh_mgr_cfg_mod_pub_status_cb(0, source, status, element, uint16_t(model_id), publish, app_key_index, credential,
                                   ttl, steps, resolution, count, mesh_mgr_cfg_pub_interval_from_steps(interval));
}

// Provisioning: capabilities, the static OOB request, the result (its
// status reduced to 0 or 1) and remote link reports.
void mesh_remote_cap_cb(uint8_t elements, uint16_t algorithms, uint8_t pub_key_type, uint8_t static_oob_type,
                        uint8_t output_oob_size, uint16_t output_oob_action, uint8_t input_oob_size,
                        uint16_t input_oob_action) {
    mesh_mgr_prov_cli_remote_cap_cb(elements, algorithms, pub_key_type, static_oob_type, output_oob_size,
                                    output_oob_action, input_oob_size, input_oob_action);
}

// The only gateway callback with a result: what the provisioning client returns goes straight back
// to the stack.
int mesh_oob_val_cb(uint8_t method, uint8_t action, uint8_t size) {
    return mesh_mgr_prov_cli_oob_val_cb(method, action, size);
}

void mesh_prov_status_cb(uint8_t status, uint32_t address_word, uint32_t value, const uint8_t *device_key) {
    mesh_mgr_prov_cli_prov_cb(status ? 1 : 0, address_word, value, device_key);
}

void mesh_remote_prov_cli_link_report_cb(uint16_t net_idx, uint16_t server, uint8_t status, uint8_t state,
                                         uint8_t reason) {
    mesh_mgr_prov_cli_remote_link_report_cb(net_idx, server, status, state, reason);
}

// A remote provisioning server's scan report: an unprovisioned device seen
// by that server, offered to the discovery clients like a beacon.
void mesh_remote_prov_cli_scan_report_cb(uint16_t netKeyIndex, uint16_t server, uint8_t rssi, const uint8_t uuid[16],
                                         uint16_t oobInformation) {
    // Starts out zeroed, so a report without a UUID is still offered, with an identity of zeros,
    // and fields not set below hold 0.
    mesh_mgr_discover_result result{};
    // The signal strength arrives as an unsigned byte and is read as a signed one: 196 becomes
    // -60.
    result.rssi = int8_t(rssi);
    result.discover_type = MESH_MGR_DISCOVER_UNPROV;
    result.kind = MESH_MGR_DISCOVER_BEARER_REMOTE;
    if (uuid) std::memcpy(result.identity, uuid, sizeof result.identity);
    result.oob_info = oobInformation;
    result.net_key_index = netKeyIndex;
    result.server_address = server;
    // The result lives in this function's frame, so the pointer is valid just until the call
    // returns.
    mesh_mgr_adv_process_discover(&result);
}

// A configuration client status: the key byte, no second byte.
void mesh_node_cfg_client_status_cb(uint8_t key_byte, uint16_t source, uint32_t opcode, uint16_t length,
                                    const uint8_t *payload, const uint8_t *rx_ctx) {
    mesh_mgr_cfgmsg_recv(source, opcode, payload, uint8_t(length), key_byte, 0, rx_ctx);
}

void mesh_model_status_cb(uint16_t source, uint16_t destination, uint8_t byte_a, uint8_t byte_b,
                          const uint8_t *payload, uint16_t length, uint32_t opcode, const uint8_t *rx_ctx) {
    // The two bytes change places on the way: byte_b is passed before byte_a. Both have the same
    // type, so the compiler would not notice a mix-up.
    mesh_mgr_modmsg_recv(source, destination, opcode, payload, length, byte_b, byte_a, rx_ctx);
}

// Fills the table by field name, so the order of the lines does not matter. The table is zeroed
// first, which leaves a slot that is not assigned here null.
gateway_cb makeGatewayTable() {
    gateway_cb table{};
    table.mesh_node_comp_data_cb = mesh_node_comp_data_cb;
    table.mesh_app_key_added_cb = mesh_app_key_added_cb;
    table.mesh_remote_cap_cb = mesh_remote_cap_cb;
    table.mesh_oob_val_cb = mesh_oob_val_cb;
    table.mesh_prov_status_cb = mesh_prov_status_cb;
    table.mesh_remote_prov_cli_link_report_cb = mesh_remote_prov_cli_link_report_cb;
    table.mesh_bind_confim_cb = mesh_bind_confim_cb;
    table.mesh_model_sub_cb = mesh_model_sub_cb;
    table.mesh_relay_status_cb = mesh_relay_status_cb;
    table.mesh_node_identity_status_cb = mesh_node_identity_status_cb;
    table.mesh_cfg_net_trans_cb = mesh_cfg_net_trans_cb;
    table.mesh_cfg_beacon_status_cb = mesh_cfg_beacon_status_cb;
    table.mesh_cfg_gatt_proxy_status_cb = mesh_cfg_gatt_proxy_status_cb;
    table.mesh_model_pub_cb = mesh_model_pub_cb;
    table.mesh_remote_prov_cli_scan_report_cb = mesh_remote_prov_cli_scan_report_cb;
    table.mesh_proxy_filter_status_cb = mesh_proxy_filter_status_cb;
    table.mesh_proxy_filter_status_src_cb = mesh_proxy_filter_status_src_cb;
    table.mesh_remote_prov_cli_scan_status_cb = mesh_remote_prov_cli_scan_status_cb;
    table.mesh_health_fault_status_cb = mesh_health_fault_status_cb;
    table.mesh_node_cfg_client_status_cb = mesh_node_cfg_client_status_cb;
    table.mesh_model_status_cb = mesh_model_status_cb;
    table.bt_mesh_config_sequence_cb = bt_mesh_config_sequence_cb;
    table.bt_mesh_config_IV_cb = bt_mesh_config_IV_cb;
    table.mesh_fw_update_info_status_cb = mesh_fw_update_info_status_cb;
    table.mesh_fw_update_metadata_status_cb = mesh_fw_update_metadata_status_cb;
    table.mesh_fw_update_status_cb = mesh_fw_update_status_cb;
    table.mesh_blob_xfer_status_cb = mesh_blob_xfer_status_cb;
    table.mesh_blob_info_status_cb = mesh_blob_info_status_cb;
    table.mesh_blob_block_status_cb = mesh_blob_block_status_cb;
    return table;
}

// Acts on state 0 alone, the adapter going off; other states are just logged. It runs directly in
// the Bluetooth callback and posts nothing to the manager thread, unlike the callbacks below.
void bleIf_adapterStateChangeCallback(int status, uint8_t state) {
    MESH_LOGI("status = %d, state = %u", status, state);
    if (state != 0) return;
    // The metric has to go out before the exit below, since nothing after that call runs.
    if (disable_metrics) MESH_LOGW("Metrics disabled");
    else
        blemeshOsal_logTaviraMetricCount("du15jna9", "1vy8/9/99006373", "conn_ble_mesh", "bt", "adapter_off", 1.0,
                                         "count", nullptr);
    MESH_LOGE("Bluetooth off; rebooting native.");
    // Ends the whole process with status 1. Exit handlers and static destructors run, but objects
    // in the frames of running functions are not destroyed.
    std::exit(1);
}

// One handler per event type, set through mesh_mgr_ble_set_handler and looked up by
// ble_event_handler. A null entry means that events of the type are freed without being handled.
mesh_mgr_ble_handler bleHandlers[MESH_MGR_BLE_EVENT_TYPES] = {};

// Frees a payload from the inside out, as the nested pointers can't be reached once the outer
// block is gone. Two types own further memory: the service list with its characteristics, and the
// notification's data. A new payload type with pointers of its own needs a branch here.
void freePayload(uint32_t type, void *payload) {
    if (!payload) return;
    if (type == MESH_MGR_BLE_GATT_DB) {
        auto *db = static_cast<mesh_mgr_ble_gatt_db *>(payload);
        // Also works on a half-built database: a null service list skips the loop, and services
        // not filled yet hold null characteristics from the zeroed allocation.
        for (uint8_t i = 0; db->services && i < db->service_count; ++i)
            blemeshOsal_heapFree(db->services[i].characteristics);
        blemeshOsal_heapFree(db->services);
    } else if (type == MESH_MGR_BLE_NOTIFICATION) {
        blemeshOsal_heapFree(static_cast<mesh_mgr_ble_notification *>(payload)->data);
    }
    blemeshOsal_heapFree(payload);
}

// Posts a copied payload; on any failure everything is freed.
template <typename Payload>
void postBle(uint32_t type, Payload *payload) {
    // Callers pass on a failed allocation as null, so it is logged here for all of them and no
    // event is posted.
    if (!payload) {
        MESH_LOGE("malloc() failed");
        return;
    }
    auto *event = static_cast<mesh_mgr_ble_event *>(blemeshOsal_heapMalloc(sizeof(mesh_mgr_ble_event)));
    if (!event) {
        MESH_LOGE("malloc() failed");
        freePayload(type, payload);
        return;
    }
    *event = mesh_mgr_ble_event{type, payload};
    // Once the post succeeds, the event and its payload belong to the queue, and ble_event_handler
    // or ble_event_discard frees them. After a failed post they are still owned here and are freed
    // at once.
    if (mesh_mgr_event_post(ble_event_handler, event) != 0) {
        MESH_LOGE("mesh_mgr_event_post() failed");
        freePayload(type, payload);
        blemeshOsal_heapFree(event);
    }
}

template <typename Payload>
Payload *newPayload() {
    // Zeroed memory matters for the nested payloads: freePayload may meet them before their
    // pointers are set. Null on failure goes on to postBle, which logs it.
    return static_cast<Payload *>(blemeshOsal_heapCalloc(1, sizeof(Payload)));
}

void invalid() { MESH_LOGE("invalid parameter(s)"); }

void bleIf_connStateChangeCallback(int status, uint8_t state, uint16_t handle, const uint8_t address[6]) {
    // A connection that failed never had a handle: its report carries 0 and
    // must still reach the scheduler, or the attempt waits out its time-out.
    if ((!handle && status == 0) || !address) return invalid();
    // Just 0 and 1 have a translation for the payload below; another state is logged and dropped.
    if (state != 0 && state != 1) {
        MESH_LOGE("unhandled state. state = %u", state);
        return;
    }
    auto *p = newPayload<mesh_mgr_ble_conn_state>();
    // State 1 is passed on as 2 and state 0 stays 0. The address is left empty here and filled by
    // the copy on the next line.
    if (p) *p = mesh_mgr_ble_conn_state{handle, {}, status, uint8_t(state == 1 ? 2 : 0)};
    if (p) std::memcpy(p->address, address, 6);
    postBle(MESH_MGR_BLE_CONN_STATE, p);
}

void bleIf_configMtuCallback(int status, uint16_t handle, uint16_t mtu) {
    // A handle of 0 is refused whatever the status, in contrast to the connection report above,
    // where a failed attempt may carry it.
    if (!handle) return invalid();
    auto *p = newPayload<mesh_mgr_ble_mtu>();
    if (p) *p = mesh_mgr_ble_mtu{handle, status, mtu};
    postBle(MESH_MGR_BLE_MTU, p);
}

void bleIf_discoverServiceCallback(int status, uint16_t handle) {
    if (!handle) return invalid();
    auto *p = newPayload<mesh_mgr_ble_search_done>();
    if (p) *p = mesh_mgr_ble_search_done{handle, status};
    postBle(MESH_MGR_BLE_SEARCH_DONE, p);
}

// Makes a deep copy of the service list in up to three levels: the payload, its services and each
// service's characteristics. If an allocation fails midway, all of it is freed and nothing is
// posted, so the manager does not see a partial database.
void bleIf_getServiceCallback(int, uint16_t handle, const blemeshBtal_service_t *services, uint8_t count) {
    // A null list is fine with a count of 0: the event then goes out with no services.
    if (!handle || (!services && count)) return invalid();
    auto *p = newPayload<mesh_mgr_ble_gatt_db>();
    if (!p) return postBle(MESH_MGR_BLE_GATT_DB, p);
    p->handle = handle;
    if (count) {
        p->services = static_cast<mesh_mgr_ble_service *>(blemeshOsal_heapCalloc(count, sizeof(mesh_mgr_ble_service)));
        if (!p->services) {
            freePayload(MESH_MGR_BLE_GATT_DB, p);
            // The payload is freed already; posting null just produces the common log line.
            return postBle<mesh_mgr_ble_gatt_db>(MESH_MGR_BLE_GATT_DB, nullptr);
        }
        // Set before the loop, so that freePayload visits the whole array if a later allocation
        // fails. With five services and a failure at the third, the first two lists are freed and
        // the other entries are still null.
        p->service_count = count;
        for (uint8_t i = 0; i < count; ++i) {
            const blemeshBtal_service_t &from = services[i];
            mesh_mgr_ble_service &to = p->services[i];
            to.uuid = from.uuid;
            // A service without characteristics keeps its UUID in the copy, with a null list and a
            // count of 0.
            if (!from.characteristicCount || !from.characteristics) continue;
            to.characteristics = static_cast<mesh_mgr_ble_characteristic *>(
                blemeshOsal_heapCalloc(from.characteristicCount, sizeof(mesh_mgr_ble_characteristic)));
            if (!to.characteristics) {
                freePayload(MESH_MGR_BLE_GATT_DB, p);
                return postBle<mesh_mgr_ble_gatt_db>(MESH_MGR_BLE_GATT_DB, nullptr);
            }
            // The count follows the successful allocation, so it is non-zero just when there is a
            // list behind it.
            to.characteristic_count = from.characteristicCount;
            for (uint8_t c = 0; c < from.characteristicCount; ++c)
                to.characteristics[c] = mesh_mgr_ble_characteristic{from.characteristics[c].uuid,
                                                                    from.characteristics[c].notify};
        }
    }
    postBle(MESH_MGR_BLE_GATT_DB, p);
}

void bleIf_setNotificationCallback(int status, uint16_t handle, uint8_t enabled, uint16_t service,
                                   uint16_t characteristic) {
    if (!handle) return invalid();
    auto *p = newPayload<mesh_mgr_ble_notification_set>();
    // The payload takes the enabled flag before the status, the reverse of the callback's
    // parameters.
    if (p) *p = mesh_mgr_ble_notification_set{handle, enabled, status, service, characteristic};
    postBle(MESH_MGR_BLE_NOTIFICATION_SET, p);
}

void bleIf_notificationCallback(uint16_t handle, uint16_t service, uint16_t characteristic, const uint8_t *data,
                                uint16_t length) {
    if (!handle || !data || !length) return invalid();
    auto *p = newPayload<mesh_mgr_ble_notification>();
    if (p) {
        // The bytes go into a block of their own, because the caller's buffer can't be relied on
        // once the callback has returned. The payload owns the block, and freePayload releases it.
        p->data = static_cast<uint8_t *>(blemeshOsal_heapMalloc(length));
        if (!p->data) {
            freePayload(MESH_MGR_BLE_NOTIFICATION, p);
            return postBle<mesh_mgr_ble_notification>(MESH_MGR_BLE_NOTIFICATION, nullptr);
        }
        std::memcpy(p->data, data, length);
        p->handle = handle;
        p->service = service;
        p->characteristic = characteristic;
        p->length = length;
    }
    postBle(MESH_MGR_BLE_NOTIFICATION, p);
}

void bleIf_writeCharacteristicCallback(int status, uint16_t handle, uint16_t service, uint16_t characteristic) {
    if (!handle) return invalid();
    auto *p = newPayload<mesh_mgr_ble_write_done>();
    if (p) *p = mesh_mgr_ble_write_done{handle, status, service, characteristic};
    postBle(MESH_MGR_BLE_WRITE_DONE, p);
}

void bleIf_scanResultCallback(const blemeshBtal_scanRecord_t *record, int marker) {
    // The marker must be non-zero but is not used for anything else.
    if (!record || !marker) return invalid();
    auto *p = newPayload<mesh_mgr_ble_scan_result>();
    if (p) {
        std::memcpy(p->address, record->address, 6);
        p->rssi = record->rssi;
        // Copies the full size of the payload's array whatever the advertisement's own length, so
        // the record's data must be at least that large.
        std::memcpy(p->data, record->data, sizeof p->data);
    }
    postBle(MESH_MGR_BLE_SCAN_RESULT, p);
}

void bleIf_advStateChangeCallback(int status, uint8_t instance, uint8_t state) {
    // There is no connection handle to check here; the state is the one value that is validated.
    if (state != 0 && state != 1) {
        MESH_LOGE("unhandled state. state = %u", state);
        return;
    }
    auto *p = newPayload<mesh_mgr_ble_adv_state>();
    if (p) *p = mesh_mgr_ble_adv_state{uint32_t(status), instance, state};
    postBle(MESH_MGR_BLE_ADV_STATE, p);
}

}  // namespace

extern "C" {

// Filled by position, so the order must match the fields of adapter_cb. The stack sends, and runs
// its timers, through these six functions.
const adapter_cb mesh_mgr_adapter_cb = {adv_send_cb, gatt_send_data_cb, create_timer_cb,
                               stop_timer_cb, start_timer_cb, remaining_ticks_adapter};

// Built by a function call during static initialisation and, unlike the two tables beside it, not
// const.
gateway_cb mesh_mgr_gateway_cb = makeGatewayTable();

// Filled by position as well: the entries must stay in the field order of blemeshBtal_callbacks_t.
// The table is static because mesh_mgr_ble_if_init hands out its address.
const blemeshBtal_callbacks_t mesh_mgr_ble_callbacks = {
    bleIf_adapterStateChangeCallback, bleIf_connStateChangeCallback, bleIf_configMtuCallback,
    bleIf_discoverServiceCallback,    bleIf_getServiceCallback,      bleIf_setNotificationCallback,
    bleIf_notificationCallback,       bleIf_writeCharacteristicCallback, bleIf_scanResultCallback,
    bleIf_advStateChangeCallback,
};

void mesh_mgr_ble_set_handler(uint32_t type, mesh_mgr_ble_handler handler) {
    // A type out of range is ignored. A later call replaces the earlier handler, and null removes
    // it.
    if (type < MESH_MGR_BLE_EVENT_TYPES) bleHandlers[type] = handler;
}

// The receiving end of postBle: looks up the handler by type, calls it and then releases the
// event, whether or not there was a handler.
void ble_event_handler(void *context) {
    auto *event = static_cast<mesh_mgr_ble_event *>(context);
    if (!event) {
        MESH_LOGE("invalid context. context = NULL");
        return;
    }
    if (event->type >= MESH_MGR_BLE_EVENT_TYPES) MESH_LOGE("unknow event type: 0x%04x", event->type);
    else if (bleHandlers[event->type]) bleHandlers[event->type](event->payload);
    // The payload is freed right after the handler returns, so a handler has to copy what it wants
    // to keep.
    freePayload(event->type, event->payload);
    blemeshOsal_heapFree(event);
}

// Releases an event in the same way as ble_event_handler but without calling a handler, for events
// that are to be dropped.
void ble_event_discard(void *context) {
    auto *event = static_cast<mesh_mgr_ble_event *>(context);
    if (!event) return;
    freePayload(event->type, event->payload);
    blemeshOsal_heapFree(event);
}

// The stack's model lists and element array are released as they are
// copied, leaving the stack's record with its head only.
mesh_mgr_comp_data *copy_stack_comp_data_to_mesh_mgr_comp_data(blemesh_comp_data_t *stack) {
    // Null comes back for a null record or a failed allocation. In the failure cases the stack's
    // record has not been touched and still owns its lists.
    if (!stack) return nullptr;
    auto *copy = static_cast<mesh_mgr_comp_data *>(blemeshOsal_heapCalloc(1, sizeof(mesh_mgr_comp_data)));
    if (!copy) return nullptr;
    *copy = *stack;
    // The structure copy brought the stack's array pointer along. It is cleared so that the two
    // records never share the array.
    copy->elements = nullptr;
    if (stack->elementCount && stack->elements) {
        copy->elements = static_cast<blemesh_element_t *>(blemeshOsal_heapCalloc(stack->elementCount, sizeof(blemesh_element_t)));
        if (!copy->elements) {
            blemeshOsal_heapFree(copy);
            return nullptr;
        }
        // Copies the elements with their model list pointers, not the lists themselves; this is
        // how ownership moves over.
        for (uint16_t i = 0; i < stack->elementCount; ++i) copy->elements[i] = stack->elements[i];
    } else {
        // A count without an array is set to 0, so a loop over the count can't run into a null
        // pointer.
        copy->elementCount = 0;
    }
    // The element array's model lists now belong to the copy.
    blemeshOsal_heapFree(stack->elements);
    // Null and 0 keep the stack's side from reaching the freed array, or the lists that the copy
    // now owns.
    stack->elements = nullptr;
    stack->elementCount = 0;
    return copy;
}

// Counterpart of the copy function: releases the model lists first, then the element array that
// points to them, then the record.
void free_mesh_mgr_comp_data(mesh_mgr_comp_data *data) {
    if (!data) {
        MESH_LOGW("null parameter comp_data %p", static_cast<void *>(data));
        return;
    }
    for (uint16_t i = 0; data->elements && i < data->elementCount; ++i) {
        blemeshOsal_heapFree(data->elements[i].sigModels);
        blemeshOsal_heapFree(data->elements[i].vendorModels);
    }
    blemeshOsal_heapFree(data->elements);
    blemeshOsal_heapFree(data);
}

int remaining_ticks_cb(void *handle, int value) {
    // The value is the caller's, not a time read from the timer: with 50, a running timer gives
    // 150 and a stopped one 0.
    return mesh_mgr_timer_is_running(handle) ? value + int(kRunningTicksExtra) : 0;
}

// Fills the buffer from the system's random source. The status is written just to report a
// failure, as -1, so the value the caller put there stands for success.
void mesh_rand_num_cb(int *status, uint8_t *buffer, uint32_t length) {
    if (!status || !buffer || length > kRandomMax) return;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *status = -1;
        return;
    }
    uint32_t got = 0;
    // A read may return fewer bytes than asked for, so the loop continues behind what has arrived.
    // An error or end of file leaves the loop, and the length check after it reports the
    // shortfall.
    while (got < length) {
        const ssize_t n = read(fd, buffer + got, length - got);
        if (n <= 0) break;
        got += uint32_t(n);
    }
    if (got != length) *status = -1;
    close(fd);
}

int mesh_mgr_ble_if_init(void) {
    // Registers the callback table, after which Bluetooth reports can arrive. An error code of the
    // layer is logged and reduced to 1 for the caller.
    const int err = blemeshBtal_init(&mesh_mgr_ble_callbacks);
    if (err != 0) {
        MESH_LOGE("blemeshBtal_init() failed. err = %d", err);
        return 1;
    }
    return 0;
}

int mesh_mgr_ble_if_deinit(void) {
    const int err = blemeshBtal_deinit();
    if (err != 0) {
        MESH_LOGE("blemeshBtal_deinit() failed. err = %d", err);
        return 1;
    }
    return 0;
}

void report_model_status_cb(int result, uint16_t source, uint16_t destination, uint32_t status_opcode,
                            const uint8_t *payload, uint16_t length, uint16_t, uint32_t request_id) {
    char hex[2 * 64 + 1] = "";
    // Shortens the log text alone: of a 100-byte payload the first 64 bytes are printed, as 128
    // digits, while the dispatch below gets the whole payload and its length.
    if (payload && length) bytes_to_hex(payload, length < 64 ? length : 64, hex, sizeof hex);
    MESH_LOGI("dispatch model message. result = %d, addr = %u, dst = %u, opcode = 0x%08x, req_id = %u, len = %u, "
              "data = %s",
              result, source, destination, status_opcode, request_id, length, hex);
    dispatch_model_message(result, source, destination, status_opcode, payload, length, request_id);
}

void report_cfg_status_cb(int result, uint16_t source, uint32_t status_opcode, const uint8_t *, uint16_t length,
                          uint16_t client_id) {
    // Among the configuration answers just the node reset status is taken here, for the removal of
    // a node; another opcode is logged and dropped.
    if (status_opcode != get_opcode_nodereset_status()) {
        MESH_LOGW("invalid cfg opcode. opcode 0x%04x payload_len %d", status_opcode, length);
        return;
    }
    // The payload is not read: the result, the client and the node's address are all that the
    // module is told.
    mesh_mgr_unprov_report_node_reset_status(uint8_t(result), uint8_t(client_id), source);
}

}  // extern "C"
