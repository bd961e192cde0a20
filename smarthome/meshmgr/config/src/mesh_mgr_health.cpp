// Health client. Each node has a handle with its keys, its company, a
// response timer and the command it waits for; requests wait in one command
// queue, so a node has at most one request outstanding. A request to the
// health group is sent once and then followed per node, so every node's
// answer or time-out is reported on its own.
#include "mesh_mgr_health.h"

#include <cstdlib>
#include <cstring>

#include "mesh_mgr_core.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_node.h"
#include "mesh_mgr_queue.h"
#include "mesh_mgr_timer.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"

namespace {

constexpr uint16_t kUnicastLast = 0x7FFF;
constexpr uint16_t kGroupFirst = 0xC000, kGroupLast = 0xFF00;
constexpr uint16_t kDefaultAddr = 0x0000;
constexpr uint16_t kUnsetIndex = 0xFFFF;
constexpr uint32_t kStateIdle = 0;

enum HealthCommand : uint32_t { kCmdNone = 0, kCmdFaultGet = 1, kCmdFaultClear = 2, kCmdFaultTest = 3, kCmdMax = 4 };
enum HealthEvent : int {
    kEvFaultGet = 0,
    kEvFaultClear = 1,
    kEvFaultTest = 2,
    kEvFaultDone = 3,
    kEvCurStatus = 4,
    kEvInvalid = 5,
};

// The parameter of a queued command: the command id, then a word kept zero.
struct health_node_cmd {
    uint32_t cmd_id;
    uint32_t reserved;
};

struct health_node_hnd {
    health_node_hnd *next;
    health_node_hnd *prev;
    uint8_t unicast;
    uint32_t state;
    uint16_t address;
    uint16_t net_idx;
    uint16_t app_idx;
    uint16_t cid;
    mesh_mgr_timer_handle timer;
    mesh_mgr_cmd *cur_cmd;
    uint32_t last_status;
    uint16_t cmd_addr;
    uint8_t test_id;
    uint8_t fault_count;
    uint8_t faults[MESH_MGR_HEALTH_MAX_FAULTS];
};

struct HealthContext {
    uint8_t initialized;
    uint16_t elem_addr;
    mesh_mgr_health_status_cb callbacks[MESH_MGR_HEALTH_MAX_CALLBACKS];
    mesh_mgr_cmdq queue;
    health_node_hnd *handles;
};

HealthContext ctx;

bool isUnicast(uint16_t address) { return address != 0 && address <= kUnicastLast; }
bool isGroup(uint16_t address) { return address >= kGroupFirst && address <= kGroupLast; }

bool ready() {
    if (mesh_gateway && ctx.initialized) return true;
    MESH_LOGE("not ready to process mesh_gateway=%p inited=%u\n", static_cast<const void *>(mesh_gateway),
              ctx.initialized);
    return false;
}

int eventOf(uint32_t cmd_id) {
    switch (cmd_id) {
    case kCmdFaultGet: return kEvFaultGet;
    case kCmdFaultClear: return kEvFaultClear;
    case kCmdFaultTest: return kEvFaultTest;
    default: return kEvInvalid;
    }
}

uint8_t kindOf(const health_node_cmd *command) {
    if (!command || command->cmd_id > kCmdFaultTest) return MESH_MGR_HEALTH_KIND_CURRENT_STATUS;
    return uint8_t(command->cmd_id - 1);
}

health_node_cmd *nodeCmd(const mesh_mgr_cmd *command) {
    return command ? static_cast<health_node_cmd *>(command->param) : nullptr;
}

bool inQueue(const mesh_mgr_cmd *command) {
    for (const mesh_mgr_cmd *c = ctx.queue.head; c; c = c->next)
        if (c == command) return true;
    return false;
}

void releaseCmd(mesh_mgr_cmd *command) {
    if (!command) return;
    blemeshOsal_heapFree(command->param);
    command->param = nullptr;
    mesh_mgr_cmdq_release_cmd(command);
}

void keepFaults(health_node_hnd *hnd, const uint8_t *faults, uint16_t count) {
    if (!faults) count = 0;
    hnd->fault_count = uint8_t(count > MESH_MGR_HEALTH_MAX_FAULTS ? MESH_MGR_HEALTH_MAX_FAULTS : count);
    if (hnd->fault_count) std::memcpy(hnd->faults, faults, hnd->fault_count);
}

// --- handles ---

health_node_hnd *findHnd(uint16_t address) {
    for (health_node_hnd *h = ctx.handles; h; h = h->next)
        if (h->address == address) return h;
    return nullptr;
}

void health_timer_cb_fn(mesh_mgr_timer_handle handle, void *user_data);

health_node_hnd *health_create_node_hnd(uint16_t address) {
    auto *hnd = static_cast<health_node_hnd *>(blemeshOsal_heapCalloc(1, sizeof(health_node_hnd)));
    if (!hnd) {
        MESH_LOGE("fail to alloc memory of node handle addr 0x%04x", address);
        return nullptr;
    }
    if (mesh_mgr_timer_create(&hnd->timer, 0, health_timer_cb_fn, hnd) != 0) {
        MESH_LOGE("fail to create timer of node 0x%04x", address);
        blemeshOsal_heapFree(hnd);
        return nullptr;
    }
    hnd->unicast = isUnicast(address) ? 1 : 0;
    hnd->state = kStateIdle;
    hnd->address = address;
    hnd->net_idx = hnd->app_idx = hnd->cid = kUnsetIndex;
    hnd->next = ctx.handles;
    if (ctx.handles) ctx.handles->prev = hnd;
    ctx.handles = hnd;
    MESH_LOGI("created node handle addr 0x%04x", address);
    return hnd;
}

health_node_hnd *health_get_node_hnd(uint16_t address) {
    if (health_node_hnd *hnd = findHnd(address)) {
        MESH_LOGD("found node_hnd %p addr=0x%04x", static_cast<void *>(hnd), address);
        return hnd;
    }
    return health_create_node_hnd(address);
}

// The node's network key and company come from its database entry; a node
// without composition data has company 0.
void health_add_node_hnd_data(health_node_hnd *hnd) {
    uint16_t net_idx = 0, cid = 0;
    mesh_cdb_node *node = nullptr;
    if (mesh_cdb_api_get_node_reference(&node, hnd->address) == MESH_CDB_SUCCESS && node) {
        uint16_t primary = 0;
        if (mesh_cdb_api_get_node_primary_net_key_index(node, &primary) == MESH_CDB_SUCCESS) net_idx = primary;
        if (node->has_composition) cid = node->cid;
    }
    hnd->net_idx = net_idx;
    hnd->app_idx = 0;
    hnd->cid = cid;
    hnd->state = kStateIdle;
    MESH_LOGI("node = 0x%04x cid 0x%x", hnd->address, cid);
}

void fillFixed(health_node_hnd *hnd) {
    hnd->net_idx = 0;
    hnd->app_idx = 0;
    hnd->cid = 0;
    hnd->state = kStateIdle;
}

void unlinkHnd(health_node_hnd *hnd) {
    if (hnd->prev) hnd->prev->next = hnd->next;
    else ctx.handles = hnd->next;
    if (hnd->next) hnd->next->prev = hnd->prev;
}

void destroyHnd(health_node_hnd *hnd) {
    if (mesh_mgr_timer_destroy(hnd->timer) != 0) MESH_LOGE("fail to detroy timer of node 0x%04x", hnd->address);
    unlinkHnd(hnd);
    blemeshOsal_heapFree(hnd);
}

void dropEverything() {
    while (ctx.handles) destroyHnd(ctx.handles);
    while (mesh_mgr_cmd *c = mesh_mgr_cmdq_head_cmd(&ctx.queue)) {
        mesh_mgr_cmdq_remove(&ctx.queue, c);
        releaseCmd(c);
    }
    mesh_mgr_cmdq_init(&ctx.queue);
    std::memset(ctx.callbacks, 0, sizeof ctx.callbacks);
}

// A node record of the node manager that the client serves.
bool configured(const mesh_mgr_node_entry *entry) { return entry->in_use && entry->provisioned; }

int health_delayed_init() {
    MESH_LOGI("health model initialization");
    blemesh_config_t config{};
    if (!mesh_gateway || !mesh_gateway->pxGetNetworkConfig || mesh_gateway->pxGetNetworkConfig(&config) != 0) {
        MESH_LOGE("fail to get network config of stack");
        return MESH_MGR_STATUS_NOT_READY;
    }
    std::free(config.keyList);
    ctx.elem_addr = config.sourceAddress;
    MESH_LOGI("net_id=0x%04x app_key=0x%04x elem_addr=0x%04x\n", 0, 0, ctx.elem_addr);
    const uint16_t fixed[] = {MESH_MGR_HEALTH_GROUP_ADDR, kDefaultAddr};
    for (uint16_t address : fixed) {
        health_node_hnd *hnd = health_get_node_hnd(address);
        if (!hnd) {
            MESH_LOGE("failt to add group node handler %d\n", MESH_MGR_STATUS_NO_RESOURCE);
            return MESH_MGR_STATUS_NO_RESOURCE;
        }
        fillFixed(hnd);
    }
    MESH_LOGI("mod app binding done");
    ctx.initialized = 1;
    MESH_LOGI("initialized done");
    return MESH_MGR_STATUS_SUCCESS;
}

// --- events ---

void report(health_node_hnd *hnd, uint8_t status, uint16_t address, uint8_t kind) {
    for (mesh_mgr_health_status_cb cb : ctx.callbacks)
        if (cb) cb(status, address, kind, hnd->test_id, hnd->faults, hnd->fault_count);
}

using SendFn = int (*)(const health_node_hnd *);

int sendGet(const health_node_hnd *h) {
    return mesh_gateway->pxHealthCliFaultGet(h->net_idx, h->address, h->app_idx, h->cid, nullptr);
}
int sendClear(const health_node_hnd *h) {
    MESH_LOGI("addr 0x%04x net_id 0x%04x app_key 0x%04x cid 0x%04x", h->address, h->net_idx, h->app_idx, h->cid);
    return mesh_gateway->pxHealthCliFaultClear(h->net_idx, h->address, h->app_idx, h->cid, nullptr);
}
int sendTest(const health_node_hnd *h) {
    return mesh_gateway->pxHealthCliFaultTest(h->net_idx, h->address, h->app_idx, h->cid, 0, nullptr);
}

// One of the three requests; a failed send is left to the response time-out.
int sendRequest(health_node_hnd *hnd, const mesh_mgr_cmd *command, uint32_t wanted, SendFn send,
                const char *failure) {
    const health_node_cmd *nc = nodeCmd(command);
    if (!nc || nc->cmd_id != wanted) {
        MESH_LOGE("wrong command %u", nc ? nc->cmd_id : 0u);
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    if (!mesh_gateway || send(hnd) != 0) {
        MESH_LOGW("%s", failure);
        return MESH_MGR_STATUS_FAILURE;
    }
    return MESH_MGR_STATUS_SUCCESS;
}

int health_node_event_fn_fault_get(health_node_hnd *hnd, const mesh_mgr_cmd *command) {
    return sendRequest(hnd, command, kCmdFaultGet, sendGet, "failed to send health fault get");
}
int health_node_event_fn_fault_clear(health_node_hnd *hnd, const mesh_mgr_cmd *command) {
    return sendRequest(hnd, command, kCmdFaultClear, sendClear, "failed to send fault clear");
}
int health_node_event_fn_fault_test(health_node_hnd *hnd, const mesh_mgr_cmd *command) {
    return sendRequest(hnd, command, kCmdFaultTest, sendTest, "failed to send fault test");
}

int health_node_event_fn_fault_done(health_node_hnd *hnd, const mesh_mgr_cmd *command) {
    MESH_LOGI("fault get/clear/test finished");
    const health_node_cmd *nc = nodeCmd(command);
    if (nc && nc->cmd_id == kCmdNone) return MESH_MGR_STATUS_SUCCESS;
    // The default handle reports for an address that has no handle.
    const uint16_t address = hnd->address == kDefaultAddr ? hnd->cmd_addr : hnd->address;
    report(hnd, uint8_t(hnd->last_status), address, kindOf(nc));
    return MESH_MGR_STATUS_SUCCESS;
}

int health_node_event_fn_cur_status(health_node_hnd *hnd, const mesh_mgr_cmd *) {
    report(hnd, MESH_MGR_STATUS_SUCCESS, hnd->address, MESH_MGR_HEALTH_KIND_CURRENT_STATUS);
    return MESH_MGR_STATUS_SUCCESS;
}

using EventFn = int (*)(health_node_hnd *, const mesh_mgr_cmd *);
// The one state's table, by event.
const EventFn kEventTable[kEvInvalid] = {
    health_node_event_fn_fault_get,  health_node_event_fn_fault_clear, health_node_event_fn_fault_test,
    health_node_event_fn_fault_done, health_node_event_fn_cur_status,
};

int health_handle_event(health_node_hnd *hnd, int event, const mesh_mgr_cmd *command) {
    if (!hnd) {
        MESH_LOGE("invalid node hnd. event = %d", event);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    if (event < 0 || event >= kEvInvalid) {
        MESH_LOGE("invalid node event. node_addr = 0x%04x event = %d", hnd->address, event);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    if (hnd->state != kStateIdle) {
        MESH_LOGE("bad state. node_addr = 0x%04x state = %d", hnd->address, int(hnd->state));
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    MESH_LOGI("health event node = 0x%04x state = %d, event = %u", hnd->address, int(hnd->state), unsigned(event));
    if (!kEventTable[event]) {
        MESH_LOGE("no handler function");
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    return kEventTable[event](hnd, command);
}

// --- commands ---

mesh_mgr_cmd *health_create_node_cmd(uint16_t address, uint32_t cmd_id) {
    mesh_mgr_cmd *command = mesh_mgr_cmdq_create_cmd(address);
    if (!command) {
        MESH_LOGE("no command of command queue is available");
        return nullptr;
    }
    auto *nc = static_cast<health_node_cmd *>(blemeshOsal_heapCalloc(1, sizeof(health_node_cmd)));
    if (!nc) {
        MESH_LOGE("no command of health is available");
        mesh_mgr_cmdq_release_cmd(command);
        return nullptr;
    }
    nc->cmd_id = cmd_id;
    command->param = nc;
    return command;
}

int health_node_cmd_run(health_node_hnd *hnd, mesh_mgr_cmd *command) {
    const health_node_cmd *nc = nodeCmd(command);
    const uint32_t id = nc ? nc->cmd_id : kCmdNone;
    MESH_LOGI("node addr = 0x%04x command = %u", hnd->address, id);
    if (id > kCmdFaultTest) {
        MESH_LOGE("wrong command %u > %u (MAX)", id, unsigned(kCmdMax));
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    health_handle_event(hnd, eventOf(id), command);
    hnd->cur_cmd = command;
    return MESH_MGR_STATUS_SUCCESS;
}

int health_node_cmd_postprocess(health_node_hnd *hnd, mesh_mgr_cmd *command);

int health_node_cmd_postprocess_each(health_node_hnd *hnd, mesh_mgr_cmd *command) {
    MESH_LOGD("start timer");
    mesh_mgr_timer_stop(hnd->timer);
    if (mesh_mgr_timer_start(hnd->timer, MESH_MGR_HEALTH_TIMEOUT_MS) != 0)
        MESH_LOGW("fail to start timer 0x%04x", hnd->address);
    command->outstanding = 1;
    hnd->cur_cmd = command;
    return MESH_MGR_STATUS_SUCCESS;
}

// The group request went out once: every node now waits for its own answer.
int health_node_cmd_postprocess_group(health_node_hnd *group, mesh_mgr_cmd *command) {
    const health_node_cmd *nc = nodeCmd(command);
    for (health_node_hnd *h = ctx.handles; h; h = h->next) {
        if (!h->unicast) continue;
        mesh_mgr_cmd *copy = health_create_node_cmd(h->address, nc ? nc->cmd_id : kCmdNone);
        if (!copy) {
            MESH_LOGE("create cmdq command failed");
            continue;
        }
        MESH_LOGD("created cmdq command addr 0x%04x cmdq_cmd %p node_cmd %p", h->address, static_cast<void *>(copy),
                  copy->param);
        mesh_mgr_cmdq_push_cmd_head(&ctx.queue, copy);
        health_node_cmd_postprocess_each(h, copy);
        MESH_LOGD("added cmdq command addr 0x%04x cmdq_cmd %p node_cmd %p cmd_id %u", h->address,
                  static_cast<void *>(copy), copy->param, nodeCmd(copy)->cmd_id);
    }
    mesh_mgr_cmdq_remove(&ctx.queue, command);
    releaseCmd(command);
    group->cur_cmd = nullptr;
    return MESH_MGR_STATUS_SUCCESS;
}

int health_node_cmd_postprocess(health_node_hnd *hnd, mesh_mgr_cmd *command) {
    if (!hnd || !command) {
        MESH_LOGE("no node handler/command is given");
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    if (hnd->unicast) return health_node_cmd_postprocess_each(hnd, command);
    return health_node_cmd_postprocess_group(hnd, command);
}

// The next command a handle that has just finished may run: its own first
// one, or a group request once that has reached the head of the queue.
mesh_mgr_cmd *nextCommand(const health_node_hnd *hnd) {
    mesh_mgr_cmd *next = mesh_mgr_cmdq_first_cmd(&ctx.queue, hnd->address, 1);
    if (!next) return nullptr;
    if (isGroup(next->address) && next->address != hnd->address && next != mesh_mgr_cmdq_head_cmd(&ctx.queue))
        return nullptr;
    if (next->outstanding) return nullptr;  // already sent: its own answer or time-out ends it
    return next;
}

int runNext(const health_node_hnd *hnd) {
    mesh_mgr_cmd *next = nextCommand(hnd);
    if (!next) return MESH_MGR_STATUS_SUCCESS;
    health_node_hnd *target = findHnd(next->address);
    if (!target) return MESH_MGR_STATUS_SUCCESS;
    MESH_LOGI("run next command addr 0x%04x cmd %u", next->address, nodeCmd(next) ? nodeCmd(next)->cmd_id : 0u);
    if (health_node_cmd_run(target, next) != MESH_MGR_STATUS_SUCCESS) MESH_LOGW("fail to run the next command");
    const int result = health_node_cmd_postprocess(target, next);
    if (result != MESH_MGR_STATUS_SUCCESS) MESH_LOGW("fail to run post process of the next command");
    return result;
}

int health_node_cb_postprocess(health_node_hnd *hnd, mesh_mgr_cmd *command, bool run_next) {
    MESH_LOGI("node 0x%04x command %u", hnd->address, nodeCmd(command) ? nodeCmd(command)->cmd_id : 0u);
    MESH_LOGD("stop timer");
    mesh_mgr_timer_stop(hnd->timer);
    if (inQueue(command)) {
        mesh_mgr_cmdq_remove(&ctx.queue, command);
        MESH_LOGD("poll command node 0x%04x", command->address);
    }
    releaseCmd(command);
    if (hnd->cur_cmd == command) hnd->cur_cmd = nullptr;
    return run_next ? runNext(hnd) : MESH_MGR_STATUS_SUCCESS;
}

int health_fault_done(uint8_t status, health_node_hnd *hnd, mesh_mgr_cmd *command, const uint8_t *faults,
                      uint16_t fault_count, bool run_next) {
    if (!hnd || !command) {
        MESH_LOGE("no node_hnd or cmdq_cmd is given node_hnd %p cmdq_cmd %p", static_cast<void *>(hnd),
                  static_cast<void *>(command));
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    MESH_LOGI("health_fault_done_cb of 0x%04x cmdq_cmd %p", hnd->address, static_cast<void *>(command));
    const health_node_cmd *nc = nodeCmd(command);
    if (!nc) {
        MESH_LOGE("node command is NULL while command queue is not");
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    if (nc->cmd_id < kCmdFaultGet || nc->cmd_id > kCmdFaultTest) {
        MESH_LOGE("not matching command id %u cmdq_cmd %p node_cmd %p", nc->cmd_id, static_cast<void *>(command),
                  command->param);
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    hnd->last_status = status;
    hnd->cmd_addr = command->address;
    keepFaults(hnd, faults, fault_count);
    MESH_LOGD("run callback");
    const int r = health_handle_event(hnd, kEvFaultDone, command);
    if (r != MESH_MGR_STATUS_SUCCESS) MESH_LOGW("fail to call callback res %d", r);
    return health_node_cb_postprocess(hnd, command, run_next);
}

void health_timer_cb_fn(mesh_mgr_timer_handle, void *user_data) {
    MESH_LOGI("timer fired");
    auto *hnd = static_cast<health_node_hnd *>(user_data);
    if (!hnd) {
        MESH_LOGE("node handler is NULL");
        return;
    }
    mesh_mgr_cmd *command = hnd->cur_cmd;
    if (!command) {
        MESH_LOGE("command queue command is NULL 0x%04x", hnd->address);
        return;
    }
    const health_node_cmd *nc = nodeCmd(command);
    if (!nc) {
        MESH_LOGW("fail to find the command 0x%04x", hnd->address);
        return;
    }
    if (nc->cmd_id >= kCmdFaultGet && nc->cmd_id <= kCmdFaultTest) {
        health_fault_done(MESH_MGR_STATUS_TIME_OUT, hnd, command, nullptr, 0, true);
        return;
    }
    MESH_LOGE("wrong command id %d of node 0x%04x", int(nc->cmd_id), hnd->address);
    health_node_cb_postprocess(hnd, command, true);
}

// A request whose address has no handle is reported through the default
// handle with the requested address.
int reportWithoutHandle(mesh_mgr_cmd *command, uint16_t address) {
    MESH_LOGI("no node handle for addr 0x%04x", address);
    health_node_hnd *fallback = findHnd(kDefaultAddr);
    MESH_LOGE("command preprocess failed res %u", unsigned(MESH_MGR_STATUS_INTERNAL_ERROR));
    if (!fallback) {
        MESH_LOGE("fail to find default node handler");
        releaseCmd(command);
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    health_fault_done(MESH_MGR_STATUS_INTERNAL_ERROR, fallback, command, nullptr, 0, false);
    return MESH_MGR_STATUS_INTERNAL_ERROR;
}

int health_fault_command(uint32_t cmd_id, uint16_t address) {
    MESH_LOGI("node 0x%04x", address);
    if (!ready()) return MESH_MGR_STATUS_NOT_READY;
    if (address == kDefaultAddr) {
        MESH_LOGE("invalid address 0x%04x", address);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    mesh_mgr_cmd *command = health_create_node_cmd(address, cmd_id);
    if (!command) {
        MESH_LOGE("commandqueue command is null");
        return MESH_MGR_STATUS_NO_MEMORY;
    }
    MESH_LOGD("command created %p", static_cast<void *>(command));
    health_node_hnd *hnd = findHnd(address);
    if (!hnd) return reportWithoutHandle(command, address);
    mesh_mgr_cmdq_push_cmd_tail(&ctx.queue, command);
    if (mesh_mgr_cmdq_num_cmd(&ctx.queue, address, 1) > 1) {
        MESH_LOGI("push command and return");
        return MESH_MGR_STATUS_SUCCESS;
    }
    MESH_LOGI("run command");
    const int run = health_node_cmd_run(hnd, command);
    if (run != MESH_MGR_STATUS_SUCCESS) {
        health_fault_done(uint8_t(run), hnd, command, nullptr, 0, true);
        return run;
    }
    return health_node_cmd_postprocess(hnd, command);
}

// Ends every queued request for a node that leaves with a failure.
void health_remove_node_hnd_data(health_node_hnd *hnd) {
    const int count = mesh_mgr_cmdq_num_cmd(&ctx.queue, hnd->address, 0);
    MESH_LOGI("remove node handler of 0x%04x number of callbacks %d", hnd->address, count);
    for (int i = 0; i < count; ++i) {
        mesh_mgr_cmd *command = mesh_mgr_cmdq_first_cmd(&ctx.queue, hnd->address, 0);
        if (!command) {
            MESH_LOGW("command in command queue is NULL");
            break;
        }
        const health_node_cmd *nc = nodeCmd(command);
        if (nc && nc->cmd_id >= kCmdFaultGet && nc->cmd_id <= kCmdFaultTest) {
            MESH_LOGI("remove command %d", int(nc->cmd_id));
            health_fault_done(MESH_MGR_STATUS_FAILURE, hnd, command, nullptr, 0, false);
            continue;
        }
        if (nc) MESH_LOGW("no matching command %u", nc->cmd_id);
        else MESH_LOGW("node command is NULL");
        mesh_mgr_cmdq_remove(&ctx.queue, command);
        releaseCmd(command);
    }
    hnd->cur_cmd = nullptr;
}

}  // namespace

extern "C" {

int mesh_mgr_health_init(void) {
    if (!mesh_gateway) {
        MESH_LOGE("not ready to process mesh_gateway=%p inited=%u\n", static_cast<const void *>(mesh_gateway),
                  ctx.initialized);
        return MESH_MGR_STATUS_NOT_READY;
    }
    dropEverything();
    ctx.initialized = 0;
    int made = 0;
    for (mesh_mgr_node_entry &entry : node_list) {
        if (!configured(&entry) || !isUnicast(entry.address)) continue;
        health_node_hnd *hnd = health_get_node_hnd(entry.address);
        if (!hnd) {
            MESH_LOGE("no node hnd available addr 0x%04x", entry.address);
            return MESH_MGR_STATUS_FAILURE;
        }
        health_add_node_hnd_data(hnd);
        ++made;
    }
    MESH_LOGI("done");
    if (made) return health_delayed_init();
    MESH_LOGI("delay the initialization until first node added");
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_health_deinit(void) {
    dropEverything();
    ctx = HealthContext{};
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_health_add_status_callback(mesh_mgr_health_status_cb callback) {
    if (!callback) return MESH_MGR_STATUS_INVALID_PARAM;
    for (mesh_mgr_health_status_cb cb : ctx.callbacks)
        if (cb == callback) return MESH_MGR_STATUS_INVALID_PARAM;
    for (mesh_mgr_health_status_cb &slot : ctx.callbacks) {
        if (slot) continue;
        slot = callback;
        return MESH_MGR_STATUS_SUCCESS;
    }
    return MESH_MGR_STATUS_NO_RESOURCE;
}

int mesh_mgr_health_del_status_callback(mesh_mgr_health_status_cb callback) {
    for (mesh_mgr_health_status_cb &slot : ctx.callbacks) {
        if (!callback || slot != callback) continue;
        slot = nullptr;
        return MESH_MGR_STATUS_SUCCESS;
    }
    return MESH_MGR_STATUS_INVALID_PARAM;
}

int mesh_mgr_health_node_added(uint16_t address) {
    if (!ctx.initialized) {
        const int r = health_delayed_init();
        if (r != MESH_MGR_STATUS_SUCCESS) return r;
    }
    mesh_mgr_node_entry *entry = nullptr;
    if (mesh_node_mgr_get_node_data(address, &entry) != 0 || !entry) {
        MESH_LOGE("node data is not available");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    if (!configured(entry) || !isUnicast(address)) {
        MESH_LOGE("node data is not set properly in_use = %u config_status = %u address = 0x%04x", entry->in_use,
                  entry->provisioned, address);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    health_node_hnd *hnd = health_get_node_hnd(address);
    if (!hnd) {
        MESH_LOGE("fail to get node handle addr = 0x%04x\n", address);
        return MESH_MGR_STATUS_NO_RESOURCE;
    }
    health_add_node_hnd_data(hnd);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_health_node_removed(uint16_t address) {
    if (!ctx.initialized) {
        MESH_LOGE("health mgr is not initilized");
        return MESH_MGR_STATUS_NOT_READY;
    }
    MESH_LOGI("remove node 0x%04x", address);
    health_node_hnd *hnd = isUnicast(address) ? findHnd(address) : nullptr;
    if (!hnd) {
        MESH_LOGW("fail to get node handle addr = 0x%04x\n", address);
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    health_remove_node_hnd_data(hnd);
    destroyHnd(hnd);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_health_fault_get(uint16_t address) { return health_fault_command(kCmdFaultGet, address); }
int mesh_mgr_health_fault_clear(uint16_t address) { return health_fault_command(kCmdFaultClear, address); }
int mesh_mgr_health_fault_test(uint16_t address) { return health_fault_command(kCmdFaultTest, address); }

int mesh_mgr_health_fault_done(uint16_t address, uint8_t, uint16_t, const uint8_t *faults, uint16_t fault_count) {
    if (!ready()) return MESH_MGR_STATUS_NOT_READY;
    health_node_hnd *hnd = findHnd(address);
    if (!hnd) {
        MESH_LOGW("no node handle matching");
        return MESH_MGR_STATUS_INTERNAL_ERROR;
    }
    if (!hnd->cur_cmd) return MESH_MGR_STATUS_INVALID_PARAM;
    return health_fault_done(MESH_MGR_STATUS_SUCCESS, hnd, hnd->cur_cmd, faults, fault_count, true);
}

int mesh_mgr_health_current_status(uint16_t address, uint8_t test_id, uint16_t company_id, const uint8_t *faults,
                                   uint16_t fault_count) {
    if (!ready()) return MESH_MGR_STATUS_NOT_READY;
    MESH_LOGI("addr = 0x%04x", address);
    health_node_hnd *hnd = findHnd(address);
    if (!hnd) {
        MESH_LOGE("no node_hnd is available");
        return MESH_MGR_STATUS_INVALID_PARAM;
    }
    MESH_LOGI("test id = 0x%02x cid = 0x%04x fault_count=%u", test_id, company_id, fault_count);
    keepFaults(hnd, faults, fault_count);
    return health_handle_event(hnd, kEvCurStatus, nullptr);
}

}  // extern "C"
