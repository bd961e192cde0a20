// The BLOB transfer states of the firmware update machine: the receiver's
// transfer state and limits, the transfer start, and every block sent chunk
// by chunk, one chunk per 12 s cycle, following the receiver's missing-chunk
// reports, until the receiver reports the transfer complete.
#include <cstring>
#include <string>

#include "blemesh_osal.h"
#include "mesh_mgr_blob_file.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_fw_update.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_queue.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_mgr.h"

namespace {

fw_update_ctx_t &ctx = fw_update_ctx;
fw_update_module &mod = fw_update_mod;

constexpr uint32_t kInfoWaitMs = 6000;
constexpr uint32_t kStartResendWaitMs = 6000;
constexpr uint32_t kChunkCycleMs = 12000;
constexpr uint16_t kMaxChunkSize = 256;
constexpr uint8_t kChunkRetries = 5;
constexpr uint8_t kPhaseInactive = 0, kPhaseSuspended = 5, kPhaseComplete = 4;
constexpr uint8_t kModeReported = 0;  // what a push-capable receiver reports
constexpr uint8_t kFormatAllMissing = 0, kFormatNoneMissing = 1, kFormatSomeMissing = 2;

void end() { fw_update_end(MESH_MGR_STATUS_FAILURE, FW_UPDATE_CANCEL); }

void accept(uint32_t next) {
    MESH_LOGI("Received status msg for receiver");
    mesh_mgr_timer_stop(mod.msg_timer);
    fw_update_transit(next);
}

void acceptOrEnd(uint32_t next) {
    if (ctx.receiver_active) {
        accept(next);
        return;
    }
    MESH_LOGE("No active receivers");
    end();
}

bool missing(uint32_t chunk) {
    return ctx.missing_chunks && chunk / 8 < ctx.missing_chunks_len &&
           (ctx.missing_chunks[chunk / 8] >> (chunk % 8) & 1) != 0;
}

// Requests.
int sendXferGet(const uint8_t *tx) { return mesh_gateway->pxBlobCliXferGet(0, 0, ctx.node_addr, tx); }
int sendInfoGet(const uint8_t *tx) { return mesh_gateway->pxBlobCliInfoGet(0, 0, ctx.node_addr, tx); }
int sendXferStart(const uint8_t *tx) {
    return mesh_gateway->pxBlobCliXferStart(0, 0, ctx.node_addr, uint8_t(ctx.transfer_mode), ctx.blob_id,
                                            ctx.blob_size, ctx.block_size_log, ctx.chunk_size, tx);
}
int sendBlockStart(const uint8_t *tx) {
    return mesh_gateway->pxBlobCliBlockStart(0, 0, ctx.node_addr, ctx.current_block, ctx.chunk_size, tx);
}
int sendBlockGet(const uint8_t *tx) { return mesh_gateway->pxBlobCliBlockGet(0, 0, ctx.node_addr, tx); }

// blob_get_status
void getStatusTimeout(void *, void *) {
    fw_update_request_timeout(sendXferGet, fw_update_blob_wait_ms(), FW_UPDATE_CANCEL);
}
void getStatusXferStatus(void *, void *params) {
    const auto *e = static_cast<const fw_update_blob_xfer_status_evt *>(params);
    if (!e) {
        MESH_LOGE("invalid parameter");
        end();
        return;
    }
    MESH_LOGI("blob xfer status cb event for node: %d", e->node_addr);
    if (e->node_addr != ctx.node_addr || !ctx.receiver_active) {
        MESH_LOGE("Invalid node addr or node is inactive");
        end();
        return;
    }
    ctx.resend_pending = 0;
    if (e->status != 0) {
        MESH_LOGE(" Blob transfer status not success, setting as inactive: %d", e->status);
        ctx.receiver_active = 0;
    }
    if (e->phase == kPhaseInactive || e->phase > kPhaseSuspended) {
        MESH_LOGE(" Blob transfer phase not active: %d, setting receiver as inactive", e->phase);
        ctx.receiver_active = 0;
    }
    if (e->mode != kModeReported) {
        MESH_LOGE("Receiver %d does not support push transfer mode, setting as inactive", e->node_addr);
        ctx.receiver_active = 0;
    }
    acceptOrEnd(FW_UPDATE_BLOB_GET_CAPABILITY);
}

// blob_get_capability
void capabilityTimeout(void *, void *) { fw_update_request_timeout(sendInfoGet, kInfoWaitMs, FW_UPDATE_CANCEL); }
void capabilityInfoStatus(void *, void *params) {
    const auto *e = static_cast<const fw_update_blob_info_status_evt *>(params);
    if (!e) {
        MESH_LOGE("invalid parameter");
        end();
        return;
    }
    MESH_LOGI("blob info status cb event for node: %d", e->node_addr);
    if (!ctx.receiver_active) {
        MESH_LOGW("no active receivers");
        end();
        return;
    }
    MESH_LOGI("Found receiver with node addr %d", e->node_addr);
    ctx.resend_pending = 0;
    ctx.chunk_size = e->max_chunk_size < kMaxChunkSize ? e->max_chunk_size : kMaxChunkSize;
    ctx.block_size_log = e->min_block_size_log;
    ctx.block_size = ctx.block_size_log < 32 ? uint32_t(1) << ctx.block_size_log : 0;
    ctx.chunks_per_block = ctx.chunk_size ? (ctx.block_size + ctx.chunk_size - 1) / ctx.chunk_size : 0;
    MESH_LOGI("using Block size: %d chunk Size: %d no. of chunks: %d", int(ctx.block_size), ctx.chunk_size,
              int(ctx.chunks_per_block));
    ctx.missing_chunks_len = uint16_t((ctx.chunks_per_block + 7) / 8);
    blemeshOsal_heapFree(ctx.missing_chunks);
    ctx.missing_chunks = nullptr;
    if (ctx.missing_chunks_len) {
        ctx.missing_chunks = static_cast<uint8_t *>(blemeshOsal_heapCalloc(1, ctx.missing_chunks_len));
        if (!ctx.missing_chunks) {
            MESH_LOGE("Failed to allocate buffer for missing chunks");
            end();
            return;
        }
    }
    if (ctx.block_size && ctx.blob_size) {
        ctx.total_blocks = uint16_t((ctx.blob_size + ctx.block_size - 1) / ctx.block_size);
        ctx.last_block = ctx.total_blocks - 1u;
        MESH_LOGI("Total blocks for transfer: %d", ctx.total_blocks);
    }
    MESH_LOGI("block size log: %d chunk size %d curr block size %d total chunks %d missing chunks buff len %d",
              ctx.block_size_log, ctx.chunk_size, int(ctx.block_size), int(ctx.chunks_per_block),
              ctx.missing_chunks_len);
    acceptOrEnd(FW_UPDATE_BLOB_START);
}

// blob_start
void startTimeout(void *, void *) {
    fw_update_request_timeout(sendXferStart, kStartResendWaitMs, FW_UPDATE_CANCEL);
}
void startXferStatus(void *, void *params) {
    const auto *e = static_cast<const fw_update_blob_xfer_status_evt *>(params);
    if (!e) {
        MESH_LOGE("invalid parameter");
        end();
        return;
    }
    MESH_LOGI("blob xfer status cb event for node: %d", e->node_addr);
    if (!ctx.receiver_active) {
        MESH_LOGE("Node %d is not active receiver, dropping the event", e->node_addr);
        MESH_LOGE("Node is inactive");
        end();
        return;
    }
    ctx.resend_pending = 0;
    if (e->status != 0) {
        MESH_LOGE("Status for blob xfer status not success: %d setting node %d as inactive", e->status, e->node_addr);
        ctx.receiver_active = 0;
        end();
        return;
    }
    ctx.current_block = 0;
    accept(FW_UPDATE_BLOB_BLOCK_START);
}

// blob_block_start
void blockStartTimeout(void *, void *) {
    fw_update_request_timeout(sendBlockStart, fw_update_blob_wait_ms(), FW_UPDATE_CANCEL);
}
void blockStartBlockStatus(void *, void *params) {
    const auto *e = static_cast<const fw_update_blob_block_status_evt *>(params);
    if (!e) {
        MESH_LOGE("invalid parameter");
        end();
        return;
    }
    MESH_LOGI("blob block status cb event for node: %d, status %d block num %d format %d", e->node_addr, e->status,
              e->block, e->format);
    if (!ctx.receiver_active) {
        MESH_LOGW("no active receivers");
        end();
        return;
    }
    ctx.resend_pending = 0;
    if (e->status != 0) {
        MESH_LOGE("status not success, status: %d setting rcvr inactive", e->status);
        ctx.receiver_active = 0;
    } else if (e->block != ctx.current_block) {
        MESH_LOGE("rcvd block status block num != current receiver block, setting rcvr inactive");
        ctx.receiver_active = 0;
    }
    report_firmware_update_progress();
    if (ctx.receiver_active) {
        ctx.last_chunk_sent = 0;
        ctx.chunk_retries_left = kChunkRetries;
    }
    acceptOrEnd(FW_UPDATE_BLOB_SEND_CHUNKS);
}

// blob_send_chunks: the first missing chunk, then the cycle's timer.
bool sendFirstMissingChunk() {
    uint32_t chunk = 0;
    while (chunk < ctx.chunks_per_block && !missing(chunk)) ++chunk;
    if (chunk == ctx.chunks_per_block) return true;
    if (chunk == ctx.last_chunk_sent) {
        if (ctx.chunk_retries_left-- <= 1) {
            MESH_LOGE("Failed to send chunk, Out of retries");
            ctx.receiver_active = 0;
            return false;
        }
    } else {
        ctx.chunk_retries_left = kChunkRetries;
    }
    ctx.last_chunk_sent = chunk;
    uint8_t tx[MESH_MGR_USRCTX_SIZE];
    if (fw_update_set_usrctx(tx) != 0) {
        MESH_LOGE("Failed to set usr_ctx");
        return false;
    }
    auto *buffer = static_cast<uint8_t *>(blemeshOsal_heapCalloc(1, ctx.chunk_size));
    if (!buffer) {
        MESH_LOGE("Failed to allocate buffer for chunk data");
        return false;
    }
    uint16_t count = 0;
    const bool read = mesh_mgr_blob_file_handler_get_chunk_data(ctx.current_block, uint16_t(chunk), buffer,
                                                                ctx.chunk_size, &count) == 0;
    if (!read) {
        MESH_LOGE("Failed to read chunk data");
    } else {
        // A block that is not a multiple of the chunk size ends with a
        // shorter chunk: the chunk stops at the block's end.
        const uint32_t left = ctx.block_size - chunk * ctx.chunk_size;
        if (count > left) count = uint16_t(left);
        MESH_LOGI("Read %d bytes chunk data", count);
        mesh_gateway->pxBlobCliChunkSend(0, 0, ctx.node_addr, uint16_t(chunk), count, buffer, tx);
    }
    blemeshOsal_heapFree(buffer);
    return read;
}

// blob_get_missing_chunks
void missingTimeout(void *, void *) {
    fw_update_request_timeout(sendBlockGet, fw_update_blob_wait_ms(), FW_UPDATE_CANCEL);
}

// A list that stops short covers the chunks its block has: the chunks it
// does not reach are not missing (the last block of an image has fewer).
void takeMissingList(const uint8_t *list, uint16_t length) {
    if (!list || length == 0 || !ctx.missing_chunks) {
        MESH_LOGE("Failed to update node %d missing chunks list; rcvr buff null or len 0", ctx.node_addr);
        return;
    }
    const uint16_t used = length < ctx.missing_chunks_len ? length : ctx.missing_chunks_len;
    std::memset(ctx.missing_chunks, 0, ctx.missing_chunks_len);
    std::memcpy(ctx.missing_chunks, list, used);
    std::string hex(size_t(ctx.missing_chunks_len) * 2 + 1, '\0');
    bytes_to_hex(ctx.missing_chunks, ctx.missing_chunks_len, &hex[0], hex.size());
    MESH_LOGI("Missing chunks for node %d is %s", ctx.node_addr, hex.c_str());
}

void missingBlockStatus(void *, void *params) {
    const auto *e = static_cast<const fw_update_blob_block_status_evt *>(params);
    if (!e) {
        MESH_LOGE("invalid parameter");
        end();
        return;
    }
    MESH_LOGI("blob block status cb event for node: %d, status %d block num %d format %d", e->node_addr, e->status,
              e->block, e->format);
    if (!ctx.receiver_active) {
        MESH_LOGW("no active receivers");
        end();
        return;
    }
    if (e->status != 0) {
        MESH_LOGE("msg status not success, setting rcvr inactive");
        ctx.receiver_active = 0;
    } else if (e->block != ctx.current_block) {
        MESH_LOGE("rcvd block status block num != current receiver block, setting rcvr inactive");
        ctx.receiver_active = 0;
    }
    switch (e->format) {
    case kFormatAllMissing:
        MESH_LOGI("All chunks missing");
        if (blob_xfer_receiver_set_all_missing_chunks() != 0) {
            MESH_LOGE("Failed to set all missing chunks for receiver %d", ctx.node_addr);
            end();
            return;
        }
        break;
    case kFormatNoneMissing:
        MESH_LOGI("No chunks missing");
        if (ctx.missing_chunks) std::memset(ctx.missing_chunks, 0, ctx.missing_chunks_len);
        ctx.resend_pending = 0;
        break;
    case kFormatSomeMissing:
        MESH_LOGI("Some chunks missing");
        takeMissingList(e->missing, e->missing_len);
        break;
    default: MESH_LOGE("Invalid block status format field: %d", e->format); break;
    }
    if (!ctx.receiver_active) {
        MESH_LOGE("No active receivers");
        end();
        return;
    }
    if (ctx.resend_pending) {
        MESH_LOGI("Receivers have chunks missing");
        fw_update_transit(FW_UPDATE_BLOB_SEND_CHUNKS);
        return;
    }
    MESH_LOGI("All active receivers got status");
    mesh_mgr_timer_stop(mod.msg_timer);
    ++ctx.current_block;
    if (ctx.current_block > ctx.last_block) {
        MESH_LOGI("All blocks sent, transitioning to complete state successfully");
        fw_update_transit(FW_UPDATE_BLOB_VERIFY_STATUS);
        return;
    }
    MESH_LOGI("More blocks to be sent");
    fw_update_transit(FW_UPDATE_BLOB_BLOCK_START);
}

// blob_verify_status
void verifyTimeout(void *, void *) {
    fw_update_request_timeout(sendXferGet, fw_update_blob_wait_ms(), FW_UPDATE_CANCEL);
}
void verifyXferStatus(void *, void *params) {
    const auto *e = static_cast<const fw_update_blob_xfer_status_evt *>(params);
    if (!e) {
        MESH_LOGE("invalid parameter");
        end();
        return;
    }
    MESH_LOGI("blob xfer status cb event for node: %d", e->node_addr);
    if (!ctx.receiver_active) {
        MESH_LOGW("no active receivers");
        end();
        return;
    }
    ctx.resend_pending = 0;
    if (e->status != 0) {
        MESH_LOGE("Status not success, setting as inactive: %d", e->status);
        end();
        return;
    }
    if (e->phase != kPhaseComplete) {
        MESH_LOGE("Xfer state: %d for receiver %d, setting as inactive", e->phase, e->node_addr);
        ctx.receiver_active = 0;
        end();
        return;
    }
    MESH_LOGI("Blob transfer complete!");
    mesh_mgr_timer_stop(mod.msg_timer);
    MESH_LOGI("get firmware verification status");
    fw_update_transit(FW_UPDATE_UPDATE_VERIFY_STATUS);
}

}  // namespace

extern "C" {

void report_firmware_update_progress(void) {
    uint32_t percent = ctx.last_block ? ctx.current_block * 100u / ctx.last_block : 0;
    percent -= percent % 10;
    if (percent > 99 || percent <= ctx.progress) return;
    ctx.progress = uint8_t(percent);
    fw_update_report(FW_UPDATE_STATUS_SUCCESS, ctx.node_addr, 1, ctx.progress);
    MESH_LOGI("Firmware Update progress %u percent for addr 0x%04x", unsigned(percent), ctx.node_addr);
}

int blob_xfer_receiver_set_all_missing_chunks(void) {
    MESH_LOGI("Set all active receiver missing chunks");
    blemeshOsal_heapFree(ctx.missing_chunks);
    ctx.missing_chunks = nullptr;
    ctx.missing_chunks_len = uint16_t((ctx.chunks_per_block + 7) / 8);
    MESH_LOGI("total chunks %d missing chunks buffer len: %d", int(ctx.chunks_per_block), ctx.missing_chunks_len);
    if (ctx.missing_chunks_len == 0) return 0;
    ctx.missing_chunks = static_cast<uint8_t *>(blemeshOsal_heapCalloc(1, ctx.missing_chunks_len));
    if (!ctx.missing_chunks) {
        MESH_LOGE("Failed to allocate memory for missing chunks buffer");
        return 1;
    }
    for (uint32_t i = 0; i < ctx.chunks_per_block; ++i) ctx.missing_chunks[i / 8] |= uint8_t(1u << (i % 8));
    return 0;
}

void fw_update_chunk_xfer_timer_timeout_handler(mesh_mgr_timer_handle, void *) {
    MESH_LOGI("fw update chunk xfer timer");
    if (ctx.state == FW_UPDATE_BLOB_SEND_CHUNKS) fw_update_transit(FW_UPDATE_BLOB_GET_MISSING_CHUNKS);
}

int fw_update_blob_get_status_in_state_handler(void *) {
    return fw_update_request_in_state(sendXferGet, fw_update_blob_wait_ms(), 1);
}
int fw_update_blob_get_status_out_state_handler(void *) { return fw_update_out_state(); }
int fw_update_blob_get_capability_in_state_handler(void *) {
    return fw_update_request_in_state(sendInfoGet, kInfoWaitMs, 1);
}
int fw_update_blob_get_capability_out_state_handler(void *) { return fw_update_out_state(); }
int fw_update_blob_start_in_state_handler(void *) {
    return fw_update_request_in_state(sendXferStart, fw_update_blob_wait_ms(), 1);
}
int fw_update_blob_start_out_state_handler(void *) {
    fw_update_out_state();
    mesh_mgr_blob_file_handler_set_block_params(ctx.block_size_log, ctx.total_blocks, uint16_t(ctx.chunks_per_block),
                                                ctx.chunk_size);
    return 1;
}
int fw_update_blob_block_start_in_state_handler(void *) {
    return fw_update_request_in_state(sendBlockStart, fw_update_blob_wait_ms(), 1);
}
int fw_update_blob_block_start_out_state_handler(void *) {
    fw_update_out_state();
    if (ctx.receiver_active) blob_xfer_receiver_set_all_missing_chunks();
    return 1;
}
int fw_update_blob_send_chunks_in_state_handler(void *) {
    if (!ctx.receiver_active) {
        MESH_LOGW("no active receivers");
        return 0;
    }
    if (ctx.current_block > ctx.last_block) {
        MESH_LOGE("Current block num > total blocks");
        return 0;
    }
    MESH_LOGI("Allocating buffer for chunk data, size: %d", ctx.chunk_size);
    if (!sendFirstMissingChunk()) return 0;
    MESH_LOGI("Starting chunk xfer timer");
    if (mesh_mgr_timer_start(mod.chunk_timer, kChunkCycleMs) != 0) {
        MESH_LOGE("Failed to start timer");
        return 0;
    }
    return 1;
}
int fw_update_blob_send_chunks_out_state_handler(void *) { return fw_update_out_state(); }
int fw_update_blob_get_missing_chunks_in_state_handler(void *) {
    return fw_update_request_in_state(sendBlockGet, fw_update_blob_wait_ms(), 1);
}
int fw_update_blob_get_missing_chunks_out_state_handler(void *) { return fw_update_out_state(); }
int fw_update_blob_verify_status_in_state_handler(void *) {
    return fw_update_request_in_state(sendXferGet, fw_update_blob_wait_ms(), 1);
}
int fw_update_blob_verify_status_out_state_handler(void *) { return fw_update_out_state(); }

#define BLOB_EVENTS(timeout, status_index, status)                                                          \
    {timeout, fw_update_busy_start_handler, nullptr, fw_update_proxy_lost_handler, nullptr, nullptr, nullptr, \
     status_index == FW_UPDATE_EV_BLOB_XFER_STATUS ? status : nullptr,                                     \
     status_index == FW_UPDATE_EV_BLOB_INFO_STATUS ? status : nullptr,                                     \
     status_index == FW_UPDATE_EV_BLOB_BLOCK_STATUS ? status : nullptr, fw_update_running_cancel_handler}

const mesh_mgr_sm_event_handler fw_update_blob_get_status_events[FW_UPDATE_EVENTS] =
    BLOB_EVENTS(getStatusTimeout, FW_UPDATE_EV_BLOB_XFER_STATUS, getStatusXferStatus);
const mesh_mgr_sm_event_handler fw_update_blob_get_capability_events[FW_UPDATE_EVENTS] =
    BLOB_EVENTS(capabilityTimeout, FW_UPDATE_EV_BLOB_INFO_STATUS, capabilityInfoStatus);
const mesh_mgr_sm_event_handler fw_update_blob_start_events[FW_UPDATE_EVENTS] =
    BLOB_EVENTS(startTimeout, FW_UPDATE_EV_BLOB_XFER_STATUS, startXferStatus);
const mesh_mgr_sm_event_handler fw_update_blob_block_start_events[FW_UPDATE_EVENTS] =
    BLOB_EVENTS(blockStartTimeout, FW_UPDATE_EV_BLOB_BLOCK_STATUS, blockStartBlockStatus);
const mesh_mgr_sm_event_handler fw_update_blob_send_chunks_events[FW_UPDATE_EVENTS] =
    BLOB_EVENTS(nullptr, 0, nullptr);
const mesh_mgr_sm_event_handler fw_update_blob_get_missing_chunks_events[FW_UPDATE_EVENTS] =
    BLOB_EVENTS(missingTimeout, FW_UPDATE_EV_BLOB_BLOCK_STATUS, missingBlockStatus);
const mesh_mgr_sm_event_handler fw_update_blob_verify_status_events[FW_UPDATE_EVENTS] =
    BLOB_EVENTS(verifyTimeout, FW_UPDATE_EV_BLOB_XFER_STATUS, verifyXferStatus);

}  // extern "C"
