// The manager thread: one external event per wake-up, then every internal
// one; and the service start, module initialisation and stop.
#include "mesh_mgr_core.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <port/port_cpu_pause.h>

#include "blemesh_osal.h"
#include "mesh_mgr_adapter.h"
#include "mesh_mgr_adv.h"
#include "mesh_mgr_cfg.h"
#include "mesh_mgr_cfg_update.h"
#include "mesh_mgr_controller.h"
#include "mesh_mgr_fw_update.h"
#include "mesh_mgr_gatt.h"
#include "mesh_mgr_if.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_msg.h"
#include "mesh_mgr_neighbor.h"
#include "mesh_mgr_netmon.h"
#include "mesh_mgr_proxy.h"
#include "mesh_mgr_unprov.h"
#include "mesh_mgr_persist.h"
#include "mesh_mgr_prov_cli.h"
#include "mesh_mgr_rtable.h"
#include "mesh_mgr_timer.h"
#include "meshmgr/mesh_cdb.h"
#include "meshmgr/mesh_mgr.h"

extern "C" {
void *mmgr_callbacks = nullptr;
const BLEMesh_Interface *mesh_interface = nullptr;
const BLEMesh_Gateway *mesh_gateway = nullptr;
}

namespace {

constexpr uint32_t kWaitMs = 3000;
constexpr std::chrono::microseconds kBurstWait{300};
// The same while a message waits for its answer, which takes the node a
// little longer to send.
constexpr std::chrono::microseconds kAnswerWait{1000};
// Looks at the post count between two readings of the clock.
constexpr uint32_t kLooksPerClockRead = 64;

struct ManagerContext {
    volatile uint8_t initialized = 0;
    blemeshOsal_queue_t external{};
    blemeshOsal_queue_t internal{};
    blemeshOsal_semaphore_t semaphore{};
    blemeshOsal_thread_t thread{};
    volatile uint8_t running = 0;
    // Every post of the semaphore, counted apart from it, and the ones the
    // manager thread has taken (its own): a waiter looking for the next
    // event reads the count without the lock a poster needs.
    std::atomic<uint32_t> posted{0};
    uint32_t taken = 0;
};

ManagerContext manager;
std::mutex postMutex;  // a post against the manager stopping; nothing else
volatile uint8_t serviceInitialized = 0;

struct InitContext {
    mesh_mgr_init_status_fn status_cb;
    void *callbacks;
};

void fetch_event_queue(blemeshOsal_queue_t *queue) {
    if (blemeshOsal_queueIsEmpty(queue)) {
        MESH_LOGE("queue is empty");
        return;
    }
    void *item = nullptr;
    const int err = blemeshOsal_queuePop(queue, &item);
    if (err != 0) {
        MESH_LOGW("blemeshOsal_queuePop() failed. err = %d", err);
        return;
    }
    auto *event = static_cast<mesh_mgr_event *>(item);
    if (!event || !event->handler) MESH_LOGW("received a invalid event in event queue");
    else event->handler(event->user_data);
    blemeshOsal_heapFree(event);
}

void wakeManager() {
    blemeshOsal_semaphorePost(&manager.semaphore);
    manager.posted.fetch_add(1, std::memory_order_release);
}

// The events of one exchange (a send, its advertising's start and end, the
// answer) come within a fraction of a millisecond: looking for the next one
// a little before sleeping spares a thread wake-up per event, tens of
// microseconds each on a busy machine; with a message in flight, its answer
// is looked for a little longer. The look reads the post count, not
// the semaphore: polling the semaphore took its lock and made a system
// call every time, and a poster that found the lock taken slept in the
// kernel until the waiter woke it, the very wake-up the look was to spare.
// Not under virtual time, whose waiters the tests count.
int waitForEvent() {
    if (!blemeshOsal_virtualTimeIsEnabled()) {
        const auto look = mesh_mgr_msg_contexts() > 0 ? kAnswerWait : kBurstWait;
        const auto until = std::chrono::steady_clock::now() + look;
        for (uint32_t looks = 1; manager.posted.load(std::memory_order_acquire) == manager.taken; ++looks) {
            if (looks % kLooksPerClockRead == 0) {
                if (std::chrono::steady_clock::now() >= until) break;
                // On a busy machine the threads that bring the event may
                // be waiting for this very processor.
                std::this_thread::yield();
            }
            port::cpuPause();
        }
    }
    // A counted post has raised the semaphore already: then this returns at once.
    const int result = blemeshOsal_semaphoreTimedWait(&manager.semaphore, kWaitMs);
    if (result == 0) ++manager.taken;
    return result;
}

void *mesh_mgr_thread(void *) {
    blemeshOsal_log(MESH_MGR_TAG, BLEMESH_OSAL_LOG_INFO, "starting mesh manager thread");
    while (manager.running == 1) {
        const int result = waitForEvent();
        if (result == BLEMESH_OSAL_TIMEOUT) continue;
        if (result != 0) {
            MESH_LOGE("failed to wait on mesh manager semaphore");
            continue;
        }
        if (manager.running != 1) break;  // stopping: queued events are dropped, not run
        if (!blemeshOsal_queueIsEmpty(&manager.external)) fetch_event_queue(&manager.external);
        while (!blemeshOsal_queueIsEmpty(&manager.internal)) fetch_event_queue(&manager.internal);
    }
    blemeshOsal_log(MESH_MGR_TAG, BLEMESH_OSAL_LOG_INFO, "ending mesh manager thread");
    return nullptr;
}

int post(blemeshOsal_queue_t *queue, mesh_mgr_event_handler handler, void *user_data,
         mesh_mgr_event_handler discard = nullptr) {
    if (!handler) {
        MESH_LOGE("invalid parameter. handler = NULL");
        return MESH_MGR_STATUS_FAILURE;
    }
    // Bluetooth and timer threads post while the manager may be stopping:
    // the queues and the semaphore stay until no post is under way.
    std::lock_guard<std::mutex> lock(postMutex);
    if (!manager.initialized) {
        MESH_LOGE("mesh manager is not initialized");
        return MESH_MGR_STATUS_NOT_READY;
    }
    auto *event = static_cast<mesh_mgr_event *>(blemeshOsal_heapMalloc(sizeof(mesh_mgr_event)));
    if (!event) {
        MESH_LOGE("failed to allocate buffer for mesh manager event");
        return MESH_MGR_STATUS_FAILURE;
    }
    event->handler = handler;
    event->user_data = user_data;
    event->discard = discard;
    const int err = blemeshOsal_queuePush(queue, event);
    if (err != 0) {
        MESH_LOGE("blemeshOsal_queuePush() failed. err = %d", err);
        blemeshOsal_heapFree(event);
        return MESH_MGR_STATUS_FAILURE;
    }
    wakeManager();
    return MESH_MGR_STATUS_SUCCESS;
}

// Frees the events left in `queue` without running them.
void drain(blemeshOsal_queue_t *queue) {
    while (!blemeshOsal_queueIsEmpty(queue)) {
        void *item = nullptr;
        if (blemeshOsal_queuePop(queue, &item) != 0) break;
        // A Bluetooth event owns a copied payload, and an owned event its
        // data; other events' data is their posters' to keep.
        auto *event = static_cast<mesh_mgr_event *>(item);
        if (event && event->handler == ble_event_handler) ble_event_discard(event->user_data);
        if (event && event->discard) event->discard(event->user_data);
        blemeshOsal_heapFree(item);
    }
    blemeshOsal_queueDeinit(queue);
}

void unwind() {
    blemeshOsal_queueDeinit(&manager.external);
    blemeshOsal_queueDeinit(&manager.internal);
    blemeshOsal_semaphoreDelete(&manager.semaphore);
    manager.initialized = 0;
}

// Steps of the module initialisation, in order; the first failing one ends it.
bool run_init_steps() {
    if (mesh_mgr_ble_if_init() != 0) {
        MESH_LOGE("mesh_mgr_ble_if_init() failed");
        return false;
    }
    if (mesh_mgr_wake_lock_open() != 0) {
        MESH_LOGE("failed to open wake lock");
        return false;
    }
    if (mesh_mgr_timer_init() != 0) {
        MESH_LOGE("failed to init timer");
        return false;
    }
    mesh_interface = BLEMesh_GetMeshInterface();
    if (!mesh_interface) {
        MESH_LOGE("failed to get mesh interface");
        return false;
    }
    const int err = mesh_interface->pxInit(&mesh_mgr_adapter_cb);
    if (err != 0) {
        MESH_LOGE("failed to initialize ble mesh stack: err_code: %d", err);
        return false;
    }
    mesh_gateway = mesh_interface->pxGetGateway();
    if (!mesh_gateway) {
        MESH_LOGE("failed to get mesh gateway interface");
        return false;
    }
    mesh_gateway->pxRegisterCallbacks(&mesh_mgr_gateway_cb);
    if (mesh_mgr_persist_init() != 0) {
        MESH_LOGE("failed to init persist module");
        return false;
    }
    if (mesh_mgr_adv_init() != 0) {
        MESH_LOGE("failed to init adv module");
        return false;
    }
    if (mesh_mgr_gatt_init() != 0) {
        MESH_LOGE("failed to initialize mesh manager proxy");
        return false;
    }
    const int neighbor = mesh_mgr_neighbor_init();
    if (neighbor != 0) {
        MESH_LOGE("failed to init neighbor: err_code: %d", neighbor);
        return false;
    }
    if (mesh_mgr_prov_if_init() != 0) {
        MESH_LOGE("failed to initialize mesh manager provisioner");
        return false;
    }
    const int msg = mesh_mgr_msg_init();
    if (msg != 0) {
        MESH_LOGE("failed to init msg queue: err_code: %d", msg);
        return false;
    }
    if (mesh_mgr_model_if_init() != 0) {
        MESH_LOGE("failed to enable mesh manager");
        return false;
    }
    if (mesh_cdb_api_init() != 0) {
        MESH_LOGE("failed to initialize CDB module");
        return false;
    }
    if (mesh_mgr_rtable_init() != 0) {
        MESH_LOGE("failed to initialize mesh manager reachability table: err_code %d", 1);
        return false;
    }
    if (mesh_mgr_if_netmanager_init() != 0) {
        MESH_LOGE("failed to init netmanager interface:err_code: %d", 1);
        return false;
    }
    if (mesh_mgr_proxy_init() != 0) {
        MESH_LOGE("failed to init proxy interface:err_code: %d", 1);
        return false;
    }
    if (mesh_mgr_controller_init() != 0) {
        MESH_LOGE("failed to init mesh controller err code: %d", 1);
        return false;
    }
    if (mesh_mgr_fw_update_init() != 0) {
        MESH_LOGE("failed to init mesh blob xfer client err code: %d", 1);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int mesh_mgr_init(void) {
    if (manager.initialized) {
        blemeshOsal_log(MESH_MGR_TAG, BLEMESH_OSAL_LOG_INFO, "mesh manager was initialized");
        return 0;
    }
    if (blemeshOsal_queueInit(&manager.external) != 0) {
        MESH_LOGE("failed to initialize event queue");
        unwind();
        return 1;
    }
    if (blemeshOsal_queueInit(&manager.internal) != 0) {
        MESH_LOGE("failed to initialize internal event queue");
        unwind();
        return 1;
    }
    if (blemeshOsal_semaphoreCreate(&manager.semaphore, 0) != 0) {
        MESH_LOGE("failed to initialize semaphore");
        unwind();
        return 1;
    }
    manager.posted = 0;
    manager.taken = 0;
    manager.running = 1;
    if (blemeshOsal_threadCreate(&manager.thread, mesh_mgr_thread, nullptr) != 0) {
        MESH_LOGE("failed to create mesh manager thread");
        manager.running = 0;
        unwind();
        return 1;
    }
    manager.initialized = 1;
    return 0;
}

int mesh_mgr_deinit(void) {
    if (!manager.initialized) {
        MESH_LOGE("mesh manager is not initialized");
        return 1;
    }
    int result = 0;
    manager.running = 0;
    wakeManager();  // an idle thread notices at once
    if (blemeshOsal_threadJoin(&manager.thread) != 0) {
        MESH_LOGE("failed to join mesh manager thread");
        result = 1;
    }
    {
        std::lock_guard<std::mutex> lock(postMutex);
        manager.initialized = 0;
    }
    drain(&manager.external);
    drain(&manager.internal);
    blemeshOsal_semaphoreDelete(&manager.semaphore);
    return result;
}

int mesh_mgr_event_post(mesh_mgr_event_handler handler, void *user_data) {
    return post(&manager.external, handler, user_data);
}

int mesh_mgr_event_post_internal(mesh_mgr_event_handler handler, void *user_data) {
    return post(&manager.internal, handler, user_data);
}

int mesh_mgr_event_post_owned(mesh_mgr_event_handler handler, mesh_mgr_event_handler discard, void *user_data) {
    return post(&manager.external, handler, user_data, discard);
}

void mesh_mgr_module_init(void *context) {
    auto *init = static_cast<InitContext *>(context);
    if (!init) {
        MESH_LOGE("invalid context. context = NULL");
        return;
    }
    mmgr_callbacks = init->callbacks;
    serviceInitialized = 0;
    int status = 0;
    if (!run_init_steps()) {
        mmgr_callbacks = nullptr;
        mesh_mgr_adv_deinit();
        mesh_mgr_ble_if_deinit();
        status = 1;
    }
    if (init->status_cb) init->status_cb(status);
    blemeshOsal_heapFree(init);
}

int mesh_mgr_if_start(void) {
    blemeshOsal_log(MESH_MGR_TAG, BLEMESH_OSAL_LOG_INFO, "Starting mesh mgt thread");
    return mesh_mgr_init();
}

int mesh_mgr_if_init(mesh_mgr_init_status_fn status_cb, void *callbacks) {
    auto *init = static_cast<InitContext *>(blemeshOsal_heapCalloc(1, sizeof(InitContext)));
    if (!init) return 1;
    init->status_cb = status_cb;
    init->callbacks = callbacks;
    if (mesh_mgr_event_post(mesh_mgr_module_init, init) != 0) {
        blemeshOsal_heapFree(init);
        return 1;
    }
    return 0;
}

int mesh_mgr_if_deinit(void) {
    mesh_mgr_deinit();
    // The packets still queued or on the air belong to the stack that goes now.
    mesh_mgr_msg_deinit();
    mesh_mgr_prov_cli_deinit();
    mesh_mgr_cfg_update_deinit();
    mesh_mgr_controller_deinit();
    mesh_mgr_cfg_deinit();
    mesh_mgr_unprov_deinit();
    mesh_mgr_neighbor_deinit();
    mesh_mgr_gatt_deinit();
    mesh_mgr_adv_deinit();
    mesh_mgr_ble_if_deinit();
    mesh_mgr_wake_lock_close();
    if (mesh_interface && mesh_interface->pxDeinit) mesh_interface->pxDeinit();
    if (mesh_gateway && mesh_gateway->pxGatewayDeinit) mesh_gateway->pxGatewayDeinit();
    mesh_interface = nullptr;
    mesh_gateway = nullptr;
    return 0;
}

uint8_t mesh_mgr_service_is_initialized(void) { return serviceInitialized; }
void mesh_mgr_service_set_initialized(uint8_t value) { serviceInitialized = value; }
void mesh_mgr_init_status_cb(int status) { serviceInitialized = status == 0 ? 1 : 0; }

}  // extern "C"
