// Model and configuration message dispatch: requests filled with the
// defaults of their kind and handed to the message send machine, the stack
// send functions, the status functions, and the received statuses.
#include <cstring>

#include "meshmgr/mesh_if_network.h"
#include "mesh_mgr_adapter.h"
#include "mesh_mgr_adv.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_metrics.h"
#include "mesh_mgr_msg.h"
#include "mesh_mgr_queue.h"
#include "mesh_mgr_rtable.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"

namespace {

constexpr uint32_t kModelTimeoutMs = 5800;
constexpr uint32_t kConfigTimeoutMs = 30000;
constexpr uint32_t kRetransmitTimeoutMs = 2000;
constexpr uint8_t kRetransmitBearer = 3;
constexpr uint32_t kVendorStatusOpcode = 0xFFFFFFFF;
constexpr uint32_t kFirstVendorOpcode = 0x10000;

void putLe16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The transmit user context of a send: bearer, connection handle, source
// address offset, and the opcode as application context.
int fillContext(uint8_t *ctx, const mesh_mgr_msg_send_params *p, bool model) {
    mesh_mgr_usrctx_tx_clear(ctx);
    if (p->bearer != 1 && p->bearer != 2 && p->bearer != 3) {
        MESH_LOGD("wrong bearer. bearer %u", p->bearer);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    ctx[MESH_MGR_USRCTX_BEARER] = p->bearer;
    if (p->bearer != 1) putLe16(ctx + MESH_MGR_USRCTX_HANDLE, p->gatt_handle);
    MESH_LOGI("bearer = %u, conn_handle = %u", p->bearer, p->bearer != 1 ? p->gatt_handle : 0u);
    if (model) putLe16(ctx + MESH_MGR_USRCTX_TX_SRC_OFFSET, p->src_offset);
    const uint8_t opcode[4] = {uint8_t(p->opcode), uint8_t(p->opcode >> 8), uint8_t(p->opcode >> 16),
                               uint8_t(p->opcode >> 24)};
    const int res = mesh_mgr_usrctx_set_appctx(ctx + MESH_MGR_USRCTX_APPCTX, opcode, sizeof opcode);
    if (res != 0) {
        MESH_LOGW("fail to set app_ctx. res %u", unsigned(res));
        return model ? res : MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    return MESH_MGR_STATUS_SUCCESS;
}

// A vendor message goes straight to the stack through the node's proxy and
// is reported at once; no answer is awaited.
int sendVendor(uint16_t address, uint32_t opcode, const uint8_t *payload, uint16_t length, uint16_t client_id,
               uint32_t request_id) {
    int result = MESH_MGR_STATUS_FAILURE;
    uint8_t ctx[MESH_MGR_USRCTX_SIZE];
    uint8_t bda[6] = {};
    uint16_t proxy = 0, handle = 0;
    if (!mesh_cdb_api_is_unicast_addr_in_tessel_range(address)) {
        MESH_LOGE("addr = %u is not supported by this tessel", address);
    } else if (mesh_mgr_usrctx_tx_clear(ctx), mesh_mgr_rtable_get_best_proxy(address, bda, &proxy) != 0) {
        MESH_LOGE("fail to get best proxy for addr 0x%04x", address);
    } else if (mesh_mgr_gatt_get_gatt_handle(bda, &handle) != 0) {
        MESH_LOGE("failed to get gatt_handle");
    } else if (mesh_mgr_bearer_set_usrctx_gatt(ctx, handle) != 0) {
        MESH_LOGE("Failed to set usr_ctx");
    } else if (!mesh_gateway || !mesh_gateway->pxSendModelMessage) {
        MESH_LOGE("no mesh_gateway");
        result = MESH_MGR_STATUS_INTERNAL_ERROR;
    } else {
        const int err = mesh_gateway->pxSendModelMessage(address, 0, 0, opcode, payload, length, ctx);
        if (err != 0) MESH_LOGE("failed to call pxSendModelMessage. err %u", unsigned(err));
        result = err != 0 ? MESH_MGR_STATUS_FAILURE : MESH_MGR_STATUS_SUCCESS;
    }
    report_model_status_cb(result, address, 0, kVendorStatusOpcode, nullptr, 0, client_id, request_id);
    return result;
}

}  // namespace

extern "C" {

int mesh_mgr_modmsg_send(uint16_t address, uint16_t model_id, uint32_t opcode, const uint8_t *payload,
                         uint16_t length, uint16_t client_id, uint32_t request_id) {
    if (opcode >= kFirstVendorOpcode) return sendVendor(address, opcode, payload, length, client_id, request_id);
    if (mesh_mgr_msg_is_switch_node(address)) {
        MESH_LOGE("switch addr = %u is not supported by this tessel", address);
        mesh_mgr_metrics_emit_control_metrics(MESH_MGR_STATUS_FAILURE, opcode, address);
        report_model_status_cb(MESH_MGR_STATUS_FAILURE, address, 0, get_status_op_code(opcode), nullptr, 0, client_id,
                               request_id);
        return MESH_MGR_STATUS_FAILURE;
    }
    mesh_mgr_msg_request r{};
    r.address = address;
    r.model_id = model_id;
    r.opcode = opcode;
    r.payload = payload;
    r.length = length;
    r.tx_bearer = 1;
    r.client_id = client_id;
    r.request_id = request_id;
    r.timeout_ms = kModelTimeoutMs;
    r.retransmit_tx_bearer = kRetransmitBearer;
    r.retransmit_timeout_ms = kRetransmitTimeoutMs;
    r.connection_required = 0;
    r.send_fn = modmsg_send_stack_fn;
    r.status_fn = modmsg_report_status_fn;
    return mesh_mgr_msg_model_send(&r);
}

int mesh_mgr_cfgmsg_send(uint16_t address, uint32_t opcode, const uint8_t *payload, uint16_t length,
                         uint16_t client_id) {
    uint32_t retransmit = kRetransmitTimeoutMs;
    if (mesh_mgr_msg_is_switch_node(address)) {
        if (!mesh_cdb_api_is_unicast_addr_in_tessel_range(address)) {
            MESH_LOGD("switch addr = %u is not supported by this tessel, skip", address);
            report_cfg_status_cb(MESH_MGR_STATUS_FAILURE, address, get_status_op_code(opcode), nullptr, 0, client_id);
            return MESH_MGR_STATUS_FAILURE;
        }
        retransmit = 0;
    }
    mesh_mgr_msg_request r{};
    r.address = address;
    r.model_id = 0;
    r.opcode = opcode;
    r.payload = payload;
    r.length = length;
    r.tx_bearer = 2;
    r.client_id = client_id;
    r.timeout_ms = kConfigTimeoutMs;
    r.retransmit_tx_bearer = kRetransmitBearer;
    r.retransmit_timeout_ms = retransmit;
    r.connection_required = 1;
    r.send_fn = cfgmsg_send_stack_fn;
    r.status_fn = cfgmsg_report_status_fn;
    return mesh_mgr_msg_model_send(&r);
}

int modmsg_send_stack_fn(const mesh_mgr_msg_send_params *p) {
    if (!p) {
        MESH_LOGW("no params");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    uint8_t ctx[MESH_MGR_USRCTX_SIZE];
    const int res = fillContext(ctx, p, true);
    if (res != 0) return res;
    if (!mesh_gateway || !mesh_gateway->pxSendModelMessage) {
        MESH_LOGE("no mesh_gateway");
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    const int err = mesh_gateway->pxSendModelMessage(p->element_address, uint8_t(p->net_key_index), p->app_key_index,
                                                     p->opcode, p->payload, p->length, ctx);
    if (err == 0) return MESH_MGR_STATUS_SUCCESS;
    MESH_LOGE("failed to call pxSendModelMessage. err %u", unsigned(err));
    return MESH_MGR_STATUS_FAILURE;
}

int cfgmsg_send_stack_fn(const mesh_mgr_msg_send_params *p) {
    if (!p) {
        MESH_LOGW("no params");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    uint8_t ctx[MESH_MGR_USRCTX_SIZE];
    const int res = fillContext(ctx, p, false);
    if (res != 0) return res;
    if (!mesh_gateway || !mesh_gateway->pxCfgCliSendMessage) {
        MESH_LOGE("no mesh_gateway");
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    const int err = mesh_gateway->pxCfgCliSendMessage(p->net_key_index, p->element_address, p->opcode, p->length,
                                                      p->payload, ctx);
    if (err == 0) return MESH_MGR_STATUS_SUCCESS;
    MESH_LOGE("failed to call pxCfgCliSendMessage. err %u", unsigned(err));
    return MESH_MGR_STATUS_FAILURE;
}

int modmsg_report_status_fn(const mesh_mgr_msg_status *s) {
    if (!s) return MESH_MGR_STATUS_INVALID_PARAM;
    mesh_mgr_metrics_emit_control_metrics(uint8_t(s->result), s->opcode, s->address);
    if (!mesh_mgr_rtable_node_to_manage_initialized()) {
        mesh_mgr_if_netmanager_get_node_list();  // the clients learn what to manage
        mesh_mlogc("control", MESH_MGR_METRIC_PROGRAM, "xmz6/2/02880400", MESH_MGR_METRIC_COMPONENT,
                   s->result == 0 ? "control_success" : "control_fail", "mesh_uninitialized_node_to_manage", 1,
                   "count", "uninitialized");
    }
    const int result = s->result == MESH_MGR_STATUS_TIME_OUT_NO_PROXY ? MESH_MGR_STATUS_TIME_OUT : s->result;
    report_model_status_cb(result, s->address, 0, s->status_opcode, s->payload, s->length, s->client_id,
                           s->request_id);
    return MESH_MGR_STATUS_SUCCESS;
}

int cfgmsg_report_status_fn(const mesh_mgr_msg_status *s) {
    if (!s) return MESH_MGR_STATUS_INVALID_PARAM;
    report_cfg_status_cb(s->result, s->address, s->status_opcode, s->payload, s->length, s->client_id);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_modmsg_recv(uint16_t source, uint16_t destination, uint32_t opcode, const uint8_t *payload,
                         uint16_t length, uint8_t byte_b, uint8_t byte_a, const uint8_t *rx_ctx) {
    if (rx_ctx) mesh_mgr_usrctx_print_rx(rx_ctx);
    const mesh_mgr_msg_received m{source, destination, opcode, payload, length, byte_a, byte_b};
    return mesh_mgr_msg_model_recv(&m);
}

int mesh_mgr_cfgmsg_recv(uint16_t source, uint32_t opcode, const uint8_t *payload, uint8_t length, uint8_t byte_a,
                         uint8_t byte_b, const uint8_t *rx_ctx) {
    if (rx_ctx) mesh_mgr_usrctx_print_rx(rx_ctx);
    const mesh_mgr_msg_received m{source, 0, opcode, payload, length, byte_a, byte_b};
    return mesh_mgr_msg_model_recv(&m);
}

}  // extern "C"
