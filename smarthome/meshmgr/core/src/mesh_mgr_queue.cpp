#include "mesh_mgr_queue.h"

#include <cstring>

#include "mesh_mgr_log.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_mgr.h"

struct mesh_mgr_msg_entry {
    mesh_mgr_msg_entry *next;
    mesh_mgr_msg_entry *prev;
    uint16_t status_opcode;
    uint16_t element_address;
    uint32_t request_id;
    uint16_t client_id;
    void *msg_context;
    mesh_mgr_timer_handle timer;
    mesh_mgr_msg_timeout_cb callback;
};

namespace {

constexpr uint16_t kGroupFirst = 0xC000;
constexpr uint16_t kGroupLast = 0xFF00;
constexpr uint16_t kUnicastLast = 0x7FFF;

bool isGroup(uint16_t address) { return address >= kGroupFirst && address <= kGroupLast; }

// The pending map whose entries own a timer: the timer's user data is the
// map, so the expired entry is found by its timer handle.
mesh_mgr_msg_entry *findEntry(mesh_mgr_msg_map *map, uint16_t op, uint16_t address) {
    for (mesh_mgr_msg_entry *e = map->head; e; e = e->next)
        if (e->status_opcode == op && e->element_address == address) return e;
    return nullptr;
}

void unlinkEntry(mesh_mgr_msg_map *map, mesh_mgr_msg_entry *e) {
    if (e->prev) e->prev->next = e->next;
    else map->head = e->next;
    if (e->next) e->next->prev = e->prev;
    else map->tail = e->prev;
}

void message_timeout(mesh_mgr_timer_handle handle, void *user_data) {
    auto *map = static_cast<mesh_mgr_msg_map *>(user_data);
    mesh_mgr_msg_entry *e = map ? map->head : nullptr;
    while (e && e->timer != handle) e = e->next;
    if (!e) {
        MESH_LOGE("find timer_handle failed. timer_handle = %u", unsigned(reinterpret_cast<uintptr_t>(handle)));
        return;
    }
    mesh_mgr_timer_destroy(e->timer);
    unlinkEntry(map, e);
    const mesh_mgr_msg_entry copy = *e;
    blemeshOsal_heapFree(e);
    copy.callback(copy.status_opcode, copy.element_address, copy.request_id, copy.client_id, copy.msg_context);
}

int takeMessage(mesh_mgr_msg_map *map, uint16_t op, uint16_t address, uint32_t *request_id, uint16_t *client_id,
                void **msg_context, bool remove) {
    mesh_mgr_msg_entry *e = map ? findEntry(map, op, address) : nullptr;
    if (!e) {
        MESH_LOGE("message not found. model_op_code = %u, node_address = %u", op, address);
        return 0;
    }
    if (request_id) *request_id = e->request_id;
    if (client_id) *client_id = e->client_id;
    if (msg_context) *msg_context = e->msg_context;
    if (remove) {
        mesh_mgr_timer_destroy(e->timer);
        unlinkEntry(map, e);
        blemeshOsal_heapFree(e);
    }
    return 1;
}

void link(mesh_mgr_cmdq *queue, mesh_mgr_cmd *command, bool atHead) {
    if (atHead) {
        command->prev = nullptr;
        command->next = queue->head;
        if (queue->head) queue->head->prev = command;
        else queue->tail = command;
        queue->head = command;
    } else {
        command->next = nullptr;
        command->prev = queue->tail;
        if (queue->tail) queue->tail->next = command;
        else queue->head = command;
        queue->tail = command;
    }
}

bool matches(const mesh_mgr_cmd *c, uint16_t address, uint8_t consider_grpaddr) {
    return c->address == address || (consider_grpaddr == 1 && isGroup(c->address));
}

}  // namespace

extern "C" {

int mesh_mgr_msg_map_first(const mesh_mgr_msg_map *map, uint16_t *status_opcode, uint16_t *element_address) {
    if (!map || !map->head || !status_opcode || !element_address) return 0;
    *status_opcode = map->head->status_opcode;
    *element_address = map->head->element_address;
    return 1;
}

mesh_mgr_msg_map *init_message_queue(void) {
    auto *map = static_cast<mesh_mgr_msg_map *>(blemeshOsal_heapCalloc(1, sizeof(mesh_mgr_msg_map)));
    if (!map) MESH_LOGE("malloc failed. size = %u", unsigned(sizeof(mesh_mgr_msg_map)));
    return map;
}

int add_message(mesh_mgr_msg_map *map, uint16_t status_opcode, uint16_t element_address, uint32_t request_id,
                uint16_t client_id, void *msg_context, uint32_t timeout_ms, mesh_mgr_msg_timeout_cb callback) {
    if (!map || !callback) {
        MESH_LOGE("invalid parameter(s)");
        return 0;
    }
    if (findEntry(map, status_opcode, element_address)) {
        MESH_LOGE("message already exist. model_op_code = %u, node_address = %u", status_opcode, element_address);
        return 0;
    }
    auto *e = static_cast<mesh_mgr_msg_entry *>(blemeshOsal_heapCalloc(1, sizeof(mesh_mgr_msg_entry)));
    if (!e) {
        MESH_LOGE("malloc failed. size = %u", unsigned(sizeof(mesh_mgr_msg_entry)));
        return 0;
    }
    *e = mesh_mgr_msg_entry{nullptr, nullptr, status_opcode, element_address, request_id, client_id, msg_context,
                            nullptr, callback};
    e->next = map->head;
    if (map->head) map->head->prev = e;
    else map->tail = e;
    map->head = e;
    int err = mesh_mgr_timer_create(&e->timer, 0, message_timeout, map);
    if (err != 0) MESH_LOGE("mesh_mgr_timer_create() failed. err = %u", unsigned(err));
    else if ((err = mesh_mgr_timer_start(e->timer, timeout_ms)) != 0)
        MESH_LOGE("mesh_mgr_timer_start() failed. err = %u", unsigned(err));
    if (err == 0) return 1;
    unlinkEntry(map, e);
    if (e->timer) mesh_mgr_timer_destroy(e->timer);
    blemeshOsal_heapFree(e);
    return 0;
}

int remove_message(mesh_mgr_msg_map *map, uint16_t status_opcode, uint16_t element_address, uint32_t *request_id,
                   uint16_t *client_id, void **msg_context) {
    return takeMessage(map, status_opcode, element_address, request_id, client_id, msg_context, true);
}

int find_message(mesh_mgr_msg_map *map, uint16_t status_opcode, uint16_t element_address, uint32_t *request_id,
                 uint16_t *client_id, void **msg_context) {
    return takeMessage(map, status_opcode, element_address, request_id, client_id, msg_context, false);
}

int is_message_pending(mesh_mgr_msg_map *map, uint16_t status_opcode, uint16_t element_address) {
    return map && findEntry(map, status_opcode, element_address) ? 1 : 0;
}

int mesh_mgr_cmdq_init(mesh_mgr_cmdq *queue) {
    if (queue) *queue = mesh_mgr_cmdq{};
    return 0;
}

mesh_mgr_cmd *mesh_mgr_cmdq_create_cmd(uint16_t address) {
    auto *c = static_cast<mesh_mgr_cmd *>(blemeshOsal_heapCalloc(1, sizeof(mesh_mgr_cmd)));
    if (!c) {
        MESH_LOGE("Fail to alloc command entry");
        return nullptr;
    }
    c->address = address;
    return c;
}

int mesh_mgr_cmdq_release_cmd(mesh_mgr_cmd *command) {
    if (!command) {
        MESH_LOGE("command is null");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    if (command->param) MESH_LOGI("cmd parameter is not null");
    blemeshOsal_heapFree(command);
    return 0;
}

int mesh_mgr_cmdq_push_cmd_tail(mesh_mgr_cmdq *queue, mesh_mgr_cmd *command) {
    if (!queue || !command) return MESH_MGR_STATUS_INVALID_PARAM;
    link(queue, command, false);
    cmdq_print_all(queue);
    return 0;
}

int mesh_mgr_cmdq_push_cmd_head(mesh_mgr_cmdq *queue, mesh_mgr_cmd *command) {
    if (!queue || !command) return MESH_MGR_STATUS_INVALID_PARAM;
    link(queue, command, true);
    cmdq_print_all(queue);
    return 0;
}

int mesh_mgr_cmdq_remove(mesh_mgr_cmdq *queue, mesh_mgr_cmd *command) {
    if (!queue || !command) return MESH_MGR_STATUS_INVALID_PARAM;
    if (command->prev) command->prev->next = command->next;
    else if (queue->head == command) queue->head = command->next;
    if (command->next) command->next->prev = command->prev;
    else if (queue->tail == command) queue->tail = command->prev;
    command->next = command->prev = nullptr;
    cmdq_print_all(queue);
    return 0;
}

mesh_mgr_cmd *mesh_mgr_cmdq_head_cmd(mesh_mgr_cmdq *queue) { return queue ? queue->head : nullptr; }

mesh_mgr_cmd *mesh_mgr_cmdq_first_cmd(mesh_mgr_cmdq *queue, uint16_t address, uint8_t consider_grpaddr) {
    if (!queue) return nullptr;
    mesh_mgr_cmd *found = nullptr;
    for (mesh_mgr_cmd *c = queue->head; c && !found; c = c->next)
        if (matches(c, address, consider_grpaddr)) found = c;
    cmdq_print_all(queue);
    return found;
}

int mesh_mgr_cmdq_num_cmd(mesh_mgr_cmdq *queue, uint16_t address, uint8_t consider_grpaddr) {
    if (!queue) return 0;
    const bool unicast = address >= 1 && address <= kUnicastLast;
    int count = 0;
    for (mesh_mgr_cmd *c = queue->head; c; c = c->next) {
        if (unicast) count += matches(c, address, consider_grpaddr) ? 1 : 0;
        else count += (consider_grpaddr || c->address == address) ? 1 : 0;
    }
    MESH_LOGD("number of command of 0x%04x is %d by consider_grpaddr %u", address, count, consider_grpaddr);
    cmdq_print_all(queue);
    return count;
}

void cmdq_print_all(mesh_mgr_cmdq *queue) {
    if (!queue) return;
    if (!queue->head) {
        MESH_LOGD("cmdq %p is empty", static_cast<void *>(queue));
        return;
    }
    MESH_LOGD("cmdq %p items are:", static_cast<void *>(queue));
    for (mesh_mgr_cmd *c = queue->head; c; c = c->next)
        MESH_LOGD("    addr 0x%04x outstanding %u", c->address, c->outstanding);
}

int mesh_mgr_usrctx_tx_clear(uint8_t *context) {
    if (!context) {
        MESH_LOGE("usrctx is NULL");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    std::memset(context, 0, MESH_MGR_USRCTX_SIZE);
    context[MESH_MGR_USRCTX_TX_SRC_OFFSET] = 255;
    context[MESH_MGR_USRCTX_TX_SRC_OFFSET + 1] = 0;
    context[MESH_MGR_USRCTX_TX_LAST] = 0xFF;
    return 0;
}

int mesh_mgr_usrctx_rx_clear(uint8_t *context) {
    if (!context) {
        MESH_LOGE("usrctx is NULL");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    std::memset(context, 0, MESH_MGR_USRCTX_SIZE);
    context[MESH_MGR_USRCTX_RX_MARK] = 0xFF;
    return 0;
}

int mesh_mgr_usrctx_set_appctx(uint8_t *appctx, const uint8_t *bytes, uint32_t length) {
    if (!appctx || !bytes || length < 1 || length > MESH_MGR_APPCTX_MAX) {
        MESH_LOGE("fail to set appctx");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    appctx[0] = uint8_t(length);
    std::memcpy(appctx + 1, bytes, length);
    return 0;
}

int mesh_mgr_usrctx_get_appctx(const uint8_t *appctx, uint8_t *buffer, uint32_t buffer_length) {
    if (!appctx || !buffer || !buffer_length || buffer_length < appctx[0] || appctx[0] > MESH_MGR_APPCTX_MAX) {
        MESH_LOGE("fail to set appctx");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    std::memcpy(buffer, appctx + 1, appctx[0]);
    return 0;
}

void mesh_mgr_usrctx_print_rx(const uint8_t *context) {
    if (!context) {
        MESH_LOGD("no usr_ctx");
        return;
    }
    const uint8_t length = context[MESH_MGR_USRCTX_APPCTX];
    if (length == 0 || length > MESH_MGR_APPCTX_MAX) return;
    char text[256];
    MESH_LOGD("get usr_ctx_ptr. data %s data_len %u",
              bytes_to_hex(context + MESH_MGR_USRCTX_APPCTX + 1, length, text, sizeof text), length);
}

void mesh_mgr_usrctx_print_appctx(const uint8_t *appctx) {
    if (!appctx) {
        MESH_LOGD("set usr_ctx. no app_ctx");
        return;
    }
    const uint8_t length = appctx[0] > MESH_MGR_APPCTX_MAX ? MESH_MGR_APPCTX_MAX : appctx[0];
    char text[256] = "";
    bytes_to_hex(appctx + 1, length, text, sizeof text);
    MESH_LOGD("set usr_ctx. app_ctx %p data %s len %u", static_cast<const void *>(appctx), text, length);
}

}  // extern "C"
