// The edge of the firmware update module: the operations the client
// interface calls, module life, the stack's and the GATT modules' status
// callbacks turned into machine events, and the firmware information
// request, which runs beside an update.
#include <cstring>
#include <string>
#include <vector>

#include "blemesh_osal.h"
#include "mesh_mgr_adv.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_fw_update.h"
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_queue.h"
#include "mesh_mgr_rtable.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"

namespace {

// Both names are plain references to the module's shared globals, so a change made here is at once
// visible to the state handlers. The context describes the current update and is wiped between
// updates; the module record keeps the timers, the GATT registration and the information request.
fw_update_ctx_t &ctx = fw_update_ctx;
fw_update_module &mod = fw_update_mod;

// A start needs the node to have both models, while the information request needs just the first.
constexpr uint16_t kFirmwareUpdateServer = 0xfe00, kBlobTransferServer = 0xff00;
constexpr uint32_t kInfoWaitMs = 5500;
// Limits the entries a client may ask for as well as those accepted in an answer.
constexpr uint8_t kMaxInfoEntries = 1;
// Layout of one entry in the stack's answer: byte 0 holds the firmware id length, the id starts at
// byte 1, and byte 109 holds the URI length. That leaves 108 bytes for the id and, after the
// length at 109, 255 bytes up to the entry's end.
constexpr size_t kEntrySize = 365, kUriLengthAt = 109;

// Hands the record to the handler of the present state. The record sits on the caller's stack, so
// handlers have to finish with it before they return.
void dispatch(uint32_t event, void *record) {
    // Counted whether or not the current state has a handler for the event.
    ++mod.events_taken;
    mesh_mgr_sm_dispatch(&fw_update_state_machine, ctx.state, event, &ctx, record);
}

std::string hex(const uint8_t *data, size_t length) {
    // One character more than the digits need, as room for the terminating zero, which the resize
    // then drops. Three bytes take a buffer of 7 and give a string of 6.
    std::string text(length * 2 + 1, '\0');
    bytes_to_hex(data, length, &text[0], text.size());
    text.resize(length * 2);
    return text;
}

// The pending mark is cleared before the callback runs, so a client that asks again from inside
// its callback isn't turned away as busy. The node is passed by value and therefore survives the
// clearing, even when the caller passed mod.info_node_addr.
void answerInfo(int status, uint16_t node) {
    mod.info_pending = 0;
    mod.info_node_addr = 0;
    firmware_update_info_get_cb(status, node, nullptr, 0);
}

// Gives the client one code through the callback and returns the other to the direct caller, so
// each refusal fits in a single return statement.
int infoRefused(int status, uint16_t node, int result) {
    answerInfo(status, node);
    return result;
}

// One row per timer lets init create them in a loop and undo a partial set with the same data. The
// handle points at the module field to fill or clear.
struct Timer {
    mesh_mgr_timer_handle *handle;
    mesh_mgr_timer_cb callback;
    const char *createError;
    const char *destroyError;
};

}  // namespace

extern "C" {

// Wraps the values in a single record on the stack, so the client interface must use or copy it
// during the call.
void fw_update_report(int status, uint16_t node_addr, uint32_t in_progress, uint8_t progress) {
    const fw_update_status_record record{node_addr, in_progress, progress};
    firmware_update_get_cb(status, &record, 1);
}

// Either everything exists afterwards or the timers made so far are destroyed and the first error
// is returned. The context is cleared first, which puts the machine in idle before a callback
// could reach it.
int mesh_mgr_fw_update_init(void) {
    MESH_LOGI("Initializing fw update module");
    fw_update_client_init();
    const Timer timers[] = {
        {&mod.msg_timer, fw_update_msg_timeout_handler, "Failed to create msg timer",
         "Failed to destroy allocated msg timer"},
        {&mod.chunk_timer, fw_update_chunk_xfer_timer_timeout_handler, "Failed to create chunk timer",
         "Failed to destroy allocated chunk timer"},
        {&mod.final_status_timer, fw_update_check_final_status_timer_timeout_handler,
         "Failed to create check final status timer", "Failed to destroy allocated check final status timer"},
        {&mod.info_timer, fw_update_info_timer_timeout_handler, "Failed to create info timer",
         "Failed to destroy allocated info timer"},
    };
    // Counts the timers that exist, not the one being tried. If the third creation fails it holds
    // 2, and the unwinding below destroys index 1 and then index 0.
    size_t created = 0;
    int result = 0;
    for (; created < sizeof timers / sizeof timers[0]; ++created) {
        result = mesh_mgr_timer_create(timers[created].handle, 0, timers[created].callback, &ctx);
        if (result != 0) {
            MESH_LOGE("%s", timers[created].createError);
            break;
        }
    }
    // Registration comes last, so when it fails only timers have to be undone.
    if (result == 0) {
        result = mesh_mgr_gatt_register(fw_update_proxy_connected_cb, fw_update_proxy_disconnected_cb,
                                        fw_update_proxy_filter_status_cb, &mod.gatt_client_id);
        if (result == 0) return 0;
        MESH_LOGE("Failed to register gatt client");
    }
    // Destroys in reverse order. Clearing each handle afterwards matters because
    // fw_update_stop_running_timers skips null handles. A failed destroy is logged and doesn't
    // replace the result that caused the unwinding.
    while (created > 0) {
        const Timer &t = timers[--created];
        if (mesh_mgr_timer_destroy(*t.handle) != 0) MESH_LOGE("%s", t.destroyError);
        *t.handle = nullptr;
    }
    return result;
}

// Frees the missing chunk buffer and zeroes the context, which also sets the state to idle.
int mesh_mgr_fw_update_deinit(void) {
    MESH_LOGI("Deinitializing fw update module");
    fw_update_client_cleanup();
    return 0;
}

// Checks the node against the configuration database before the machine hears of the request, so a
// bad request leaves a running update untouched. Each refusal here both reports to the clients and
// returns an error.
int mesh_mgr_fw_update_start(uint16_t, uint32_t node_addr, const char *path, uint32_t path_len,
                             const uint8_t *metadata, uint32_t metadata_len) {
    // Mesh addresses have 16 bits, so only the low half of the client's value is used from here
    // on, in the reports too.
    const uint16_t node = uint16_t(node_addr);
    MESH_LOGI("Starting firmware update for addr 0x%04x", node);
    mesh_cdb_node *entry = nullptr;
    if (mesh_cdb_api_get_node_reference(&entry, node) != MESH_CDB_SUCCESS || !entry) {
        MESH_LOGE("failed to get node info from CDB for node addr 0x%04x", node);
        fw_update_report(FW_UPDATE_STATUS_BAD_PARAMS, node, 0, 0);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    // Comparing with 1 makes any other result, an error code included, count as not supported.
    if (mesh_cdb_api_does_node_support_model(entry, kFirmwareUpdateServer) != 1 ||
        mesh_cdb_api_does_node_support_model(entry, kBlobTransferServer) != 1) {
        MESH_LOGE("Node 0x%04x does not support firmware update model and blob transfer model", node);
        fw_update_report(FW_UPDATE_STATUS_NOT_SUPPORTED, node, 0, 0);
        return MESH_MGR_STATUS_NOT_SUPPORTED;
    }
    fw_update_start_req req{};
    req.node_addr = node;
    // Metadata that is absent, empty or too long isn't an error: the record, zeroed above, keeps
    // has_metadata at 0.
    if (metadata && metadata_len > 0 && metadata_len < FW_UPDATE_METADATA_MAX) {
        std::memcpy(req.metadata, metadata, metadata_len);
        req.metadata_len = uint16_t(metadata_len);
        req.has_metadata = 1;
    }
    req.path = path;
    req.path_len = path_len;
    MESH_LOGI("Posting firmware update idle start event handler");
    // The current state decides the outcome: idle starts the update, the other states that handle
    // a start answer busy. The return value below is the same in both cases.
    dispatch(FW_UPDATE_EV_START, &req);
    return MESH_MGR_STATUS_SUCCESS;
}

// Reads the context without involving the machine, so it works in any state. In idle the node
// address has been cleared, and the answer is success with node 0, not in progress, progress 0.
int mesh_mgr_fw_update_get(void) {
    if (ctx.receiver_active) fw_update_report(FW_UPDATE_STATUS_SUCCESS, ctx.node_addr, 1, ctx.progress);
    else fw_update_report(FW_UPDATE_STATUS_SUCCESS, ctx.node_addr, 0, 0);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_fw_update_cancel(void) {
    MESH_LOGI("Cancelling ongoing firmware update for addr 0x%04x", ctx.node_addr);
    // Idle answers that nothing is running, while a running state moves to cancel. The complete
    // and cancel states have no handler for this event, since the update is already ending there.
    dispatch(FW_UPDATE_EV_CANCEL, nullptr);
    return MESH_MGR_STATUS_SUCCESS;
}

// Runs outside the state machine: it leaves the update context alone and keeps its own pending
// mark, node and timer. The answer comes later through fw_update_gw_fw_info_status_cb or the
// timer.
int mesh_mgr_fw_update_fw_info_get(uint16_t, uint16_t, uint32_t node_addr, uint8_t first_index,
                                   uint8_t entries_limit) {
    const uint16_t node = uint16_t(node_addr);
    MESH_LOGI("Getting firmware update info for addr 0x%04x", node);
    mesh_cdb_node *entry = nullptr;
    if (mesh_cdb_api_get_node_reference(&entry, node) != MESH_CDB_SUCCESS || !entry) {
        MESH_LOGE("failed to get node info from CDB for node addr 0x%04x", node);
        return infoRefused(FW_UPDATE_STATUS_BAD_PARAMS, node, MESH_MGR_STATUS_INVALID_PARAM);
    }
    if (mesh_cdb_api_does_node_support_model(entry, kFirmwareUpdateServer) != 1) {
        MESH_LOGE("Node 0x%04x does not support firmware update model", node);
        return infoRefused(FW_UPDATE_STATUS_NOT_SUPPORTED, node, MESH_MGR_STATUS_NOT_SUPPORTED);
    }
    // Answered directly because infoRefused would also clear the pending mark and the node.
    if (mod.info_pending) {
        // The request that runs keeps its time-out and its node.
        firmware_update_info_get_cb(FW_UPDATE_STATUS_BUSY, node, nullptr, 0);
        return MESH_MGR_STATUS_BUSY;
    }
    // Marked before the remaining checks; each failure return below goes through infoRefused,
    // which takes the mark away again.
    mod.info_pending = 1;
    mod.info_node_addr = node;
    if (!mesh_mgr_rtable_is_unicast_addr_in_node_to_manage(node)) {
        MESH_LOGE("node not in nodeToManage list, cannot get firmware info");
        return infoRefused(FW_UPDATE_STATUS_BAD_PARAMS, node, MESH_MGR_STATUS_INVALID_PARAM);
    }
    // Limits of 0 and 1 pass, 2 and above are refused.
    if (entries_limit > kMaxInfoEntries) {
        MESH_LOGW("exceed max number of fw info entries. entry_limit %u > max %u", entries_limit, kMaxInfoEntries);
        return infoRefused(FW_UPDATE_STATUS_BAD_PARAMS, node, MESH_MGR_STATUS_INVALID_PARAM);
    }
    uint8_t tx[MESH_MGR_USRCTX_SIZE];
    mesh_mgr_usrctx_tx_clear(tx);
    // Advertising is used whatever bearer an update has chosen, so the request needs no proxy link
    // and doesn't touch the update's GATT handle.
    const int r = mesh_mgr_bearer_set_usrctx_adv(tx);
    if (r != 0) {
        MESH_LOGE("fail to set usr_ctx. res %u", unsigned(r));
        return infoRefused(FW_UPDATE_STATUS_FAILURE, node, MESH_MGR_STATUS_INTERNAL_ERROR);
    }
    const int sent = mesh_gateway->pxFwUpdateCliGet(0, 0, node, first_index, entries_limit, tx);
    if (sent != 0) {
        MESH_LOGE("failed to call pxFwUpdateCliGet. err %u", unsigned(sent));
        return infoRefused(FW_UPDATE_STATUS_FAILURE, node, MESH_MGR_STATUS_FAILURE);
    }
    // Without this timer a node that stays silent would leave info_pending set and later requests
    // refused as busy. If it can't start, the request counts as failed although it has already
    // been sent.
    if (mesh_mgr_timer_start(mod.info_timer, kInfoWaitMs) != 0) {
        MESH_LOGE("Failed to start info timer");
        return infoRefused(FW_UPDATE_STATUS_FAILURE, node, MESH_MGR_STATUS_FAILURE);
    }
    return MESH_MGR_STATUS_SUCCESS;
}

void fw_update_info_timer_timeout_handler(mesh_mgr_timer_handle, void *) {
    MESH_LOGI("fw update info timer");
    answerInfo(FW_UPDATE_STATUS_TIMEOUT, mod.info_node_addr);
}

// Ends the pending request, copies the firmware ids out of the stack's flat buffer, hands them to
// the client and frees the copies. An answer with no entries is passed on as success with a null
// list.
int fw_update_gw_fw_info_status_cb(uint16_t net_idx, uint16_t node_addr, uint8_t num_entries, uint8_t first_idx,
                                   const uint8_t *entries) {
    MESH_LOGI("net_idx %d addr %d num_entries %d first_idx %d", net_idx, node_addr, num_entries, first_idx);
    // Cleared before the client callback, so a new request may be made from within it.
    mod.info_pending = 0;
    mod.info_node_addr = 0;
    if (mesh_mgr_timer_stop(mod.info_timer) != 0) MESH_LOGE("Failed to stop timer");
    if (num_entries > kMaxInfoEntries) {
        MESH_LOGE("num entries is too long. num_entries %u > max %u", num_entries, kMaxInfoEntries);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    // Elements start out zeroed, so an entry whose id is empty or was never reached keeps a null
    // fw_id.
    std::vector<fw_update_info_entry> out(num_entries);
    // Needed only for the log; a node missing from the database doesn't stop the answer.
    std::string uuid = "unknown";
    mesh_cdb_node *node = nullptr;
    if (mesh_cdb_api_get_node_reference(&node, node_addr) == MESH_CDB_SUCCESS && node) {
        uuid = hex(node->uuid, sizeof node->uuid);
        MESH_LOGI("Node uuid: %s", uuid.c_str());
    } else {
        MESH_LOGE("Failed to get node reference for uuid");
    }
    int result = MESH_MGR_STATUS_SUCCESS;
    for (uint8_t i = 0; entries && i < num_entries; ++i) {
        // Entries have a fixed stride whatever their id length, so entry 1 would begin at byte
        // 365.
        const uint8_t *e = entries + size_t(i) * kEntrySize;
        MESH_LOGI("entry[%d] fw_id_len %u uri_len %u", i, e[0], e[kUriLengthAt]);
        out[i].fw_id_len = e[0];
        if (e[0] == 0) continue;
        MESH_LOGI("entry[%d] fw_id %s node uuid %s", i, hex(e + 1, e[0]).c_str(), uuid.c_str());
        out[i].fw_id = static_cast<uint8_t *>(blemeshOsal_heapMalloc(e[0]));
        if (!out[i].fw_id) {
            MESH_LOGE("failed to allocate buffer");
            result = MESH_MGR_STATUS_NO_MEMORY;
            // Leaves the loop rather than the function, so the ids already copied are still freed
            // at the end.
            break;
        }
        std::memcpy(out[i].fw_id, e + 1, e[0]);
    }
    if (result == MESH_MGR_STATUS_SUCCESS)
        firmware_update_info_get_cb(FW_UPDATE_STATUS_SUCCESS, node_addr, num_entries ? out.data() : nullptr,
                                    num_entries);
    // Runs after the callback and on the out-of-memory path alike, which makes this function the
    // sole owner of the id buffers.
    for (fw_update_info_entry &e : out) blemeshOsal_heapFree(e.fw_id);
    return result;
}

int fw_update_gw_fw_metadata_status_cb(uint16_t net_idx, uint16_t node_addr, uint8_t status, uint8_t additional_info,
                                       uint8_t image_index) {
    MESH_LOGI("net_idx %d addr 0x%04x status %u additional info %u image index %u", net_idx, node_addr, status,
              additional_info, image_index);
    // Filled by position here and in the callbacks below, so reordering a record's fields in the
    // header would silently swap values of compatible types.
    fw_update_metadata_status_evt e{net_idx, node_addr, status, additional_info, image_index};
    dispatch(FW_UPDATE_EV_METADATA_STATUS, &e);
    return 0;
}

int fw_update_gw_fw_update_status_cb(uint16_t net_idx, uint16_t node_addr, uint8_t status, uint8_t phase, uint8_t ttl,
                                     uint8_t additional_info, uint16_t timeout_base, const uint8_t *blob_id,
                                     uint8_t image_index) {
    MESH_LOGI("net_idx %d addr 0x%04x status %u phase %u ttl %u additional info %u timeout base %u image index %u",
              net_idx, node_addr, status, phase, ttl, additional_info, timeout_base, image_index);
    // The blob_id pointer is passed on as the stack gave it, without a copy.
    fw_update_status_evt e{net_idx, node_addr, status, phase, ttl, additional_info, timeout_base, blob_id, image_index};
    dispatch(FW_UPDATE_EV_FW_UPDATE_STATUS, &e);
    return 0;
}

int fw_update_gw_blob_xfer_status_cb(uint16_t node_addr, uint8_t status, uint8_t mode, uint8_t phase,
                                     uint8_t has_blob_id, uint64_t blob_id, uint8_t has_size, uint32_t size,
                                     uint8_t block_size_log, uint16_t mtu, const uint8_t *blocks_not_received,
                                     uint16_t list_len) {
    MESH_LOGI("addr 0x%04x status %u mode %u phase %u", node_addr, status, mode, phase);
    // The BLOB id arrives by value and the record points at that parameter, which lives until this
    // callback returns. The pointer is therefore never null; has_blob_id tells whether the id is
    // meaningful.
    fw_update_blob_xfer_status_evt e{node_addr, status,         mode, phase, has_blob_id,         &blob_id,
                                     has_size,  size,           block_size_log, mtu, blocks_not_received, list_len};
    dispatch(FW_UPDATE_EV_BLOB_XFER_STATUS, &e);
    return 0;
}

int fw_update_gw_cb_blob_info_status_cb(uint16_t node_addr, uint8_t min_block_size_log, uint8_t max_block_size_log,
                                        uint16_t max_total_chunks, uint16_t max_chunk_size, uint32_t max_blob_size,
                                        uint16_t server_mtu, uint8_t supported_modes) {
    MESH_LOGI("addr 0x%04x block size log %u-%u chunks %u chunk size %u blob size %u mtu %u modes %u", node_addr,
              min_block_size_log, max_block_size_log, max_total_chunks, max_chunk_size, unsigned(max_blob_size),
              server_mtu, supported_modes);
    fw_update_blob_info_status_evt e{node_addr,      min_block_size_log, max_block_size_log, max_total_chunks,
                                     max_chunk_size, max_blob_size,      server_mtu,         supported_modes};
    dispatch(FW_UPDATE_EV_BLOB_INFO_STATUS, &e);
    return 0;
}

int fw_update_gw_cb_blob_block_status_cb(uint16_t node_addr, uint8_t status, uint8_t format, uint16_t block,
                                         uint16_t chunk_size, const uint8_t *missing, uint16_t missing_len) {
    MESH_LOGI("addr 0x%04x status %u format %u block %u chunk size %u list %u", node_addr, status, format, block,
              chunk_size, missing_len);
    // The missing chunk list stays in the stack's buffer; the record only borrows it for the
    // dispatch.
    fw_update_blob_block_status_evt e{node_addr, status, format, block, chunk_size, missing, missing_len};
    dispatch(FW_UPDATE_EV_BLOB_BLOCK_STATUS, &e);
    return 0;
}

// No handle check is possible here as in the two callbacks below, since mod.gatt_handle is still 0
// until the connect state's handler accepts this very event.
void fw_update_proxy_connected_cb(uint8_t client_id, uint16_t gatt_handle, int32_t status, const uint8_t *bda) {
    MESH_LOGI("status %d", status);
    fw_update_proxy_connected_evt e{status, client_id, {}, gatt_handle};
    if (bda) std::memcpy(e.bd_addr, bda, sizeof e.bd_addr);
    dispatch(FW_UPDATE_EV_PROXY_CONNECTED, &e);
}

void fw_update_proxy_disconnected_cb(uint8_t client_id, uint16_t gatt_handle, int32_t status, const uint8_t *bda) {
    MESH_LOGI("status %d", status);
    // Drops events of links other than the current one. While connecting, mod.gatt_handle is 0 and
    // every disconnect is dropped, so a late event of the old link can't disturb the new attempt.
    // An update that ends without a link therefore leaves complete by its timer, not by this
    // callback.
    if (gatt_handle == 0 || gatt_handle != mod.gatt_handle) {
        MESH_LOGW("Invalid gatt handle for disconnect callback: is NULL, skip");
        return;
    }
    fw_update_proxy_disconnected_evt e{client_id, {}, gatt_handle, status};
    if (bda) std::memcpy(e.bd_addr, bda, sizeof e.bd_addr);
    dispatch(FW_UPDATE_EV_PROXY_DISCONNECTED, &e);
}

void fw_update_proxy_filter_status_cb(uint8_t client_id, uint16_t net_idx, uint16_t address, uint16_t gatt_handle,
                                      int32_t status, uint8_t filter_type, uint16_t list_size) {
    MESH_LOGI("net_idx %d addr %d status %d filter_type %d list_size %d", net_idx, address, status, filter_type,
              list_size);
    // A filter answer of an earlier connection would otherwise let set_filter proceed on a link
    // whose filter isn't set.
    if (gatt_handle == 0 || gatt_handle != mod.gatt_handle) {
        MESH_LOGW("Invalid gatt handle");
        return;
    }
    fw_update_filter_status_evt e{client_id, gatt_handle, net_idx, address, status, filter_type, list_size};
    dispatch(FW_UPDATE_EV_FILTER_STATUS, &e);
}

}  // extern "C"
