// The firmware update steps of the machine: the start request in `idle`
// (the image copied and measured), the node's update phase, metadata check,
// update start, verification and apply.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "blemesh_osal.h"
#include "mesh_mgr_blob_file.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_fw_update.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_rtable.h"
#include "meshmgr/mesh_mgr.h"
#include "port/port_path.h"

namespace {

fw_update_ctx_t &ctx = fw_update_ctx;
fw_update_module &mod = fw_update_mod;

constexpr uint64_t kBlobId = 0x0102030405060708ULL;
constexpr uint8_t kUpdateTtl = 2;
constexpr uint16_t kTimeoutBase = 10;
constexpr uint8_t kImageIndex = 0;
constexpr uint32_t kTransferModePush = 1;
constexpr uint8_t kBearerGatt = 2;
constexpr uint32_t kConnInterval = 80;
constexpr uint16_t kConnectAttempts = 5;
constexpr uint32_t kStepWaitMs = 6000;
constexpr uint32_t kVerifyWaitMs = 20000;
constexpr uint32_t kFinalStatusWaitMs = 30000;
constexpr uint8_t kPhaseIdle = 0, kPhaseTransferActive = 2, kPhaseVerifying = 3, kPhaseVerified = 4,
                  kPhaseApplying = 6;
constexpr size_t kCopyBuffer = 4096;

std::string imageCopyPath() { return port::path(FW_UPDATE_IMAGE_COPY); }

// Client time-out of the BLOB transfer: 10000 × (timeout base + 2) + 100 × TTL.
uint32_t mesh_mgr_blob_xfer_calculate_client_timeout_ms(uint16_t timeout_base, uint8_t ttl) {
    MESH_LOGI("Calculating client timeout base with %d as input", timeout_base);
    const uint32_t ms = 10000u * (timeout_base + 2u) + 100u * ttl;
    MESH_LOGI("client timeout: %d", int(ms));
    return ms;
}

FILE *openImage(const char *path) {
    FILE *f = std::fopen(path, "rbe");
    if (!f) MESH_LOGE("Failed to open fw image file, err: %d file_path: %s", errno, path);
    return f;
}

// The image's size, or 0 when it cannot be read or is empty.
long imageSize(const char *path) {
    FILE *f = openImage(path);
    if (!f) return 0;
    long size = 0;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::fclose(f);
    if (size < 0) size = 0;
    MESH_LOGI("FW image size: %d bytes", int(size));
    if (size == 0) MESH_LOGE("Invalid FW image size, is 0 bytes");
    return size;
}

bool copyImage(const char *path, const std::string &copy) {
    fw_update_delete_image_copy();
    MESH_LOGI("Copying firmware image to blemesh folder");
    FILE *in = openImage(path);
    if (!in) return false;
    FILE *out = std::fopen(copy.c_str(), "wbe");
    if (!out) {
        MESH_LOGE("Failed to open/create new fw image file, err: %d", errno);
        std::fclose(in);
        return false;
    }
    char buffer[kCopyBuffer];
    bool ok = true;
    for (size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        ok = std::fwrite(buffer, 1, n, out) == n;
    ok = ok && !std::ferror(in);
    std::fclose(in);
    if (std::fclose(out) != 0) ok = false;
    if (!ok) MESH_LOGE("Failed to copy fw image file, err: %d", errno);
    return ok;
}

void refuseStart(uint16_t node) {
    fw_update_client_cleanup();
    mesh_mgr_blob_file_handler_clear_ctx();
    fw_update_delete_image_copy();
    fw_update_report(FW_UPDATE_STATUS_BAD_PARAMS, node, 0, 0);
}

// The checks every status of these states passes; false ends the update.
bool statusUsable(const void *record, uint16_t node, uint32_t fail_target) {
    if (!record) {
        MESH_LOGE("Invalid params");
    } else if (node != ctx.node_addr || !ctx.receiver_active) {
        MESH_LOGE("receiver inactive or incorrect node addr, drop event");
    } else {
        ctx.resend_pending = 0;
        return true;
    }
    fw_update_end(MESH_MGR_STATUS_FAILURE, fail_target);
    return false;
}

void accept(uint32_t next) {
    mesh_mgr_timer_stop(mod.msg_timer);
    fw_update_transit(next);
}

void refuse(uint32_t target) {
    ctx.receiver_active = 0;
    MESH_LOGE("No active receivers");
    fw_update_end(MESH_MGR_STATUS_FAILURE, target);
}

// Requests.
int sendUpdateGet(const uint8_t *tx) { return mesh_gateway->pxFwUpdateCliUpdateGet(0, 0, ctx.node_addr, tx); }
int sendMetadataCheck(const uint8_t *tx) {
    return mesh_gateway->pxFwUpdateCliMetadataCheck(0, 0, ctx.node_addr, kImageIndex, ctx.metadata,
                                                    uint8_t(ctx.metadata_len), tx);
}
int sendStart(const uint8_t *tx) {
    uint8_t id[8];
    for (int i = 0; i < 8; ++i) id[i] = uint8_t(ctx.blob_id >> (56 - 8 * i));
    return mesh_gateway->pxFwUpdateCliStart(0, 0, ctx.node_addr, kUpdateTtl, kTimeoutBase, id, kImageIndex,
                                            ctx.metadata, uint8_t(ctx.metadata_len), tx);
}
int sendApply(const uint8_t *tx) { return mesh_gateway->pxFwUpdateCliApply(0, 0, ctx.node_addr, tx); }

// get_node_status
void getNodeStatusTimeout(void *, void *) {
    fw_update_request_timeout(sendUpdateGet, kStepWaitMs, FW_UPDATE_COMPLETE);
}
void getNodeStatusStatus(void *, void *params) {
    const auto *e = static_cast<const fw_update_status_evt *>(params);
    if (!statusUsable(e, e ? e->node_addr : 0, FW_UPDATE_CANCEL)) return;
    if (e->phase != kPhaseIdle) {
        MESH_LOGE("Received update phase is not IDLE, cannot do FW update");
        fw_update_end(MESH_MGR_STATUS_NOT_READY, FW_UPDATE_CANCEL);
        return;
    }
    MESH_LOGI("Received status msg for receiver");
    accept(ctx.has_metadata ? FW_UPDATE_METADATA_CHECK : FW_UPDATE_START);
}

// metadata_check
void metadataCheckTimeout(void *, void *) {
    fw_update_request_timeout(sendMetadataCheck, kStepWaitMs, FW_UPDATE_COMPLETE);
}
void metadataCheckStatus(void *, void *params) {
    const auto *e = static_cast<const fw_update_metadata_status_evt *>(params);
    if (!statusUsable(e, e ? e->node_addr : 0, FW_UPDATE_COMPLETE)) return;
    if (e->status != 0) {
        MESH_LOGE("Metadata check failed with status: %d", e->status);
        refuse(FW_UPDATE_COMPLETE);
        return;
    }
    MESH_LOGI("Received metadata status msg for receiver");
    accept(FW_UPDATE_START);
}

// start
void startTimeout(void *, void *) { fw_update_request_timeout(sendStart, kStepWaitMs, FW_UPDATE_CANCEL); }
void startStatus(void *, void *params) {
    const auto *e = static_cast<const fw_update_status_evt *>(params);
    if (!statusUsable(e, e ? e->node_addr : 0, FW_UPDATE_CANCEL)) return;
    if (e->status != 0) {
        MESH_LOGE("FW update status on received msg is not success: %d", e->status);
        refuse(FW_UPDATE_CANCEL);
        return;
    }
    MESH_LOGI("Received fw update status msg for receiver");
    accept(FW_UPDATE_BLOB_GET_STATUS);
}

// update_verify_status
void verifyTimeout(void *, void *) { fw_update_request_timeout(sendUpdateGet, kVerifyWaitMs, FW_UPDATE_CANCEL); }
void verifyStatus(void *, void *params) {
    const auto *e = static_cast<const fw_update_status_evt *>(params);
    if (!statusUsable(e, e ? e->node_addr : 0, FW_UPDATE_CANCEL)) return;
    if (e->phase == kPhaseVerified) {
        MESH_LOGI("Firmware Update Verification successful, trying to apply firmware update");
        accept(FW_UPDATE_APPLY);
    } else if (e->phase == kPhaseTransferActive || e->phase == kPhaseVerifying) {
        MESH_LOGI("Firmware Update verifying update or transfer active");
        ctx.resend_pending = 1;  // still unanswered: the next time-out asks again
    } else {
        MESH_LOGE("Firmware Update verification failed");
        ctx.receiver_active = 0;
        fw_update_end(MESH_MGR_STATUS_FAILURE, FW_UPDATE_CANCEL);
    }
}

// apply
void applyTimeout(void *, void *) { fw_update_request_timeout(sendApply, kStepWaitMs, FW_UPDATE_CANCEL); }
void applyStatus(void *, void *params) {
    const auto *e = static_cast<const fw_update_status_evt *>(params);
    if (!statusUsable(e, e ? e->node_addr : 0, FW_UPDATE_CANCEL)) return;
    if (e->phase == kPhaseApplying) {
        MESH_LOGI("Receiver in firmware update apply phase");
        accept(FW_UPDATE_GET_APPLY_STATUS);
    } else if (e->phase == kPhaseIdle) {
        MESH_LOGI("Received update phase is IDLE, FW update successful");
        ctx.error_code = MESH_MGR_STATUS_SUCCESS;
        accept(FW_UPDATE_COMPLETE);
    } else {
        MESH_LOGW("Receiver not in firmware update applying phase, sending firmware update apply again");
        ctx.resend_pending = 1;
    }
}

// get_apply_status
void applyStatusTimeout(void *, void *) {
    fw_update_request_timeout(sendUpdateGet, kStepWaitMs, FW_UPDATE_CANCEL);
}
void applyStatusStatus(void *, void *params) {
    const auto *e = static_cast<const fw_update_status_evt *>(params);
    if (!statusUsable(e, e ? e->node_addr : 0, FW_UPDATE_CANCEL)) return;
    if (e->phase == kPhaseIdle) {
        MESH_LOGI("Received update phase is IDLE, FW update successful");
        ctx.error_code = MESH_MGR_STATUS_SUCCESS;
        accept(FW_UPDATE_COMPLETE);
    } else if (e->phase == kPhaseApplying) {
        mesh_mgr_timer_stop(mod.msg_timer);
        MESH_LOGI("Received status msg for receiver, Sending firmware update get again");
        ctx.resend_pending = 1;
        if (mesh_mgr_timer_start(mod.final_status_timer, kFinalStatusWaitMs) != 0) {
            MESH_LOGE("Failed to start timer");
            fw_update_end(MESH_MGR_STATUS_FAILURE, FW_UPDATE_CANCEL);
        }
    } else {
        MESH_LOGE("Received update phase is not APPLYING_UPDATE, FW update failed");
        refuse(FW_UPDATE_CANCEL);
    }
}

}  // namespace

extern "C" {

void fw_update_delete_image_copy(void) {
    const std::string copy = imageCopyPath();
    if (std::remove(copy.c_str()) == 0) MESH_LOGI("Firmware image file deleted successfully");
    else MESH_LOGI("Error while deleting firmware image file Error: %d", errno);
}

void fw_update_idle_start_event_handler(void *, void *params) {
    const auto *req = static_cast<const fw_update_start_req *>(params);
    if (!req) {
        MESH_LOGE("Invalid param(s)");
        fw_update_report(FW_UPDATE_STATUS_BAD_PARAMS, 0, 0, 0);
        return;
    }
    const uint16_t node = req->node_addr;
    if (node == 0 || req->path_len == 0 || req->path_len >= FW_UPDATE_PATH_MAX || !req->path) {
        MESH_LOGE("Invalid params");
        fw_update_report(FW_UPDATE_STATUS_BAD_PARAMS, node, 0, 0);
        return;
    }
    if (!mesh_mgr_rtable_is_unicast_addr_in_node_to_manage(node)) {
        MESH_LOGE("node not in nodeToManage list, cannot start firmware update");
        fw_update_report(FW_UPDATE_STATUS_BAD_PARAMS, node, 0, 0);
        return;
    }
    uint8_t bda[6] = {};
    if (mesh_mgr_rtable_reachability_table_search_one_hop(node, bda) == 0)
        MESH_LOGI("Firmware update of single hop bulb using GATT bearer");
    else
        MESH_LOGI("firmware update of multihop bulb using GATT bearer with proxy");
    char path[FW_UPDATE_PATH_MAX] = {};
    std::memcpy(path, req->path, req->path_len);
    const std::string copy = imageCopyPath();
    if (imageSize(path) == 0 || !copyImage(path, copy)) {
        refuseStart(node);
        return;
    }
    fw_update_client_cleanup();
    mesh_mgr_blob_file_handler_clear_ctx();
    if (mesh_mgr_blob_file_handler_init(copy.c_str()) != 0) {
        MESH_LOGE("Failed to initialize file handler for blob xfer");
        refuseStart(node);
        return;
    }
    if (req->has_metadata) {
        std::memcpy(ctx.metadata, req->metadata, sizeof ctx.metadata);
        ctx.metadata_len = req->metadata_len;
        ctx.has_metadata = 1;
    }
    ctx.blob_id = kBlobId;
    ctx.blob_size = uint32_t(mesh_mgr_blob_file_handler_get_blob_size());
    ctx.node_addr = node;
    ctx.progress = 0;
    ctx.receiver_active = 1;
    ctx.resume_state = 0;
    ctx.resume_pending = 0;
    ctx.cancel_sent = 0;
    ctx.connect_attempts_left = kConnectAttempts;
    ctx.client_timeout_ms = mesh_mgr_blob_xfer_calculate_client_timeout_ms(kTimeoutBase, kUpdateTtl);
    ctx.transfer_mode = kTransferModePush;
    ctx.bearer = kBearerGatt;
    ctx.conn_interval = kConnInterval;
    fw_update_report(FW_UPDATE_STATUS_SUCCESS, node, 1, 0);
    fw_update_transit(FW_UPDATE_CONNECT);
}

int fw_update_get_node_status_in_state_handler(void *) {
    return fw_update_request_in_state(sendUpdateGet, kStepWaitMs, 0);
}
int fw_update_get_node_status_out_state_handler(void *) { return fw_update_out_state(); }
int fw_update_metadata_check_in_state_handler(void *) {
    return fw_update_request_in_state(sendMetadataCheck, kStepWaitMs, 0);
}
int fw_update_metadata_check_out_state_handler(void *) { return fw_update_out_state(); }
int fw_update_start_in_state_handler(void *) { return fw_update_request_in_state(sendStart, kStepWaitMs, 0); }
int fw_update_start_out_state_handler(void *) { return fw_update_out_state(); }
int fw_update_update_verify_status_in_state_handler(void *) {
    return fw_update_request_in_state(sendUpdateGet, kVerifyWaitMs, 0);
}
int fw_update_update_verify_status_out_state_handler(void *) { return fw_update_out_state(); }
int fw_update_apply_in_state_handler(void *) { return fw_update_request_in_state(sendApply, kStepWaitMs, 0); }
int fw_update_apply_out_state_handler(void *) { return fw_update_out_state(); }
int fw_update_get_apply_status_in_state_handler(void *) {
    return fw_update_request_in_state(sendUpdateGet, kStepWaitMs, 0);
}
int fw_update_get_apply_status_out_state_handler(void *) { return 1; }

#define REQUEST_EVENTS(timeout, status_index, status)                                                    \
    {timeout, fw_update_busy_start_handler, nullptr, fw_update_proxy_lost_handler, nullptr,                                \
     status_index == FW_UPDATE_EV_FW_UPDATE_STATUS ? status : nullptr,                                  \
     status_index == FW_UPDATE_EV_METADATA_STATUS ? status : nullptr, nullptr, nullptr, nullptr, fw_update_running_cancel_handler}

const mesh_mgr_sm_event_handler fw_update_get_node_status_events[FW_UPDATE_EVENTS] =
    REQUEST_EVENTS(getNodeStatusTimeout, FW_UPDATE_EV_FW_UPDATE_STATUS, getNodeStatusStatus);
const mesh_mgr_sm_event_handler fw_update_metadata_check_events[FW_UPDATE_EVENTS] =
    REQUEST_EVENTS(metadataCheckTimeout, FW_UPDATE_EV_METADATA_STATUS, metadataCheckStatus);
const mesh_mgr_sm_event_handler fw_update_start_events[FW_UPDATE_EVENTS] =
    REQUEST_EVENTS(startTimeout, FW_UPDATE_EV_FW_UPDATE_STATUS, startStatus);
const mesh_mgr_sm_event_handler fw_update_update_verify_status_events[FW_UPDATE_EVENTS] =
    REQUEST_EVENTS(verifyTimeout, FW_UPDATE_EV_FW_UPDATE_STATUS, verifyStatus);
const mesh_mgr_sm_event_handler fw_update_apply_events[FW_UPDATE_EVENTS] =
    REQUEST_EVENTS(applyTimeout, FW_UPDATE_EV_FW_UPDATE_STATUS, applyStatus);
const mesh_mgr_sm_event_handler fw_update_get_apply_status_events[FW_UPDATE_EVENTS] =
    REQUEST_EVENTS(applyStatusTimeout, FW_UPDATE_EV_FW_UPDATE_STATUS, applyStatusStatus);

}  // extern "C"
