// The pending-message map, the command queue and the user contexts that
// travel with every mesh message.
#ifndef MESHMGR_MESH_MGR_QUEUE_H
#define MESHMGR_MESH_MGR_QUEUE_H

#include <stdint.h>

#include "mesh_mgr_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

// Receives the key, the ids and the context that add_message takes for an entry, so a callback can
// tell which request ran out without looking it up in the map.
typedef void (*mesh_mgr_msg_timeout_cb)(uint16_t status_opcode, uint16_t element_address, uint32_t request_id,
                                        uint16_t client_id, void *msg_context);

// The struct is left incomplete here: code that includes this header can pass entry pointers along
// but cannot read or allocate an entry.
typedef struct mesh_mgr_msg_entry mesh_mgr_msg_entry;
typedef struct mesh_mgr_msg_map {
    mesh_mgr_msg_entry *head;
    mesh_mgr_msg_entry *tail;
} mesh_mgr_msg_map;

mesh_mgr_msg_map *init_message_queue(void);
// The key is status_opcode together with element_address. remove_message, find_message and
// is_message_pending take the same pair, while request_id, client_id and msg_context come back
// through pointers.
int add_message(mesh_mgr_msg_map *map, uint16_t status_opcode, uint16_t element_address, uint32_t request_id,
                uint16_t client_id, void *msg_context, uint32_t timeout_ms, mesh_mgr_msg_timeout_cb callback);
int remove_message(mesh_mgr_msg_map *map, uint16_t status_opcode, uint16_t element_address, uint32_t *request_id,
                   uint16_t *client_id, void **msg_context);
int find_message(mesh_mgr_msg_map *map, uint16_t status_opcode, uint16_t element_address, uint32_t *request_id,
                 uint16_t *client_id, void **msg_context);
int is_message_pending(mesh_mgr_msg_map *map, uint16_t status_opcode, uint16_t element_address);
/* The key of the first entry: 1, or 0 for an empty map. */
int mesh_mgr_msg_map_first(const mesh_mgr_msg_map *map, uint16_t *status_opcode, uint16_t *element_address);

// The links sit inside the command itself, so one command can be on one queue at a time; remove it
// before pushing it onto another.
typedef struct mesh_mgr_cmd {
    struct mesh_mgr_cmd *next;
    struct mesh_mgr_cmd *prev;
    uint16_t address;
    uint8_t outstanding;
    void *param;
} mesh_mgr_cmd;

typedef struct mesh_mgr_cmdq {
    mesh_mgr_cmd *head;
    mesh_mgr_cmd *tail;
} mesh_mgr_cmdq;

int mesh_mgr_cmdq_init(mesh_mgr_cmdq *queue);
mesh_mgr_cmd *mesh_mgr_cmdq_create_cmd(uint16_t address);
int mesh_mgr_cmdq_release_cmd(mesh_mgr_cmd *command);
int mesh_mgr_cmdq_push_cmd_tail(mesh_mgr_cmdq *queue, mesh_mgr_cmd *command);
int mesh_mgr_cmdq_push_cmd_head(mesh_mgr_cmdq *queue, mesh_mgr_cmd *command);
int mesh_mgr_cmdq_remove(mesh_mgr_cmdq *queue, mesh_mgr_cmd *command);
mesh_mgr_cmd *mesh_mgr_cmdq_head_cmd(mesh_mgr_cmdq *queue);
mesh_mgr_cmd *mesh_mgr_cmdq_first_cmd(mesh_mgr_cmdq *queue, uint16_t address, uint8_t consider_grpaddr);
int mesh_mgr_cmdq_num_cmd(mesh_mgr_cmdq *queue, uint16_t address, uint8_t consider_grpaddr);
void cmdq_print_all(mesh_mgr_cmdq *queue);

/* User contexts: 46-byte records, fields at fixed offsets. */
#define MESH_MGR_USRCTX_SIZE 46
// The limit follows from the record layout: the length byte is at offset 10 and 32 bytes fill
// offsets 11 to 42, so the next field starts at 43. A larger value would run into the fields
// behind it.
#define MESH_MGR_APPCTX_MAX 32
// Sent and received contexts share the layout up to offset 42 and differ after it. Offset 43 is
// the source offset in a TX context but the RSSI in an RX one, so code must know which kind it
// holds. Offset 45 is the last byte of the 46.
enum {
    MESH_MGR_USRCTX_BEARER = 0,
    MESH_MGR_USRCTX_HANDLE = 4,
    MESH_MGR_USRCTX_APPCTX = 10, /* length byte, then the bytes */
    MESH_MGR_USRCTX_TX_SRC_OFFSET = 43,
    MESH_MGR_USRCTX_TX_LAST = 45,
    MESH_MGR_USRCTX_RX_RSSI = 43,
    MESH_MGR_USRCTX_RX_MARK = 44,
};

// The context comes without a length, so the caller must provide a full MESH_MGR_USRCTX_SIZE
// record.
int mesh_mgr_usrctx_tx_clear(uint8_t *context);
int mesh_mgr_usrctx_rx_clear(uint8_t *context);
/* `appctx` points at the length byte of a context's application context. */
int mesh_mgr_usrctx_set_appctx(uint8_t *appctx, const uint8_t *bytes, uint32_t length);
int mesh_mgr_usrctx_get_appctx(const uint8_t *appctx, uint8_t *buffer, uint32_t buffer_length);
void mesh_mgr_usrctx_print_rx(const uint8_t *context);
void mesh_mgr_usrctx_print_appctx(const uint8_t *appctx);

#ifdef __cplusplus
}
#endif

#endif
