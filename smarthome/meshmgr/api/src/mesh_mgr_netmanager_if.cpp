// Network manager clients: reachability reports (pushed on every change and
// on request), the nodes this speaker manages and the proxy list.
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "blemesh_osal.h"
#include "mesh_mgr_cfg_update.h"
#include "mesh_mgr_client_table.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_if.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_netmon.h"
#include "mesh_mgr_rtable.h"
#include "meshmgr/mesh_mgr.h"

namespace {

using meshmgr::ClientTable;

enum NetmgrEvent : uint32_t { kRegister = 0, kDeregister = 1, kTrigger = 2, kGetStatus = 3, kSetNodeList = 5 };
constexpr uint8_t kFirstType = 1, kLastType = 2;
constexpr uint8_t kNwNotReady = MESH_IF_STATUS_NW_NOT_READY;

ClientTable netmgrClients;
uint8_t rtableClientId = 0;
std::atomic<std::thread::id> managerThread{};

struct IfEvent {
    uint32_t type;
    void *params;
};
struct RegisterParams {
    uint8_t type;
    const mesh_if_netmgr_callbacks *callbacks;
};
struct ClientParams {
    uint16_t client_id;
    uint16_t count;
    uint16_t *addresses;
};

const mesh_if_netmgr_callbacks *clientOf(uint32_t id) {
    return static_cast<const mesh_if_netmgr_callbacks *>(netmgrClients.callbacksOf(id));
}

void netmanager_register_client_callbacks(uint8_t type, const mesh_if_netmgr_callbacks *callbacks) {
    if (!callbacks) {
        MESH_LOGE("Invalid param");
        return;
    }
    if (type < kFirstType || type > kLastType) return;
    uint32_t id = 0;
    switch (netmgrClients.add(type, callbacks, &id)) {
    case ClientTable::Added::Replaced:
        MESH_LOGI("Network manager client of type %d already registerd", type);
        if (callbacks->registered) callbacks->registered(MESH_IF_STATUS_SUCCESS, id);
        return;
    case ClientTable::Added::ReplaceFailed:
        MESH_LOGE("Failed to update callbacks");
        if (callbacks->registered) callbacks->registered(MESH_IF_STATUS_CB_UPDATE_FAILED, 0);
        return;
    case ClientTable::Added::Registered:
        MESH_LOGI("Network manager client of type %d registered client id %d", type, int(id));
        if (callbacks->registered) callbacks->registered(MESH_IF_STATUS_SUCCESS, id);
        return;
    case ClientTable::Added::Full:
        if (callbacks->registered) callbacks->registered(MESH_IF_STATUS_NO_FREE_ENTRY, 0);
        return;
    }
}

void netmanager_deregister_client_callbacks(uint8_t id) {
    if (!netmgrClients.remove(id)) {
        MESH_LOGE("Invalid Client id Mesh model client of type deregisterd client id %d", id);
        return;
    }
    MESH_LOGI("Mesh model client deregisterd client id %d", id);
}

void getNwMonStatus(uint16_t id, bool ready) {
    const mesh_if_netmgr_callbacks *cb = clientOf(id);
    if (!ready) {
        MESH_LOGE("Network not ready yet, cannot perform op");
        if (cb && cb->reachability) cb->reachability(kNwNotReady, 0, nullptr, MESH_IF_REACHABILITY_NW_MON_STATUS);
        return;
    }
    if (!cb || !cb->reachability) {
        MESH_LOGE("client id = %d is not registered", id);
        return;
    }
    reachability_info *table = nullptr;
    uint16_t count = 0;
    if (mesh_mgr_rtable_generate_reachability_table(&table, &count) != 0) {
        MESH_LOGE("failed to generate reachability table. client id = %d", id);
        cb->reachability(1, 0, nullptr, MESH_IF_REACHABILITY_NW_MON_STATUS);
        return;
    }
    cb->reachability(0, count, table, MESH_IF_REACHABILITY_NW_MON_STATUS);
    if (table) mesh_mgr_rtable_release_reachability_table(table, count);
}

void setNodeList(const ClientParams &p, bool ready) {
    const mesh_if_netmgr_callbacks *cb = clientOf(p.client_id);
    if (!ready) {
        MESH_LOGE("Network not ready yet, cannot perform op");
        if (cb && cb->proxy_list) cb->proxy_list(kNwNotReady, 0, nullptr);
        return;
    }
    MESH_LOGI("set node list: number of nodes %u", p.count);
    for (uint16_t i = 0; i < p.count; ++i) MESH_LOGI("  node address 0x%04x", p.addresses[i]);
    const int err = mesh_mgr_rtable_set_node_list(p.count, p.addresses);
    if (err != 0) MESH_LOGW("fail to set node list %d", err);
    if (!cb || !cb->proxy_list) {
        MESH_LOGE("client id = %d is not registered", p.client_id);
        return;
    }
    uint8_t count = 0;
    uint16_t *proxies = nullptr;
    if (mesh_mgr_netmon_generate_proxy_list(&count, &proxies) != 0) {
        MESH_LOGE("failed to generate proxy list. client id = %d", p.client_id);
        cb->proxy_list(1, 0, nullptr);
        return;
    }
    cb->proxy_list(0, count, proxies);
    mesh_mgr_netmon_release_proxy_list(proxies);
}

// An event and its parameters, run or dropped unrun at the manager's stop.
void freeEvent(void *context) {
    auto *event = static_cast<IfEvent *>(context);
    if (!event) return;
    if (event->type == kSetNodeList && event->params)
        blemeshOsal_heapFree(static_cast<ClientParams *>(event->params)->addresses);
    blemeshOsal_heapFree(event->params);
    blemeshOsal_heapFree(event);
}

void netmanager_event_handler(void *context) {
    auto *event = static_cast<IfEvent *>(context);
    if (!event) {
        MESH_LOGE("invalid context. context = NULL");
        return;
    }
    MESH_LOGI("event type = %u", unsigned(event->type));
    const bool ready = mesh_mgr_controller_is_nw_ready() == 1;
    switch (event->type) {
    case kRegister: {
        const auto *r = static_cast<const RegisterParams *>(event->params);
        netmanager_register_client_callbacks(r->type, r->callbacks);
        break;
    }
    case kDeregister:
        netmanager_deregister_client_callbacks(uint8_t(static_cast<const ClientParams *>(event->params)->client_id));
        break;
    case kTrigger:
        if (ready)
            MESH_LOGI("Need to call mesh_mgr_netmon function trigger_nw_mon_status with client id %d",
                      static_cast<const ClientParams *>(event->params)->client_id);
        break;
    case kGetStatus: getNwMonStatus(static_cast<const ClientParams *>(event->params)->client_id, ready); break;
    case kSetNodeList: setNodeList(*static_cast<const ClientParams *>(event->params), ready); break;
    default: MESH_LOGW("unknow event type: 0x%04x", unsigned(event->type)); break;
    }
    freeEvent(event);
}

// Posts `type` with `params`; both are freed when it fails.
int postEvent(uint32_t type, void *params) {
    if (!params) {
        MESH_LOGE("Fail to malloc the params");
        return MESH_MGR_STATUS_NOT_READY;
    }
    auto *event = static_cast<IfEvent *>(blemeshOsal_heapCalloc(1, sizeof(IfEvent)));
    if (!event) {
        MESH_LOGE("Fail to malloc the event");
        if (type == kSetNodeList) blemeshOsal_heapFree(static_cast<ClientParams *>(params)->addresses);
        blemeshOsal_heapFree(params);
        return MESH_MGR_STATUS_NOT_READY;
    }
    *event = IfEvent{type, params};
    if (mesh_mgr_event_post_owned(netmanager_event_handler, freeEvent, event) != 0) {
        MESH_LOGE("failed to post event");
        freeEvent(event);
        return MESH_MGR_STATUS_FAILURE;
    }
    return MESH_MGR_STATUS_SUCCESS;
}

ClientParams *clientParams(uint16_t id) {
    auto *p = static_cast<ClientParams *>(blemeshOsal_heapCalloc(1, sizeof(ClientParams)));
    if (p) p->client_id = id;
    return p;
}

// The node list pushed to every client; on the manager thread.
int reportNodeList() {
    reachability_info *table = nullptr;
    uint16_t count = 0;
    if (mesh_mgr_rtable_generate_reachability_table(&table, &count) != 0) {
        MESH_LOGE("failed to generate reachability table");
        return 1;
    }
    bool called = false;
    for (const meshmgr::ClientEntry &e : netmgrClients.snapshot()) {
        const auto *cb = static_cast<const mesh_if_netmgr_callbacks *>(e.callbacks);
        if (!e.in_use || !cb || !cb->reachability) continue;
        MESH_LOGI("get nodeToManage");
        cb->reachability(0, count, table, MESH_IF_REACHABILITY_NODE_LIST);
        called = true;
    }
    if (table) mesh_mgr_rtable_release_reachability_table(table, count);
    if (called) return 0;
    MESH_LOGE("callback is not found");
    return 1;
}

struct NodeListCall {
    std::promise<int> done;
};

void node_list_event_handler(void *context) {
    std::unique_ptr<std::shared_ptr<NodeListCall>> call(static_cast<std::shared_ptr<NodeListCall> *>(context));
    (*call)->done.set_value(reportNodeList());
}

constexpr auto kNodeListWait = std::chrono::seconds(10);

}  // namespace

extern "C" {

int mesh_mgr_if_netmanager_init(void) {
    netmgrClients.clear();
    managerThread = std::this_thread::get_id();
    int err = mesh_mgr_netmon_init();
    if (err != 0) {
        MESH_LOGE("Failed to initialize network monitor");
        return err;
    }
    err = mesh_mgr_rtable_register(&rtableClientId, if_netmanager_rtable_update_cb, nullptr);
    if (err != 0) {
        MESH_LOGE("Failed to register rtable client id");
        return err;
    }
    err = mesh_mgr_cfg_update_init();
    if (err != 0) MESH_LOGE("Failed to initialize cfg update");
    return err;
}

int mesh_mgr_if_netmanager_register_callbacks(uint8_t client_type, const mesh_if_netmgr_callbacks *callbacks) {
    auto *p = static_cast<RegisterParams *>(blemeshOsal_heapCalloc(1, sizeof(RegisterParams)));
    if (p) *p = RegisterParams{client_type, callbacks};
    return postEvent(kRegister, p);
}

int mesh_mgr_if_netmanager_deregister_callbacks(uint8_t client_id) {
    return postEvent(kDeregister, clientParams(client_id));
}

int mesh_mgr_if_netmanager_trigger_nw_mon_status(uint16_t client_id) {
    return postEvent(kTrigger, clientParams(client_id));
}

int mesh_mgr_if_netmanager_get_nw_mon_status(uint16_t client_id) {
    return postEvent(kGetStatus, clientParams(client_id));
}

int mesh_mgr_if_netmanager_set_node_list(uint16_t client_id, uint16_t count, const uint16_t *addresses) {
    ClientParams *p = clientParams(client_id);
    if (!p) {
        MESH_LOGE("Fail to malloc the params");
        return MESH_MGR_STATUS_NOT_READY;
    }
    if (count && !addresses) {
        MESH_LOGE("invalid parameter(s)");
        blemeshOsal_heapFree(p);
        return MESH_MGR_STATUS_BUSY;  // 6: invalid parameter
    }
    p->count = count;
    if (count) {
        p->addresses = static_cast<uint16_t *>(blemeshOsal_heapMalloc(count * sizeof(uint16_t)));
        if (!p->addresses) {
            MESH_LOGE("Fail to malloc the node_list");
            blemeshOsal_heapFree(p);
            return MESH_MGR_STATUS_NOT_READY;
        }
        std::memcpy(p->addresses, addresses, count * sizeof(uint16_t));
    }
    return postEvent(kSetNodeList, p);
}

// The reachability table belongs to the manager thread: a call from any
// other thread runs there and waits for the answer.
int mesh_mgr_if_netmanager_get_node_list(void) {
    if (std::this_thread::get_id() == managerThread) return reportNodeList();
    auto call = std::make_shared<NodeListCall>();
    std::future<int> result = call->done.get_future();
    auto *holder = new std::shared_ptr<NodeListCall>(call);
    if (mesh_mgr_event_post(node_list_event_handler, holder) != 0) {
        delete holder;
        MESH_LOGE("failed to post event");
        return 1;
    }
    if (result.wait_for(kNodeListWait) != std::future_status::ready) {
        MESH_LOGE("node list request not answered");
        return 1;
    }
    return result.get();
}

const mesh_if_netmgr_callbacks *get_registered_netmgr_client_cb(uint32_t client_id) { return clientOf(client_id); }

void if_netmanager_rtable_update_cb(reachability_info *table, uint16_t count) {
    bool called = false;
    for (const meshmgr::ClientEntry &e : netmgrClients.snapshot()) {
        const auto *cb = static_cast<const mesh_if_netmgr_callbacks *>(e.callbacks);
        if (!e.in_use || !cb || !cb->reachability) continue;
        MESH_LOGI("notify SH for rtable update: rtable size: %d", count);
        cb->reachability(0, count, table, MESH_IF_REACHABILITY_CHANGED);
        called = true;
    }
    if (!called) MESH_LOGD("callback is not found");
}

}  // extern "C"
