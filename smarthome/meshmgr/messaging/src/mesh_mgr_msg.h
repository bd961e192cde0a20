// The message send machine (one context per acknowledged message in
// flight) and the model and configuration message dispatch built on it.
#ifndef MESHMGR_MESH_MGR_MSG_H
#define MESHMGR_MESH_MGR_MSG_H

#include <stdint.h>

#include "mesh_mgr_sm.h"
#include "ujo_meshmgr_export.h"

#ifdef __cplusplus
extern "C" {
#endif

enum mesh_mgr_msg_state {
    MSG_STATE_INIT = 0,
    MSG_STATE_CMD_SENT = 1,
    MSG_STATE_NOCON_WAIT = 2,
    MSG_STATE_CON_REQ = 3,
    MSG_STATE_FILTER_SENT = 4,
    MSG_STATE_CON_WAIT = 5,
    MSG_STATE_DCON_REQ = 6,
    MSG_STATE_CB_CALL = 7,
    MSG_STATES = 8,
};
enum mesh_mgr_msg_event {
    MSG_EVENT_TIMEOUT = 0,
    MSG_EVENT_CHECK_CONN = 1,
    MSG_EVENT_STAT_RECV = 2,
    MSG_EVENT_PROXY_CONNECTED = 3,
    MSG_EVENT_FILTER_STATUS = 4,
    MSG_EVENT_PROXY_DISCONNECTED = 5,
    MSG_EVENT_RETRANSMIT = 6,
    MSG_EVENTS = 7,
};

typedef struct mesh_mgr_msg_send_params {
    uint16_t element_address;
    uint16_t net_key_index;
    uint16_t app_key_index;
    uint32_t opcode;
    const uint8_t *payload;
    uint16_t length;
    uint16_t src_offset;
    uint8_t bearer;
    uint16_t gatt_handle;
} mesh_mgr_msg_send_params;

typedef struct mesh_mgr_msg_status {
    int result;
    uint16_t address;
    uint32_t opcode;
    uint32_t status_opcode;
    const uint8_t *payload;
    uint16_t length;
    uint16_t client_id;
    uint32_t request_id;
} mesh_mgr_msg_status;

typedef int (*mesh_mgr_msg_send_fn)(const mesh_mgr_msg_send_params *params);
typedef int (*mesh_mgr_msg_status_fn)(const mesh_mgr_msg_status *status);

typedef struct mesh_mgr_msg_request {
    uint16_t address;
    uint16_t model_id;
    uint32_t opcode;
    const uint8_t *payload;
    uint16_t length;
    int8_t tx_bearer;
    uint16_t client_id;
    uint32_t request_id;
    uint32_t timeout_ms;
    uint8_t retransmit_tx_bearer;
    uint32_t retransmit_timeout_ms;
    uint8_t connection_required;
    mesh_mgr_msg_send_fn send_fn;
    mesh_mgr_msg_status_fn status_fn;
} mesh_mgr_msg_request;

typedef struct mesh_mgr_msg_received {
    uint16_t source;
    uint16_t destination;
    uint32_t opcode;
    const uint8_t *payload;
    uint16_t length;
    uint8_t byte_a;
    uint8_t byte_b;
} mesh_mgr_msg_received;

MESHMGR_API extern const mesh_mgr_sm_table msg_state_machine;

int mesh_mgr_msg_init(void);
int mesh_mgr_msg_deinit(void);
int mesh_mgr_msg_model_send(const mesh_mgr_msg_request *request);
int mesh_mgr_msg_model_recv(const mesh_mgr_msg_received *message);
MESHMGR_API void event_handler_check_conn(void *context, void *parameters);
/* Contexts in flight (for tests and tools). */
int mesh_mgr_msg_contexts(void);

/* Dispatch: model and configuration messages. */
int mesh_mgr_modmsg_send(uint16_t address, uint16_t model_id, uint32_t opcode, const uint8_t *payload,
                         uint16_t length, uint16_t client_id, uint32_t request_id);
int mesh_mgr_cfgmsg_send(uint16_t address, uint32_t opcode, const uint8_t *payload, uint16_t length,
                         uint16_t client_id);
int mesh_mgr_modmsg_recv(uint16_t source, uint16_t destination, uint32_t opcode, const uint8_t *payload,
                         uint16_t length, uint8_t byte_b, uint8_t byte_a, const uint8_t *rx_ctx);
int mesh_mgr_cfgmsg_recv(uint16_t source, uint32_t opcode, const uint8_t *payload, uint8_t length, uint8_t byte_a,
                         uint8_t byte_b, const uint8_t *rx_ctx);
int modmsg_send_stack_fn(const mesh_mgr_msg_send_params *params);
int cfgmsg_send_stack_fn(const mesh_mgr_msg_send_params *params);
int modmsg_report_status_fn(const mesh_mgr_msg_status *status);
int cfgmsg_report_status_fn(const mesh_mgr_msg_status *status);

/* Switch nodes (company 0x0211, product 0x0503) are treated apart. */
int mesh_mgr_msg_is_switch_node(uint16_t address);

#ifdef __cplusplus
}
#endif

#endif
